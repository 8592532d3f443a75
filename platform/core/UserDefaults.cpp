/*
 * Keeps preferences in one property list file per domain, with a second file per machine, and
 * reads them through layers. objectForKey asks the command line, the machine's file, the domain's
 * file and the registered defaults in that order, and the typed getters convert what it finds. A
 * write takes m_mutex and then the file lock, merges one key into the file as it is on disk,
 * forgets the cached stamp and, with both locks released, calls domainWritten. Cached files are
 * compared with the disk at each read, so changes made by other processes show up without a call
 * to synchronize.
 */
#include "UserDefaults.h"

#include "PreferenceFile.h"

#include "Bundle.h"
#include "Machine.h"
#include "PropertyList.h"
#include "SafeFile.h"
#include "StandardFolders.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace platform {

namespace {
std::mutex g_argumentsMutex;
// No value means the command line has not been parsed yet; an empty map means it held no options.
std::optional<QVariantMap> g_arguments;

// Holds an exclusive lock on the domain's lock file for one read-modify-write. The file lies beside the domain's
// file, in its folder opened (and made, unless told not to) as SafeFile opens folders: run as root for a user,
// nothing is made through a link that user planted, and what is made there is the user's.
class DomainLock
{
public:
    // Waits until the lock is free. When the folder or the lock file cannot be opened, the object
    // still exists but locked() is false, so a writer has to ask before it changes the file.
    explicit DomainLock(const QString &plistPath, bool makeFolders = true)
    {
        const QFileInfo info(plistPath);
        m_folder = SafeFile::openFolder(info.absolutePath(), makeFolders, &m_error);
        if (m_folder.fd < 0)
            return;
        // For "com.a.plist" the lock file is ".com.a.plist.lock". Being a file of its own, it
        // keeps its lock when the plist is replaced or removed.
        m_fd = openLockFile(QFile::encodeName(QStringLiteral(".") + info.fileName() + QStringLiteral(".lock")));
        if (m_fd < 0) {
            // errno is saved at once, before another call can change it.
            m_error = errno;
            return;
        }
        // A signal can end the wait early with EINTR; the call is then simply repeated.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    // The lock file itself stays on disk. If it were removed, a process waiting on the old file
    // and one creating a new file could both hold a lock.
    ~DomainLock()
    {
        if (m_fd >= 0) {
            ::flock(m_fd, LOCK_UN);
            ::close(m_fd);
        }
        if (m_folder.fd >= 0)
            ::close(m_folder.fd);
    }
    DomainLock(const DomainLock &) = delete;
    DomainLock &operator=(const DomainLock &) = delete;
    bool locked() const { return m_fd >= 0; }
    // The open folder of the domain's file (-1 when it could not be opened, with error() saying why).
    int folder() const { return m_folder.fd; }
    int error() const { return m_error; }

private:
    // A new lock file is given to the folder's owner; an existing one is only opened, never given away, and must
    // be a plain file (a pipe planted at its name would hold the lock for ever).
    int openLockFile(const QByteArray &name) const
    {
        // O_EXCL tells a new file from an existing one, so only the process that really created it
        // goes on to change its owner.
        int fd = ::openat(m_folder.fd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            if (m_folder.owner != static_cast<uid_t>(-1))
                ::fchown(fd, m_folder.owner, m_folder.group);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
        // O_NONBLOCK keeps the open from waiting on a special file before its type is checked. It
        // does not affect flock, which waits unless LOCK_NB is given.
        fd = ::openat(m_folder.fd, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st
        {
        };
        if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
            ::close(fd);
            // Set after close, which may change errno, because the constructor reads it as the
            // reason for the failure.
            errno = EINVAL;
            return -1;
        }
        return fd;
    }

    SafeFile::Folder m_folder;
    int m_fd = -1;
    int m_error = 0;
};

QVariantMap readDomainFile(const QString &path)
{
    // A missing file, one that cannot be parsed and one whose root is not a dictionary all give an
    // empty map.
    if (auto v = PropertyList::readFile(path); v && v->typeId() == QMetaType::QVariantMap)
        return v->toMap();
    return {};
}

// The characters NSString's numeric readers skip or accept at the start of a text.
qsizetype skipSpaces(const QString &s)
{
    // Gives the index of the first character that is not a space, which equals the size for an
    // empty or blank text, so callers check the bounds before reading there.
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}
} // namespace

UserDefaults::UserDefaults(const QString &domain)
    : m_domain(domain)
{}

UserDefaults::~UserDefaults()
{
    removeAllObservers();
}

UserDefaults &UserDefaults::standardUserDefaults()
{
    // The domain is settled at the first call, so the application name has to be set before that.
    // Without a bundle identifier, a program named "player" gets "com.tarnwell.player".
    static UserDefaults *instance = [] {
        QString domain = Bundle::mainBundle().bundleIdentifier();
        if (domain.isEmpty()) {
            QString name = QCoreApplication::applicationName();
            if (name.isEmpty())
                name = QFileInfo(Bundle::mainBundle().executablePath()).completeBaseName();
            domain = QStringLiteral("com.tarnwell.") + name;
        }
        // Lives as long as the process, like the shared defaults of any program.
        static UserDefaults defaults(domain);
        return &defaults;
    }();
    return *instance;
}

QString UserDefaults::pathForDomain(const QString &domain)
{
    return StandardFolders::path(Folder::Preferences, Domain::User) + QLatin1Char('/') + domain
           + QStringLiteral(".plist");
}

QString UserDefaults::filePath() const
{
    return pathForDomain(m_domain);
}

void UserDefaults::registerDefaults(const QVariantMap &defaults)
{
    {
        // Keys registered earlier stay unless they are given again. The block ends the lock first,
        // so the notification runs without m_mutex held by this call.
        std::lock_guard lock(m_mutex);
        for (auto it = defaults.begin(); it != defaults.end(); ++it)
            m_registered.insert(it.key(), it.value());
    }
    observedValuesMayHaveChanged();
}

QVariantMap UserDefaults::registeredDefaults() const
{
    std::lock_guard lock(m_mutex);
    return m_registered;
}

QString UserDefaults::currentHostPathForDomain(const QString &domain)
{
    // The machine identifier in the name lets machines that share one home folder keep separate
    // values.
    return StandardFolders::path(Folder::Preferences, Domain::User) + QStringLiteral("/ByHost/") + domain
           + QLatin1Char('.') + Machine::machineIdentifier() + QStringLiteral(".plist");
}

QString UserDefaults::currentHostFilePath() const
{
    return currentHostPathForDomain(m_domain);
}

// The callers hold m_mutex, which guards the cache. Each call costs one stat; the file is parsed
// again only when its stamp differs from the cached one.
QVariantMap UserDefaults::cachedValues(const QString &path, CachedFile &cache)
{
    struct stat st
    {
    };
    // When stat fails, the stamp keeps its initial values; a negative size stands for a missing
    // file and gives an empty map without a read.
    FileStamp stamp;
    if (::stat(path.toLocal8Bit().constData(), &st) == 0) {
        stamp.inode = static_cast<qint64>(st.st_ino);
        stamp.size = static_cast<qint64>(st.st_size);
        // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
        stamp.mtimeNs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    }
    // The stamp was taken before the file is read. If the file changes in between, the older stamp
    // is stored, and the next call sees a difference and reads again.
    if (!cache.stamp || !(*cache.stamp == stamp)) {
        cache.values = stamp.size < 0 ? QVariantMap() : readDomainFile(path);
        cache.stamp = stamp;
    }
    return cache.values;
}

QVariantMap UserDefaults::currentFileValues() const
{
    return cachedValues(filePath(), m_file);
}

QVariantMap UserDefaults::currentHostValues() const
{
    return cachedValues(currentHostFilePath(), m_hostFile);
}

QVariant UserDefaults::objectForKey(const QString &key) const
{
    // Fetched before m_mutex is taken, so this method does not hold the two mutexes together.
    const QVariantMap args = argumentDomain();
    // The first layer that has the key decides, whatever the type of its value: with "-volume x"
    // on the command line, integerForKey gives 0 even if the file holds 5.
    if (auto it = args.find(key); it != args.end())
        return it.value();
    std::lock_guard lock(m_mutex);
    const QVariantMap host = currentHostValues();
    if (auto it = host.find(key); it != host.end())
        return it.value();
    const QVariantMap file = currentFileValues();
    if (auto it = file.find(key); it != file.end())
        return it.value();
    // An unknown key gives an invalid QVariant, which the typed getters turn into 0, false or an
    // empty value.
    return m_registered.value(key);
}

QVariant UserDefaults::currentHostObjectForKey(const QString &key) const
{
    std::lock_guard lock(m_mutex);
    // Looks in the machine's file alone, with no fallback to the other layers.
    return currentHostValues().value(key);
}

QVariantMap UserDefaults::currentHostDomain() const
{
    std::lock_guard lock(m_mutex);
    return currentHostValues();
}

bool UserDefaults::isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    // Bool counts as a number here, so callers that treat it differently test for it first.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return true;
    default:
        return false;
    }
}

