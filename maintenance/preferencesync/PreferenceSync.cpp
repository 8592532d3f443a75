/*
 * Carries one backup or restore from the command line to its closing alert. start() checks the
 * arguments and sends the first request; from there each answer of the cloud client drives the
 * next step. A backup is a single upload. A restore goes from the file listing to a download
 * address and then to a thread that downloads, checks and swaps the file. m_bundleIdentifier is
 * set in start() before a request goes out, and both the callbacks and the thread rely on it.
 */
#include "PreferenceSync.h"

#include "Bundle.h"
#include "HttpTransfer.h"
#include "PropertyList.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWNimbara.h"
#include "UserDefaults.h"
#include "Workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

namespace prefsync {

namespace {

const QString kBackup = QStringLiteral("-backup");
const QString kRestore = QStringLiteral("-restore");
const QString kIdentifierPrefix = QStringLiteral("com.tarnwell.");

// Fills just the functions the caller left empty, one by one, so a test can replace some of them
// and keep the workspace for the rest. After this all four can be called without a check, which
// the code below does.
PreferenceSync::Desktop withWorkspace(PreferenceSync::Desktop desktop)
{
    if (!desktop.findApplication)
        desktop.findApplication = [](const QString &id) { return platform::Workspace::fullPathForApplication(id); };
    if (!desktop.isRunning)
        desktop.isRunning = [](const QString &id) { return platform::Workspace::isApplicationRunning(id); };
    if (!desktop.requestTermination)
        desktop.requestTermination = [](const QString &id) { return platform::Workspace::terminateApplication(id); };
    if (!desktop.launch)
        desktop.launch = [](const QString &id) { return platform::Workspace::launchApplication(id); };
    return desktop;
}

} // namespace

// A preference that is missing or empty falls back to the built-in identifier, so an empty value
// can't select a nameless storage area.
QString PreferenceSync::storageIdentifier()
{
    const QString preference = platform::UserDefaults::standardUserDefaults().stringForKey(kStorageIdentifierKey);
    return preference.isEmpty() ? QStringLiteral(TW_PREFERENCE_SYNC_STORAGE_ID) : preference;
}

QString PreferenceSync::preferenceFilePath(const QString &bundleIdentifier)
{
    return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/%1.plist").arg(bundleIdentifier);
}

PreferenceSync::PreferenceSync(PreferenceSyncUI &ui)
    : PreferenceSync(ui, Settings{})
{}

PreferenceSync::PreferenceSync(PreferenceSyncUI &ui, Settings settings)
    : m_ui(ui)
    , m_settings(std::move(settings))
{
    // The shorter constructor delegates to this one, so the desktop functions are filled in either
    // way.
    m_settings.desktop = withWorkspace(std::move(m_settings.desktop));
}

// The restore's thread uses this object, so it has to end before the members go; destroying a
// std::thread that is still joinable would also abort the program. The delegate is cleared because
// m_client is destroyed after m_bundleIdentifier and must not call back into an object that is
// half gone. m_client is null if start() never ran.
PreferenceSync::~PreferenceSync()
{
    if (m_restore.joinable())
        m_restore.join();
    if (m_client)
        m_client->setDelegate(nullptr);
}

// The common end of a run: showAlert() returns once the alert was dismissed, so the request to
// terminate can't cut it short. Callers return right after it.
void PreferenceSync::finish(const QString &message, const QString &informative)
{
    m_ui.showAlert(message, informative);
    m_ui.terminate();
}

QString PreferenceSync::bundleName(const QString &applicationPath) const
{
    const std::optional<platform::Bundle> bundle = platform::Bundle::bundleWithPath(applicationPath);
    return bundle ? bundle->objectForInfoDictionaryKey(QStringLiteral("CFBundleName")).toString() : QString();
}

void PreferenceSync::start(const QStringList &arguments)
{
    m_client = std::make_unique<TWNimbara>(TWNimbara::Dialect::PreferenceSync);
    m_client->setDelegate(this);
    if (!m_client->isLinked())
        return finish(QStringLiteral("Nimbara not authorized"),
                      QStringLiteral("Please login to Nimbara from another Tarnwell application and try again."));
    // Path, option and identifier make three. With "-backup" alone there are two, and without this
    // check the option itself would be taken for the identifier.
    if (arguments.size() < 3)
        return finish(QStringLiteral("Invalid paramaters"));
    m_bundleIdentifier = arguments.last();
    if (!m_bundleIdentifier.startsWith(kIdentifierPrefix))
        return finish(QStringLiteral("Invalid paramater format"));

    // The options are searched by content, not position, so their order doesn't matter. If both
    // are given, backup wins here and in the choice of the alert: "-restore -backup <id>" for an
    // unknown application ends with "Unable to backup".
    const QStringList options = arguments.mid(1);
    const bool backup = options.contains(kBackup);
    const bool restore = options.contains(kRestore);
    const QString application = m_settings.desktop.findApplication(m_bundleIdentifier);
    if (application.isEmpty()) {
        if (restore && !backup)
            return finish(QStringLiteral("Unable to restore"),
                          QStringLiteral("Could not find the application to restore on this computer."));
        return finish(QStringLiteral("Unable to backup"),
                      QStringLiteral("Could not find the application to backup on this computer."));
    }
    if (backup) {
        const QString name = bundleName(application);
        if (name.isEmpty())
            return finish(QStringLiteral("Unable to backup"), QStringLiteral("Could not get app name."));
        const QString preferences = preferenceFilePath(m_bundleIdentifier);
        if (!QFileInfo::exists(preferences)) {
            m_ui.bringToFront();
            return finish(QStringLiteral("No preferences to backup"),
                          QStringLiteral("Please launch the application you'd like to backup and try again."));
        }
        // The application's name becomes the title of the stored file. nimbaraFilesReceived()
        // looks for this same name, so the two must stay in step or older backups are no longer
        // found.
        m_client->uploadFile(preferences, storageIdentifier(), QStringLiteral("/"), name);
        return;
    }
    if (restore) {
        m_client->populateFilesForApp(storageIdentifier(), QStringLiteral("/"));
        return;
    }
    finish(QStringLiteral("Invalid paramaters"));
}

void PreferenceSync::nimbaraFileUploaded(TWNimbara *, const QVariant &)
{
    m_ui.bringToFront();
    finish(QStringLiteral("Preferences backed up successfully"));
}

void PreferenceSync::nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    m_ui.showClientAlert(*m_client, error);
    m_ui.terminate();
}

