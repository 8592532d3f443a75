// The suite's own stand-ins for system tools that have no Linux counterpart taking the same arguments:
//   tw_systool ditto -c -k [--keepParent] <source> <zip>     (also "-ck")
//   tw_systool ditto -x -k <zip> <folder>                    (also "-xk")
//   tw_systool ditto <source> <destination>                  copies a hierarchy
//   tw_systool diskutil info [-plist] <mount point>
//   tw_systool diskutil list <mount point>                   the device node of the volume, on the first line
//   tw_systool diskutil [quiet] unmount|eject <mount point>  unmounts (and ejects) a removable volume
//   tw_systool diskutil [quiet] eraseVolume MS-DOS|FAT32 <name> <mount point>
//                                                            formats a removable volume as FAT and mounts it again
//   tw_systool hdiutil convert <device> -format UDRO|UDZO -o <image>
//   tw_systool hdiutil verify [-quiet] <image>
//   tw_systool hdiutil create -srcfolder <folder> [-format UDZO|UDRO] [-volname <name>] [-puppetstrings] <image>
//   tw_systool hdiutil detach <mount point> [-force]         unmounts a mounted disk image and lets its device go
#include "DiskControl.h"
#include "DiskImage.h"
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

// Every failing path returns this call directly, so the message goes to standard error and the 1
// becomes the exit status that main hands out.
int fail(const QString &text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    return 1;
}

// Sorts the arguments into flag letters and paths, then tries zip creation, zip extraction and a
// plain copy in that order. The copy replaces this process with cp, so the exit status a caller
// sees there is that of cp.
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
            // The letters add up over all short options, so "-c -k" and "-ck" both end with create
            // and zip set. Other letters are ignored, and a lone "-" counts as a path because of
            // the size check above.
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
    // Without this check, "-x" or "-c" given without "-k" would fall through to the plain copy
    // below.
    if (create || extract)
        return fail(QStringLiteral("ditto: only zip archives (-k) are supported"));
    // A plain copy: a folder's contents are merged into the destination folder.
    const QFileInfo source(paths[0]);
    // exists() follows symbolic links, so a link whose target is gone is reported as missing too.
    if (!source.exists())
        return fail(QStringLiteral("ditto: %1: No such file or directory").arg(paths[0]));
    // These arrays own the bytes whose pointers go to execl, so they must stay alive up to that
    // call. Only this one is changed afterwards.
    QByteArray from = QFile::encodeName(paths[0]);
    const QByteArray to = QFile::encodeName(paths[1]);
    // The added "/." makes cp take the folder's contents and not the folder itself: copying
    // "/a/src" to "/b/dst" puts "/a/src/x" at "/b/dst/x", not at "/b/dst/src/x". mkpath also makes
    // missing parent folders, which cp would not do. For a single file nothing is created
    // beforehand.
    if (source.isDir()) {
        QDir().mkpath(paths[1]);
        from += "/.";
    }
    ::execl("/bin/cp", "cp", "-R", "-p", from.constData(), to.constData(), static_cast<char *>(nullptr));
    // Reached only when execl failed, since a successful call does not return.
    return fail(QStringLiteral("ditto: cannot run cp"));
}

// The device node of a mounted volume.
int diskutilList(const QStringList &args)
{
    // Options are skipped, and of several mount points the last one wins.
    QString target;
    for (const QString &a : args) {
        if (!a.startsWith(QLatin1Char('-')))
            target = a;
    }
    if (target.isEmpty())
        return fail(QStringLiteral("diskutil: list needs a mount point here"));
    // A volume that is not found and one without a device node both leave the device empty, so the
    // single check below covers both.
    const auto info = platform::DiskInfo::infoForMountPoint(target);
    const QString device = info ? info->value(QStringLiteral("DeviceNode")).toString() : QString();
    if (device.isEmpty())
        return fail(QStringLiteral("Could not find disk: %1").arg(target));
    std::printf("%s\n", QFile::encodeName(device).constData());
    return 0;
}

