/*
 * Claims the two horizontal arrow keys ahead of the base table: each posts its notification,
 * accepts the event and returns, so the base class handles only the remaining keys.
 */
#include "TWTrackTableView.h"

#include "NotificationCenter.h"

#include <QKeyEvent>

TWTrackTableView::TWTrackTableView(QWidget *parent)
    : platform::TableView(parent)
{}

void TWTrackTableView::keyDown(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Right) {
        platform::NotificationCenter::defaultCenter().postNotification(kIncrementFrameNotification, this);
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Left) {
        platform::NotificationCenter::defaultCenter().postNotification(kDecrementFrameNotification, this);
        event->accept();
        return;
    }
    platform::TableView::keyDown(event);
}