// Looks the application up again to get its name and takes the first record with that title. With
// the titles Other, Strandby, Strandby the second record is used and the third is never looked at.
void PreferenceSync::nimbaraFilesReceived(TWNimbara *, const QVariant &reply)
{
    const QString application = m_settings.desktop.findApplication(m_bundleIdentifier);
    if (application.isEmpty())
        return finish(QStringLiteral("Unable to restore"),
                      QStringLiteral("Could not find the application to restore on this computer."));
    const QString name = bundleName(application);
    if (name.isEmpty())
        return finish(QStringLiteral("Unable to restore"), QStringLiteral("Could not get app name."));
    for (const QVariant &entry : reply.toList()) {
        const QVariantMap record = entry.toMap();
        if (record.value(QStringLiteral("title")).toString() == name) {
            m_client->generateURLForFileWithID(long(record.value(QStringLiteral("id")).toLongLong()));
            return;
        }
    }
    finish(QStringLiteral("Unable to restore preferences"),
           QStringLiteral("Could not find a backup for this application."));
}

void PreferenceSync::nimbaraPopulateFilesFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    // Shows the client's alert without terminating, so the program stays open, unlike after a
    // failed upload.
    m_ui.showClientAlert(*m_client, error);
}

void PreferenceSync::nimbaraFileURLReceived(TWNimbara *, const QVariant &reply)
{
    // Lets one restore run per object: a second answer is dropped, since assigning to a
    // std::thread that is still joinable would abort the program.
    if (m_restore.joinable())
        return;
    const QString url = reply.toMap().value(QStringLiteral("url")).toString();
    // The URL is copied into the thread because the reply belongs to the caller. A separate thread
    // keeps the main thread free to show alerts while the download and the wait for the exit
    // block.
    m_restore = std::thread([this, url] { downloadFileAndRestore(url); });
}

