/*
 * Works on directory entries through an open folder's descriptor plus a name, so a path swapped
 * higher up cannot redirect the work. copyAt looks at the entry's type and hands it to copyFile,
 * copyFolder or copyLink; copyFolder calls copyAt again for the names it holds, with the two
 * folders it has just opened as the new base. moveAt tries to rename and, across file systems,
 * runs copyAt and then removeAt. The functions that take a path share walk, which reports failure
 * through errno, while the item operations return the error number itself.
 */
#include "FileTree.h"

#include "FileDescriptor.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform::filetree {

namespace {

// The names in an open folder, "." and ".." left out.
int namesIn(int folder, std::vector<std::string> *names)
{
    // Opening "." anew gives a descriptor that closedir may close. fdopendir takes over the one it
    // is given, and the caller still needs its own for the *at calls that follow.
    const int copy = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return errno;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        // A failed fdopendir has not taken the descriptor over, so it is closed here; errno is
        // saved first because close may change it.
        const int error = errno;
        ::close(copy);
        return error;
    }
    // readdir returns null both at the end and on an error, and only errno tells the two apart. It
    // is cleared before each call because growing the vector in between may have changed it.
    errno = 0;
    while (const dirent *entry = ::readdir(dir)) {
        const char *n = entry->d_name;
        if (std::strcmp(n, ".") != 0 && std::strcmp(n, "..") != 0)
            names->emplace_back(n);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    return error;
}

// Best effort: an attribute that cannot be read or set is skipped and the copy still counts as
// good. The list holds names one after another, each ended by a zero byte, so the loop steps by
// length plus one: "user.a" takes 7 bytes and the next name starts at offset 7.
void copyAttributes(int from, int to)
{
    std::vector<char> names(65536);
    const ssize_t size = ::flistxattr(from, names.data(), names.size());
    std::vector<char> value(65536);
    for (ssize_t i = 0; size > 0 && i < size; i += static_cast<ssize_t>(std::strlen(names.data() + i)) + 1) {
        const ssize_t n = ::fgetxattr(from, names.data() + i, value.data(), value.size());
        if (n >= 0)
            ::fsetxattr(to, names.data() + i, value.data(), static_cast<size_t>(n), 0);
    }
}

// Copies from the current position of both descriptors to the end of the source. With null offsets
// copy_file_range moves those positions itself, so the read and write loop can take over after a
// partial copy without repeating or losing bytes.
int copyData(int from, int to)
{
    while (true) {
        const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (n > 0)
            continue;
        if (n == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // These errors say that this kind of copy is not possible here, for example between two
        // file systems, so plain reads and writes get their turn. Another error, such as a full
        // disk, ends the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        break;
    }
    std::vector<char> buffer(1 << 16);
    while (true) {
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        if (n == 0)
            return 0;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // write may take less than it is offered: of 65536 bytes read, if 40000 are written, the
        // next round offers the remaining 25536 from position 40000.
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(to, buffer.data() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += w;
        }
    }
}

// The permissions of a copy. A copy root makes belongs to root unless it keeps the source's owner, so a set-uid or
// set-gid bit of anyone else's program would make it run with root's rights: such bits are dropped.
mode_t copyMode(const struct stat &source, CopyOptions options)
{
    mode_t mode = source.st_mode & 07777;
    // When root copies a program of user 1000 with mode 04755, the copy gets 0755; with keepOwner,
    // or when root owns the source, it stays 04755.
    if (::geteuid() == 0 && !options.keepOwner && source.st_uid != 0)
        mode &= ~mode_t(S_ISUID | S_ISGID);
    return mode;
}

// Owner, permissions and dates of a finished copy (the owner first: changing it clears set-id bits).
void finishCopy(int to, const struct stat &source, CopyOptions options)
{
    if (options.keepOwner)
        ::fchown(to, source.st_uid, source.st_gid);
    ::fchmod(to, copyMode(source, options));
    // Dates are set after the data is written, because writing would move the modification date
    // on. Failures in this function are not reported, so a file system that refuses owners or
    // modes does not fail the copy.
    const timespec times[2] = {source.st_atim, source.st_mtim};
    ::futimens(to, times);
}

int copyFile(
    int fromFolder, const char *fromName, const struct stat &st, int toFolder, const char *toName, CopyOptions options)
{
    // Non-blocking, so that a pipe put in the file's place cannot hold the copy.
    FileDescriptor in(::openat(fromFolder, fromName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        return errno;
    struct stat opened
    {
    };
    if (::fstat(in.get(), &opened) != 0)
        return errno;
    // st is what copyAt saw at the name. The same inode and device numbers show that the opened
    // file is still that one; otherwise the caller gets EAGAIN before anything is created.
    if (!S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        return EAGAIN; // changed under us
    ::fcntl(in.get(), F_SETFL, 0);
    // O_EXCL refuses a name taken since copyAt looked, and it means the unlinkat below only
    // follows a file created here. Mode 0600 keeps the contents private until finishCopy sets the
    // final mode.
    FileDescriptor out(::openat(toFolder, toName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.get() < 0)
        return errno;
    int error = copyData(in.get(), out.get());
    if (error == 0) {
        // Attributes go first: setting "user." attributes needs write permission on the file,
        // which a mode such as 0444 would take away from an ordinary user.
        copyAttributes(in.get(), out.get());
        finishCopy(out.get(), opened, options);
    }
    // close can report a write error held back until then, so its result counts unless an earlier
    // error is already known. release keeps the destructor from closing the same number a second
    // time.
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error != 0)
        ::unlinkat(toFolder, toName, 0);
    return error;
}

// Makes the folder with mode 0700, fills it, and only then sets attributes, mode and dates. Set
// earlier, a mode such as 0555 would stop an ordinary user from adding the children, and each new
// child would change the modification date. The first child that fails ends the copy with its
// error.
int copyFolder(
    int fromFolder, const char *fromName, const struct stat &st, int toFolder, const char *toName, CopyOptions options)
{
    FileDescriptor from(::openat(fromFolder, fromName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (from.get() < 0)
        return errno;
    struct stat opened
    {
    };
    if (::fstat(from.get(), &opened) != 0)
        return errno;
    if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev)
        return EAGAIN;
    if (::mkdirat(toFolder, toName, 0700) != 0)
        return errno;
    FileDescriptor to(::openat(toFolder, toName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (to.get() < 0)
        return errno;
    std::vector<std::string> names;
    if (const int error = namesIn(from.get(), &names))
        return error;
    for (const std::string &name : names) {
        if (const int error = copyAt(from.get(), name.c_str(), to.get(), name.c_str(), options))
            return error;
    }
    copyAttributes(from.get(), to.get());
    finishCopy(to.get(), opened, options);
    return 0;
}

// Copies the link's text as it stands, so a relative target is resolved from the new place.
// readlinkat writes no terminator, hence the extra byte in the buffer.
int copyLink(
    int fromFolder, const char *fromName, const struct stat &st, int toFolder, const char *toName, CopyOptions options)
{
    std::vector<char> target(PATH_MAX + 1);
    const ssize_t n = ::readlinkat(fromFolder, fromName, target.data(), PATH_MAX);
    if (n < 0)
        return errno;
    target[static_cast<size_t>(n)] = '\0';
    if (::symlinkat(target.data(), toFolder, toName) != 0)
        return errno;
    if (options.keepOwner)
        ::fchownat(toFolder, toName, st.st_uid, st.st_gid, AT_SYMLINK_NOFOLLOW);
    return 0;
}

// walk and componentCount depend on this check, since it makes each "/" start exactly one
// component. "/a//b" is refused for the empty piece between its two slashes, and "/" alone for
// being shorter than two characters.
bool isCanonicalAbsolute(const std::string &path)
{
    if (path.size() < 2 || path.front() != '/' || path.back() == '/' || path.size() >= PATH_MAX)
        return false;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string_view component(path.data() + start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        start = end + 1;
    }
    return true;
}

// Opens one step down without following a link; ELOOP when the step is one.
int stepDown(int folder, const std::string &component)
{
    const int next = ::openat(folder, component.c_str(), O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC);
    if (next >= 0)
        return next;
    const int error = errno;
    struct stat st
    {
    };
    // With these open flags Linux answers ENOTDIR for a link just as for a plain file, so a second
    // look tells them apart. In the other cases the first error is put back, because fstatat may
    // have changed errno.
    if (error == ENOTDIR && ::fstatat(folder, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        errno = ELOOP;
    else
        errno = error;
    return -1;
}

// Opens the first components of a path one step at a time; with make, missing folders are made on the way.
int walk(const std::string &path, size_t components, bool make)
{
    int current = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    // Starts after the leading slash: "/usr/lib" with two components gives "usr" (positions 1 to
    // 4), then "lib" (5 to 8). With no components the descriptor of "/" itself is returned.
    size_t start = 1;
    for (size_t i = 0; i < components && current >= 0; ++i) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string component = path.substr(start, end - start);
        int next = stepDown(current, component);
        if (next < 0 && errno == ENOENT && make) {
            // EEXIST means that someone else made the name in the meantime, which will do as well;
            // stepDown still refuses it if it is a link or a file.
            if (::mkdirat(current, component.c_str(), 0777) == 0 || errno == EEXIST)
                next = stepDown(current, component);
        }
        // The upper folder is no longer needed once the step is taken. errno is carried over the
        // close because callers read it when next is -1.
        const int error = errno;
        ::close(current);
        errno = error;
        current = next;
        start = end + 1;
    }
    return current;
}

// Counts slashes, which equals the components only for a path that isCanonicalAbsolute accepts:
// "/usr/lib" gives 2.
size_t componentCount(const std::string &path)
{
    size_t count = 0;
    for (char c : path)
        count += c == '/' ? 1 : 0;
    return count;
}

} // namespace

int openChildFolderNoFollow(int folder, const std::string &name)
{
    return stepDown(folder, name);
}

bool existsAt(int folder, const char *name)
{
    struct stat st
    {
    };
    return ::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Works depth first and goes on after a child that fails, so as much as possible is removed; the
// first error is the one returned. An item that vanishes before its unlink counts as removed.
int removeAt(int folder, const char *name)
{
    struct stat st
    {
    };
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(folder, name, 0) == 0 || errno == ENOENT)
            return 0;
        return errno;
    }
    int error = 0;
    {
        // The names are all read before the first removal, so deleting does not disturb the
        // reading. The block ends before the folder itself is removed, which closes its
        // descriptor.
        FileDescriptor inside(::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (inside.get() < 0)
            return errno;
        std::vector<std::string> names;
        error = namesIn(inside.get(), &names);
        for (const std::string &n : names) {
            const int itemError = removeAt(inside.get(), n.c_str());
            if (error == 0)
                error = itemError;
        }
    }
    if (::unlinkat(folder, name, AT_REMOVEDIR) != 0 && errno != ENOENT && error == 0)
        error = errno;
    return error;
}

int copyAt(int fromFolder, const char *fromName, int toFolder, const char *toName, CopyOptions options)
{
    struct stat st
    {
    };
    if (::fstatat(fromFolder, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    // An early answer only: the calls that create the file, folder or link refuse a taken name
    // themselves.
    if (existsAt(toFolder, toName))
        return EEXIST;
    if (S_ISLNK(st.st_mode))
        return copyLink(fromFolder, fromName, st, toFolder, toName, options);
    if (S_ISDIR(st.st_mode))
        return copyFolder(fromFolder, fromName, st, toFolder, toName, options);
    if (S_ISREG(st.st_mode))
        return copyFile(fromFolder, fromName, st, toFolder, toName, options);
    // Pipes, sockets and devices are not copied; one of them inside a folder ends that folder's
    // copy with this error.
    return ENOTSUP;
}

int moveAt(int fromFolder, const char *fromName, int toFolder, const char *toName, CopyOptions options)
{
    if (::renameat2(fromFolder, fromName, toFolder, toName, RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    if (error == EINVAL || error == ENOSYS || error == ENOTSUP) {
        // The file system cannot rename without replacing: link the new name (which fails when it is taken)
        // and drop the old one. Folders, and files where links cannot be made, are renamed after a check.
        struct stat st
        {
        };
        if (::fstatat(fromFolder, fromName, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode)) {
            if (::linkat(fromFolder, fromName, toFolder, toName, 0) == 0) {
                ::unlinkat(fromFolder, fromName, 0);
                return 0;
            }
            const int linkError = errno;
            // File systems without hard links (FAT32 and exFAT cards through FUSE) rename after a check, as for
            // folders.
            if (linkError != EPERM && linkError != ENOTSUP && linkError != ENOSYS)
                return linkError;
        }
        if (existsAt(toFolder, toName))
            return EEXIST;
        return ::renameat(fromFolder, fromName, toFolder, toName) == 0 ? 0 : errno;
    }
    if (error != EXDEV)
        return error;
    // The original is removed only after the whole copy has succeeded, so a failed copy leaves the
    // source untouched.
    if (const int copyError = copyAt(fromFolder, fromName, toFolder, toName, options))
        return copyError;
    return removeAt(fromFolder, fromName);
}

// For "/usr/lib/x", walk opens the first two components and *name becomes "x", which need not
// exist. For "/x" it takes no step and returns "/". The caller closes the descriptor.
int openParentNoFollow(const std::string &path, std::string *name)
{
    if (!isCanonicalAbsolute(path)) {
        errno = EINVAL;
        return -1;
    }
    *name = path.substr(path.rfind('/') + 1);
    return walk(path, componentCount(path) - 1, false);
}

int openFolderNoFollow(const std::string &path)
{
    if (path == "/")
        return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (!isCanonicalAbsolute(path)) {
        errno = EINVAL;
        return -1;
    }
    return walk(path, componentCount(path), false);
}

int makeFoldersNoFollow(const std::string &path)
{
    if (!isCanonicalAbsolute(path))
        return EINVAL;
    const int fd = walk(path, componentCount(path), true);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

} // namespace platform::filetree
