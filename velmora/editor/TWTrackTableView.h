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