bool UserDefaults::boolValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (isNumber(value))
        return value.toDouble() != 0.0;
    if (value.typeId() == QMetaType::QString) {
        // YES on "Y", "y", "T", "t" or a digit 1-9, after spaces, a sign and leading zeros.
        const QString s = value.toString();
        // Traced for " -007": the space, the sign and both zeros are skipped, and the 7 gives
        // true. "no" stops at "n" and gives false.
        qsizetype i = skipSpaces(s);
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
            ++i;
        while (i < s.size() && s.at(i) == QLatin1Char('0'))
            ++i;
        // Texts such as "", "+" and "000" run out of characters here.
        if (i >= s.size())
            return false;
        const QChar c = s.at(i);
        return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t')
               || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    }
    return false;
}

qint64 UserDefaults::integerValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isNumber(value)) {
        // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return static_cast<qint64>(value.toDouble());
        return value.toLongLong();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString s = value.toString();
        qsizetype i = skipSpaces(s);
        bool negative = false;
        if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-'))) {
            negative = s.at(i) == QLatin1Char('-');
            ++i;
        }
        qint64 result = 0;
        // isDigit also accepts the digits of other scripts, for which subtracting '0' would give a
        // wrong value, hence the limit to ASCII.
        while (i < s.size() && s.at(i).isDigit() && s.at(i).unicode() < 128) {
            const int digit = s.at(i).unicode() - '0';
            // Checked before multiplying, as signed overflow is undefined. With 922337203685477580
            // read so far, a 7 still fits and gives the maximum, while an 8 exceeds it and
            // saturates. For a negative text that is the minimum, exactly right for
            // -9223372036854775808.
            if (result > (std::numeric_limits<qint64>::max() - digit) / 10)
                return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
            result = result * 10 + digit;
            ++i;
        }
        return negative ? -result : result;
    }
    return 0;
}

