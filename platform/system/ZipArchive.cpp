/*
 * Packs files and folders into a zip and unpacks them again through libarchive. Packing walks the
 * source recursively with addItem and writes into a temporary file, which takes the zip's name
 * only once the archive is closed and flushed to disk. Unpacking copies entry by entry from a
 * reader to a disk writer, after checking each entry's name and placing it under the chosen
 * folder. Small owning structs free the libarchive handles on each early return, and failures
 * travel back as false with a text from setZipError.
 */
#include "ZipArchive.h"

#include "SafeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

struct ArchiveWriter
{
    archive *a = archive_write_new();
    ~ArchiveWriter() { archive_write_free(a); }
};

struct ArchiveReader
{
    archive *a = archive_read_new();
    ~ArchiveReader() { archive_read_free(a); }
};

// The disk writer is freed by the same call as an archive writer; freeing also closes it if an
// early return skipped the close.
struct DiskWriter
{
    archive *a = archive_write_disk_new();
    ~DiskWriter() { archive_write_free(a); }
};

struct Entry
{
    archive_entry *e = archive_entry_new();
    ~Entry() { archive_entry_free(e); }
};

// Returns false in all cases, so a caller can report and fail in one return statement; error may
// be null.
bool setZipError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// Adds one item and, for a folder, everything below it. The path on disk and the name in the
// archive grow side by side: "/cards/A001" stored as "A001" gives its child "CLIP.MOV" the name
// "A001/CLIP.MOV". The first failure ends the whole walk.
bool addItem(archive *a, const QString &path, const QString &name, QString *error)
{
    const QByteArray local = path.toLocal8Bit();
    struct stat st;
    // lstat describes a link itself, so links are stored as links and a link to a parent folder
    // cannot make the recursion loop.
    if (::lstat(local.constData(), &st) != 0)
        return setZipError(error, QStringLiteral("cannot read %1").arg(path));
    Entry entry;
    archive_entry_copy_stat(entry.e, &st);
    // A zip marks a folder by a slash at the end of its name.
    const QByteArray entryName = (S_ISDIR(st.st_mode) ? name + QLatin1Char('/') : name).toUtf8();
    archive_entry_set_pathname_utf8(entry.e, entryName.constData());
    if (S_ISLNK(st.st_mode)) {
        char buffer[4096];
        const ssize_t n = ::readlink(local.constData(), buffer, sizeof buffer - 1);
        if (n < 0)
            return setZipError(error, QStringLiteral("cannot read link %1").arg(path));
        // readlink does not terminate the text; the one byte kept free in the buffer is for this
        // zero.
        buffer[n] = 0;
        archive_entry_set_symlink(entry.e, buffer);
        // lstat gives the length of the target's text as a link's size, but no data is written
        // after the header here.
        archive_entry_set_size(entry.e, 0);
    } else if (!S_ISREG(st.st_mode)) {
        // A folder has a size of its own on disk, often 4096, which must not be announced as file
        // data.
        archive_entry_set_size(entry.e, 0);
    }
    if (archive_write_header(a, entry.e) != ARCHIVE_OK)
        return setZipError(error, QString::fromUtf8(archive_error_string(a)));
    if (S_ISREG(st.st_mode)) {
        const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return setZipError(error, QStringLiteral("cannot open %1").arg(path));
        char buffer[65536];
        ssize_t n = 0;
        bool ok = true;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
            if (archive_write_data(a, buffer, static_cast<size_t>(n)) != n) {
                ok = false;
                break;
            }
        }
        ::close(fd);
        // n is 0 at the end of the file and negative after a read error, so both a failed read and
        // a short archive write end here, after the descriptor is closed.
        if (!ok || n < 0)
            return setZipError(error, QStringLiteral("cannot archive %1").arg(path));
    }
    if (S_ISDIR(st.st_mode)) {
        // Hidden brings in dot files and System brings in broken links and special files, which
        // QDir would otherwise leave out.
        const QStringList names
            = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &child : names) {
            if (!addItem(a, path + QLatin1Char('/') + child, name + QLatin1Char('/') + child, error))
                return false;
        }
    }
    return true;
}

} // namespace

