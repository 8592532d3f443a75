#pragma once

// The project part of a Sorrelby document, without windows. Opening loads the project's XML (a Final Cut Pro 7
// project through the editor, an xmeml file from disk), lists its clips, builds the master clip map the smart
// ranges fall back on and restores the bin tree last sent for the project, refilling its smart bins and smart
// ranges from the clips as they are now. The output puts the tree back: as an xmeml document of bins sent to Final
// Cut Pro, or as bins put into the held XML and saved; either way the tree is then stored in the project's settings
// file.
// Every bin carries an identifier and the update behaviour "replaceoradd", so a bin written again replaces its
// earlier copy; a clip inside a smart bin or smart range is the project's own clip element.
//
// The settings file: "Tarnwell/Corvina/Sorrelby/Project Settings" in the Application Support folder, named by the
// project's file name and a digest of its full path, holding {"data": keyed archive of the top-level items,
// "projectPath": the project's full path}. A file of the older name (the file name alone) is read when the project
// has none of its own and that file names no other project; it is never written.
//
// Threads: opening and the tree run on the main thread; the send and the XML save run on a worker while the
// progress sheet covers the window, and reach the window only through the hooks, which the document hands to the
// main thread and waits for.

#include "SorrelbyBins.h"
#include "SorrelbyClipSource.h"

#include <QSet>
#include <QString>

#include <memory>
#include <mutex>

class TWFCPProjectController;

namespace sorrelby {

class SorrelbyProject
{
public:
    static inline const QString kIncompatibleMessage = QStringLiteral("This file is incompatible with Sorrelby");
    static inline const QString kIncompatibleInformation = QStringLiteral(
        "Sorrelby only operates on files in your browser. This XML file only contains a sequence and will not work "
        "with Sorrelby. Please export an XML copy of your entire project rather than a single sequence.");
    static inline const QString kSendFailedMessage = QStringLiteral("Error sending to Final Cut Pro");
    static inline const QString kWriteFailedMessage = QStringLiteral("Error writing file");

    enum class ReadResult { Loaded, Failed, Incompatible };

    SorrelbyProject();
    virtual ~SorrelbyProject();

    // A Final Cut Pro project: the extension "fcp" in any case, or the HFS type 'FCPF'.
    static bool isProjectFile(const QString &path);

    // Loads the project (the file's path), its clips and master clip map, and restores its tree. An XML file that
    // is missing or does not parse fails with the reason in errorText; one whose root holds a sequence first is
    // Incompatible (the caller shows kIncompatibleMessage) and nothing is kept.
    ReadResult readProject(const QString &path, QString *errorText);
    bool isFCPProject() const { return m_isFCPProject; }
    QString projectPath() const;
    std::shared_ptr<TWFCPProjectController> mediaController() const;
    // The clips of the project as the rule engines read them; null before a project was read.
    std::shared_ptr<ClipSource> clipSource() const;

    // The top-level items of the tree; a new list tells dataArrayDidChange().
    BinItemList dataArray() const;
    void setDataArray(const BinItemList &items);

    // The settings files of a project: its own, and the older one named by the file name alone.
    static QString settingsFolder();
    static QString settingsPathForProject(const QString &projectPath);
    static QString legacySettingsPathForProject(const QString &projectPath);
    // Restores the tree stored for the project (an empty tree when there is none or it cannot be read).
    void loadSettingsForProject(const QString &projectPath);
    // The items that stay, refilled: bins whose identifier the project holds, regular bins, refilled smart bins
    // and smart range bins that still have clips.
    BinItemList filterBinArray(const BinItemList &items, const QSet<QString> &uuids);
    // Writes the tree to the project's settings file, whole or not at all.
    bool storeSettingsForProject(const QString &projectPath, QString *errorText = nullptr) const;

    // The xmeml document of the tree for Final Cut Pro (the version its installed bundle reads).
    QString generateXMLOutput();
    // The bin element of one item. Missing identifiers are given and kept; a regular bin keeps its identifier
    // when keepRegularBinIdentifier is set (the XML save), else gets a new one that is not kept (the send).
    QString generateXMLForObjectAndChildren(const BinItemPtr &item, bool keepRegularBinIdentifier = false);
    // Puts the tree's bins into the held project XML, replacing bins of the same identifiers.
    void addBinsToXML();
    // Removes from the held XML every bin with the item's identifier.
    void removeXMLElementAndChildren(const BinItemPtr &item);

    // The send, on the calling thread: true when Final Cut Pro took the bins, and then the tree is stored and the
    // document marked unchanged; otherwise the user is told and nothing is stored.
    bool sendToFCPOnThread();
    // The XML save, on the calling thread: true once the file holds the whole document with the bins, typed as a
    // Final Cut Pro XML file, and then the tree is stored for that file; otherwise errorText says why, and the user
    // was told.
    bool writeXMLToURL(const QString &path, QString *errorText);

protected:
    // Hooks for the window, called from the worker: each returns once the main thread has done it.
    virtual void startProgress() {}
    virtual void updateProgressLabel(const QString &text) { Q_UNUSED(text); }
    virtual void endProgress() {}
    virtual void presentAlert(const QString &message, const QString &informativeText)
    {
        Q_UNUSED(message);
        Q_UNUSED(informativeText);
    }
    // The send took the tree: the document has no unsaved changes.
    virtual void documentWasSent() {}
    // The tree was replaced.
    virtual void dataArrayDidChange() {}

private:
    void loadClips();
    QString clipXML(const QString &uuid);
    void setUpdateBehavior(platform::XMLNode &clip);

    mutable std::mutex m_mutex;
    std::shared_ptr<TWFCPProjectController> m_mediaController;
    std::shared_ptr<ClipSource> m_clipSource;
    QString m_projectPath;
    bool m_isFCPProject = false;
    BinItemList m_dataArray;
    // The project's clips by their own identifier, for the output.
    QHash<QString, platform::XMLNode> m_clipsByUUID;
};

} // namespace sorrelby