// Unmounting, ejecting and erasing removable volumes.
int diskutilVolume(const QString &verb, const QStringList &args, bool quiet)
{
    QString error;
    if (verb == QLatin1String("unmount") || verb == QLatin1String("eject")) {
        // Exactly one argument is accepted, so an extra word, as in "unmount force /media/x", is
        // refused before anything is unmounted.
        if (args.size() != 1)
            return fail(QStringLiteral("diskutil: %1 needs a mount point").arg(verb));
        // Both calls return false only when the volume could not be unmounted, so the result does
        // not tell whether the eject step after it worked.
        const bool done = verb == QLatin1String("eject") ? diskcontrol::unmountAndEject(args[0], &error)
                                                         : diskcontrol::unmount(args[0], &error);
        if (!done)
            return fail(QStringLiteral("diskutil: %1 of %2 failed: %3").arg(verb, args[0], error));
        // quiet drops only the success line; failures are still printed by fail().
        if (!quiet)
            std::printf("Volume %s on %s %s\n",
                        QFile::encodeName(QFileInfo(args[0]).fileName()).constData(),
                        QFile::encodeName(args[0]).constData(),
                        verb == QLatin1String("eject") ? "ejected" : "unmounted");
        return 0;
    }
    // eraseVolume <format> <name> <mount point>
    if (args.size() != 3)
        return fail(QStringLiteral("diskutil: eraseVolume needs a format, a name and a mount point"));
    // The format is compared exactly, case included, and before eraseAsFAT is called, so a wrong
    // one leaves the volume mounted and its data untouched.
    const QString format = args[0];
    if (format != QLatin1String("MS-DOS") && format != QLatin1String("FAT32")
        && format != QLatin1String("MS-DOS FAT32"))
        return fail(QStringLiteral("diskutil: the format %1 is not available on this system").arg(format));
    // Filled by eraseAsFAT, since the volume may come back at another place than args[2].
    QString mountedAt;
    if (!diskcontrol::eraseAsFAT(args[2], args[1], &mountedAt, &error))
        return fail(QStringLiteral("diskutil: erasing %1 failed: %2").arg(args[2], error));
    // Shows the label that was really written, by the same conversion eraseAsFAT uses:
    // "Backup:2024-long" becomes "BACKUP_2024", with the colon replaced and the text cut at 11
    // characters.
    if (!quiet)
        std::printf("Finished erase on %s (%s), mounted at %s\n",
                    QFile::encodeName(args[2]).constData(),
                    diskcontrol::fatLabel(args[1]).toUtf8().constData(),
                    QFile::encodeName(mountedAt).constData());
    return 0;
}

// Takes off a leading "quiet", then picks the handler by verb; "info" is handled here itself. The
// word counts only in first place, and it has no effect on "list" and "info", whose output is
// their result.
int diskutil(const QStringList &allArgs)
{
    QStringList args = allArgs;
    const bool quiet = !args.isEmpty() && args[0] == QLatin1String("quiet");
    if (quiet)
        args.removeFirst();
    if (!args.isEmpty()
        && (args[0] == QLatin1String("unmount") || args[0] == QLatin1String("eject")
            || args[0] == QLatin1String("eraseVolume")))
        return diskutilVolume(args[0], args.mid(1), quiet);
    if (!args.isEmpty() && args[0] == QLatin1String("list"))
        return diskutilList(args.mid(1));
    // value(0) gives an empty string for an empty list, so a bare "diskutil" or "diskutil quiet"
    // ends here without reading past the end.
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
        // Written by length and with no text around it, so that a caller can parse standard output
        // as a property list.
        std::fwrite(xml->constData(), 1, static_cast<size_t>(xml->size()), stdout);
        return 0;
    }
    // A value that has no string form, such as a nested map, prints as an empty text; the -plist
    // form is the one that keeps the structure.
    for (auto it = info->cbegin(); it != info->cend(); ++it)
        std::printf("   %s: %s\n", it.key().toUtf8().constData(), it.value().toString().toUtf8().constData());
    return 0;
}

