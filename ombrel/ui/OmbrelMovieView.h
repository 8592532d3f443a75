#pragma once

#include "TWQTMovieView.h"

#include <QString>

namespace ombrel {

// Ombrel's movie view: the shared movie view that hands files dropped on it to the program. A drop posts the
// local notification "TWMovieViewFilesDropped" with the view as sender and {"files": the dropped paths}; the
// view itself takes no drop.
class TWMovieView : public TWQTMovieView
{
    Q_OBJECT
public:
    static inline const QString kFilesDroppedNotification = QStringLiteral("TWMovieViewFilesDropped");
    static inline const QString kFilesKey = QStringLiteral("files");

    explicit TWMovieView(QWidget *parent = nullptr);
};

} // namespace ombrel
