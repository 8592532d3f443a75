#pragma once

// Replacing an item (a file or a folder) with a new one so that an interruption at any point leaves the old
// item or the new one under the destination's name, never neither and never a mixture:
//   1. the new item is put beside the destination under a free hidden name (".name", else ".name 2", …):
//      replaceFile writes it into a file created there exclusively and never through a link (in a folder others
//      may write, whatever they put there is never written through); replaceItem moves or copies an existing
//      item there (across file systems a move is a copy and a removal; links inside are kept as links);
//   2. the old item is set aside under the first free numbered form of its name ("name 2.mov"): a file that
//      is replaced by a file as a second link while the destination keeps its name; anything else (a folder)
//      is exchanged with the new item in one atomic step where the file system can, else renamed aside (the
//      one case where the destination's name is briefly free);
//   3. the new item is moved into place (atomically over the old file when that was linked aside);
//   4. the set-aside item is removed, or handed to the caller's disposal (the Trash, for example).
// When step 3 fails, the set-aside item is moved back ("Failed to move file."). So on any failure the
// destination holds what it held before; the new item then goes back where it came from (a copy is removed),
// and a written file stays beside the destination under its hidden name for the user. A move across file
// systems removes the original only once its copy is in place.
//
// Plain POSIX calls with the caller's rights; any thread. The step hook is called after each durable step
// ("written", "set-aside", "moved-in", "removed"), so tests can stop a replacement between any two.

#include <QString>

#include <functional>

namespace platform {

class SafeReplace
{
public:
    // Writes the new file into fd, the temporary file opened for writing (temporaryPath names it).
    using Writer = std::function<bool(const QString &temporaryPath, int fd, QString *errorText)>;
    using StepHook = std::function<void(const char *step)>;
    // Takes the set-aside old item away once the new one is in place; true when it is gone.
    using Disposal = std::function<bool(const QString &setAsidePath)>;

    // How replaceItem takes the new item: moved (it is gone from its place afterwards) or copied.
    enum class Transfer { Invalid = 0, Move, Copy };

    // With a disposal that fails, the new file is still in place (true) and the old one stays under its
    // set-aside name; errorText then says so.
    static bool replaceFile(const QString &destination,
                            const Writer &write,
                            QString *errorText = nullptr,
                            const StepHook &hook = {},
                            const Disposal &dispose = {});

    // The item at source (a file, a folder with all it holds, a link) takes the destination's place, which may
    // hold nothing yet. A source that is missing, the destination itself or a folder that holds it is refused
    // before anything changes.
    static bool replaceItem(const QString &destination,
                            const QString &source,
                            Transfer transfer,
                            QString *errorText = nullptr,
                            const StepHook &hook = {},
                            const Disposal &dispose = {});

    // The path itself when nothing is there; otherwise "name 2.ext", "name 3.ext", ...
    static QString uniqueFilename(const QString &path);
    // The hidden temporary file beside the destination, created exclusively at the first free ".name"
    // without following a link: its descriptor (or -1) and its path.
    static int createTemporary(const QString &destination, QString *temporaryPath);
};

} // namespace platform