double UserDefaults::doubleValue(const QVariant &value)
{
    if (isNumber(value))
        return value.toDouble();
    if (value.typeId() == QMetaType::QString) {
        const QByteArray bytes = value.toString().toUtf8();
        // strtod reads the longest number at the start, so "12abc" gives 12 and "abc" gives 0. The
        // bytes are held in a variable because the pointer must stay valid during the call.
        return std::strtod(bytes.constData(), nullptr);
    }
    return 0.0;
}

QString UserDefaults::stringForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    // Handled before the other numbers because QVariant itself would write "true" or "false".
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (isNumber(v))
        return v.toString();
    return {};
}

bool UserDefaults::boolForKey(const QString &key) const
{
    return boolValue(objectForKey(key));
}

qint64 UserDefaults::integerForKey(const QString &key) const
{
    return integerValue(objectForKey(key));
}

double UserDefaults::doubleForKey(const QString &key) const
{
    return doubleValue(objectForKey(key));
}

QVariantList UserDefaults::arrayForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // QStringList is a type of its own in QVariant, so both list types are accepted. A single text
    // is not wrapped into a list.
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList ? v.toList() : QVariantList();
}

QVariantMap UserDefaults::dictionaryForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    // The exact type check keeps QVariant from converting a text to bytes by itself; the date and
    // dictionary getters are as strict.
    return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

