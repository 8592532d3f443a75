#include "TWTrackTableView.h"

#include "NotificationCenter.h"

#include <QKeyEvent>
#include <QVBoxLayout>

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

TWClipView::TWClipView(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    layout->addStretch(1);
}
