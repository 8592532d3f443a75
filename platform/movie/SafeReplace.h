#pragma once

// Replacing a file with a newly written one so that an interruption at any point leaves the old file
// or the new one under the destination's name:
//   1. the new file is written beside the destination under a hidden temporary name (".name"), created
//      exclusively and never through a link (another name, ".name 2", when one is taken: in a folder others
//      may write, whatever they put there is never written through) and handed to the writer open;
//   2. the old file is set aside under the first free numbered form of its name ("name 2.mov"), as a
//      second link while the destination keeps its name (moved there where links are not possible);
//   3. the new file is moved into place (atomically over the old one when it was linked aside);
//   4. the set-aside file is removed.
// When step 3 fails, the set-aside file is moved back ("Failed to move file.").

#include <QString>

#include <functional>

namespace platform {

class SafeReplace
{
public:
    // Writes the new file into fd, the temporary file opened for writing (temporaryPath names it).
    using Writer = std::function<bool(const QString &temporaryPath, int fd, QString *errorText)>;
    using StepHook = std::function<void(const char *step)>;

    static bool replaceFile(const QString &destination,
                            const Writer &write,
                            QString *errorText = nullptr,
                            const StepHook &hook = {});

    // The path itself when nothing is there; otherwise "name 2.ext", "name 3.ext", ...
    static QString uniqueFilename(const QString &path);
    // The hidden temporary file beside the destination, created exclusively at the first free ".name"
    // without following a link: its descriptor (or -1) and its path.
    static int createTemporary(const QString &destination, QString *temporaryPath);
};

} // namespace platform