// Reads all options first, whatever the verb, then looks for a verb whose operands are complete. A
// known verb with the wrong operands, such as "verify" with two images, matches no block and gets
// the usage text.
int hdiutil(const QStringList &args)
{
    const QString verb = args.value(0);
    QString format;
    QString output;
    QString sourceFolder;
    QString volumeName;
    bool quiet = false;
    QStringList paths;
    // Starts behind the verb. An option with a value moves the index on itself, so the value is
    // never read as an option or path, even if it begins with "-". An option that lacks its value
    // at the end, as in "convert /dev/sdb -format", fails the bounds check and is refused as not
    // available.
    for (qsizetype index = 1; index < args.size(); ++index) {
        const QString &a = args[index];
        if (a == QLatin1String("-format") && index + 1 < args.size())
            format = args[++index];
        else if (a == QLatin1String("-o") && index + 1 < args.size())
            output = args[++index];
        else if (a == QLatin1String("-srcfolder") && index + 1 < args.size())
            sourceFolder = args[++index];
        else if (a == QLatin1String("-volname") && index + 1 < args.size())
            volumeName = args[++index];
        else if (a == QLatin1String("-force") && verb == QLatin1String("detach"))
            continue; // accepted for the callers that pass it; the unmount is the same
        else if (a == QLatin1String("-quiet") || a == QLatin1String("-puppetstrings"))
            quiet = quiet || a == QLatin1String("-quiet");
        else if (a.startsWith(QLatin1Char('-')))
            return fail(QStringLiteral("hdiutil: the option %1 is not available on this system").arg(a));
        else
            paths << a;
    }
    QString error;
    // The same path as "diskutil eject", so the mount point must pass the same check for a
    // removable volume.
    if (verb == QLatin1String("detach") && paths.size() == 1) {
        if (!diskcontrol::unmountAndEject(paths[0], &error))
            return fail(QStringLiteral("hdiutil: detach failed - %1").arg(error));
        if (!quiet)
            std::printf("\"%s\" ejected.\n", QFile::encodeName(paths[0]).constData());
        return 0;
    }
    // The exit status carries the result, so with -quiet a caller still learns whether the image
    // is intact.
    if (verb == QLatin1String("verify") && paths.size() == 1) {
        if (!platform::DiskImage::verify(paths[0], &error))
            return fail(QStringLiteral("hdiutil: verify failed - %1").arg(error));
        if (!quiet)
            std::printf("hdiutil: verify: checksum of \"%s\" is VALID\n", QFile::encodeName(paths[0]).constData());
        return 0;
    }
    // Unlike create, convert puts in no default format: what -format gave is passed on as it is.
    if (verb == QLatin1String("convert") && paths.size() == 1 && !output.isEmpty()) {
        const platform::DiskImage::Format imageFormat = platform::DiskImage::formatNamed(format);
        // Tested before the conversion starts, so an unknown format name neither reads the device
        // nor writes an image.
        if (imageFormat == platform::DiskImage::Format::Invalid)
            return fail(QStringLiteral("hdiutil: convert: the format %1 is not available on this system").arg(format));
        if (!platform::DiskImage::convertDevice(paths[0], output, imageFormat, &error))
            return fail(QStringLiteral("hdiutil: convert failed - %1").arg(error));
        if (!quiet)
            std::printf("created: %s\n", QFile::encodeName(output).constData());
        return 0;
    }
    // The image may be named by -o or as the one bare path. If both are given, -o wins and the
    // bare path is ignored; paths[0] is read only when -o is absent, where this condition ensures
    // that it exists.
    if (verb == QLatin1String("create") && !sourceFolder.isEmpty() && (paths.size() == 1 || !output.isEmpty())) {
        const QString image = output.isEmpty() ? paths[0] : output;
        const platform::DiskImage::Format imageFormat
            = platform::DiskImage::formatNamed(format.isEmpty() ? QStringLiteral("UDZO") : format);
        if (imageFormat == platform::DiskImage::Format::Invalid)
            return fail(QStringLiteral("hdiutil: create: the format %1 is not available on this system").arg(format));
        // volumeName is still empty when no -volname was given; choosing a name is then left to
        // createFromFolder.
        if (!platform::DiskImage::createFromFolder(sourceFolder, image, imageFormat, volumeName, &error))
            return fail(QStringLiteral("hdiutil: create failed - %1").arg(error));
        if (!quiet)
            std::printf("created: %s\n", QFile::encodeName(image).constData());
        return 0;
    }
    return fail(QStringLiteral("hdiutil: usage: hdiutil convert <device> -format UDRO|UDZO -o <image> | "
                               "hdiutil detach <mount point> [-force] | "
                               "hdiutil verify [-quiet] <image> | "
                               "hdiutil create -srcfolder <folder> [-format UDZO|UDRO] [-volname <name>] <image>"));
}

} // namespace

// Picks the tool by the first argument and returns its result as the exit status. The application
// object supplies the decoded arguments; no event loop is started, so the tools have to do their
// work in blocking calls.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty())
        return fail(QStringLiteral("usage: tw_systool ditto|diskutil|hdiutil arguments..."));
    const QString tool = args.takeFirst();
    if (tool == QLatin1String("ditto"))
        return ditto(args);
    if (tool == QLatin1String("diskutil"))
        return diskutil(args);
    if (tool == QLatin1String("hdiutil"))
        return hdiutil(args);
    return fail(QStringLiteral("tw_systool: unknown tool %1").arg(tool));
}
