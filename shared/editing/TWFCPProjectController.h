#pragma once

// Holds one editing project's XML for a document: loaded from a file, from Final Cut Pro 7 through its events, or
// from Premiere Pro through the script bridge, and asked questions by query (XPath 1.0), including the codec of a
// media file the project uses.
//
// Threads: the loads block their thread while the editor answers, so owners call them from worker threads. The
// held document, clips and master clip paths are guarded by the controller's lock; a document handed out is shared,
// so it is edited by one thread at a time (see XMLTree.h). Codec questions are answered one at a time.

#include "XMLTree.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace platform {
class Movie;
}

class TWFCPProjectController
{
public:
    // A controller holding an empty document.
    TWFCPProjectController();
    ~TWFCPProjectController();
    TWFCPProjectController(const TWFCPProjectController &) = delete;
    TWFCPProjectController &operator=(const TWFCPProjectController &) = delete;

    platform::XMLDocument xmlDoc() const;
    void setXmlDoc(const platform::XMLDocument &document);
    QList<platform::XMLNode> clips() const;
    void setClips(const QList<platform::XMLNode> &clips);
    // Master clip identifiers to their "pathurl" elements.
    QHash<QString, platform::XMLNode> masterClipPaths() const;
    void setMasterClipPaths(const QHash<QString, platform::XMLNode> &paths);

    // Each answers false and keeps the document it holds when there is no file at the path, no XML came back, or
    // the XML does not parse; files and replies are read without network access or external entities.
    bool setXmlDocFromFilePath(const QString &path);
    // The project's XML from Final Cut Pro, which is started and opens the project when needed.
    bool loadXMLFromFCP(const QString &path);
    bool loadTOCFromFCP(const QString &path);
    // Premiere Pro opens the project and exports it as xmeml to a temporary file, which is read.
    bool loadXMLFromPremiere(const QString &path);

    // The query's results over the held document in document order; errors and a missing document give none.
    QList<platform::XMLNode> nodesForQuery(const QString &query) const;
    platform::XMLNode firstNodeForQuery(const QString &query) const;
    QStringList stringValuesForQuery(const QString &query) const;
    // The first element of that name whose uuid child holds the text.
    platform::XMLNode nodeWithUUID(const QString &uuid, const QString &ofType) const;
    // The first of the clips whose own uuid child (percent escapes replaced) is the text.
    platform::XMLNode clipNodeWithUUID(const QString &uuid) const;

    // The codec of the first video track ("ProRes", "H.264"), the movie's format summary up to its first comma;
    // "Unknown" for a file without a video track or one that cannot be read, and then no movie stays open.
    QString codecNameForFile(const QString &path);
    // Opens the movie of the last codec question in place of the previous one (logged when it cannot be read).
    void loadQTMovie(const QString &path);
    // Whether the last codec question left its movie open.
    bool hasOpenMovie() const;

    // The menu forms: the item's title is the path.
    void fcpProjectSelect(const QString &itemTitle);
    void xmlDocSelect(const QString &itemTitle);

private:
    bool replaceDocument(const QByteArray &data, QString *errorText);
    void loadMovieLocked(const QString &path);

    mutable std::mutex m_mutex;
    platform::XMLDocument m_xmlDoc;
    QList<platform::XMLNode> m_clips;
    QHash<QString, platform::XMLNode> m_masterClipPaths;

    mutable std::mutex m_movieMutex;
    std::shared_ptr<platform::Movie> m_tempQTMov;
};
