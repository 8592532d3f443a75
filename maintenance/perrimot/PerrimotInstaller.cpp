/*
 * Replaces an installed application bundle with a new one and reports how that went. beginUpdate
 * wraps install, which checks the paths, ends the updater's processes and leaves copying and
 * swapping to installCopy. Failures that are to be reported go through fail, which can show the
 * alert, tell the task server or do both. The item at the destination is not touched until
 * isFaithfulCopy has accepted the new copy. The steps run in sequence on the calling thread, and
 * the pauses block it.
 */
#include "PerrimotInstaller.h"

#include "Bundle.h"
#include "Format.h"
#include "RunningProcesses.h"
#include "SafeReplace.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"
#include "TWLog.h"
#include "TWTaskEx.h"
#include "TWTaskNotification.h"
#include "UserDefaults.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMap>

#include <thread>

namespace perrimot {

namespace {

QString text(const char *literal)
{
    return QString::fromUtf8(literal);
}

// Every item below the folder (hidden ones too, links not followed) with its size; folders have size -1.
QMap<QString, qint64> contentsOf(const QString &folder)
{
    QMap<QString, qint64> contents;
    const QDir root(folder);
    // QDir::System is needed too, or links whose target is missing would not be listed.
    QDirIterator it(
        folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info = it.nextFileInfo();
        // Links get -2, since isDir() and size() describe their target: a link to a folder would
        // otherwise pass for a folder. Keys relative to the root let two trees be compared.
        contents.insert(root.relativeFilePath(info.filePath()),
                        info.isDir() && !info.isSymLink() ? -1 : (info.isSymLink() ? -2 : info.size()));
    }
    return contents;
}

} // namespace

InstallArguments InstallArguments::fromUserDefaults()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    InstallArguments arguments;
    arguments.source = defaults.stringForKey(QStringLiteral("source"));
    arguments.destination = defaults.stringForKey(QStringLiteral("destination"));
    // This key is all lower case, unlike the field it fills.
    arguments.mountPath = defaults.stringForKey(QStringLiteral("mountpath"));
    arguments.silent = defaults.boolForKey(QStringLiteral("silent"));
    return arguments;
}

// Compares names, kinds and sizes, not the bytes of the files. The reason pointer must not be
// null, as it is written without a check, and its string is left alone when the answer is true.
bool isFaithfulCopy(const QString &source, const QString &copy, QString *reason)
{
    const QMap<QString, qint64> expected = contentsOf(source);
    const QMap<QString, qint64> found = contentsOf(copy);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        if (!found.contains(it.key())) {
            *reason = platform::format(QStringLiteral("%@ is missing from the copy"), it.key());
            return false;
        }
        if (found.value(it.key()) != it.value()) {
            *reason = platform::format(QStringLiteral("%@ differs in size"), it.key());
            return false;
        }
    }
    // All source items have been found by now, so equal counts mean that the copy has no extra
    // ones.
    if (found.size() != expected.size()) {
        *reason = QStringLiteral("the copy holds items the source does not");
        return false;
    }
    const std::optional<platform::Bundle> original = platform::Bundle::bundleWithPath(source);
    const std::optional<platform::Bundle> copied = platform::Bundle::bundleWithPath(copy);
    const QString identifier = original ? original->bundleIdentifier() : QString();
    // A source without an identifier is refused as well, even when the two listings agree.
    if (identifier.isEmpty() || !copied || copied->bundleIdentifier() != identifier) {
        *reason = QStringLiteral("the copy's Info.plist does not name the application's identifier");
        return false;
    }
    return true;
}

Installer::Installer(InstallArguments arguments, InstallerDelegate &delegate)
    : Installer(std::move(arguments), delegate, Settings{})
{}

Installer::Installer(InstallArguments arguments, InstallerDelegate &delegate, Settings settings)
    : m_arguments(std::move(arguments))
    , m_delegate(delegate)
    , m_settings(std::move(settings))
{
    // Settings left empty are filled in here, so a caller needs to set just the ones it wants to
    // change.
    if (m_settings.updaterBundle.isEmpty())
        m_settings.updaterBundle
            = TWLocalPaths::applicationDirectory(false) + QStringLiteral("/Tarnwell/Tarnwell Software Update.app");
    if (!m_settings.copyItem)
        m_settings.copyItem
            = [](const QString &source, const QString &copy) { return TWFileManager::copyFile(source, copy, false); };
}

