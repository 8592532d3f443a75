/*
 * Keeps one project's XML behind a lock and answers XPath queries on it. Each load, whatever its
 * source, parses the new text into a local document first and swaps it in through setXmlDoc only
 * when parsing worked, so readers see either the old document or the complete new one. Queries
 * take their own handle from xmlDoc and then run without the lock. The movie behind the codec
 * questions has a second lock, so a slow movie open does not hold up document access, and it is
 * detached from the opening thread before that lock is released.
 */
#include "TWFCPProjectController.h"

#include "Movie.h"
#include "SystemLog.h"
#include "TWAppleEvents.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWPremiereEvents.h"
#include "TWXMLParser.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

using platform::XMLDocument;
using platform::XMLNode;

TWFCPProjectController::TWFCPProjectController()
    : m_xmlDoc(XMLDocument::emptyDocument())
{}

TWFCPProjectController::~TWFCPProjectController() = default;

XMLDocument TWFCPProjectController::xmlDoc() const
{
    std::lock_guard lock(m_mutex);
    return m_xmlDoc;
}

void TWFCPProjectController::setXmlDoc(const XMLDocument &document)
{
    std::lock_guard lock(m_mutex);
    m_xmlDoc = document;
}

QList<XMLNode> TWFCPProjectController::clips() const
{
    std::lock_guard lock(m_mutex);
    return m_clips;
}

void TWFCPProjectController::setClips(const QList<XMLNode> &clips)
{
    std::lock_guard lock(m_mutex);
    m_clips = clips;
}

QHash<QString, XMLNode> TWFCPProjectController::masterClipPaths() const
{
    std::lock_guard lock(m_mutex);
    return m_masterClipPaths;
}

void TWFCPProjectController::setMasterClipPaths(const QHash<QString, XMLNode> &paths)
{
    std::lock_guard lock(m_mutex);
    m_masterClipPaths = paths;
}

// Parsing happens before setXmlDoc takes the lock, so a long parse does not block readers and a
// failed one changes nothing. The clips and master clip paths are not touched by a load.
bool TWFCPProjectController::replaceDocument(const QByteArray &data, QString *errorText)
{
    const XMLDocument document = XMLDocument::fromData(data, errorText);
    if (document.isNull())
        return false;
    setXmlDoc(document);
    return true;
}

bool TWFCPProjectController::setXmlDocFromFilePath(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    QString error;
    const XMLDocument document = XMLDocument::fromFile(path, &error);
    if (document.isNull()) {
        TWLog::appendLog(QStringLiteral("Error loading XML data: %@"), error);
        return false;
    }
    setXmlDoc(document);
    return true;
}

bool TWFCPProjectController::loadXMLFromFCP(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    const std::optional<QByteArray> data = TWAppleEvents::getProjectXMLData(path, true);
    // No reply and an empty reply both end here, before the parser, and this method logs neither.
    if (!data || data->isEmpty())
        return false;
    QString error;
    if (!replaceDocument(*data, &error)) {
        TWLog::appendLog(QStringLiteral("Error loading XML data: %@"), error);
        return false;
    }
    return true;
}

bool TWFCPProjectController::loadTOCFromFCP(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    const std::optional<QByteArray> data = TWAppleEvents::getTOCData(path, true);
    if (!data || data->isEmpty())
        return false;
    QString error;
    if (!replaceDocument(*data, &error)) {
        platform::SystemLog::write(platform::format(QStringLiteral("Error importing XML: %@"), error));
        return false;
    }
    return true;
}

bool TWFCPProjectController::loadXMLFromPremiere(const QString &path)
{
    // The export script hands nothing back, so the XML travels through this temporary file: open
    // the project, export, wait for the file, read it, delete it.
    const QString temporary = TWLocalPaths::tempFile();
    if (temporary.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Error loading XML data: %@"), QStringLiteral("no private temporary folder"));
        return false;
    }
    // This call reports no result; a project that did not open shows up only as missing data
    // further down.
    TWPremiereEvents::openProject(path);
    ::usleep(500);
    TWPremiereEvents::exportFCPXML(temporary);
    // First wait until the file exists, then until writing to it has stopped; reading between the
    // two could give half a document. Neither result is checked, since a file that never came
    // leaves the data empty.
    TWFileManager::waitForFileCreation(temporary, 10);
    TWFileManager::waitForFileWrites(temporary);
    ::usleep(500);

    QByteArray data;
    QFile file(temporary);
    if (file.open(QIODevice::ReadOnly))
        data = file.readAll();
    file.close();
    // Removed before the data is looked at, so the failure returns below leave no file behind
    // either.
    QFile::remove(temporary);
    if (data.isEmpty()) {
        TWPremiereEvents::environment().alertSheet(
            QStringLiteral("No XML data found"),
            QStringLiteral("The project may have taken too long to load - wait until it has completely loaded in "
                           "Premiere and then load it in this application."));
        return false;
    }
    QString error;
    if (!replaceDocument(data, &error)) {
        TWLog::appendLog(QStringLiteral("Error loading XML data: %@"), error);
        return false;
    }
    return true;
}

