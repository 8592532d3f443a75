#include "DiskControl.h"

#include "DiskInfo.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QVariantMap>

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace diskcontrol {

namespace {

const QString kService = QStringLiteral("org.freedesktop.UDisks2");
const QString kBlock = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString kFilesystem = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString kDrive = QStringLiteral("org.freedesktop.UDisks2.Drive");
const QString kLoop = QStringLiteral("org.freedesktop.UDisks2.Loop");
constexpr int kServiceTimeoutMs = 120000;

bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Runs a program to its end; its exit status (-1 when it could not run), with what it printed.
int run(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    QString path = program;
    if (!program.startsWith(QLatin1Char('/'))) {
        path = QStandardPaths::findExecutable(program);
        if (path.isEmpty())
            path = QStandardPaths::findExecutable(program, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    if (path.isEmpty()) {
        if (output)
            *output = QStringLiteral("%1 is not installed").arg(program);
        return -1;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(path, arguments);
    if (!process.waitForStarted(10000) || !process.waitForFinished(-1)) {
        if (output)
            *output = process.errorString();
        return -1;
    }
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

// The disk service, when it answers on the system bus.
class DiskService
{
public:
    DiskService()
        : m_bus(QDBusConnection::systemBus())
    {}

    // The service's object of the block device; none when the service does not answer (then *answered is false).
    std::optional<QString> blockObject(const QString &device, bool *answered)
    {
        *answered = false;
        if (!m_bus.isConnected())
            return std::nullopt;
        QDBusMessage call = QDBusMessage::createMethodCall(kService,
                                                           QStringLiteral("/org/freedesktop/UDisks2/Manager"),
                                                           QStringLiteral("org.freedesktop.UDisks2.Manager"),
                                                           QStringLiteral("ResolveDevice"));
        call << QVariantMap{{QStringLiteral("path"), device}} << QVariantMap();
        const QDBusMessage reply = m_bus.call(call, QDBus::Block, 10000);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString name = reply.errorName();
            // No service on the bus: nobody answered.
            *answered = name != QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
                        && name != QLatin1String("org.freedesktop.DBus.Error.NoReply")
                        && name != QLatin1String("org.freedesktop.DBus.Error.Disconnected")
                        && name != QLatin1String("org.freedesktop.DBus.Error.UnknownMethod");
            m_lastError = reply.errorMessage();
            return std::nullopt;
        }
        *answered = true;
        const QList<QVariant> arguments = reply.arguments();
        if (arguments.isEmpty())
            return std::nullopt;
        // An array of object paths.
        const QList<QDBusObjectPath> paths = qdbus_cast<QList<QDBusObjectPath>>(arguments.constFirst());
        if (paths.isEmpty()) {
            m_lastError = QStringLiteral("the disk service does not know %1").arg(device);
            return std::nullopt;
        }
        return paths.constFirst().path();
    }

    bool call(const QString &object,
              const QString &interface,
              const QString &method,
              const QVariantList &arguments,
              QVariant *result = nullptr)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, object, interface, method);
        message.setArguments(arguments);
        const QDBusMessage reply = m_bus.call(message, QDBus::Block, kServiceTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            m_lastError = reply.errorMessage();
            return false;
        }
        if (result && !reply.arguments().isEmpty())
            *result = reply.arguments().constFirst();
        return true;
    }

    std::optional<QVariant> property(const QString &object, const QString &interface, const QString &name)
    {
        QVariant value;
        if (!call(object,
                  QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("Get"),
                  {interface, name},
                  &value))
            return std::nullopt;
        return value.value<QDBusVariant>().variant();
    }

    QString lastError() const { return m_lastError; }

private:
    QDBusConnection m_bus;
    QString m_lastError;
};

QString objectPathOf(const QVariant &value)
{
    return value.value<QDBusObjectPath>().path();
}

// The kernel's directory of a block device node ("/sys/dev/block/M:m", resolved); empty when it is not one.
QString sysfsDevice(const QString &node)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(node).constData(), &info) != 0 || !S_ISBLK(info.st_mode))
        return {};
    return QFileInfo(QStringLiteral("/sys/dev/block/%1:%2").arg(major(info.st_rdev)).arg(minor(info.st_rdev)))
        .canonicalFilePath();
}