void Installer::pause(std::chrono::milliseconds duration) const
{
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

// A silent run posts the informative text, not the message, and does so after the alert if there
// is one. The task stays open here: beginUpdate posts its end afterwards.
void Installer::fail(const QString &message, const QString &informative, bool showAlert)
{
    if (showAlert)
        m_delegate.showAlert(message, informative);
    // The updater would otherwise take a failed run for a finished one.
    if (m_arguments.silent)
        TWTaskNotification::postTaskErrorString(informative);
}

void Installer::beginUpdate()
{
    try {
        install();
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[AppController beginUpdate]");
        fail(text("Error: unable to install update."),
             platform::format(QStringLiteral("Exception in processData. %@ - %@"),
                              TWException::nameOf(exception),
                              QString::fromUtf8(exception.what())),
             true);
    }
    // Comes after any error text, and is reached after refused arguments too. The caller ends the
    // program next, hence the pause.
    if (m_arguments.silent) {
        TWTaskNotification::postTaskFinished();
        pause(m_settings.beforeTermination);
    }
    TWLog::appendLog(QStringLiteral("Terminating self..."));
}

void Installer::install()
{
    const InstallArguments &a = m_arguments;
    TWLog::appendLog(QStringLiteral("Beginning installation..."));
    TWLog::appendLog(QStringLiteral("Source path: %@"), a.source);
    TWLog::appendLog(QStringLiteral("Destination path: %@"), a.destination);
    TWLog::appendLog(QStringLiteral("Mount path: %@"), a.mountPath);
    TWLog::appendLog(QStringLiteral("Silent: %i"), int(a.silent));
    // Both paths must end in .app exactly, case included, so Update.dmg or a path with a trailing
    // slash is turned away before any process is ended.
    if (!a.source.endsWith(QLatin1String(".app")) || !a.destination.endsWith(QLatin1String(".app"))) {
        TWLog::appendLog(QStringLiteral("Invalid arguments"));
        return;
    }
    TWLog::appendLog(QStringLiteral("Path is valid."));
    TWLog::appendLog(QStringLiteral("Waiting for software updater to close naturally..."));
    pause(m_settings.updaterGrace);

    // The updater's processes, found by their executables inside its bundle (names can be shared by others).
    TWLog::appendLog(QStringLiteral("Killing software updater instances..."));
    platform::RunningProcesses::terminateInsideBundle(m_settings.updaterBundle);

    // With the source missing, a silent run posts the error text and shows no alert; a failed copy
    // further down shows the alert in both modes.
    if (!TWFileManager::fileExistsAtPath(a.source)) {
        TWLog::appendLog(QStringLiteral("Source file does not exist"));
        fail(text(kUnableToInstall), text(kSourceMissing), !a.silent);
        return;
    }

    TWLog::appendLog(QStringLiteral("Preparing to copy files..."));
    // The first step is posted before the copy, so a copy that fails gives the server one step,
    // the error and then the end.
    if (a.silent)
        TWTaskNotification::postIncrementProgress();
    if (!installCopy()) {
        fail(text(kUnableToInstall), text(kCopyFailed), true);
        return;
    }
    pause(m_settings.afterCopy);
    if (a.silent)
        TWTaskNotification::postIncrementProgress();
    pause(m_settings.afterProgress);

    TWFileManager::registerApplicationWithLaunchServices(a.destination);
    TWFileManager::touchFile(a.destination);
    if (!a.silent)
        m_delegate.updateStatusText(QStringLiteral("Relaunching..."));
    TWLog::appendLog(QStringLiteral("File copy successful."));
    if (!a.silent) {
        TWLog::appendLog(QStringLiteral("Launching app..."));
        // The new application is in place by now, so a failure to open it is logged and the run
        // goes on.
        if (!m_delegate.openApplication(a.destination))
            TWLog::appendLog(QStringLiteral("Unable to launch %@"), a.destination);
        m_delegate.hideMainWindow();
    }
    // Comes last because the source usually lies on this image. The result is not checked, and the
    // early returns above do not get here.
    if (!a.mountPath.isEmpty()) {
        TWLog::appendLog(QStringLiteral("Cleaning up..."));
        TWTaskEx::runTask(
            QStringLiteral("/usr/bin/hdiutil"), {QStringLiteral("detach"), a.mountPath, QStringLiteral("-force")}, 5.0);
    }
}

// The new application is copied beside the destination under a hidden name and checked before it takes the
// destination's place; until then the installed application is untouched, and a failed swap puts it back.
bool Installer::installCopy()
{
    const QString destination = QDir::cleanPath(m_arguments.destination);
    const QFileInfo destinationInfo(destination);
    if (!QDir().mkpath(destinationInfo.path())) {
        TWLog::appendLog(QStringLiteral("Unable to create %@"), destinationInfo.path());
        return false;
    }
    // For /Apps/Fixture.app the name asked for is /Apps/.Fixture.app.update. Being in the same
    // folder, the copy can normally be moved into place without crossing volumes.
    const QString copy = platform::SafeReplace::uniqueFilename(
        destinationInfo.path() + QStringLiteral("/.") + destinationInfo.fileName() + QStringLiteral(".update"));
    QString reason;
    bool copied = m_settings.copyItem(m_arguments.source, copy);
    if (!copied)
        TWLog::appendLog(QStringLiteral("Unable to copy %@ to %@"), m_arguments.source, copy);
    else if (!isFaithfulCopy(m_arguments.source, copy, &reason)) {
        TWLog::appendLog(QStringLiteral("The copy of %@ is incomplete: %@"), m_arguments.source, reason);
        copied = false;
    }
    if (!copied) {
        // exists() follows links and is false for a broken one, hence the second test. Without the
        // removal a half-made copy would stay behind in the application folder.
        if (QFileInfo::exists(copy) || QFileInfo(copy).isSymLink())
            TWFileManager::removeFile(copy, false);
        return false;
    }

    const bool replacing = QFileInfo::exists(destination);
    if (replacing)
        TWLog::appendLog(QStringLiteral("Trashing old application..."));
    QString errorText;
    if (!TWFileManager::replaceItemAtPath(destination, copy, TWFileManager::ReplaceTransfer::Move, &errorText)) {
        TWLog::appendLog(QStringLiteral("Unable to put %@ in place: %@"), destination, errorText);
        if (QFileInfo::exists(copy))
            TWFileManager::removeFile(copy, false);
        return false;
    }
    // An error text alongside success concerns the old application: the new one is in place, so
    // the run still counts as done.
    if (!errorText.isEmpty())
        TWLog::appendLog(QStringLiteral("Error: unable to trash old application."));
    return true;
}

} // namespace perrimot