QDateTime UserDefaults::dateForKey(const QString &key) const
{
    const QVariant v = objectForKey(key);
    return v.typeId() == QMetaType::QDateTime ? v.toDateTime() : QDateTime();
}

QStringList UserDefaults::stringArrayForKey(const QString &key) const
{
    const QVariantList list = arrayForKey(key);
    QStringList out;
    for (const QVariant &item : list) {
        // All or nothing: a list holding "a" and the number 1 gives an empty list, not just "a".
        if (item.typeId() != QMetaType::QString)
            return {};
        out << item.toString();
    }
    return out;
}

namespace {

// Merges one key into the file as it is on disk, under the file lock.
bool mergeIntoFile(const QString &path, const QString &key, const std::optional<QVariant> &value)
{
    DomainLock fileLock(path);
    if (!fileLock.locked())
        return false;
    // Read again under the lock instead of taken from a cache, so a key that another process has
    // just written to the same file survives this write.
    QVariantMap values = readDomainFile(path);
    // No value means removal. Removing a key that is not there succeeds without writing the file.
    if (value)
        values.insert(key, *value);
    else if (!values.contains(key))
        return true;
    else
        values.remove(key);
    return PropertyList::writeFile(values, path);
}

} // namespace

bool UserDefaults::modify(const QString &path,
                          CachedFile &cache,
                          const QString &key,
                          const std::optional<QVariant> &value)
{
    // m_mutex comes first and the file lock second; code that needs both has to keep this order to
    // avoid a deadlock.
    std::lock_guard lock(m_mutex);
    const bool ok = mergeIntoFile(path, key, value);
    // Dropped even after a failure, so the next read goes to the disk. This also covers a rewrite
    // that leaves inode, size and time looking the same.
    cache.stamp.reset();
    return ok;
}

bool PreferenceFile::setObject(const QVariant &value, const QString &key, const QString &plistPath)
{
    // An invalid value removes the key. No UserDefaults object is told of the write; one that
    // caches this file notices the changed stamp at its next read.
    return mergeIntoFile(plistPath, key, value.isValid() ? std::optional<QVariant>(value) : std::nullopt);
}

bool UserDefaults::setObject(const QVariant &value, const QString &key)
{
    // An invalid QVariant has no form in the file, so it stands for removing the key.
    if (!value.isValid())
        return removeObjectForKey(key);
    const bool written = modify(filePath(), m_file, key, value);
    // Called after modify has released both locks, and also when the write failed; the result
    // tells the caller which it was.
    domainWritten(m_domain);
    return written;
}

bool UserDefaults::removeObjectForKey(const QString &key)
{
    const bool written = modify(filePath(), m_file, key, std::nullopt);
    domainWritten(m_domain);
    return written;
}

bool UserDefaults::setCurrentHostObject(const QVariant &value, const QString &key)
{
    if (!value.isValid())
        return removeCurrentHostObjectForKey(key);
    const bool written = modify(currentHostFilePath(), m_hostFile, key, value);
    // The machine's file is announced under the same domain name as the ordinary file.
    domainWritten(m_domain);
    return written;
}

bool UserDefaults::removeCurrentHostObjectForKey(const QString &key)
{
    const bool written = modify(currentHostFilePath(), m_hostFile, key, std::nullopt);
    domainWritten(m_domain);
    return written;
}

