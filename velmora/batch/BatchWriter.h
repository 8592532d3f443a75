#pragma once

// Writes one movie of a batch run to its output, by the first route that applies:
//   - a volume whose file system is not HFS-like (with "nonHFSResave" on), a movie that needs flattening or a
//     save as: the flattening route, a new self-contained file written beside the output under a hidden name
//     and moved into place;
//   - otherwise the update route: the movie's own file updated in place, or, when it cannot be, the save-as
//     route: a new file written in the per-user temporary folder and moved into place.
// The new file takes the output's place through the file manager's safe replacement: a file at the output is
// set aside under a numbered name, the new file moved in, and the set-aside file then goes to the Trash; when
// the new file cannot be moved in, the set-aside file is put back. So an output is always either the old file
// or the new one, and an old file is never deleted.
//
// Called on the run thread, with the movie attached to it.

#include <QString>

#include <functional>

namespace platform {
class Movie;
}

namespace velmora {

// The platform's save operations as the batch passes them: a save in place or a save as.
enum class BatchSaveOperation { Save = 0, SaveAs = 1 };

struct BatchWriteOptions
{
    // "nonHFSResave": an output on a volume that is not HFS-like is written flattened.
    bool nonHFSResave = true;
    // The type name of the file system that holds a path (a seam for tests).
    std::function<QString(const QString &path)> fileSystemType;
    // Called after each durable step of a replacement ("written", "set-aside", "moved-in", "removed") and
    // of an update in place (a seam for tests).
    std::function<void(const char *step)> stepHook;
};

class BatchWriter
{
public:
    // writeMovie:toURL:forSaveOperation:error:. needsFlattening is cleared by the flattening route. On
    // failure errorText says why.
    static bool writeMovie(platform::Movie &movie,
                           const QString &target,
                           BatchSaveOperation operation,
                           bool &needsFlattening,
                           const BatchWriteOptions &options,
                           QString *errorText = nullptr);

    // Keeps the file's attributes and gives it the HFS type 'MooV' and creator 'TVOD'.
    static bool writeAttributesToURL(const QString &path);

private:
    static bool flatteningRoute(platform::Movie &movie,
                                const QString &target,
                                const BatchWriteOptions &options,
                                QString *errorText);
    static bool saveAsRoute(platform::Movie &movie,
                            const QString &target,
                            const BatchWriteOptions &options,
                            QString *errorText);
};

} // namespace velmora