QList<XMLNode> TWFCPProjectController::nodesForQuery(const QString &query) const
{
    // The local handle keeps this document in use for the whole query, even if another thread sets
    // a different one meanwhile.
    const XMLDocument document = xmlDoc();
    if (document.isNull() || query.isEmpty())
        return {};
    return document.nodesForXPath(query);
}

XMLNode TWFCPProjectController::firstNodeForQuery(const QString &query) const
{
    // On an empty list value(0) gives a default node, where an index would be out of range.
    return nodesForQuery(query).value(0);
}

QStringList TWFCPProjectController::stringValuesForQuery(const QString &query) const
{
    QStringList values;
    for (const XMLNode &node : nodesForQuery(query)) {
        const QString value = node.stringValue();
        // Null strings are dropped but empty ones are kept, so the list can be shorter than the
        // node list and positions in the two need not match.
        if (!value.isNull())
            values.append(value);
    }
    return values;
}

// For type "sequence" and uuid AB-1 the query selects uuid children of sequence elements whose
// text is AB-1, and the final ".." steps back up to the sequence. The uuid is passed as a quoted
// literal, while ofType goes in as it stands and so must be a plain element name. Both are filled
// in by one arg call, so a "%1" inside the uuid is not expanded again.
XMLNode TWFCPProjectController::nodeWithUUID(const QString &uuid, const QString &ofType) const
{
    return firstNodeForQuery(
        QStringLiteral(".//%1/uuid[text()=%2][1]/..").arg(ofType, TWXMLParser::stringLiteralForQuery(uuid)));
}

XMLNode TWFCPProjectController::clipNodeWithUUID(const QString &uuid) const
{
    for (const XMLNode &clip : clips()) {
        if (TWXMLParser::uuidForNode(clip, true) == uuid)
            return clip;
    }
    return XMLNode();
}

// The caller must hold m_movieMutex. The old movie is let go before the new one is opened, so
// after a failed open the pointer is null and not the movie of an earlier file.
void TWFCPProjectController::loadMovieLocked(const QString &path)
{
    m_tempQTMov.reset();
    const platform::Movie::OpenResult opened = platform::Movie::open(path);
    if (!opened.movie) {
        TWLog::appendLog(QStringLiteral("Unable to read QuickTime movie %@ - %@"), path, opened.errorText);
        return;
    }
    m_tempQTMov = opened.movie;
}

void TWFCPProjectController::loadQTMovie(const QString &path)
{
    std::lock_guard lock(m_movieMutex);
    loadMovieLocked(path);
    if (m_tempQTMov)
        m_tempQTMov->detachFromCurrentThread();
}

bool TWFCPProjectController::hasOpenMovie() const
{
    std::lock_guard lock(m_movieMutex);
    return m_tempQTMov != nullptr;
}

QString TWFCPProjectController::codecNameForFile(const QString &path)
{
    // A summary such as "H.264, 1920 x 1080" gives "H.264"; one without a comma is returned whole.
    try {
        std::lock_guard lock(m_movieMutex);
        loadMovieLocked(path);
        if (m_tempQTMov) {
            const auto videoTracks = m_tempQTMov->tracksOfMediaType(platform::MediaType::video);
            const QString summary = videoTracks.empty() ? QString() : videoTracks.front()->formatSummary();
            m_tempQTMov->detachFromCurrentThread();
            const QString codec = summary.section(QLatin1Char(','), 0, 0);
            if (!codec.isEmpty())
                return codec;
        }
        // Reached when there was no movie, no video track or an empty codec name; dropping the
        // movie makes hasOpenMovie answer false.
        m_tempQTMov.reset();
        return QStringLiteral("Unknown");
    } catch (const std::exception &e) {
        TWException::logException(e, "-[TWFCPProjectController codecNameForFile:]");
        // Leaving the try block has already released its lock, so locking the same mutex again
        // here cannot deadlock.
        std::lock_guard lock(m_movieMutex);
        m_tempQTMov.reset();
        return QStringLiteral("Unknown");
    }
}

void TWFCPProjectController::fcpProjectSelect(const QString &itemTitle)
{
    loadXMLFromFCP(itemTitle);
}

void TWFCPProjectController::xmlDocSelect(const QString &itemTitle)
{
    setXmlDocFromFilePath(itemTitle);
}
