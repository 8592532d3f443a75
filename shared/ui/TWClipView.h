#pragma once

#include <QWidget>

// A flipped clip view: a panel placed in a scroll view starts at the top. Qt's scroll areas already
// lay out from the top; the class keeps the panel at its own height and draws no background.
class TWClipView : public QWidget
{
    Q_OBJECT
public:
    explicit TWClipView(QWidget *content, QWidget *parent = nullptr);
    static bool isFlipped() { return true; }
};
