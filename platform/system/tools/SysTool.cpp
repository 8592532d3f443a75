// The suite's own stand-ins for system tools that have no Linux counterpart taking the same arguments:
//   tw_systool ditto -c -k [--keepParent] <source> <zip>     (also "-ck")
//   tw_systool ditto -x -k <zip> <folder>                    (also "-xk")
//   tw_systool ditto <source> <destination>                  copies a hierarchy
//   tw_systool diskutil info [-plist] <mount point>
#include "DiskInfo.h"
#include "PropertyList.h"
#include "ZipArchive.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

namespace {

int fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return 1;
}

int ditto(const QStringList &args)
{
    bool create = false;
    bool extract = false;
    bool zip = false;
    bool keepParent = false;
    QStringList paths;
    for (const QString &a : args) {
        if (a == QLatin1String("--keepParent")) {
            keepParent = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            continue; // other long options do not change what is made here
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            create = create || a.contains(QLatin1Char('c'));
            extract = extract || a.contains(QLatin1Char('x'));
            zip = zip || a.contains(QLatin1Char('k'));
        } else {
            paths << a;
        }
    }
    if (paths.size() != 2)
        return fail(QStringLiteral("ditto: a source and a destination are needed"));
    QString error;
    if (create && zip)
        return platform::ZipArchive::compress(paths[0], paths[1], keepParent, &error)
                   ? 0
                   : fail(QStringLiteral("ditto: ") + error);
    if (extract && zip)
        return platform::ZipArchive::extract(paths[0], paths[1], &error) ? 0 : fail(QStringLiteral("ditto: ") + error);
    if (create || extract)
        return fail(QStringLiteral("ditto: only zip archives (-k) are supported"));
    // A plain copy: a folder's contents are merged into the destination folder.
    const QFileInfo source(paths[0]);
    if (!source.exists())
        return fail(QStringLiteral("ditto: %1: No such file or directory").arg(paths[0]));
    QByteArray from = QFile::encodeName(paths[0]);
    const QByteArray to = QFile::encodeName(paths[1]);
    if (source.isDir()) {
        QDir().mkpath(paths[1]);
        from += "/.";
    }
    ::execl("/bin/cp", "cp", "-R", "-p", from.constData(), to.constData(), static_cast<char *>(nullptr));
    return fail(QStringLiteral("ditto: cannot run cp"));
}

int diskutil(const QStringList &args)
{
    if (args.isEmpty() || args[0] != QLatin1String("info"))
        return fail(QStringLiteral("diskutil: %1 is not available on this system").arg(args.value(0)));
    const bool plist = args.contains(QStringLiteral("-plist"));
    QString target;
    for (const QString &a : args.mid(1)) {
        if (!a.startsWith(QLatin1Char('-')))
            target = a;
    }
    const auto info = platform::DiskInfo::infoForMountPoint(target);
    if (!info)
        return fail(QStringLiteral("Could not find disk: %1").arg(target));
    if (plist) {
        const auto xml = platform::PropertyList::toXml(*info);
        if (!xml)
            return fail(QStringLiteral("diskutil: cannot write the property list"));
        std::fwrite(xml->constData(), 1, static_cast<size_t>(xml->size()), stdout);
        return 0;
    }
    for (auto it = info->cbegin(); it != info->cend(); ++it)
        std::printf("   %s: %s\n", it.key().toUtf8().constData(), it.value().toString().toUtf8().constData());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return fail(QStringLiteral("usage: tw_systool ditto|diskutil arguments..."));
    const QString tool = args.takeFirst();
    if (tool == QLatin1String("ditto"))
        return ditto(args);
    if (tool == QLatin1String("diskutil"))
        return diskutil(args);
    return fail(QStringLiteral("tw_systool: unknown tool %1").arg(tool));
}
