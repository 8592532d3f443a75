// Render notices and the after-render step: the guards against repeated and unwanted notices, the desktop
// notification and sound, reveal, the default player, another application, mail and text, and the offer to sleep,
// log out or shut down.
#include "TolvaneHelperController.h"

#include "MainThread.h"
#include "SystemSound.h"
#include "TWGrowl.h"
#include "TWLog.h"
#include "TWServiceHooks.h"
#include "TolvaneSettings.h"
#include "Workspace.h"

#include <QFileInfo>
#include <QImage>
#include <QThread>
#include <QUrl>

namespace tolvanehelper {

namespace keys = tolvane::keys;
using tolvane::TolvaneSettings;

namespace {

// Looked up by the record's "type"; finishedName serves successful renders, since failures share
// one name in postNotification().
struct Appearance
{
    const char *type;
    const char *icon;
    const char *finishedName;
};

// The desktop notification of each kind of render: its icon (in the settings application's resources) and its name.
constexpr Appearance kAppearances[] = {
    {"qmaster", "compressor.png", "Compressor Batch Complete"},
    {"fcpRender", "finalcutpro.png", "Final Cut Pro Render Complete"},
    {"avidRender", "avid.png", "Avid Media Composer Render Complete"},
    {"ameQueue", "ame.png", "Adobe Media Encoder Queue Complete"},
    {"premiereRender", "premiere.png", "Adobe Premiere Render Complete"},
};

// Null means a type without a row, which postNotification() treats as a watch folder render. The
// pointer leads into the constant table and stays valid.
const Appearance *appearanceOf(const QString &type)
{
    for (const Appearance &appearance : kAppearances) {
        if (type == QLatin1String(appearance.type))
            return &appearance;
    }
    return nullptr;
}

// Batches are left out here, but their notice carries no file, so the file steps that this test
// guards pass them by as well.
bool isApplicationRender(const QString &type)
{
    return type == QStringLiteral("fcpRender") || type == QStringLiteral("avidRender")
           || type == QStringLiteral("ameQueue") || type == QStringLiteral("premiereRender");
}

} // namespace

// Without a way to ask for the active program the answer is false, and the inactive-only setting
// then holds nothing back.
bool AppController::frontmostIs(const QString &applicationName) const
{
    return m_env.frontmostApplication && m_env.frontmostApplication() == applicationName;
}

// Called after isFileRepeated() has let the path through. A file whose modification time can't be
// read is still recorded, with an invalid date; a path already present gets the new time.
void AppController::recordFile(const QString &path)
{
    // Read before the lock is taken, so that a slow disk does not hold up other users of the
    // mutex.
    const std::optional<qint64> modifiedMs = modificationMs(path);
    const std::lock_guard lock(m_mutex);
    m_recentFiles.insert(path, modifiedMs ? QDateTime::fromMSecsSinceEpoch(*modifiedMs) : QDateTime());
}

// Empty when the type has no row or the settings application's resources are not found; whether
// the image exists is not checked here.
QString AppController::iconPathForType(const QString &type) const
{
    const Appearance *appearance = appearanceOf(type);
    const QString resources = settingsResourcesFolder();
    if (!appearance || resources.isEmpty())
        return {};
    return resources + QLatin1Char('/') + QLatin1String(appearance->icon);
}

// The picture comes from the table for a known type, otherwise from the folder holding the file; a
// notice with neither is posted with an empty image.
void AppController::postNotification(const QString &title,
                                     const QString &description,
                                     const QString &type,
                                     const QString &file)
{
    QImage icon;
    const Appearance *appearance = appearanceOf(type);
    if (appearance) {
        icon.load(iconPathForType(type)); // a missing file leaves the program's own icon
    } else if (!file.isEmpty()) {
        if (m_env.folderIcon)
            icon = m_env.folderIcon(QFileInfo(file).path());
    }
    // The title decides the name, so its text must stay equal to the one renderDidFail() passes.
    // For "fcpRender", "Render Failed" gives "Render Failed" and "Render Complete" gives "Final
    // Cut Pro Render Complete".
    const QString name = title == QStringLiteral("Render Failed") ? title
                         : appearance                             ? QString::fromLatin1(appearance->finishedName)
                                                                  : QStringLiteral("Watch Folder Render Complete");
    TWGrowl::defaultController()->postGrowlNotification(title, description, icon, name);
}

// Returns whether the sound started; one that did is a pending job until soundDidFinishPlaying().
bool AppController::playSound(const QString &name)
{
    // Counted before play() is called, so that a sound ending at once can't take the count down
    // before it went up.
    ++m_asyncJobs;
    const bool started = platform::SystemSound::play(name, [this] { soundDidFinishPlaying(); });
    if (!started)
        --m_asyncJobs;
    return started;
}

void AppController::soundDidFinishPlaying()
{
    --m_asyncJobs;
}

// Tells whether a notice may be shown and, in the same locked step, moves the time the next one is
// measured from, so two renders ending together can't both pass. With a quiet time of 5 seconds,
// finishes at 0, 4 and 8 seconds show only the first, since each moves the time; a failure at 4
// seconds moves nothing, and a finish at 6 is shown.
bool AppController::noticeBegins(bool finished)
{
    const QDateTime now = m_env.now();
    const std::lock_guard lock(m_mutex);
    // The limit itself is not too soon: a gap of exactly 5000 ms passes. Before the first notice
    // the time is invalid and nothing is held back.
    const bool tooSoon
        = m_lastNotificationShown.isValid() && m_lastNotificationShown.msecsTo(now) < kQuietNoticeSeconds * 1000;
    if (tooSoon)
        TWLog::appendLog(QStringLiteral("Last notification completed less than 5 seconds ago... skipping"));
    // A failure that comes too soon is not a notice at all and leaves the time of the last one.
    if (!tooSoon || finished)
        m_lastNotificationShown = now;
    return !tooSoon;
}

// Mail and text are switched separately, so one render can send both, each counted as a job of its
// own.
void AppController::sendMessages(const QVariantMap &record, bool success)
{
    if (TolvaneSettings::isOn(keys::notifyEmail))
        sendEmail(record, success);
    if (TolvaneSettings::isOn(keys::notifyText) && !TolvaneSettings::dataForKey(keys::txtMessagePhoneNumber).isEmpty())
        sendTextMessage(record, success);
}

// Sorts the record by type, drops what was already told or belongs to the active editor, then
// works through the channels the settings turn on. An early return skips the channels altogether,
// mail and text included.
void AppController::renderDidFinishSuccessfully(const QVariantMap &record)
{
    TWLog::appendLog(QStringLiteral("Render finished: %@"), QVariant(record));
    // Quiet silences just the desktop notification and the sound further down; recording,
    // revealing, opening and messages go on.
    const bool quiet = !noticeBegins(true);
    const bool inactiveOnly = TolvaneSettings::isOn(keys::onlyWhenInactive);
    const QString type = record.value(QStringLiteral("type")).toString();
    const QString fullPath = record.value(QStringLiteral("fullPath")).toString();
    QString file;
    QString description;
    if (type == QStringLiteral("qmaster")) {
        // The batch is registered by this test, ahead of the check for the active program, so a
        // notice skipped because Compressor is in front is not made up for when the same batch is
        // reported again.
        if (!isNewBatch(record.value(QStringLiteral("batchid")).toString()))
            return;
        if (inactiveOnly && frontmostIs(QStringLiteral("Compressor"))) {
            TWLog::appendLog(QStringLiteral("Compressor is currently active...skipping"));
            return;
        }
        const QString name = record.value(QStringLiteral("name")).toString();
        // The name arrives percent-encoded: "My%20Reel" is shown as "Batch: My Reel". Without a
        // name the description stays empty.
        if (!name.isEmpty())
            description = QStringLiteral("Batch: ") + QUrl::fromPercentEncoding(name.toUtf8());
    } else if (type == QStringLiteral("fcpRender")) {
        file = fullPath;
        // The test has to come before recordFile(), which enters this very path among the recent
        // files.
        if (isFileRepeated(file))
            return;
        // Recorded before the check for the active program, so the file counts as handled even
        // when its notice is skipped.
        recordFile(file);
        if (inactiveOnly && frontmostIs(QStringLiteral("Final Cut Pro"))) {
            TWLog::appendLog(QStringLiteral("Final Cut Pro is currently active...skipping"));
            return;
        }
        const QString project = record.value(QStringLiteral("projectName")).toString();
        if (!project.isEmpty())
            description = QStringLiteral("Project: ") + project;
    } else if (type == QStringLiteral("avidRender") || type == QStringLiteral("premiereRender")) {
        file = fullPath;
        QString name = record.value(QStringLiteral("projectName")).toString();
        // Without a project name the file's own name is shown, "/renders/Seq 1.mov" as "Seq
        // 1.mov".
        if (name.isEmpty())
            name = QFileInfo(file).fileName();
        if (isFileRepeated(file))
            return;
        recordFile(file);
        // Each editor's renders are kept quiet while that editor is the active program.
        const bool avid = type == QStringLiteral("avidRender");
        const QString editor = avid ? QStringLiteral("Avid Media Composer") : QStringLiteral("Adobe Premiere Pro");
        if (inactiveOnly && frontmostIs(editor)) {
            TWLog::appendLog(avid ? QStringLiteral("Avid is currently active...skipping")
                                  : QStringLiteral("Premiere Pro is currently active...skipping"));
            return;
        }
        description = QStringLiteral("File: ") + name;
    } else if (type == QStringLiteral("ameQueue")) {
        file = fullPath;
        if (isFileRepeated(file))
            return;
        recordFile(file);
        description = QStringLiteral("Adobe Media Encoder queue finished");
        if (inactiveOnly && frontmostIs(QStringLiteral("Adobe Media Encoder"))) {
            TWLog::appendLog(QStringLiteral("Adobe Media Encoder is currently active...skipping"));
            return;
        }
    } else {
        // Any other type is a watch folder file. No editor belongs to it, so the inactive-only
        // setting plays no part.
        file = fullPath;
        if (isFileRepeated(file))
            return;
        recordFile(file);
        description = QStringLiteral("File: ") + record.value(QStringLiteral("watchFilename")).toString();
    }

    if (!quiet && TolvaneSettings::isOn(keys::notifyGrowl))
        postNotification(QStringLiteral("Render Complete"), description, type, file);
    if (!quiet && TolvaneSettings::isOn(keys::notifySound))
        playSound(QStringLiteral("Glass"));
    // Only watch folder files are revealed or opened: application renders are excluded by type,
    // and a batch leaves the file empty.
    if (!isApplicationRender(type) && !file.isEmpty()) {
        if (TolvaneSettings::isOn(keys::notifyFinder)) {
            QString error;
            if (!platform::Workspace::showItems({file}, &error))
                TWLog::appendLog(QStringLiteral("Unable to reveal %@: %@"), file, error);
        }
        // Lower case makes "A001.R3D" match "r3d" below.
        const QString extension = QFileInfo(file).suffix().toLower();
        // The default player stands in for QuickTime Player; it takes no camera raw or MXF files.
        if (TolvaneSettings::isOn(keys::notifyQuickTime) && extension != QStringLiteral("mxf")
            && extension != QStringLiteral("r3d"))
            platform::Workspace::openFiles({file});
        // Independent of the default player: with both settings on, the file is opened in both,
        // and here the extension does not matter.
        const QString application = TolvaneSettings::stringForKey(keys::sendToAppPath);
        if (TolvaneSettings::isOn(keys::notifySendToApp) && !application.isEmpty()) {
            if (!TWServiceHooks::shared().openApplication(application, {file}))
                TWLog::appendLog(QStringLiteral("Unable to open %@ with %@"), file, application);
        }
    }
    // Sent even when the notice is quiet, so that two renders ending close together each get their
    // message.
    sendMessages(record, true);
    TWLog::appendLog(QStringLiteral("Render complete"));
}

// Unlike a finish, a failure is told even while the editor is the active program, and it reveals
// or opens nothing.
void AppController::renderDidFail(const QVariantMap &record)
{
    TWLog::appendLog(QStringLiteral("Render failed: %@"), QVariant(record));
    // A failure that comes too soon ends here, before its batch or file is recorded, and sends no
    // mail or text either.
    if (!noticeBegins(false))
        return;
    const QString type = record.value(QStringLiteral("type")).toString();
    const QString fullPath = record.value(QStringLiteral("fullPath")).toString();
    QString file;
    QString description;
    if (type == QStringLiteral("qmaster")) {
        if (!isNewBatch(record.value(QStringLiteral("batchid")).toString()))
            return;
        description = QStringLiteral("Batch: ") + record.value(QStringLiteral("name")).toString();
    } else if (type == QStringLiteral("ameQueue")) {
        // A stopped queue is neither checked for repeats nor recorded, and its notice carries no
        // file.
        description = QStringLiteral("Adobe Media Encoder queue stopped.");
    } else {
        file = fullPath;
        if (isFileRepeated(file))
            return;
        recordFile(file);
        if (type == QStringLiteral("fcpRender"))
            description = QStringLiteral("Project: ") + record.value(QStringLiteral("projectName")).toString();
        else if (type == QStringLiteral("avidRender") || type == QStringLiteral("premiereRender"))
            description = QStringLiteral("File: ") + QFileInfo(file).fileName();
        else
            description = QStringLiteral("File: ") + record.value(QStringLiteral("watchFilename")).toString();
    }
    // postNotification() recognises a failure by this exact title.
    if (TolvaneSettings::isOn(keys::notifyGrowl))
        postNotification(QStringLiteral("Render Failed"), description, type, file);
    if (TolvaneSettings::isOn(keys::notifySound))
        playSound(QStringLiteral("Sosumi"));
    sendMessages(record, false);
}

// A true answer also registers the batch, so ask once per notice: a second call with the same id
// says false. Finished and failed batches share the list, and an empty id counts as an id like
// another.
bool AppController::isNewBatch(const QString &batchId)
{
    if (recentBatches().contains(batchId))
        return false;
    addRecentBatch(batchId);
    return true;
}

void AppController::addRecentBatch(const QString &batchId)
{
    const QDateTime now = m_env.now();
    const std::lock_guard lock(m_mutex);
    if (!m_lastNotificationShown.isValid() || m_lastNotificationShown.secsTo(now) < 600)
        m_recentBatches.append(batchId);
    else
        m_recentBatches = {batchId};
}

// Waits until the mails, texts and sounds counted in m_asyncJobs have ended. Zero or negative
// seconds mean no limit.
void AppController::waitForAsyncJobsWithTimeout(double seconds)
{
    const QDateTime start = m_env.now();
    while (m_asyncJobs.load() > 0) {
        // Time is taken from the environment's clock, so with a clock moved by a test the limit
        // follows that clock and not real time.
        if (seconds > 0 && start.msecsTo(m_env.now()) > seconds * 1000.0) {
            TWLog::appendLog(QStringLiteral("Async jobs timed out"));
            TWLog::appendLog(QStringLiteral("Jobs remaining: %i"), m_asyncJobs.load());
            return;
        }
        // The main thread keeps handling its events while it waits, since blocking it would also
        // block work queued there. Another thread looks once a second and can overrun the limit by
        // about that much.
        if (platform::MainThread::isMainThread())
            platform::MainThread::pumpEvents(10);
        else
            QThread::sleep(1);
    }
    // The loop also ends on a count below zero; this brings it back to zero for the next render.
    m_asyncJobs.store(0);
}

// Runs after the notices and ends with postRenderActionsFinished() on each path, whether or not
// something was offered. The wait comes first so that a mail still being sent is not cut off by
// sleep, log out or shutdown; once the limit has passed it goes on regardless.
void AppController::performPostRenderActions()
{
    waitForAsyncJobsWithTimeout(kAsyncJobsTimeoutSeconds);
    const qint64 action = TolvaneSettings::integerForKey(keys::logoutAction);
    // Zero or less means no action is wanted; without a way to ask the user none is taken.
    if (action <= 0 || !m_env.timedAlert) {
        emit postRenderActionsFinished();
        return;
    }
    m_env.sleep(2);
    // Another encoding batch still running keeps the computer awake.
    processQmaster();
    if (!currentBatches().isEmpty()) {
        TWLog::appendLog(QStringLiteral("Encoding batches still running: %@"), QVariant(currentBatches()));
        emit postRenderActionsFinished();
        return;
    }
    // Brings the agent to the foreground before the question is shown.
    showDockIcon();
    struct Offer
    {
        QString message;
        QString button;
        QString informative;
        int seconds = 0;
    };
    // Action 1 sleeps, 2 logs out and any higher value shuts down, the same mapping as in the call
    // below. The seconds are written both in the text and as the number handed to the alert, so
    // change them together.
    const Offer offer
        = action == 1
              ? Offer{QStringLiteral("Rendering complete. Do you wish to sleep now?"),
                      QStringLiteral("Sleep"),
                      QStringLiteral("If you do nothing, your computer will automatically sleep in 30 seconds."),
                      30}
          : action == 2
              ? Offer{QStringLiteral("Rendering complete. Do you wish to log out now?"),
                      QStringLiteral("Log out"),
                      QStringLiteral("If you do nothing, your computer will automatically log out in 60 seconds."),
                      60}
              : Offer{QStringLiteral("Rendering complete. Do you wish to shut down now?"),
                      QStringLiteral("Shut down"),
                      QStringLiteral("If you do nothing, your computer will automatically shut down in 60 seconds."),
                      60};
    const long answer
        = m_env.timedAlert(offer.message, offer.button, QStringLiteral("Cancel"), offer.informative, offer.seconds);
    // Only the answer 1 leads to the action; any other goes straight to the signal.
    if (answer == 1) {
        platform::MainThread::perform(
            [this, action] {
                if (action == 1)
                    sleepComputer();
                else if (action == 2)
                    logOutUser();
                else
                    shutdownComputer();
            },
            true);
    }
    emit postRenderActionsFinished();
}

// The exchange lets just the first call through, even when two threads arrive together; later
// calls do nothing.
void AppController::showDockIcon()
{
    if (m_foreground.exchange(true))
        return;
    if (m_env.becomeForeground)
        platform::MainThread::perform(m_env.becomeForeground, true);
}

void AppController::sleepComputer()
{
    m_env.sleepComputer();
}

void AppController::shutdownComputer()
{
    m_env.shutdownComputer();
}

void AppController::logOutUser()
{
    m_env.logOutUser();
}

// True only for a whole number in its plain form, tested by writing the value back: "42" and "-7"
// pass, "007", "+5" and " 5" do not. Empty text or a number beyond 64 bits already fails the
// conversion.
bool AppController::isNumeric(const QString &text)
{
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    return ok && QString::number(value) == text;
}

} // namespace tolvanehelper
