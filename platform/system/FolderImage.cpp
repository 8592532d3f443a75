// Disk images of a folder: an ISO 9660 file system with Rock Ridge (POSIX names, modes, dates, links) and Joliet
// (the names the other desktop shows) made from the folder by libisofs without mounting anything, streamed into a
// UDIF image. The only place that talks to libisofs.
#include "DiskImage.h"

#include <QFile>
#include <QFileInfo>

// Must come before the include: it makes the header declare struct burn_source itself instead of
// relying on libburn's header.
#define LIBISOFS_WITHOUT_LIBBURN 1
#include <libisofs/libisofs.h>

#include <cstdlib>
#include <mutex>

namespace platform {

namespace {

// The image stream is read in blocks of this size.
constexpr int kIsoBlockBytes = 2048;

// Gives libisofs's text for a result code, or the bare number when the library has none.
QString isoError(int code)
{
    const char *text = iso_error_to_msg(code);
    return text ? QString::fromLocal8Bit(text) : QStringLiteral("error %1").arg(code);
}

// libisofs keeps global state: one image is made at a time, between iso_init and iso_finish.
std::mutex g_libisofsMutex;

} // namespace

// Runs in stages: build the file tree, set the write options, open the block stream, then hand a
// reader of it to writeImage. A stage that fails fills the failure text, later stages are skipped,
// and the clean-up at the end runs in either case.
bool DiskImage::createFromFolder(const QString &folder,
                                 const QString &imagePath,
                                 Format format,
                                 const QString &volumeName,
                                 QString *error,
                                 const ProgressFunction &progress)
{
    const QFileInfo source(folder);
    if (!source.isDir()) {
        if (error)
            *error = QStringLiteral("%1 is not a folder").arg(folder);
        return false;
    }
    // Held until the function returns, so it also covers iso_finish.
    const std::lock_guard lock(g_libisofsMutex);
    int rc = iso_init();
    if (rc < 0) {
        if (error)
            *error = QStringLiteral("cannot start the ISO 9660 writer: ") + isoError(rc);
        return false;
    }
    // Keeps libisofs from queueing or printing messages; errors reach the caller through the
    // result codes.
    iso_set_msgs_severities(const_cast<char *>("NEVER"), const_cast<char *>("NEVER"), const_cast<char *>(""));
    const QByteArray name = (volumeName.isEmpty() ? source.fileName() : volumeName).toUtf8();
    IsoImage *image = nullptr;
    IsoWriteOpts *options = nullptr;
    struct burn_source *stream = nullptr;
    bool written = false;
    QString failure;

    rc = iso_image_new(name.constData(), &image);
    if (rc >= 0) {
        // The ISO 9660 volume identifier has room for 32 bytes, so it gets a shortened name, while
        // writeImage receives the whole one.
        iso_image_set_volume_id(image, name.left(32).constData());
        // Links are stored as links, so nothing outside the folder is pulled in through them.
        // Hidden files are included.
        iso_tree_set_follow_symlinks(image, 0);
        iso_tree_set_ignore_hidden(image, 0);
        // Adds the folder's contents directly to the image's root, without a directory for the
        // folder itself.
        rc = iso_tree_add_dir_rec(image, iso_image_get_root(image), QFile::encodeName(folder).constData());
        if (rc < 0)
            failure = QStringLiteral("cannot read %1: %2").arg(folder, isoError(rc));
    } else {
        failure = QStringLiteral("cannot make the file system: ") + isoError(rc);
    }
    if (failure.isEmpty()) {
        rc = iso_write_opts_new(&options, 2);
        if (rc >= 0) {
            // Level 3 keeps files of 4 GiB and more (clips are) as several extents.
            iso_write_opts_set_iso_level(options, 3);
            iso_write_opts_set_rockridge(options, 1);
            iso_write_opts_set_joliet(options, 1);
            // These two settings relax Joliet's limits on path and name length; the deep paths
            // setting does the same for ISO 9660's limit on directory depth.
            iso_write_opts_set_joliet_longer_paths(options, 1);
            iso_write_opts_set_joliet_long_names(options, 1);
            iso_write_opts_set_allow_deep_paths(options, 1);
            rc = iso_image_create_burn_source(image, options, &stream);
        }
        if (rc < 0)
            failure = QStringLiteral("cannot write the file system: ") + isoError(rc);
    }
    if (failure.isEmpty()) {
        bool ended = false;
        // Fills the buffer with whole blocks only: room for 5000 bytes yields two blocks, 4096
        // bytes. It returns 0 at the end and -1 on a read error.
        const auto read = [stream, &ended](char *buffer, std::int64_t maxBytes) -> std::int64_t {
            std::int64_t done = 0;
            while (!ended && maxBytes - done >= kIsoBlockBytes) {
                const int got
                    = stream->read_xt(stream, reinterpret_cast<unsigned char *>(buffer + done), kIsoBlockBytes);
                if (got < 0)
                    return -1;
                // A short block marks the end. The flag outlives this call, so the stream is not
                // read again afterwards.
                if (got < kIsoBlockBytes) {
                    done += got;
                    ended = true;
                    break;
                }
                done += got;
            }
            return done;
        };
        written = writeImage(read, imagePath, format, QString::fromUtf8(name), &failure, progress);
        // Tells the stream to stop producing data that nobody will read, before it is freed.
        if (!written)
            stream->cancel(stream);
    }
    if (stream) {
        // The stream's own data goes first, then the struct, which was allocated with malloc.
        // Options and image follow, and the library is shut down last because all of them belong
        // to it.
        stream->free_data(stream);
        std::free(stream);
    }
    if (options)
        iso_write_opts_free(options);
    if (image)
        iso_image_unref(image);
    iso_finish();
    if (!written && error)
        *error = failure;
    return written;
}

} // namespace platform
