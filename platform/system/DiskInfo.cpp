/*
 * Turns the kernel's mount table into volume lists and a dictionary describing one mounted volume.
 * Each query that needs mounts reads and parses the table again through mounts(), so no mount list
 * is cached. Identifiers come from udev's database first and from a blkid probe of the device when
 * udev has none. Removable volumes, mount dates and the root's name go through a replaceable
 * VolumeSource, the only shared state here, which a mutex guards. The default source builds its
 * answers from mounts() and from systemd's answers over D-Bus.
 */
#include "DiskInfo.h"

#include "StandardFolders.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <blkid/blkid.h>

#include <algorithm>
#include <mutex>
#include <sys/statvfs.h>

namespace platform {

namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as three octal digits.
QString unescape(const QByteArray &field)
{
    // Works on bytes and decodes only at the end, because one character of a name may span several
    // of them.
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // The bound lets an escape end exactly at the last byte: "My\040Card" gives octal 040 =
        // 32, a blank. A backslash without three octal digits after it is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromLocal8Bit(out);
}

// KEY=VALUE lines of udev's database entry of a block device.
QVariantMap udevProperties(std::uint32_t major, std::uint32_t minor)
{
    QVariantMap values;
    // udev names the entry by type and device number, so block device 8:1 is "b8:1". A missing or
    // unreadable entry yields an empty map, which callers treat as "no properties known".
    QFile f(QStringLiteral("/run/udev/data/b%1:%2").arg(major).arg(minor));
    if (!f.open(QIODevice::ReadOnly))
        return values;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (!line.startsWith("E:"))
            continue;
        // Only the first equals sign separates, so a value may contain more. For
        // "E:ID_FS_UUID=12AB" it is at index 12, the key is the 10 characters from index 2, and an
        // index of 2 would mean an empty key.
        const qsizetype eq = line.indexOf('=');
        if (eq > 2)
            values.insert(QString::fromUtf8(line.mid(2, eq - 2)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return values;
}

// A tag of a device read by blkid's low-level probe (needs read access to the device).
QString probeTag(const QString &device, const char *tag, bool partitions)
{
    blkid_probe probe = blkid_new_probe_from_filename(device.toLocal8Bit().constData());
    if (!probe)
        return {};
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL | BLKID_SUBLKS_TYPE);
    // PART_ENTRY_ values describe a partition's entry in its drive's table and need the details
    // flag set below; a plain file system lookup leaves this part of the probe off.
    blkid_probe_enable_partitions(probe, partitions ? 1 : 0);
    if (partitions)
        blkid_probe_set_partitions_flags(probe, BLKID_PARTS_ENTRY_DETAILS);
    QString value;
    // Only 0 means a clear result; nothing found, an error or conflicting signatures all leave the
    // value empty.
    if (blkid_do_safeprobe(probe) == 0) {
        const char *data = nullptr;
        size_t size = 0;
        // The data belongs to the probe, so it is copied into the QString before the probe is
        // freed.
        if (blkid_probe_lookup_value(probe, tag, &data, &size) == 0 && data)
            value = QString::fromUtf8(data);
    }
    blkid_free_probe(probe);
    return value;
}

// The whole drive a partition belongs to, as "major:minor" of its sysfs parent.
QString parentDevice(std::uint32_t major, std::uint32_t minor, QString *node)
{
    const QString link = QStringLiteral("/sys/dev/block/%1:%2").arg(major).arg(minor);
    // The link resolves to the device's real sysfs directory, where a partition lies inside its
    // drive: ".../block/sda/sda1" has the parent ".../block/sda".
    const QString real = QFileInfo(link).canonicalFilePath();
    // Only partitions have a "partition" attribute. A file system on a whole drive therefore gets
    // an empty result here, and infoForMountPoint leaves out "DriveUUID".
    if (real.isEmpty() || !QFileInfo::exists(real + QStringLiteral("/partition")))
        return {};
    const QString parent = QFileInfo(real).path();
    QFile dev(parent + QStringLiteral("/dev"));
    if (!dev.open(QIODevice::ReadOnly))
        return {};
    if (node)
        *node = QStringLiteral("/dev/") + QFileInfo(parent).fileName();
    return QString::fromLatin1(dev.readAll().trimmed());
}

// Guards the object that volumeSource() returns; that function does not lock, so its callers must
// hold this mutex.
std::mutex g_sourceMutex;

DiskInfo::VolumeSource &volumeSource()
{
    // Built on first use, so the system's source is in place without any set-up call.
    static DiskInfo::VolumeSource source = DiskInfo::systemVolumeSource();
    return source;
}

// Returns a copy made under the lock, so the source's functions run after the mutex is released.
// They may block on D-Bus or call setVolumeSource without a deadlock.
DiskInfo::VolumeSource currentVolumeSource()
{
    const std::lock_guard lock(g_sourceMutex);
    return volumeSource();
}

// The limit holds for one call. activationTime makes up to two and the system source may ask two
// managers, so a mount date can block its caller for up to about 12 seconds.
constexpr int kManagerTimeoutMs = 3000;

// The activation time of a mount unit from one systemd manager on the bus; none when it does not answer.
std::optional<QDateTime> activationTime(QDBusConnection bus, const QString &unitName)
{
    if (!bus.isConnected())
        return std::nullopt;
    const QString service = QStringLiteral("org.freedesktop.systemd1");
    QDBusMessage getUnit = QDBusMessage::createMethodCall(service,
                                                          QStringLiteral("/org/freedesktop/systemd1"),
                                                          QStringLiteral("org.freedesktop.systemd1.Manager"),
                                                          QStringLiteral("GetUnit"));
    getUnit << unitName;
    // GetUnit answers only for units the manager has loaded; an unknown name comes back as an
    // error message and ends here with no date.
    const QDBusMessage unitReply = bus.call(getUnit, QDBus::Block, kManagerTimeoutMs);
    if (unitReply.type() != QDBusMessage::ReplyMessage || unitReply.arguments().isEmpty())
        return std::nullopt;
    const QDBusObjectPath unitPath = unitReply.arguments().constFirst().value<QDBusObjectPath>();
    if (unitPath.path().isEmpty())
        return std::nullopt;
    QDBusMessage get = QDBusMessage::createMethodCall(
        service, unitPath.path(), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.systemd1.Unit") << QStringLiteral("ActiveEnterTimestamp");
    const QDBusMessage reply = bus.call(get, QDBus::Block, kManagerTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    bool ok = false;
    // Properties.Get wraps the value in a D-Bus variant, which has to be unpacked first. systemd
    // counts microseconds since the epoch and gives 0 for a unit that has not been active.
    const qulonglong microseconds = reply.arguments().constFirst().value<QDBusVariant>().variant().toULongLong(&ok);
    if (!ok || microseconds == 0)
        return std::nullopt;
    // Whole milliseconds are kept: 1700000000123456 becomes 1700000000123.
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(microseconds / 1000));
}

} // namespace

QVector<DiskInfo::Mount> DiskInfo::mounts()
{
    QVector<Mount> result;
    QFile f(mountTablePath());
    if (!f.open(QIODevice::ReadOnly))
        return result;
    // The table is read in one go; the empty piece after the last newline is dropped by the field
    // count check.
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.split(' ');
        // Optional fields make the dash's position vary, so type and source are counted from it.
        // In "36 35 8:1 / /media/CARD rw shared:1 - vfat /dev/sdb1 rw" the dash is field 7, the
        // type field 8 and the source field 9; without "shared:1" each moves down by one.
        const qsizetype dash = fields.indexOf("-");
        if (fields.size() < 7 || dash < 6 || dash + 2 >= fields.size())
            continue;
        Mount m;
        const QList<QByteArray> device = fields[2].split(':');
        if (device.size() == 2) {
            m.major = device[0].toUInt();
            m.minor = device[1].toUInt();
        }
        // Unescaping has to follow the split, or a blank inside a name would look like a field
        // separator.
        m.mountPoint = unescape(fields[4]);
        m.fileSystemType = unescape(fields[dash + 1]);
        m.source = unescape(fields[dash + 2]);
        result.push_back(m);
    }
    return result;
}

QString DiskInfo::mountTablePath()
{
    const QByteArray configured = qgetenv("TARNWELL_MOUNTINFO");
    return configured.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : QFile::decodeName(configured);
}

QStringList DiskInfo::localVolumePaths()
{
    QStringList paths;
    for (const Mount &m : mounts()) {
        // Virtual file systems have no source under /dev/ and are skipped. Several mounts over one
        // folder give a single path.
        if (m.source.startsWith(QLatin1String("/dev/")) && !paths.contains(m.mountPoint))
            paths << m.mountPoint;
    }
    // Depth is the number of slashes, 3 for "/media/me/CARD" and 1 for "/home". The stable sort
    // keeps mount order among paths of equal depth.
    std::stable_sort(paths.begin(), paths.end(), [](const QString &a, const QString &b) {
        return a.count(QLatin1Char('/')) > b.count(QLatin1Char('/'));
    });
    return paths;
}

std::optional<QVariantMap> DiskInfo::infoForMountPoint(const QString &mountPoint)
{
    // Removes a trailing slash and similar variations, so "/media/CARD/" matches the table's
    // "/media/CARD".
    const QString wanted = QDir::cleanPath(mountPoint);
    std::optional<Mount> found;
    for (const Mount &m : mounts()) {
        if (m.mountPoint == wanted)
            found = m; // the last mount over a folder is the one in effect
    }
    if (!found)
        return std::nullopt;
    QVariantMap info;
    info.insert(QStringLiteral("MountPoint"), found->mountPoint);
    info.insert(QStringLiteral("DeviceNode"), found->source);
    info.insert(QStringLiteral("FilesystemType"), found->fileSystemType);
    // The folder's name is the fallback; a file system label replaces it further down.
    QString name = QFileInfo(found->mountPoint).fileName();
    struct statvfs st;
    // When statvfs fails, both size keys are left out and the rest of the dictionary is still
    // returned.
    if (::statvfs(found->mountPoint.toLocal8Bit().constData(), &st) == 0) {
        // Block counts are in units of f_frsize, and both factors are widened to 64 bits before
        // multiplying. Free space uses f_bavail, which excludes blocks reserved for privileged
        // users.
        info.insert(QStringLiteral("TotalSize"), static_cast<qint64>(st.f_blocks) * static_cast<qint64>(st.f_frsize));
        info.insert(QStringLiteral("FreeSpace"), static_cast<qint64>(st.f_bavail) * static_cast<qint64>(st.f_frsize));
    }
    if (found->source.startsWith(QLatin1String("/dev/"))) {
        const QVariantMap udev = udevProperties(found->major, found->minor);
        QString volumeUuid = udev.value(QStringLiteral("ID_FS_UUID")).toString();
        QString diskUuid = udev.value(QStringLiteral("ID_PART_ENTRY_UUID")).toString();
        const QString label = udev.value(QStringLiteral("ID_FS_LABEL")).toString();
        // The probe opens the device and needs read rights, so it runs only when udev gave no
        // value.
        if (volumeUuid.isEmpty())
            volumeUuid = probeTag(found->source, "UUID", false);
        if (diskUuid.isEmpty())
            diskUuid = probeTag(found->source, "PART_ENTRY_UUID", true);
        QString parentNode;
        QString driveUuid;
        const QString parent = parentDevice(found->major, found->minor, &parentNode);
        if (!parent.isEmpty()) {
            const QStringList mm = parent.split(QLatin1Char(':'));
            const QVariantMap drive = mm.size() == 2 ? udevProperties(mm[0].toUInt(), mm[1].toUInt()) : QVariantMap();
            // The drive's identifier is sought in three steps: the table's UUID from udev, the
            // same from a probe of the drive's node, then the serial number.
            driveUuid = drive.value(QStringLiteral("ID_PART_TABLE_UUID")).toString();
            if (driveUuid.isEmpty())
                driveUuid = probeTag(parentNode, "PTUUID", true);
            if (driveUuid.isEmpty())
                driveUuid = drive.value(QStringLiteral("ID_SERIAL")).toString();
        }
        if (!label.isEmpty())
            name = label;
        // Identifiers are returned in upper case whichever source they came from; an unknown one
        // has no key at all.
        if (!volumeUuid.isEmpty())
            info.insert(QStringLiteral("VolumeUUID"), volumeUuid.toUpper());
        if (!diskUuid.isEmpty())
            info.insert(QStringLiteral("DiskUUID"), diskUuid.toUpper());
        if (!driveUuid.isEmpty())
            info.insert(QStringLiteral("DriveUUID"), driveUuid.toUpper());
    }
    // The root's name always comes from the volume source, even when its file system has a label.
    info.insert(QStringLiteral("VolumeName"), found->mountPoint == QLatin1String("/") ? rootVolumeName() : name);
    return info;
}

QStringList DiskInfo::mountedRemovableVolumes()
{
    // A source may leave functions unset. Each of these three queries then has its own default: an
    // empty list, no date, or "/".
    const VolumeSource source = currentVolumeSource();
    return source.mountedRemovableVolumes ? source.mountedRemovableVolumes() : QStringList();
}

std::optional<QDateTime> DiskInfo::mountDate(const QString &mountPoint)
{
    const VolumeSource source = currentVolumeSource();
    return source.mountDate ? source.mountDate(mountPoint) : std::nullopt;
}

QString DiskInfo::rootVolumeName()
{
    const VolumeSource source = currentVolumeSource();
    const QString name = source.rootVolumeName ? source.rootVolumeName() : QString();
    return name.isEmpty() ? QStringLiteral("/") : name;
}

void DiskInfo::setVolumeSource(VolumeSource source)
{
    const std::lock_guard lock(g_sourceMutex);
    volumeSource() = std::move(source);
}

void DiskInfo::resetVolumeSource()
{
    // The system source is built before setVolumeSource takes the mutex.
    setVolumeSource(systemVolumeSource());
}

DiskInfo::VolumeSource DiskInfo::systemVolumeSource()
{
    VolumeSource source;
    source.mountedRemovableVolumes = [] {
        QStringList roots;
        // Roots are cleaned like the mount points below, since the two are compared as plain
        // strings.
        for (const QString &root : StandardFolders::volumeRoots())
            roots << QDir::cleanPath(root);
        QStringList volumes;
        for (const Mount &mount : mounts()) {
            const QString mountPoint = QDir::cleanPath(mount.mountPoint);
            // Takes direct children of a root only. With roots "/media" and "/media/me", the mount
            // "/media/me/CARD" counts, while "/media/me" is itself a root and does not.
            if (roots.contains(QFileInfo(mountPoint).path()) && !roots.contains(mountPoint)
                && !volumes.contains(mountPoint))
                volumes << mountPoint;
        }
        return volumes;
    };
    source.rootVolumeName = [] { return QStringLiteral("/"); };
    source.mountDate = [](const QString &mountPoint) -> std::optional<QDateTime> {
        const QString unit = mountUnitName(mountPoint);
        // The user's manager is asked only when the system's gives no date.
        if (auto date = activationTime(QDBusConnection::systemBus(), unit))
            return date;
        return activationTime(QDBusConnection::sessionBus(), unit);
    };
    return source;
}

QString DiskInfo::mountUnitName(const QString &mountPoint)
{
    QString path = QDir::cleanPath(mountPoint);
    while (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // The root has no characters left after stripping, and systemd names its unit with a single
    // dash.
    if (path.isEmpty())
        return QStringLiteral("-.mount");
    QString name;
    const QByteArray bytes = path.toUtf8();
    // Escaping goes byte by byte over the UTF-8 form, so "é" becomes "\xc3\xa9".
    for (qsizetype index = 0; index < bytes.size(); ++index) {
        const char c = bytes[index];
        // A dash is not plain because it stands for the slash: "/media/my-card" gives
        // "media-my\x2dcard.mount". A dot is escaped only as the first byte of the path.
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ':'
                           || c == '_' || (c == '.' && index > 0);
        if (c == '/')
            name += QLatin1Char('-');
        else if (plain)
            name += QLatin1Char(c);
        else
            name += QStringLiteral("\\x%1").arg(static_cast<unsigned char>(c), 2, 16, QLatin1Char('0'));
    }
    return name + QStringLiteral(".mount");
}

} // namespace platform
