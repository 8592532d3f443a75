/*
 * Builds throwaway file systems by running system tools and remembers what has to be undone. The
 * image-based mounts go through the same stages: create the file, format it, attach it to a loop
 * device, mount that device on the folder. Each success is recorded at once in the member lists,
 * so a failure halfway still leaves the destructor enough to clean up. Commands that must succeed
 * go through step(), which keeps the error text for why(), while cleanup calls run() directly and
 * leaves that text alone.
 */
#include "Mounts.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <unistd.h>

namespace testsupport {

namespace {

// The folder is a mount point now (what the code under test may have unmounted already is not).
bool isMountPoint(const QString &folder)
{
    QFile table(QStringLiteral("/proc/self/mountinfo"));
    // An unreadable table counts as mounted, so unmount() still tries instead of reporting success
    // unseen.
    if (!table.open(QIODevice::ReadOnly))
        return true;
    // The kernel lists mount points without a trailing slash, so "/mnt/card/" has to become
    // "/mnt/card" before the comparison.
    const QByteArray wanted = QFile::encodeName(QDir::cleanPath(folder));
    for (const QByteArray &line : table.readAll().split('\n')) {
        // The mount point is the fifth field: "36 35 98:0 / /mnt/card rw" gives "/mnt/card" at
        // index 4. The size check skips the empty piece after the last newline.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 4 && fields[4] == wanted)
            return true;
    }
    return false;
}

// Returns true when nothing is missing, so calls chain with && and stop at the first unmet need,
// whose reason is the one reported. whyNot may be null.
bool whyNotIf(bool missing, QString *whyNot, const QString &reason)
{
    if (missing && whyNot)
        *whyNot = reason;
    return !missing;
}

} // namespace

Mounts::~Mounts()
{
    // Mounts go before loop devices, because a mounted file system keeps its device in use. The
    // loop ends even if an unmount fails, since unmount() drops the folder from the list before it
    // tries.
    while (!m_mounted.isEmpty())
        unmount(QString(m_mounted.last()));
    for (qsizetype index = m_loops.size() - 1; index >= 0; --index)
        run(QStringLiteral("losetup"), {QStringLiteral("-d"), m_loops[index]});
}

bool Mounts::canMount(QString *whyNot)
{
    return whyNotIf(::geteuid() != 0, whyNot, QStringLiteral("mounting needs root"))
           && whyNotIf(!haveTool(QStringLiteral("mount")) || !haveTool(QStringLiteral("losetup")),
                       whyNot,
                       QStringLiteral("mount and losetup are needed"));
}

bool Mounts::canMountCards(QString *whyNot)
{
    return canMount(whyNot)
           && whyNotIf(!QFile::exists(QStringLiteral("/dev/fuse")), whyNot, QStringLiteral("/dev/fuse is missing"))
           && whyNotIf(!haveTool(QStringLiteral("fusefat")) || !haveTool(QStringLiteral("mkfs.vfat"))
                           || !haveTool(QStringLiteral("mount.exfat-fuse")) || !haveTool(QStringLiteral("mkfs.exfat")),
                       whyNot,
                       QStringLiteral("fusefat, exfat-fuse, dosfstools and exfatprogs are needed "
                                      "(scripts/install-deps.sh)"));
}

bool Mounts::step(const QString &program, const QStringList &arguments, QByteArray *output)
{
    const ProcessResult result = run(program, arguments);
    // losetup ends the node with a newline, which would otherwise become part of the device path.
    // The output is handed over on failure too.
    if (output)
        *output = result.standardOutput.trimmed();
    if (result.exitCode == 0)
        return true;
    // Holds the latest failure; a later success does not clear it.
    m_why = QStringLiteral("%1 %2 failed: %3")
                .arg(program, arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(result.standardError.trimmed()));
    return false;
}

bool Mounts::mountTmpfs(const QString &folder, const QString &size)
{
    QDir().mkpath(folder);
    if (!step(QStringLiteral("mount"),
              {QStringLiteral("-t"),
               QStringLiteral("tmpfs"),
               QStringLiteral("-o"),
               QStringLiteral("size=") + size,
               QStringLiteral("tmpfs"),
               folder}))
        return false;
    m_mounted << folder;
    return true;
}

bool Mounts::attachLoop(const QString &image, QString *device)
{
    QByteArray node;
    if (!step(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), image}, &node))
        return false;
    *device = QString::fromLocal8Bit(node);
    // Recorded before any mount is tried, so the device is detached in the end even when mounting
    // fails.
    m_loops << *device;
    return true;
}

