/*
 * Carries out one privileged request, a list of strings whose first field names the operation, and
 * answers with 0 or an errno value. perform picks the operation, which checks the number and form
 * of its fields before it changes anything. Where a path is resolved, it becomes an opened parent
 * folder plus a last name, and the work is done relative to that descriptor, so that folders
 * renamed in between do not redirect it. Removing and moving can also run a guard on the resolved
 * object. No state is kept between requests.
 */
#include "PrivilegedOperations.h"

#include "FileTree.h"
#include "PathRules.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <random>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::privileged {

namespace {

// 1 << 20 is 1,048,576 bytes. A file of exactly this size is still accepted; install holds the
// whole content in memory.
constexpr off_t kMaxInstallBytes = 1 << 20;

// An opened folder and the name of the object in it.
struct Resolved
{
    // Owned by this object and closed by its destructor. Copying is deleted because a second owner
    // would close the same number again. -1 means that nothing was opened.
    int folder = -1;
    std::string name;
    ~Resolved()
    {
        if (folder >= 0)
            ::close(folder);
    }
    Resolved() = default;
    Resolved(const Resolved &) = delete;
    Resolved &operator=(const Resolved &) = delete;
};

// "/a/b/c" becomes the opened folder "/a/b" and the name "c". The last name need not exist, so
// callers that need the object check for it themselves.
int resolve(const std::string &path, Resolved *resolved)
{
    resolved->folder = filetree::openParentNoFollow(path, &resolved->name);
    return resolved->folder >= 0 ? 0 : errno;
}

// Where an opened folder really is.
std::string placeOf(int folder)
{
    // The kernel's link for a descriptor shows the folder's present path, with links resolved and
    // later renames included. An empty result means it could not be read.
    char target[PATH_MAX + 1] = {};
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    const ssize_t n = ::readlink(link.c_str(), target, PATH_MAX);
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// An inode number is unique only within its device, so both must match. This recognises one folder
// reached by two paths, as with a bind mount.
bool sameObject(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The guard, run on the object as resolved.
bool guarded(const Resolved &object, const std::vector<std::string> &folders, const Context &context)
{
    // True means refuse. An object whose place cannot be found out is refused too.
    const std::string place = placeOf(object.folder);
    if (place.empty())
        return true;
    // The root folder already ends in a slash: "etc" in "/" must become "/etc", not "//etc", or
    // the text comparisons below would miss it.
    const std::string real = place == "/" ? "/" + object.name : place + "/" + object.name;
    if (pathrules::isRootOrTopLevel(real) || pathrules::isInSystemTree(real, context.localRoot))
        return true;
    struct stat self
    {
    };
    // The object is examined without following a link, while the listed folders below are
    // followed. A link that merely points to a listed folder is therefore not taken for that
    // folder. An object that does not exist can match by path only.
    const bool haveSelf = ::fstatat(object.folder, object.name.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
    for (const std::string &folder : folders) {
        if (folder == real)
            return true;
        struct stat other
        {
        };
        if (haveSelf && ::stat(folder.c_str(), &other) == 0 && sameObject(self, other))
            return true;
    }
    return false;
}

// The folders after a "guard" field at position from; false when the request does not end that way.
bool guardFolders(const std::vector<std::string> &request, size_t from, bool *active, std::vector<std::string> *out)
{
    *active = false;
    // Needs request.size() >= from. With from 2, {"remove", "/x"} ends here without a guard, while
    // {"remove", "/x", "guard", "/y"} yields the list {"/y"}. A "guard" with no folders after it
    // still turns on the fixed checks in guarded.
    if (request.size() == from)
        return true;
    if (request[from] != "guard")
        return false;
    *active = true;
    out->assign(request.begin() + static_cast<std::ptrdiff_t>(from) + 1, request.end());
    return true;
}

bool parseMode(const std::string &text, mode_t *mode)
{
    // One to four octal digits, so "644" and "4755" pass, while "888" and "00644" do not. The
    // largest result is 07777.
    if (text.empty() || text.size() > 4 || text.find_first_not_of("01234567") != std::string::npos)
        return false;
    *mode = static_cast<mode_t>(std::strtoul(text.c_str(), nullptr, 8));
    return true;
}

bool parseId(const std::string &text, bool user, unsigned *id)
{
    if (text.empty())
        return false;
    // Text made of digits alone is taken as the number itself, without looking up whether such an
    // account exists.
    if (text.find_first_not_of("0123456789") == std::string::npos) {
        *id = static_cast<unsigned>(std::strtoul(text.c_str(), nullptr, 10));
        return true;
    }
    // Holds the strings of the entry that is looked up. An entry too large for it makes the lookup
    // fail, and the name counts as unknown.
    char buffer[4096];
    if (user) {
        struct passwd pw
        {
        };
        struct passwd *found = nullptr;
        // A name that does not exist can come back as result 0 with found null, so both are
        // tested.
        if (::getpwnam_r(text.c_str(), &pw, buffer, sizeof buffer, &found) != 0 || !found)
            return false;
        *id = found->pw_uid;
        return true;
    }
    struct group gr
    {
    };
    struct group *found = nullptr;
    if (::getgrnam_r(text.c_str(), &gr, buffer, sizeof buffer, &found) != 0 || !found)
        return false;
    *id = found->gr_gid;
    return true;
}

// Reads "<operation> <path>… [guard <folder>…]" with pathCount paths, resolves them, and runs the guard (when
// asked for) on the first.
int resolveGuarded(const std::vector<std::string> &request, size_t pathCount, const Context &context, Resolved *objects)
{
    bool active = false;
    std::vector<std::string> folders;
    // The size test must come first, because guardFolders reads request[pathCount + 1] when there
    // is more than the paths. With two paths they sit at 1 and 2, and "guard" at 3.
    if (request.size() < pathCount + 1 || !guardFolders(request, pathCount + 1, &active, &folders))
        return EINVAL;
    for (size_t i = 0; i < pathCount; ++i) {
        if (const int error = resolve(request[i + 1], &objects[i]))
            return error;
    }
    // For a move this is the source, the object that leaves its place. The guard runs after all
    // paths are resolved, so a path that cannot be resolved reports its own error rather than
    // EPERM.
    return active && guarded(objects[0], folders, context) ? EPERM : 0;
}

int removeItem(const std::vector<std::string> &request, const Context &context)
{
    Resolved object[1];
    if (const int error = resolveGuarded(request, 1, context, object))
        return error;
    // Uses the same folder descriptor that the guard judged, rather than walking the path a second
    // time.
    return filetree::removeAt(object[0].folder, object[0].name.c_str());
}

int moveItem(const std::vector<std::string> &request, const Context &context)
{
    Resolved ends[2];
    if (const int error = resolveGuarded(request, 2, context, ends))
        return error;
    // Looks for the source first, so that a missing one answers ENOENT before moveAt is called.
    if (!filetree::existsAt(ends[0].folder, ends[0].name.c_str()))
        return ENOENT;
    return filetree::moveAt(ends[0].folder, ends[0].name.c_str(), ends[1].folder, ends[1].name.c_str(), {true});
}

int copyItem(const std::vector<std::string> &request)
{
    if (request.size() < 3 || request.size() > 4 || (request.size() == 4 && request[3] != "keep"))
        return EINVAL;
    Resolved from;
    Resolved to;
    if (const int error = resolve(request[1], &from))
        return error;
    if (const int error = resolve(request[2], &to))
        return error;
    // A fourth field can only be "keep" by now, so the size alone decides the option.
    return filetree::copyAt(from.folder, from.name.c_str(), to.folder, to.name.c_str(), {request.size() == 4});
}

int makeFolder(const std::vector<std::string> &request)
{
    if (request.size() != 2)
        return EINVAL;
    return filetree::makeFoldersNoFollow(request[1]);
}

int changeMode(const std::vector<std::string> &request)
{
    mode_t mode = 0;
    if (request.size() != 3 || !parseMode(request[1], &mode))
        return EINVAL;
    Resolved object;
    if (const int error = resolve(request[2], &object))
        return error;
    return ::fchmodat(object.folder, object.name.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int changeOwner(const std::vector<std::string> &request)
{
    if (request.size() != 3)
        return EINVAL;
    const std::string &owner = request[1];
    const size_t colon = owner.find(':');
    // An ID of -1 tells fchownat to leave that owner unchanged. "1000" sets the user only, ":50"
    // the group only, "1000:50" both. "1000:" is refused, because a colon must be followed by a
    // group.
    unsigned uid = static_cast<unsigned>(-1);
    unsigned gid = static_cast<unsigned>(-1);
    // Without a colon, find gives npos and substr returns the whole text as the user.
    const std::string user = owner.substr(0, colon);
    if (!user.empty() && !parseId(user, true, &uid))
        return EINVAL;
    if (colon != std::string::npos && !parseId(owner.substr(colon + 1), false, &gid))
        return EINVAL;
    Resolved object;
    if (const int error = resolve(request[2], &object))
        return error;
    return ::fchownat(object.folder, object.name.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int touch(const std::vector<std::string> &request)
{
    if (request.size() < 2 || request.size() > 3 || (request.size() == 3 && request[2] != "create"))
        return EINVAL;
    Resolved object;
    if (const int error = resolve(request[1], &object))
        return error;
    if (!filetree::existsAt(object.folder, object.name.c_str())) {
        if (request.size() == 2)
            return 0; // a missing file stays missing
        // O_EXCL makes this fail with EEXIST if something has appeared under the name since the
        // check, instead of opening it. The umask still reduces 0666.
        const int fd = ::openat(object.folder,
                                object.name.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                0666);
        if (fd < 0)
            return errno;
        ::close(fd);
    }
    // The null times set both access and modification time to now. On a link they change the
    // link's own times, not its target's.
    return ::utimensat(object.folder, object.name.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int readSource(const std::string &path, std::string *bytes)
{
    Resolved source;
    if (const int error = resolve(path, &source))
        return error;
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the type check
    // below then rejects it.
    const int fd = ::openat(source.folder, source.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st
    {
    };
    int error = ::fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0 && (!S_ISREG(st.st_mode) || st.st_size > kMaxInstallBytes))
        error = EINVAL;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        // An interrupted read is simply repeated. Any other failure sets error, which ends the
        // loop at its condition.
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        bytes->append(buffer, static_cast<size_t>(n));
        // Checked again while reading, because the file may grow after fstat reported its size.
        if (bytes->size() > static_cast<size_t>(kMaxInstallBytes))
            error = EINVAL;
    }
    ::close(fd);
    return error;
}

// Reads the source completely, writes it to a temporary file beside the target and renames that
// over the target. Whoever opens the target finds the old content or the new, never a part. A
// source that cannot be read leaves the target's folder untouched.
int install(const std::vector<std::string> &request)
{
    mode_t mode = 0;
    if (request.size() != 4 || !parseMode(request[3], &mode))
        return EINVAL;
    std::string bytes;
    if (const int error = readSource(request[1], &bytes))
        return error;
    Resolved target;
    if (const int error = resolve(request[2], &target))
        return error;
    std::random_device random;
    std::string temporary;
    int fd = -1;
    // Only a name already taken leads to another attempt, up to 100; any other failure is returned
    // at once. For the target "tool" and the number 123 the name is ".tool.123". Mode 0600 keeps
    // the unfinished file closed to other users.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = "." + target.name + "." + std::to_string(random());
        fd = ::openat(target.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = 0;
    // A write may take only part of the data. Of 5000 bytes, a first write of 4096 moves done to
    // 4096 and the next one offers the remaining 904.
    for (size_t done = 0; error == 0 && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += static_cast<size_t>(n);
    }
    // The owner is set before the mode because a change of owner may clear the set-user-ID and
    // set-group-ID bits. fsync comes before the rename so that the target's name does not refer to
    // content not yet on disk.
    if (error == 0 && (::fchown(fd, 0, 0) != 0 || ::fchmod(fd, mode) != 0 || ::fsync(fd) != 0))
        error = errno;
    ::close(fd);
    if (error == 0 && ::renameat(target.folder, temporary.c_str(), target.folder, target.name.c_str()) != 0)
        error = errno;
    // After a failure the temporary file is removed and an existing target keeps its old content.
    if (error != 0)
        ::unlinkat(target.folder, temporary.c_str(), 0);
    return error;
}

// Starts a tool with /dev/null as its input and a fixed environment; with wait, reads its output until the
// tool closes it.
int runTool(const std::vector<std::string> &command, bool wait)
{
    int out[2] = {-1, -1};
    // Close-on-exec applies to both original ends; the copy that becomes the tool's standard
    // output does not carry the flag and stays open in it.
    if (wait && ::pipe2(out, O_CLOEXEC) != 0)
        return errno;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (wait)
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    // The pointers refer to the strings in command, which must stay unchanged until the spawn has
    // returned.
    for (const std::string &s : command)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char locale[] = "LC_ALL=C";
    char *environment[] = {path, locale, nullptr};
    pid_t pid = -1;
    // posix_spawn returns its error as the result rather than in errno, so rc is passed on as it
    // is.
    const int rc = ::posix_spawn(&pid, command[0].c_str(), &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its writing end before it reads. While it held one, the loop below
    // would never see the end of the output.
    if (wait)
        ::close(out[1]);
    if (rc != 0) {
        if (wait)
            ::close(out[0]);
        return rc;
    }
    if (wait) {
        char buffer[4096];
        while (true) {
            // The output is thrown away, but it has to be read: a full pipe would stop the tool in
            // the middle of its work.
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            if (n > 0 || (n < 0 && errno == EINTR))
                continue;
            break;
        }
        ::close(out[0]);
    }
    return 0;
}

// The first executable candidate wins. When there is none, the empty result makes tool answer
// ENOENT.
std::string firstExisting(const std::vector<std::string> &candidates)
{
    for (const std::string &c : candidates) {
        if (::access(c.c_str(), X_OK) == 0)
            return c;
    }
    return {};
}

// The maker's repair tool: "<bundle>.app/Contents/MacOS/Brenmoor" on a canonical path, the file and the folders
// from the bundle down owned by root and writable by nobody else, so that no other user can put another program
// in its place. 0, or the errno value that refuses it.
int checkRepairTool(const std::string &path)
{
    static const std::string kTail = ".app/Contents/MacOS/Brenmoor";
    // The tail's size plus one is the length of a slash and the tail, so at least one character
    // must name the bundle: "/A.app/…" is long enough, "/.app/…" is not.
    if (path.empty() || path[0] != '/' || path.size() <= kTail.size() + 1
        || path.compare(path.size() - kTail.size(), kTail.size(), kTail) != 0)
        return EINVAL;
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved))
        return errno;
    if (path != resolved)
        return ELOOP; // a link, or a path that is not written canonically
    // Cuts the path right after ".app", so the bundle folder itself is the first item examined
    // below.
    const std::string bundle = path.substr(0, path.size() - std::string("/Contents/MacOS/Brenmoor").size());
    for (const std::string &item : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS", path}) {
        struct stat st;
        if (::lstat(item.c_str(), &st) != 0)
            return errno;
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)))
            return EPERM;
        if (item == path && !S_ISREG(st.st_mode))
            return EPERM;
    }
    return 0;
}

int tool(const std::vector<std::string> &request, const Context &context)
{
    // At least three fields are needed: "tool", then "wait" or "start", then the tool's name.
    // Whatever follows is its arguments.
    if (request.size() < 3 || (request[1] != "wait" && request[1] != "start"))
        return EINVAL;
    const std::string &name = request[2];
    const std::vector<std::string> arguments(request.begin() + 3, request.end());
    std::vector<std::string> command;
    if (name == "killall") {
        // The "--" ends the options, so that a process name beginning with a dash is not read as
        // one.
        command = {firstExisting({"/usr/bin/killall", "/bin/killall"}), "--"};
    } else if (name == "ditto") {
        command = {context.toolFolder + "/tw_systool", "ditto"};
        for (const std::string &a : arguments) {
            if (!a.empty() && a[0] != '-' && a[0] != '/')
                return EINVAL; // paths are absolute
        }
    } else if (name == "brenmoor") {
        // The repair tool, with its one argument.
        if (arguments.size() != 2 || arguments[1] != "-fix")
            return EINVAL;
        if (const int refused = checkRepairTool(arguments[0]))
            return refused;
        command = {arguments[0], "-fix"};
        // Returns here because command is already complete; the common ending below would append
        // the arguments a second time.
        return runTool(command, request[1] == "wait");
    } else {
        return EINVAL;
    }
    if (command[0].empty() || ::access(command[0].c_str(), X_OK) != 0)
        return ENOENT;
    command.insert(command.end(), arguments.begin(), arguments.end());
    return runTool(command, request[1] == "wait");
}

// Whether a folder (its real place) is a volume root: one of the context's, or by the fixed rule a folder directly
// in "/media" or "/run/media".
bool isVolumeRoot(const std::string &folder, const Context &context)
{
    // A list in the context replaces the fixed rule altogether; the two are not combined.
    if (!context.volumeRoots.empty())
        return std::find(context.volumeRoots.begin(), context.volumeRoots.end(), folder) != context.volumeRoots.end();
    for (const std::string prefix : {"/media/", "/run/media/"}) {
        // "/media/x" passes. "/media/" fails because no name follows the prefix, and "/media/x/y"
        // because of the second slash.
        if (folder.size() > prefix.size() && folder.compare(0, prefix.size(), prefix) == 0
            && folder.find('/', prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

// The source of the mount whose mount point is the place, from the kernel's table (octal escapes undone).
std::string mountSource(const std::string &place)
{
    FILE *table = std::fopen("/proc/self/mountinfo", "r");
    if (!table)
        return {};
    const auto unescape = [](const std::string &field) {
        std::string out;
        for (size_t i = 0; i < field.size(); ++i) {
            // The table writes a space as \040. The three digits read as octal give 32, so
            // "/media/x/My\040Disk" becomes "/media/x/My Disk". A backslash with fewer than three
            // characters after it is kept as it is.
            if (field[i] == '\\' && i + 3 < field.size()) {
                out += static_cast<char>(std::strtol(field.substr(i + 1, 3).c_str(), nullptr, 8));
                i += 3;
            } else {
                out += field[i];
            }
        }
        return out;
    };
    std::string source;
    char *line = nullptr;
    size_t capacity = 0;
    // getline allocates the buffer and enlarges it when needed, so one buffer serves all lines and
    // is freed once after the loop.
    while (::getline(&line, &capacity, table) > 0) {
        std::vector<std::string> fields;
        std::string current;
        // The line is split before the escapes are undone; the other way round, a space in a
        // folder's name would break the field in two.
        for (const char *p = line; *p && *p != '\n'; ++p) {
            if (*p == ' ') {
                fields.push_back(current);
                current.clear();
            } else {
                current += *p;
            }
        }
        fields.push_back(current);
        // The number of optional fields before the "-" varies, so the source is found from the
        // dash. In "36 35 8:17 / /media/x/disk rw shared:1 - ext4 /dev/sdb1 rw" the mount point is
        // field 4, the dash field 7 and the source field 9.
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 7 || dash == fields.end() || fields.end() - dash < 3)
            continue;
        if (unescape(fields[4]) == place)
            source = unescape(*(dash + 2)); // the last mount over a folder is the one in effect
    }
    std::free(line);
    std::fclose(table);
    return source;
}

int openDevice(const std::vector<std::string> &request, const Context &context, int *descriptor)
{
    if (request.size() != 2 || !descriptor)
        return EINVAL;
    Resolved mountPoint;
    if (const int error = resolve(request[1], &mountPoint))
        return error;
    // The folder is judged by its real place, so a path that reached it in another way gives the
    // same answer.
    const std::string parent = placeOf(mountPoint.folder);
    if (!isVolumeRoot(parent, context))
        return EPERM;
    // The mount point itself, without following a link: a mounted volume's root, on another device than its folder.
    const int root
        = ::openat(mountPoint.folder, mountPoint.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) {
        struct stat entry
        {
        };
        // With O_DIRECTORY and O_NOFOLLOW together a link fails with ENOTDIR, just as an ordinary
        // file does. The extra look tells the two apart, so that a link answers ELOOP.
        const bool link = errno == ENOTDIR
                          && ::fstatat(mountPoint.folder, mountPoint.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0
                          && S_ISLNK(entry.st_mode);
        return link ? ELOOP : errno;
    }
    struct stat volume
    {
    };
    struct stat folder
    {
    };
    // A folder that is not a mount point shares its device number with its parent and is refused.
    const bool isMount
        = ::fstat(root, &volume) == 0 && ::fstat(mountPoint.folder, &folder) == 0 && volume.st_dev != folder.st_dev;
    ::close(root);
    if (!isMount)
        return EPERM;
    const std::string source = mountSource(parent + "/" + mountPoint.name);
    // A mount without a device node, such as tmpfs, ends here, and so does an empty source, when
    // the table has no entry for the place.
    if (source.compare(0, 5, "/dev/") != 0)
        return ENODEV;
    // The device is judged on what was opened: a block device whose number is the volume's own.
    const int device = ::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (device < 0)
        return errno;
    struct stat opened
    {
    };
    // st_rdev is the number of the opened device, st_dev that of the device the volume lies on.
    // The source was only text from a table read later, and this comparison ties it back to the
    // mount examined above.
    if (::fstat(device, &opened) != 0 || !S_ISBLK(opened.st_mode) || opened.st_rdev != volume.st_dev) {
        ::close(device);
        return EPERM;
    }
    *descriptor = device;
    return 0;
}

} // namespace

int perform(const std::vector<std::string> &request, const Context &context, int *descriptor)
{
    // Set before any check, so that each failure leaves -1. Only "opendevice" puts a descriptor
    // here, and only when it succeeds.
    if (descriptor)
        *descriptor = -1;
    if (request.empty())
        return EINVAL;
    const std::string &operation = request[0];
    if (operation == "opendevice")
        return openDevice(request, context, descriptor);
    if (operation == "remove")
        return removeItem(request, context);
    if (operation == "move")
        return moveItem(request, context);
    if (operation == "copy")
        return copyItem(request);
    if (operation == "mkdir")
        return makeFolder(request);
    if (operation == "chmod")
        return changeMode(request);
    if (operation == "chown")
        return changeOwner(request);
    if (operation == "touch")
        return touch(request);
    if (operation == "install")
        return install(request);
    if (operation == "tool")
        return tool(request, context);
    return EINVAL;
}

} // namespace platform::privileged
