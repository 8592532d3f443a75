/*
 * Takes a suite of applications and its support files off the computer by moving them to the
 * Trash. beginUninstall() works from fixed tables of names: it first ends the running programs
 * through stopProcesses(), then hands one path after another to trashFile(). That method alone
 * decides whether a path is skipped, moved with the user's rights or moved with administrator
 * rights. A failed move doesn't stop the run; the path is added to m_notRemoved, which the caller
 * reads afterwards to build the closing text with completionInformativeText().
 */
#include "Uninstaller.h"

#include "Machine.h"
#include "RunningProcesses.h"
#include "TWAuthorization.h"
#include "TWFileManager.h"
#include "TWLaunchd.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace uninstaller {

namespace {

QString pathIn(const QString &folder, const QString &relative)
{
    return folder + QLatin1Char('/') + relative;
}

// exists() follows symbolic links, so a link whose target is gone would count as missing. Asking
// isSymLink() as well lets such a link be trashed too.
bool isPresent(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Seven of the eleven applications have an entry here; Kellicot, Ombrel, Strandby and Tolvane have
// none. These names are looked for in the user's preferences only.
const QStringList recentDocumentLists{QStringLiteral("com.tarnwell.Quillon.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Pellorin.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Pembrill.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Velmora.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Sorrelby.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Haverly.LSSharedFileList.plist"),
                                      QStringLiteral("com.tarnwell.Vantry.LSSharedFileList.plist")};

const QStringList sharedPreferenceFiles{QStringLiteral("com.tarnwell.SoftwareUpdate.plist"),
                                        QStringLiteral("com.tarnwell.launcher.plist"),
                                        QStringLiteral("com.tarnwell.global.plist")};

// Each label serves twice: removeLaunchAgent() gets it as it stands, and with ".plist" added it
// names a file in the user's LaunchAgents folder. KellicotSetup is no entry of
// suiteApplications(), so this list can't be derived from that one.
const QStringList launchAgents{QStringLiteral("com.tarnwell.Kellicot"),
                               QStringLiteral("com.tarnwell.KellicotSetup"),
                               QStringLiteral("com.tarnwell.Tolvane")};

} // namespace

// The three fields of an entry all come from one name: "Quillon" gives the identifier
// com.tarnwell.Quillon and the path Tarnwell/Corvina/Quillon.app. The list is built on the first
// call and lives until the program ends, so callers may keep the reference or a pointer to it.
const QList<SuiteApplication> &suiteApplications()
{
    static const QList<SuiteApplication> applications = [] {
        QList<SuiteApplication> list;
        for (const char *name : {"Kellicot",
                                 "Quillon",
                                 "Pellorin",
                                 "Ombrel",
                                 "Strandby",
                                 "Pembrill",
                                 "Velmora",
                                 "Sorrelby",
                                 "Tolvane",
                                 "Haverly",
                                 "Vantry"}) {
            const QString process = QString::fromLatin1(name);
            list.append({process,
                         QStringLiteral("com.tarnwell.") + process,
                         QStringLiteral("Tarnwell/Corvina/") + process + QStringLiteral(".app")});
        }
        return list;
    }();
    return applications;
}

// Written out in full because these names, identifiers and paths don't follow the pattern of the
// suite's own applications.
const QList<SuiteApplication> &sharedApplications()
{
    static const QList<SuiteApplication> applications{
        {QStringLiteral("Tarnwell Software Update"),
         QStringLiteral("com.tarnwell.SoftwareUpdate"),
         QStringLiteral("Tarnwell/Tarnwell Software Update.app")},
        {QStringLiteral("Tarnwell App Launcher"),
         QStringLiteral("com.tarnwell.launcher"),
         QStringLiteral("Tarnwell App Launcher.app")},
    };
    return applications;
}

Uninstaller::Uninstaller()
    : Uninstaller(Settings{})
{}

// A caller may supply just one of the two functions. The empty one gets its default here, so
// trashFile() can call either without checking it.
Uninstaller::Uninstaller(Settings settings)
    : m_settings(std::move(settings))
{
    if (!m_settings.trash)
        m_settings.trash = [](const QString &path) { return TWFileManager::trashFile(path, false); };
    // Without a shared authorization object the result is false, and trashFile() then lists the
    // path as not removed.
    if (!m_settings.authTrash)
        m_settings.authTrash = [](const QString &path) {
            TWAuthorization *authorization = TWAuthorization::sharedController();
            return authorization && authorization->authTrashFile(path);
        };
}

bool Uninstaller::trashFile(const QString &path)
{
    if (path.isEmpty())
        return true;
    const QFileInfo info(path);
    const QString trash = TWLocalPaths::trashDirectory();
    // The guards compare text and come before any look at the disk. The parent folder has to be
    // named exactly "Release", so /b/Release/Tool.app is left alone while /b/Releases/Tool.app is
    // not. The slash added to the Trash path keeps a sibling folder whose name merely begins the
    // same way from matching.
    if (info.dir().dirName() == QLatin1String("Release") || path.contains(QLatin1String("/Structure/Applications/"))
        || path == trash || path.startsWith(trash + QLatin1Char('/')))
        return true;
    if (!isPresent(path))
        return true;
    // Removing an entry from a folder takes write permission on that folder, not on the entry, so
    // the parent is tested to choose between the two functions.
    const bool userMayDelete = QFileInfo(info.path()).isWritable();
    const bool moved = userMayDelete ? m_settings.trash(path) : m_settings.authTrash(path);
    // A reported success isn't enough: the path must also be gone, otherwise it is logged and
    // listed like a failed move.
    if (moved && !isPresent(path))
        return true;
    TWLog::appendLog(QStringLiteral("Unable to move %@ to the Trash"), path);
    m_notRemoved.append(path);
    return false;
}

// Every program of the suite, its helpers inside its bundle included, whichever session it runs in; found by
// the executable it runs rather than by a name that other programs may share.
void Uninstaller::stopProcesses(const QStringList &bundles)
{
    QList<platform::RunningProcesses::Process> processes;
    for (const QString &bundle : bundles)
        processes += platform::RunningProcesses::runningInsideBundle(bundle);
    if (processes.isEmpty())
        return;
    // The processes are signalled once and the loop below only watches. Its 50 rounds of 100 ms
    // give about five seconds plus the time the scans take; after that the uninstall goes on even
    // if something still runs.
    platform::RunningProcesses::signalProcesses(processes);
    // Give them a moment to go, so that nothing writes into the folders about to be trashed.
    for (int attempt = 0; attempt < 50; ++attempt) {
        bool running = false;
        // The bundles are scanned afresh in each round, so a program started in the meantime also
        // prolongs the wait. Once one is found running, the remaining bundles of that round aren't
        // scanned.
        for (const QString &bundle : bundles)
            running = running || !platform::RunningProcesses::runningInsideBundle(bundle).isEmpty();
        if (!running)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void Uninstaller::beginUninstall(bool removeShared)
{
    // Cleared so that a second run on the same object reports only its own failures.
    m_notRemoved.clear();
    const QString localApplications = TWLocalPaths::applicationDirectory(false);

    // The bundles the workspace finds, and those in their standard places.
    QStringList found;
    QStringList foundShared;
    for (const SuiteApplication &application : suiteApplications())
        found << platform::Workspace::fullPathForApplication(application.bundleIdentifier);
    for (const SuiteApplication &application : sharedApplications())
        foundShared << platform::Workspace::fullPathForApplication(application.bundleIdentifier);
    // An application the workspace can't find leaves an empty string in the list, which is no
    // bundle to search for processes.
    found.removeAll(QString());
    foundShared.removeAll(QString());
    QStringList standard;
    for (const SuiteApplication &application : suiteApplications() + sharedApplications())
        standard << pathIn(localApplications, application.path);

    // The shared programs are stopped even when removeShared is false, since stopping doesn't
    // depend on the box; only the trashing below does.
    stopProcesses(found + foundShared + standard);

    for (const QString &bundle : found)
        trashFile(bundle);
    if (removeShared)
        for (const QString &bundle : foundShared)
            trashFile(bundle);

    // The workspace gives one path for an identifier, and that may be a copy elsewhere or a
    // guarded one, so the standard place is tried as well. If both are the same bundle, it is
    // already gone and trashFile() skips it.
    for (const SuiteApplication &application : suiteApplications())
        trashFile(pathIn(localApplications, application.path));

    const QString support = TWLocalPaths::appSupportDirectory(true);
    if (removeShared)
        for (const SuiteApplication &application : sharedApplications())
            trashFile(pathIn(localApplications, application.path));
    // Only the suite's own subfolder goes. The enclosing Tarnwell folder stays, because other
    // products may keep their data in it.
    trashFile(pathIn(support, QStringLiteral("Tarnwell/Corvina")));
    if (removeShared)
        trashFile(pathIn(support, QStringLiteral("Tarnwell/Shared Resources")));

    const QString caches = TWLocalPaths::cacheDirectory(true);
    trashFile(pathIn(caches, QStringLiteral("com.tarnwell.BugReporter")));
    for (const SuiteApplication &application : suiteApplications())
        trashFile(pathIn(caches, application.bundleIdentifier));
    if (removeShared)
        for (const SuiteApplication &application : sharedApplications())
            trashFile(pathIn(caches, application.bundleIdentifier));

    // The same preference names are tried first in the user's folder and then in the local one.
    for (const bool user : {true, false}) {
        const QString preferences = TWLocalPaths::prefsDirectory(user);
        for (const SuiteApplication &application : suiteApplications())
            trashFile(pathIn(preferences, application.bundleIdentifier + QStringLiteral(".plist")));
        if (user)
            for (const QString &list : recentDocumentLists)
                trashFile(pathIn(preferences, list));
        if (removeShared)
            for (const QString &name : sharedPreferenceFiles)
                trashFile(pathIn(preferences, name));
        if (user) // the manual comes between the user's and the local preferences
            trashFile(pathIn(TWLocalPaths::libraryDirectory(false),
                             QStringLiteral("Documentation/Tarnwell/Corvina User Manual.pdf")));
    }

    const QString userLibrary = TWLocalPaths::libraryDirectory(true);
    // The agents are taken away through launchd in a loop of their own, before the next loop moves
    // the files that define them.
    for (const QString &label : launchAgents)
        TWLaunchd::removeLaunchAgent(label, true);
    for (const QString &label : launchAgents)
        trashFile(pathIn(userLibrary, QStringLiteral("LaunchAgents/") + label + QStringLiteral(".plist")));

    const QString receipts = pathIn(TWLocalPaths::libraryDirectory(false), QStringLiteral("Receipts"));
    // entryList() returns a finished list, so moving entries during the loop doesn't disturb it; a
    // missing folder gives an empty one. Case is ignored, so "install corvina 2.0.pkg" matches,
    // while the space at the end of the prefix demands that the word Corvina ends there.
    for (const QString &name : QDir(receipts).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot))
        if (name.startsWith(QLatin1String("Install Corvina "), Qt::CaseInsensitive))
            trashFile(pathIn(receipts, name));

    const QString root = platform::Machine::localRoot();
    // The literal begins with its own slash, so it is appended to the root directly rather than
    // through pathIn().
    trashFile(root + QStringLiteral("/private/var/db/receipts/com.tarnwell.pkg.Corvina.bom"));
    trashFile(root + QStringLiteral("/private/var/db/receipts/com.tarnwell.pkg.Corvina.plist"));
}

// With nothing left over the text is the first sentence alone; otherwise a blank line, a heading
// and one path per line follow.
QString Uninstaller::completionInformativeText(const QStringList &itemsNotRemoved)
{
    QString text = QStringLiteral("Items have been placed in your Trash.");
    if (!itemsNotRemoved.isEmpty())
        text += QStringLiteral("\n\nThese items could not be removed:\n") + itemsNotRemoved.join(QLatin1Char('\n'));
    return text;
}

} // namespace uninstaller