bool Mounts::makeImage(const QString &image, qint64 sizeBytes)
{
    QFile file(image);
    // Truncate discards an earlier image of that name, and resize() sets the length without
    // writing data.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(sizeBytes))
        return true;
    m_why = QStringLiteral("cannot make %1: %2").arg(image, file.errorString());
    return false;
}

bool Mounts::mountExt4Image(const QString &image, qint64 sizeBytes, const QString &folder, QString *device)
{
    if (!makeImage(image, sizeBytes))
        return false;
    QString node;
    // The image is formatted as a plain file, before it has a device; -F makes mkfs.ext4 accept
    // something that is not a block device.
    if (!step(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image})
        || !attachLoop(image, &node))
        return false;
    QDir().mkpath(folder);
    if (!step(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("ext4"), node, folder}))
        return false;
    m_mounted << folder;
    if (device)
        *device = node;
    return true;
}

bool Mounts::mountFatCard(const QString &image, qint64 sizeBytes, const QString &folder, QString *device)
{
    if (!makeImage(image, sizeBytes))
        return false;
    QString node;
    if (!step(QStringLiteral("mkfs.vfat"), {QStringLiteral("-F"), QStringLiteral("32"), image})
        || !attachLoop(image, &node))
        return false;
    QDir().mkpath(folder);
    // remountCard() also does the first mount, so it records the folder and no entry is added
    // here.
    if (!remountCard(node, folder, false))
        return false;
    if (device)
        *device = node;
    return true;
}

bool Mounts::mountExfatCard(
    const QString &image, qint64 sizeBytes, const QString &label, const QString &folder, QString *device)
{
    if (!makeImage(image, sizeBytes))
        return false;
    QString node;
    if (!step(QStringLiteral("mkfs.exfat"), {QStringLiteral("-L"), label, image}) || !attachLoop(image, &node))
        return false;
    QDir().mkpath(folder);
    if (!remountCard(node, folder, true))
        return false;
    if (device)
        *device = node;
    return true;
}

bool Mounts::remountCard(const QString &device, const QString &folder, bool exfat)
{
    const bool mounted
        = exfat ? step(QStringLiteral("mount.exfat-fuse"), {device, folder})
                : step(QStringLiteral("fusefat"),
                       {QStringLiteral("-o"), QStringLiteral("rw+,allow_other,fsname=") + device, device, folder});
    if (mounted) {
        m_mounted << folder;
        m_fuse << folder;
    }
    return mounted;
}

bool Mounts::unmount(const QString &folderToUnmount)
{
    const QString folder = folderToUnmount; // the argument may be an entry of the list that is changed here
    if (!m_mounted.contains(folder))
        return false;
    // A card ejected elsewhere and mounted again on the same folder is listed twice; removeAll
    // drops both entries. A second unmount() of the folder then returns false.
    m_mounted.removeAll(folder);
    const bool fuse = m_fuse.removeAll(folder) > 0;
    // Already unmounted by someone else counts as success.
    if (!isMountPoint(folder))
        return true;
    // A FUSE file system ends its daemon on unmount; a busy mount goes lazily.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const ProcessResult result = fuse ? run(QStringLiteral("fusermount"), {QStringLiteral("-u"), folder})
                                          : run(QStringLiteral("umount"), {folder});
        if (result.exitCode == 0)
            return true;
        // Twenty tries with 100 ms pauses give a busy mount about two seconds to become free.
        QThread::msleep(100);
    }
    // -l takes the folder out of the tree at once and finishes the unmount when the last user is
    // gone.
    return run(QStringLiteral("umount"), {QStringLiteral("-l"), folder}).exitCode == 0;
}

} // namespace testsupport