bool ZipArchive::compress(const QString &sourcePath, const QString &zipPath, bool keepParent, QString *error)
{
    const QFileInfo source(sourcePath);
    // exists() follows links and is false for a dangling one, which can still be archived as a
    // link.
    if (!source.exists() && !source.isSymLink())
        return setZipError(error, QStringLiteral("%1: no such file or directory").arg(sourcePath));
    // Written to a new file beside the zip, created without following a link, and renamed into place when
    // complete (for a user's folder as root: made for that user, see SafeFile).
    const QFileInfo target(QDir::cleanPath(QFileInfo(zipPath).absoluteFilePath()));
    int code = 0;
    const SafeFile::Folder folder = SafeFile::openFolder(target.path(), false, &code);
    if (folder.fd < 0)
        return setZipError(error,
                           QStringLiteral("%1: %2").arg(target.path(), QString::fromLocal8Bit(std::strerror(code))));
    QString temporary;
    const int fd = SafeFile::createTemporary(folder.fd, target.fileName(), &temporary, &code);
    if (fd < 0) {
        ::close(folder.fd);
        return setZipError(error, QStringLiteral("%1: %2").arg(zipPath, QString::fromLocal8Bit(std::strerror(code))));
    }
    const QByteArray temporaryName = QFile::encodeName(temporary);
    // Ends the work on the temporary file and closes both descriptors, so it must run exactly once
    // on each path after the file is made. Given false, it only closes and removes the file.
    const auto finish = [&](bool ok) {
        if (ok && folder.owner != static_cast<uid_t>(-1))
            ok = ::fchown(fd, folder.owner, folder.group) == 0;
        // The mode is set after the owner because changing the owner can clear mode bits. The
        // flush comes before the rename, so the zip's name does not point to data still unwritten.
        ok = ok && ::fchmod(fd, SafeFile::newFilePermissions()) == 0 && ::fsync(fd) == 0;
        ::close(fd);
        // Both names are relative to the open folder descriptor, so the rename stays in that
        // folder even if its path changes meanwhile. It replaces an existing zip in one step.
        ok = ok
             && ::renameat(
                    folder.fd, temporaryName.constData(), folder.fd, QFile::encodeName(target.fileName()).constData())
                    == 0;
        if (!ok)
            ::unlinkat(folder.fd, temporaryName.constData(), 0);
        ::close(folder.fd);
        return ok;
    };
    ArchiveWriter writer;
    archive_write_set_format_zip(writer.a);
    if (archive_write_open_fd(writer.a, fd) != ARCHIVE_OK) {
        setZipError(error, QString::fromUtf8(archive_error_string(writer.a)));
        return finish(false);
    }
    bool ok = true;
    // Cleaning drops a slash at the end: "/cards/A001/" would otherwise have an empty file name,
    // and the entry would lose its name.
    const QString cleanSource = QDir::cleanPath(sourcePath);
    // isDir() is also true for a link to a folder; such a link goes to the other branch and is
    // stored as one entry.
    if (source.isDir() && !source.isSymLink() && !keepParent) {
        const QStringList names
            = QDir(cleanSource)
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &child : names) {
            ok = addItem(writer.a, cleanSource + QLatin1Char('/') + child, child, error);
            if (!ok)
                break;
        }
    } else {
        ok = addItem(writer.a, cleanSource, QFileInfo(cleanSource).fileName(), error);
    }
    // Closing writes the zip's central directory, so it must come before finish flushes and closes
    // the descriptor. An earlier error text is kept.
    if (archive_write_close(writer.a) != ARCHIVE_OK && ok)
        ok = setZipError(error, QString::fromUtf8(archive_error_string(writer.a)));
    // finish stands first in the condition so that it runs after a failure too; its own message is
    // set only when nothing failed before.
    if (!finish(ok) && ok)
        ok = setZipError(error, QStringLiteral("%1 could not be put in place").arg(zipPath));
    return ok;
}

bool ZipArchive::extract(const QString &zipPath, const QString &folderPath, QString *error)
{
    ArchiveReader reader;
    archive_read_support_format_zip(reader.a);
    if (archive_read_open_filename(reader.a, zipPath.toLocal8Bit().constData(), 65536) != ARCHIVE_OK)
        return setZipError(error, QString::fromUtf8(archive_error_string(reader.a)));
    // The folder is made only after the zip has opened, so a missing zip leaves no empty folder
    // behind.
    if (!QDir().mkpath(folderPath))
        return setZipError(error, QStringLiteral("cannot create %1").arg(folderPath));
    DiskWriter disk;
    archive_write_disk_set_options(disk.a,
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_NODOTDOT
                                       | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(disk.a);
    const QString root = QDir::cleanPath(folderPath);
    archive_entry *entry = nullptr;
    int rc = ARCHIVE_OK;
    // Anything but ARCHIVE_OK ends the loop, warnings included; the check after it accepts only
    // the regular end of the archive.
    while ((rc = archive_read_next_header(reader.a, &entry)) == ARCHIVE_OK) {
        const char *name = archive_entry_pathname_utf8(entry);
        // The UTF-8 form is null when the stored name cannot be converted; the raw bytes are then
        // read in the locale's encoding.
        const QString relative = name ? QString::fromUtf8(name) : QString::fromLocal8Bit(archive_entry_pathname(entry));
        const QString clean = QDir::cleanPath(relative);
        // The check runs on the cleaned name: "a/../../b" becomes "../b" and is refused, while
        // "a/../b" becomes "b" and passes. A refusal ends the extraction, and entries already
        // written stay.
        if (clean.isEmpty() || clean == QLatin1String(".") || clean.startsWith(QLatin1String("../"))
            || clean == QLatin1String("..") || clean.startsWith(QLatin1Char('/')))
            return setZipError(error, QStringLiteral("unsafe entry %1").arg(relative));
        const QByteArray target = (root + QLatin1Char('/') + clean).toLocal8Bit();
        archive_entry_set_pathname(entry, target.constData());
        if (archive_write_header(disk.a, entry) != ARCHIVE_OK)
            return setZipError(error, QString::fromUtf8(archive_error_string(disk.a)));
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int r = ARCHIVE_OK;
        while ((r = archive_read_data_block(reader.a, &block, &size, &offset)) == ARCHIVE_OK) {
            // Each block carries its offset in the file, so gaps between blocks keep their place.
            if (archive_write_data_block(disk.a, block, size, offset) != ARCHIVE_OK)
                return setZipError(error, QString::fromUtf8(archive_error_string(disk.a)));
        }
        if (r != ARCHIVE_EOF)
            return setZipError(error, QString::fromUtf8(archive_error_string(reader.a)));
        if (archive_write_finish_entry(disk.a) != ARCHIVE_OK)
            return setZipError(error, QString::fromUtf8(archive_error_string(disk.a)));
    }
    if (rc != ARCHIVE_EOF)
        return setZipError(error, QString::fromUtf8(archive_error_string(reader.a)));
    // The disk writer holds back folder times and modes until it closes, since files written into
    // a folder would change its time again.
    archive_write_close(disk.a);
    return true;
}

} // namespace platform
