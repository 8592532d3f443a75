/*
 * Looks a sound name up in a fixed order of folders and plays the WAV file without blocking the
 * caller. play resolves the name on the calling thread, then hands the file either to the
 * replacement in g_player or to playOnMainThread, which keeps one QSoundEffect per sound until it
 * ends. The finished callback travels with the file and is wrapped beforehand, so it reaches the
 * main thread whichever way is taken.
 */
#include "SystemSound.h"

#include "MainThread.h"
#include "StandardFolders.h"
#include "SystemLog.h"

#include <QAudioDevice>
#include <QFileInfo>
#include <QMediaDevices>
#include <QSoundEffect>
#include <QTimer>
#include <QUrl>

#include <mutex>

#ifndef TW_SHIPPED_SOUNDS_DIR
#define TW_SHIPPED_SOUNDS_DIR ""
#endif

namespace platform {

namespace {

// A sound that never reports its end (an output that stalls) still counts as ended after this long.
constexpr int kLongestSoundMs = 30000;

std::mutex g_playerMutex;
std::function<void(const QString &file, std::function<void()> finished)> g_player;

// Main thread. finished (which may be empty) runs exactly once.
void playOnMainThread(const QString &file, std::function<void()> finished)
{
    // The copies of finish share this one holder, so an error, the end of playing and the timeout
    // may all fire and the callback still runs once.
    auto done = std::make_shared<std::function<void()>>(std::move(finished));
    auto finish = [done] {
        if (*done) {
            auto call = std::move(*done);
            *done = nullptr;
            call();
        }
    };
    if (QMediaDevices::audioOutputs().isEmpty()) {
        finish();
        return;
    }
    auto *effect = new QSoundEffect();
    // end can run inside the effect's own signals, so the effect is deleted later from the event
    // loop, not on the spot.
    auto end = [effect, finish] {
        finish();
        effect->deleteLater();
    };
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, file, end] {
        if (effect->status() == QSoundEffect::Error) {
            SystemLog::write(QStringLiteral("Unable to play the sound %1").arg(file));
            end();
        }
    });
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect, end] {
        if (!effect->isPlaying())
            end();
    });
    // The effect is the timer's context, so deleting it after a normal end also cancels this call.
    QTimer::singleShot(kLongestSoundMs, effect, end);
    // Set after the connections are made, so that an error reported while loading is not missed.
    effect->setSource(QUrl::fromLocalFile(file));
    effect->play();
}

} // namespace

QString SystemSound::pathForSound(const QString &name)
{
    // A slash would let the name reach outside the sound folders.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QStringList folders;
    // The first match wins: a user's own Glass.wav hides the one in the system Library.
    for (const Domain domain : {Domain::User, Domain::Local, Domain::System}) {
        const QString library = StandardFolders::path(Folder::Library, domain);
        if (!library.isEmpty())
            folders << library + QStringLiteral("/Sounds");
    }
    const QString shipped = QStringLiteral(TW_SHIPPED_SOUNDS_DIR);
    if (!shipped.isEmpty())
        folders << shipped;
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + name + QStringLiteral(".wav");
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool SystemSound::play(const QString &name)
{
    return play(name, {});
}

bool SystemSound::play(const QString &name, std::function<void()> finished)
{
    const QString file = pathForSound(name);
    if (file.isEmpty())
        return false;
    std::function<void(const QString &, std::function<void()>)> player;
    {
        // Copied under the lock but called after it, so a player may itself call play or set
        // another player without a deadlock.
        const std::lock_guard lock(g_playerMutex);
        player = g_player;
    }
    // The finished call always arrives on the main thread, whoever plays.
    std::function<void()> onMain;
    if (finished)
        onMain = [finished = std::move(finished)] { MainThread::perform(finished, false); };
    if (player) {
        player(file, std::move(onMain));
        return true;
    }
    MainThread::perform([file, onMain] { playOnMainThread(file, onMain); }, false);
    return true;
}

void SystemSound::setPlayerForTesting(std::function<void(const QString &file)> player)
{
    // Wrapping an empty function would give a non-empty player that throws when called; passing an
    // empty one on restores real playback.
    if (!player) {
        setPlayerWithCompletionForTesting({});
        return;
    }
    setPlayerWithCompletionForTesting(
        [player = std::move(player)](const QString &file, std::function<void()> finished) {
            player(file);
            if (finished)
                finished();
        });
}

void SystemSound::setPlayerWithCompletionForTesting(
    std::function<void(const QString &file, std::function<void()> finished)> player)
{
    const std::lock_guard lock(g_playerMutex);
    g_player = std::move(player);
}

} // namespace platform