// A loop device with an image file attached.
bool isLoopDevice(const QString &sysfs)
{
    return !sysfs.isEmpty() && QFileInfo::exists(sysfs + QStringLiteral("/loop/backing_file"));
}

// Whether the medium of the block device can be taken out, as the kernel tells (its disk's removable flag).
bool isRemovableMedium(const QString &node)
{
    const QString device = sysfsDevice(node);
    if (device.isEmpty())
        return false;
    for (const QString &folder : {device, QFileInfo(device).path()}) {
        QFile flag(folder + QStringLiteral("/removable"));
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
    }
    return false;
}

// Whether the disk layer reports the device as removable: the disk service's drive ("Removable",
// "MediaRemovable") where it answers, else the kernel; a loop device (an attached image) counts.
bool isRemovableDevice(const QString &node, DiskService &service)
{
    const QString sysfs = sysfsDevice(node);
    if (sysfs.isEmpty())
        return false;
    bool answered = false;
    const std::optional<QString> block = service.blockObject(node, &answered);
    if (answered && block) {
        const QString drive
            = objectPathOf(service.property(*block, kBlock, QStringLiteral("Drive")).value_or(QVariant()));
        if (!drive.isEmpty() && drive != QLatin1String("/"))
            return service.property(drive, kDrive, QStringLiteral("Removable")).value_or(false).toBool()
                   || service.property(drive, kDrive, QStringLiteral("MediaRemovable")).value_or(false).toBool();
    }
    return isLoopDevice(sysfs) || isRemovableMedium(node);
}

// The mounted volume at the path, when it is a removable volume (directly under a volume root) on a block device
// that the disk layer reports as removable.
std::optional<platform::DiskInfo::Mount> removableVolume(const QString &mountPoint, QString *error)
{
    const QString wanted = QDir::cleanPath(mountPoint);
    if (!platform::DiskInfo::mountedRemovableVolumes().contains(wanted)) {
        setError(error, QStringLiteral("%1 is not a mounted removable volume").arg(mountPoint));
        return std::nullopt;
    }
    std::optional<platform::DiskInfo::Mount> found;
    for (const platform::DiskInfo::Mount &mount : platform::DiskInfo::mounts()) {
        if (QDir::cleanPath(mount.mountPoint) == wanted)
            found = mount; // the last mount over a folder is the one in effect
    }
    if (!found || !found->source.startsWith(QLatin1String("/dev/"))) {
        setError(error, QStringLiteral("%1 is not the volume of a disk").arg(mountPoint));
        return std::nullopt;
    }
    DiskService service;
    if (!isRemovableDevice(found->source, service)) {
        setError(error,
                 QStringLiteral("%1 is on %2, which is not a removable disk, so it is neither ejected nor erased.")
                     .arg(mountPoint, found->source));
        return std::nullopt;
    }
    return found;
}

bool unmountWithoutService(const QString &mountPoint, QString *error)
{
    QString output;
    if (run(QStringLiteral("umount"), {mountPoint}, &output) != 0)
        return setError(error, output.isEmpty() ? QStringLiteral("umount failed") : output);
    return true;
}

} // namespace

QString fatLabel(const QString &name)
{
    static const QString forbidden = QStringLiteral("\"*+,./:;<=>?[\\]|");
    QString label;
    for (const QChar c : name.toUpper()) {
        if (label.size() == 11)
            break;
        if (c.unicode() < 0x20 || c.unicode() > 0x7e || forbidden.contains(c))
            label += QLatin1Char('_');
        else
            label += c;
    }
    label = label.trimmed();
    return label.isEmpty() ? QStringLiteral("UNTITLED") : label;
}

namespace {

// Unmounts the removable volume at the mount point: through the disk service where it answers (*answered, with the
// service's object of the block device in *block), else with umount. The volume's mount, or none when it stays.
std::optional<platform::DiskInfo::Mount> unmountVolume(
    const QString &mountPoint, DiskService &service, bool *answered, std::optional<QString> *block, QString *error)
{
    const std::optional<platform::DiskInfo::Mount> mount = removableVolume(mountPoint, error);
    if (!mount)
        return std::nullopt;
    *block = service.blockObject(mount->source, answered);
    if (*answered) {
        if (!*block || !service.call(**block, kFilesystem, QStringLiteral("Unmount"), {QVariantMap()})) {
            setError(error, service.lastError());
            return std::nullopt;
        }
        return mount;
    }
    if (!unmountWithoutService(mountPoint, error))
        return std::nullopt;
    return mount;
}

} // namespace

