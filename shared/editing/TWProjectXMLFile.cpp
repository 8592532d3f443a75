/*
 * Refuses an invalid kind or a null document, leaves the writing to the document's own save, then
 * tags Final Cut Pro XML files alone. After a successful save the answer is true, whatever becomes
 * of the tagging.
 */
#include "TWProjectXMLFile.h"

#include "TWFinderInfo.h"
#include "TWLog.h"

bool TWProjectXMLFile::writeToURL(const platform::XMLDocument &document,
                                  const QString &path,
                                  Kind kind,
                                  QString *errorText)
{
    if (errorText)
        errorText->clear();
    if (kind == Kind::Invalid || document.isNull()) {
        if (errorText)
            *errorText = QStringLiteral("The project could not be read, so there is nothing to save.");
        return false;
    }
    if (!document.saveToFile(path, true, errorText))
        return false;
    if (kind != Kind::FinalCutProXML)
        return true;
    // The file is whole by now; its type only helps other programs recognise it.
    QString error;
    // Takes its own error string, so a failed tag never fills errorText beside a true result.
    if (!TWFinderInfo::setTypeAndCreator(path, kFileType, kFileCreator, &error))
        TWLog::appendLog(QStringLiteral("Unable to set the file type: %@"), error);
    return true;
}
