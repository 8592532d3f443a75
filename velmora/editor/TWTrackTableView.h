#pragma once

#include "TableView.h"

// The track list: the right and left arrow keys post "TWTrackIncrementFrame" and "TWTrackDecrementFrame"
// instead of moving in the table, with the table as sender so that only its own document nudges its
// selected track; every other key is the table's.
class TWTrackTableView : public platform::TableView
{
    Q_OBJECT
public:
    explicit TWTrackTableView(QWidget *parent = nullptr);

    static inline const QString kIncrementFrameNotification = QStringLiteral("TWTrackIncrementFrame");
    static inline const QString kDecrementFrameNotification = QStringLiteral("TWTrackDecrementFrame");

protected:
    void keyDown(QKeyEvent *event) override;
};

// A flipped clip view: a tab's panel placed in a scroll view starts at the top. Qt's scroll areas already
// lay out from the top; the class keeps the panel at its own height and draws no background.
class TWClipView : public QWidget
{
    Q_OBJECT
public:
    explicit TWClipView(QWidget *content, QWidget *parent = nullptr);
    static bool isFlipped() { return true; }
};
