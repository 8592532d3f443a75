#include "SystemSound.h"

#include "MainThread.h"
#include "StandardFolders.h"
#include "SystemLog.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <mutex>

#ifndef TW_SHIPPED_SOUNDS_DIR
#define TW_SHIPPED_SOUNDS_DIR ""
#endif

namespace platform {

namespace {

std::mutex g_playerMutex;
std::function<void(const QString &file)> g_player;

void playOnMainThread(const QString &file)
{
    auto *effect = new QSoundEffect();
    QObject::connect(effect, &QSoundEffect::statusChanged, effect, [effect, file] {
        if (effect->status() == QSoundEffect::Error) {
            SystemLog::write(QStringLiteral("Unable to play the sound %1").arg(file));
            effect->deleteLater();
        }
    });
    QObject::connect(effect, &QSoundEffect::playingChanged, effect, [effect] {
        if (!effect->isPlaying())
            effect->deleteLater();
    });
    effect->setSource(QUrl::fromLocalFile(file));
    effect->play();
}

} // namespace

QString SystemSound::pathForSound(const QString &name)
{
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    QStringList folders;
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
    const QString file = pathForSound(name);
    if (file.isEmpty())
        return false;
    std::function<void(const QString &)> player;
    {
        const std::lock_guard lock(g_playerMutex);
        player = g_player;
    }
    if (player) {
        player(file);
        return true;
    }
    MainThread::perform([file] { playOnMainThread(file); }, false);
    return true;
}

void SystemSound::setPlayerForTesting(std::function<void(const QString &file)> player)
{
    const std::lock_guard lock(g_playerMutex);
    g_player = std::move(player);
}

} // namespace platform