bool unmount(const QString &mountPoint, QString *error)
{
    DiskService service;
    bool answered = false;
    std::optional<QString> block;
    return unmountVolume(mountPoint, service, &answered, &block, error).has_value();
}

bool unmountAndEject(const QString &mountPoint, QString *error)
{
    DiskService service;
    bool answered = false;
    std::optional<QString> block;
    const std::optional<platform::DiskInfo::Mount> mount = unmountVolume(mountPoint, service, &answered, &block, error);
    if (!mount)
        return false;
    if (answered) {
        // The drive is ejected, or powered off when it has no medium to eject; a loop device set up by this user
        // is detached, as the desktop does for a disk image it attached.
        const QString drive
            = objectPathOf(service.property(*block, kBlock, QStringLiteral("Drive")).value_or(QVariant()));
        if (!drive.isEmpty() && drive != QLatin1String("/")) {
            if (service.property(drive, kDrive, QStringLiteral("Ejectable")).value_or(false).toBool())
                service.call(drive, kDrive, QStringLiteral("Eject"), {QVariantMap()});
            else if (service.property(drive, kDrive, QStringLiteral("CanPowerOff")).value_or(false).toBool())
                service.call(drive, kDrive, QStringLiteral("PowerOff"), {QVariantMap()});
        } else if (const auto owner = service.property(*block, kLoop, QStringLiteral("SetupByUID"))) {
            if (owner->toUInt() == ::getuid())
                service.call(*block, kLoop, QStringLiteral("Delete"), {QVariantMap()});
        }
        return true;
    }
    // A loop device's image has nothing to eject, and detaching it is its owner's business.
    if (isRemovableMedium(mount->source)) {
        QString output;
        if (run(QStringLiteral("eject"), {mount->source}, &output) != 0)
            std::fprintf(stderr,
                         "diskutil: %s was unmounted but not ejected: %s\n",
                         qPrintable(mount->source),
                         qPrintable(output));
    }
    return true;
}

bool eraseAsFAT(const QString &mountPoint, const QString &name, QString *mountedAt, QString *error)
{
    const std::optional<platform::DiskInfo::Mount> mount = removableVolume(mountPoint, error);
    if (!mount)
        return false;
    const QString label = fatLabel(name);
    DiskService service;
    bool answered = false;
    const std::optional<QString> block = service.blockObject(mount->source, &answered);
    if (answered) {
        if (!block || !service.call(*block, kFilesystem, QStringLiteral("Unmount"), {QVariantMap()})
            || !service.call(*block,
                             kBlock,
                             QStringLiteral("Format"),
                             {QStringLiteral("vfat"), QVariantMap{{QStringLiteral("label"), label}}}))
            return setError(error, service.lastError());
        QVariant path;
        if (!service.call(*block, kFilesystem, QStringLiteral("Mount"), {QVariantMap()}, &path))
            return setError(error, service.lastError());
        if (mountedAt)
            *mountedAt = path.toString();
        return true;
    }
    if (::geteuid() != 0)
        return setError(error, QStringLiteral("erasing needs the disk service or administrator rights"));
    QString output;
    if (!unmountWithoutService(mountPoint, error))
        return false;
    if (run(QStringLiteral("mkfs.vfat"), {QStringLiteral("-n"), label, mount->source}, &output) != 0)
        return setError(error, output.isEmpty() ? QStringLiteral("mkfs.vfat failed") : output);
    QDir().mkpath(mountPoint);
    if (run(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("vfat"), mount->source, mountPoint}, &output)
        != 0)
        return setError(error, output.isEmpty() ? QStringLiteral("mount failed") : output);
    if (mountedAt)
        *mountedAt = QDir::cleanPath(mountPoint);
    return true;
}

} // namespace diskcontrol