void PreferenceSync::nimbaraFileURLFailedWithError(TWNimbara *, const TWNimbaraError &error)
{
    m_ui.showClientAlert(*m_client, error);
}

// Asks before it looks at the clock, so an application that has already gone counts as gone even
// with a wait of zero. With the default 30000 ms and pauses of 100 ms it asks up to about 300
// times. The steady clock keeps a change of the system time from stretching or cutting the wait.
bool PreferenceSync::waitForExit(const QString &bundleIdentifier) const
{
    const auto deadline = std::chrono::steady_clock::now() + m_settings.exitWait;
    while (m_settings.desktop.isRunning(bundleIdentifier)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// Nothing of the installed file changes until a property list has been downloaded, written whole and the
// application has quit; the old file then goes to the Trash, never away.
void PreferenceSync::downloadFileAndRestore(const QString &url)
{
    nimbara::HttpRequest request;
    request.method = "GET";
    request.url = QUrl(url);
    request.idleTimeoutMs = 60000;
    request.headers.append(qMakePair(QByteArray("Cache-Control"), QByteArray("no-cache")));
    const nimbara::HttpResponse response = nimbara::HttpTransfer::send(request);
    if (response.outcome != nimbara::HttpResponse::Outcome::Received)
        return finish(QStringLiteral("Unable to download file"),
                      response.errorText.isEmpty() ? QStringLiteral("The download did not complete.")
                                                   : response.errorText);
    if (response.status < 200 || response.status > 299)
        return finish(QStringLiteral("Unable to download file"),
                      QStringLiteral("The server answered with status %1.").arg(response.status));
    // A status of 200 proves little: a sign-in page in HTML arrives with it too, and would
    // otherwise replace the preferences.
    if (!platform::PropertyList::fromData(response.body))
        return finish(QStringLiteral("Unable to download file"),
                      QStringLiteral("The downloaded file is not a preference file."));

    const QString downloaded = TWLocalPaths::tempDirectory() + QStringLiteral("/%1.plist").arg(m_bundleIdentifier);
    QDir().mkpath(QFileInfo(downloaded).path());
    // QSaveFile writes to a temporary file and renames it on commit(), so a full disk or a short
    // write leaves no partial file under the final name.
    QSaveFile file(downloaded);
    if (!file.open(QIODevice::WriteOnly) || file.write(response.body) != response.body.size() || !file.commit())
        return finish(QStringLiteral("Unable to write data"), file.errorString());

    bool askedToQuit = false;
    // Asked only after the download is on disk, so a failed download doesn't cost the user a
    // running application.
    if (m_settings.desktop.isRunning(m_bundleIdentifier)) {
        const std::optional<int> answer = m_settings.desktop.requestTermination(m_bundleIdentifier);
        // No answer counts as a refusal. The answers 1 and 2 both lead to the wait, because
        // agreeing to quit is not yet having quit, and a program still running could write its old
        // settings over the new file.
        if (!answer || *answer == 0 || !waitForExit(m_bundleIdentifier)) {
            QFile::remove(downloaded);
            return finish(QStringLiteral("Unable to terminate running application"));
        }
        askedToQuit = true;
    }

    const QString preferences = preferenceFilePath(m_bundleIdentifier);
    // The old file leaves first to free the path for the move; an application without preferences
    // yet has nothing to put in the Trash.
    if (QFileInfo::exists(preferences))
        TWFileManager::trashFile(preferences);
    TWFileManager::moveFile(downloaded, preferences, TWFileManager::Seconds(15));

    m_ui.bringToFront();
    if (QFileInfo::exists(preferences))
        m_ui.showAlert(QStringLiteral("Preferences successfully restored"), QString());
    else
        m_ui.showAlert(QStringLiteral("Error restoring preferences"), QStringLiteral("Path does not exist."));
    // Only an application that this restore made quit is started again, and only now, so that it
    // reads the new file.
    if (askedToQuit) {
        std::this_thread::sleep_for(m_settings.relaunchDelay);
        m_settings.desktop.launch(m_bundleIdentifier);
    }
    m_ui.terminate();
}

} // namespace prefsync
