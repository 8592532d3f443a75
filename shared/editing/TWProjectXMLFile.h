#pragma once

// Saving an editing project's XML for the editors to read (xmeml and fcpxml documents of the project programs).
// The document is written whole, pretty printed, keeping its document type, encoding and CDATA sections, into a
// temporary file beside the destination that is renamed into place only once complete: a save that fails leaves
// an existing file as it was, and nothing half written ever carries the destination's name. A new file gets the
// permissions of a plain save; a replaced file keeps its own.
//
// Final Cut Pro XML interchange files then get the HFS type 'XML ' and the creator 'KeyG' in their Finder
// information, so that the editor and the open panels of the suite know them without an extension; a file
// system that keeps no such information is skipped silently. Final Cut Pro X documents carry neither.
//
// Callable from any thread; the document must not change while it is written.

#include "XMLTree.h"

#include <QString>

class TWProjectXMLFile
{
public:
    static constexpr const char *kFileType = "XML ";
    static constexpr const char *kFileCreator = "KeyG";

    enum class Kind { Invalid = 0, FinalCutProXML, FinalCutProX };

    // writeToURL:ofType:error:. True once the file holds the whole document; a type that cannot be stored is
    // only logged. A null document, or one that cannot be written out, is refused with errorText.
    static bool writeToURL(const platform::XMLDocument &document,
                           const QString &path,
                           Kind kind,
                           QString *errorText = nullptr);
};
