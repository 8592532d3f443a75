#pragma once

// A stand-in for Final Cut Pro 7 that speaks its Apple events, for tests and demos of every program that drives the
// editor. It answers the process's AppleEventChannel once installed:
//
//   auto editor = TWFinalCutProDouble::install();          // running, version 7.0.3, no projects
//   editor->addProject("/p/Show.fcp", xmeml);              // held by path; the file is written when missing
//   editor->openProject("/p/Show.fcp");                     // open projects are listed in the order opened
//   ... code under test sends its events ...
//   editor->requests("iXML");                              // what it was asked, in order
//   TWFinalCutProDouble::uninstall();                      // the production channel again
//
// What it does with each event ("KeyG" class, target signature "KeyG"):
//   fcLP  the open projects as "fcOP" records, each with "fcPf" (a file reference; a record without one when the
//         project file has gone)
//   eXML  the project's xmeml (imports included) in "xmlD", followed by one NUL byte as the editor sends it
//   gXML  an xmeml document holding the first sequence, clip or bin whose own uuid child is "fcIU"
//   eTCX  the table of contents: the project, its bins, sequences and clips with their name, uuid, duration and
//         rate only
//   iXML  the document in "xmlD" is recorded as received; it is parsed and the elements inside its xmeml root are
//         appended to the project's children ("fcpP", else the project opened last), which counts as a change
//   fcOI  recorded; an item that is not in the project is answered with an error
//   sfcP  the project is saved: its file is written with the current xmeml, and the change is kept
//   cfcP  the project closes, saving when "fcCF" is 0 and dropping the changes since the last save when it is 1
// An event for a project that is not open, or that the double does not hold, is answered with an error number
// ("errn") in place of data; every event fails with AEError::processNotFound while the double does not run.
// Opening a file with the editor starts it and opens the file when it is a project the double holds.
//
// Each event can be given a failure (the send answers that error), an answer without data, or a delay (the reply
// comes after it; a delay longer than the sender's time-out ends in AEError::timeout after the time-out). "open" and
// "launch" name the opening of files and the start of the application.
//
// Other applications (a scripting host, say) can be declared with their bundle and running state; the double
// answers for the applications it knows and passes every other question to the production channel.
//
// Threads: every method may be called from any thread; a delayed reply blocks only the sending thread.

#include "AppleEventChannel.h"
#include "XMLTree.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

class TWFinalCutProDouble : public platform::AppleEventChannel
{
public:
    static inline const QString kBundleIdentifier = QStringLiteral("com.apple.FinalCutPro");

    // One thing the double was asked.
    struct Request
    {
        QString eventID;     // "fcLP", "iXML", ...; "open" for a file opened with the editor, "launch" for a start
        QString projectPath; // the "fcpP" reference, or the file opened; empty when the event carried none
        QString itemUUID;    // "fcIU"
        QString urlPath;     // "fcpU", percent escapes decoded
        QByteArray xml;      // the "xmlD" document of an import, as received
        // A save's "fsOF"; a close's saving (true when "fcCF" is 0); an open's activation.
        std::optional<bool> flag;
        QList<platform::AECode> keywords; // the parameters, in the order they were put
        long timeoutTicks = 0;
        int result = 0; // what the send answered
    };

    TWFinalCutProDouble();
    ~TWFinalCutProDouble() override;

    // A new double as the process's channel, and the production channel back.
    static std::shared_ptr<TWFinalCutProDouble> install();
    static void uninstall();

    void setRunning(bool running);
    bool running() const;
    // The installed version, written as the CFBundleShortVersionString of a bundle the double keeps; a null text
    // leaves the editor uninstalled (the Applications folders are then searched as usual).
    void setVersion(const QString &version);
    QString version() const;
    QString bundlePath() const;

    // Holds a project. The file at the path is written with the xmeml when nothing is there. Text that does not parse
    // is held and exported as it is (an editor that answers with broken XML).
    void addProject(const QString &path, const QByteArray &xmeml);
    // Opens a held project, as the user would; false for a path the double does not hold.
    bool openProject(const QString &path);
    QStringList openProjects() const;
    // The project's xmeml as it stands now, imports included; empty for a path the double does not hold.
    QByteArray projectXML(const QString &path) const;
    // Whether the project changed since it was added or last saved.
    bool isProjectModified(const QString &path) const;

    void setFailure(const QString &eventID, int errorCode);
    void setReplyWithoutData(const QString &eventID);
    void setDelay(const QString &eventID, std::chrono::milliseconds delay);
    void clearBehaviours();

    // Another application the channel answers for.
    void addApplication(const QString &bundleIdentifier, const QString &bundlePath, bool running);

    QList<Request> requests() const;
    QList<Request> requests(const QString &eventID) const;
    void clearRequests();

    // The channel.
    QString runningApplicationPath(const QString &bundleIdentifier) override;
    QString applicationPath(const QString &bundleIdentifier) override;
    bool openFile(const QString &path, const QString &bundleIdentifier, bool activate) override;
    bool launchApplication(const QString &bundlePath) override;
    int sendEvent(const platform::AppleEvent &event, platform::AppleEvent *reply, long timeoutTicks) override;

private:
    struct Project
    {
        platform::XMLDocument document;
        QByteArray raw; // what does not parse, exported as it stands
        QByteArray savedXML;
        bool modified = false;
    };
    struct Behaviour
    {
        int failure = 0;
        bool withoutData = false;
        std::chrono::milliseconds delay{0};
    };
    struct Application
    {
        QString bundlePath;
        bool running = false;
    };

    Behaviour behaviourFor(const QString &eventID) const;
    void record(Request request);
    // The event carried out, under the lock; the reply's parameters or an error number.
    void answer(const platform::AppleEvent &event, Request &request, platform::AppleEvent &reply);
    QByteArray exportProject(const Project &project) const;
    QByteArray exportItem(const Project &project, const QString &uuid) const;
    QByteArray tableOfContents(const Project &project) const;
    bool importInto(Project &project, const QByteArray &xml);
    void writeBundle();

    mutable std::mutex m_mutex;
    bool m_running = true;
    QString m_version;
    QTemporaryDir m_folder;
    QMap<QString, Project> m_projects;
    QStringList m_open;
    QMap<QString, Behaviour> m_behaviours;
    QMap<QString, Application> m_applications;
    QList<Request> m_requests;
};