QVariantMap UserDefaults::dictionaryRepresentation() const
{
    QVariantMap merged;
    {
        std::lock_guard lock(m_mutex);
        // Built from the weakest layer to the strongest, each insert replacing the one before:
        // registered 1, file 2 and host 3 give 3, unless an argument has the key. The order must
        // stay the reverse of the search in objectForKey.
        merged = m_registered;
        const QVariantMap file = currentFileValues();
        for (auto it = file.begin(); it != file.end(); ++it)
            merged.insert(it.key(), it.value());
        const QVariantMap host = currentHostValues();
        for (auto it = host.begin(); it != host.end(); ++it)
            merged.insert(it.key(), it.value());
    }
    const QVariantMap args = argumentDomain();
    for (auto it = args.begin(); it != args.end(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

QVariantMap UserDefaults::persistentDomain() const
{
    std::lock_guard lock(m_mutex);
    return currentFileValues();
}

bool UserDefaults::synchronize()
{
    std::lock_guard lock(m_mutex);
    // Writes reach the file at once, so nothing waits to be saved; forgetting the stamps makes the
    // next read parse both files again.
    m_file.stamp.reset();
    m_hostFile.stamp.reset();
    return true;
}

QVariantMap UserDefaults::persistentDomainForName(const QString &domain)
{
    // Reads the file at each call, without a cache and without the other layers.
    return readDomainFile(pathForDomain(domain));
}

bool UserDefaults::setPersistentDomain(const QVariantMap &values, const QString &domain)
{
    const QString path = pathForDomain(domain);
    bool written = false;
    {
        // Replaces the whole file, so keys missing from values are gone. The lock keeps this from
        // falling between another process's read and write, and the block releases it before
        // domainWritten.
        DomainLock fileLock(path);
        written = fileLock.locked() && PropertyList::writeFile(values, path);
    }
    domainWritten(domain);
    return written;
}

bool UserDefaults::removePersistentDomainForName(const QString &domain)
{
    const QString path = pathForDomain(domain);
    bool removed = false;
    {
        // With false, removing a domain does not create its missing folder just to hold a lock
        // file.
        const DomainLock fileLock(path, false);
        const QByteArray name = QFile::encodeName(QFileInfo(path).fileName());
        // A folder or file that is already absent counts as removed, since the outcome is the
        // same; any other error is a failure.
        if (fileLock.folder() < 0)
            removed = fileLock.error() == ENOENT;
        else
            removed = ::unlinkat(fileLock.folder(), name.constData(), 0) == 0 || errno == ENOENT;
    }
    domainWritten(domain);
    return removed;
}

QVariantMap UserDefaults::argumentDomain()
{
    std::lock_guard lock(g_argumentsMutex);
    if (!g_arguments) {
        QStringList args;
        if (QCoreApplication::instance())
            args = QCoreApplication::arguments();
        QVariantMap map;
        // Starts at 1 to pass over the program name. "-volume 5 --x -mute yes" gives volume "5"
        // and mute "yes"; an option at the very end has no value and is dropped.
        for (qsizetype i = 1; i + 1 < args.size(); ++i) {
            const QString &a = args.at(i);
            if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !a.startsWith(QStringLiteral("--"))) {
                map.insert(a.mid(1), args.at(i + 1));
                // The value is consumed even when it starts with a dash: "-a -b c" gives a the
                // value "-b", and "-b" is not read as an option.
                ++i;
            }
        }
        if (!QCoreApplication::instance())
            return map; // not cached: the command line is not known yet
        g_arguments = map;
    }
    return *g_arguments;
}

void UserDefaults::setArguments(const QStringList &arguments)
{
    QVariantMap map;
    // Starts at 0, so the list must come without the program name. The result replaces earlier
    // arguments, and argumentDomain then no longer reads the real command line.
    for (qsizetype i = 0; i + 1 < arguments.size(); ++i) {
        const QString &a = arguments.at(i);
        if (a.size() > 1 && a.startsWith(QLatin1Char('-')) && !a.startsWith(QStringLiteral("--"))) {
            map.insert(a.mid(1), arguments.at(i + 1));
            ++i;
        }
    }
    std::lock_guard lock(g_argumentsMutex);
    g_arguments = map;
}

} // namespace platform
