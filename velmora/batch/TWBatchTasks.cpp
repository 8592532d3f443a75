/*
 * Passes the movie straight on and hands the controller's count back unchanged.
 */
#include "TWBatchTasks.h"

#include "TWQuickTaskController.h"

int TWBatchTasks::removeEmptyTracks(const QVariant &ignored, platform::Movie &movie)
{
    Q_UNUSED(ignored);
    return TWQuickTaskController::removeEmptyTracks(movie);
}
