/*
 * Stacks the content above a stretch without margins, so spare height collects below it.
 */
#include "TWClipView.h"

#include <QVBoxLayout>

TWClipView::TWClipView(QWidget *content, QWidget *parent)
    : QWidget(parent)
{
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    layout->addStretch(1);
}
