#pragma once

#include <QVariant>

namespace platform {
class Movie;
}

// A forwarding operation that a batch can record: its first argument is not looked at.
class TWBatchTasks
{
public:
    TWBatchTasks() = delete;

    // The number of tracks removed by TWQuickTaskController::removeEmptyTracks.
    static int removeEmptyTracks(const QVariant &ignored, platform::Movie &movie);
};
