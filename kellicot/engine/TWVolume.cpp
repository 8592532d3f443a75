/*
 * Keeps the state of one card or folder through its transfer: identity, destinations, progress,
 * checksums, failed files and metadata. Worker threads and the interface share it, so the
 * accessors lock m_mutex and hand out copies. That mutex must be recursive, because several
 * methods call other locking methods while holding it. volumeWithName creates a volume with its
 * default metadata, the copy then reports into the progress and checksum records, and reset
 * prepares it for another run. The movie check has to come before the media total is first asked
 * for, since it decides what is measured and the total is kept.
 */
#include "TWVolume.h"

#include "KellicotPreferences.h"
#include "TWCounterText.h"
#include "TWFileManager.h"
#include "TWLocalPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/xattr.h>

namespace {

// The file type of the old Finder information, kept in the first four bytes of its attribute.
bool hasMovieFileType(const QString &path)
{
    // The attribute is read into a fixed 32-byte buffer. A missing attribute, or one larger than
    // the buffer, makes getxattr return -1, which the size test below turns into false.
    char info[32] = {};
    const ssize_t size
        = ::getxattr(QFile::encodeName(path).constData(), "user.com.apple.FinderInfo", info, sizeof info);
    return size >= 4 && QByteArray(info, 4) == "MooV";
}

QStringList listing(const QString &folder)
{
    // Hidden and system entries are included so that nothing on the card is passed over; leaving
    // out "." and ".." keeps the recursive search from running in circles. Sorting by name gives
    // the movies a repeatable order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Appends to one shared list, depth first. A negative limit means no limit.
void searchMovies(const QString &folder, std::int64_t limit, QStringList &found)
{
    for (const QString &name : listing(folder)) {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        // Linked folders are not entered, since a link to a parent folder would make the recursion
        // endless. A real folder named "x.mov" is searched and not taken for a movie.
        if (info.isDir() && !info.isSymLink()) {
            // A sub-folder gives all its movies; the limit stops the search of the folder asked about.
            searchMovies(path, -1, found);
        } else if (info.suffix().toLower() == QLatin1String("mov") || hasMovieFileType(path)) {
            found.append(path);
        } else {
            // An entry that is neither folder nor movie cannot have lengthened the list, so the
            // limit need not be tested.
            continue;
        }
        // Tested only after a whole sub-folder, so the result may exceed the limit: with limit 1
        // and a first sub-folder holding three movies, three are returned.
        if (limit >= 0 && found.size() >= limit)
            return;
    }
}

} // namespace

// The list is built once, at the first call, and the reference stays valid afterwards. Names are
// compared exactly, including case.
const QStringList &TWVolume::systemEntryNames()
{
    static const QStringList names{QStringLiteral(".DS_Store"),
                                   QStringLiteral(".fseventsd"),
                                   QStringLiteral(".Spotlight-V100"),
                                   QStringLiteral(".TemporaryItems"),
                                   QStringLiteral(".Trashes")};
    return names;
}

std::shared_ptr<TWVolume> TWVolume::volumeWithName(const QString &name,
                                                   const QString &path,
                                                   std::int64_t type,
                                                   kellicot::KellicotPreferences &preferences)
{
    auto volume = std::make_shared<TWVolume>();
    volume->m_name = name;
    volume->m_path = path;
    volume->m_type = type;
    // Type -1 marks a volume that was not recognised as a card, and it starts outside the waiting
    // state.
    volume->m_status = type == -1 ? kStatusNotACard : kStatusWaiting;
    volume->populateDefaultMetadata(preferences);
    return volume;
}

TWVolume::TWVolume() = default;

// Name, path, type, metadata and the measured media total survive a reset. The lock is held across
// resetProgress, so no other thread sees cleared progress beside the old destinations and status.
void TWVolume::reset()
{
    const std::lock_guard lock(m_mutex);
    resetProgress();
    m_destinations.clear();
    m_status = kStatusWaiting;
    m_threadCount = 0;
}

// The per-file amounts and their sum must be cleared together, because recordFileProgress
// subtracts the old amount from the sum. The status and the maximum are left alone.
void TWVolume::resetProgress()
{
    const std::lock_guard lock(m_mutex);
    m_progressValue = 0;
    m_progressDict.clear();
    m_progressSum = 0;
    m_errorString.clear();
    m_destChecksums.clear();
    m_failedFiles.clear();
    m_timeEstimate.reset();
}

// A new maximum starts the count again: the value returns to 0 and the time estimate receives the
// new total.
void TWVolume::setMaxProgressValue(double maximum)
{
    const std::lock_guard lock(m_mutex);
    m_progressMaxValue = maximum;
    m_progressValue = 0;
    m_timeEstimate.setTotalValue(maximum);
}

// Goes through setMaxProgressValue and so clears the value as well: from maximum 100 and value 40,
// an increment of 50 leaves maximum 150 and value 0.
void TWVolume::incrementMaxProgress(double increment)
{
    const std::lock_guard lock(m_mutex);
    setMaxProgressValue(m_progressMaxValue + increment);
}

double TWVolume::progressValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_progressValue;
}

void TWVolume::setProgressValue(double value)
{
    const std::lock_guard lock(m_mutex);
    m_progressValue = value;
}

double TWVolume::progressMaxValue() const
{
    const std::lock_guard lock(m_mutex);
    return m_progressMaxValue;
}

QString TWVolume::name() const
{
    const std::lock_guard lock(m_mutex);
    return m_name;
}

void TWVolume::setName(const QString &name)
{
    const std::lock_guard lock(m_mutex);
    m_name = name;
}

QString TWVolume::path() const
{
    const std::lock_guard lock(m_mutex);
    return m_path;
}

void TWVolume::setPath(const QString &path)
{
    const std::lock_guard lock(m_mutex);
    m_path = path;
}

std::int64_t TWVolume::type() const
{
    const std::lock_guard lock(m_mutex);
    return m_type;
}

void TWVolume::setType(std::int64_t type)
{
    const std::lock_guard lock(m_mutex);
    m_type = type;
}

std::int64_t TWVolume::status() const
{
    const std::lock_guard lock(m_mutex);
    return m_status;
}

// Leaves the error text as it was; statusString shows that text only for kStatusError.
void TWVolume::setStatus(std::int64_t status)
{
    const std::lock_guard lock(m_mutex);
    m_status = status;
}

// Status and text change under one lock, so statusString cannot pair a new error with an older
// message.
void TWVolume::setStatus(std::int64_t status, const QString &errorString)
{
    const std::lock_guard lock(m_mutex);
    m_status = status;
    m_errorString = errorString;
}

QString TWVolume::errorString() const
{
    const std::lock_guard lock(m_mutex);
    return m_errorString;
}

void TWVolume::setErrorString(const QString &errorString)
{
    const std::lock_guard lock(m_mutex);
    m_errorString = errorString;
}

// A status without a case here, such as kStatusNotACard, gives an empty text.
QString TWVolume::statusString(std::int64_t status, const QString &errorString)
{
    switch (status) {
    case kStatusError:
        return errorString.isEmpty() ? QStringLiteral("Error") : QStringLiteral("Error: ") + errorString;
    case kStatusWaiting:
        return QStringLiteral("Waiting");
    case kStatusCopying:
        return QStringLiteral("Copying...");
    case kStatusVerifying:
        return QStringLiteral("Verifying...");
    case kStatusFormatting:
        return QStringLiteral("Formatting...");
    case kStatusUnmounting:
        return QStringLiteral("Unmounting...");
    case kStatusDone:
        return QStringLiteral("Done");
    case kStatusCanceled:
        return QStringLiteral("Canceled");
    case kStatusFinishing:
        return QStringLiteral("Finishing...");
    default:
        return QString(QLatin1String(""));
    }
}

QString TWVolume::statusString() const
{
    const std::lock_guard lock(m_mutex);
    return statusString(m_status, m_errorString);
}

QString TWVolume::typeName(std::int64_t type)
{
    // The type number is the position in this table: 0 gives "P2", 7 gives "Canon XF", while -1
    // and 8 give "Unknown". New names belong at the end, because inserting one would shift the
    // types after it.
    static const char *const names[] = {"P2", "RED", "XDCAM", "XDCAM EX", "AVCHD", "EOSHD", "ARRI", "Canon XF"};
    if (type < 0 || type >= static_cast<std::int64_t>(std::size(names)))
        return QStringLiteral("Unknown");
    return QString::fromLatin1(names[type]);
}

QString TWVolume::typeName() const
{
    return typeName(type());
}

void TWVolume::incrementThreadCount()
{
    const std::lock_guard lock(m_mutex);
    ++m_threadCount;
}

void TWVolume::decrementThreadCount()
{
    const std::lock_guard lock(m_mutex);
    // A reset while the job ran already brought the count to 0.
    if (m_threadCount > 0)
        --m_threadCount;
}

std::int64_t TWVolume::threadCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_threadCount;
}

// bytesWritten is the file's total so far, not the amount added since the last call. With A at 100
// and B at 50 the sum is 150; when A then reports 300, it becomes 150 - 100 + 300 = 350. Reporting
// the same amount again changes nothing, and a file not seen before counts as 0.
std::uint64_t TWVolume::recordFileProgress(const QString &sourcePath, std::uint64_t bytesWritten)
{
    const std::lock_guard lock(m_mutex);
    const std::uint64_t previous = m_progressDict.value(sourcePath).toULongLong();
    m_progressDict.insert(sourcePath, static_cast<qulonglong>(bytesWritten));
    m_progressSum = m_progressSum - previous + bytesWritten;
    return m_progressSum;
}

QVariantMap TWVolume::progressDict() const
{
    const std::lock_guard lock(m_mutex);
    return m_progressDict;
}

QStringList TWVolume::destinations() const
{
    const std::lock_guard lock(m_mutex);
    return m_destinations;
}

void TWVolume::setDestinations(const QStringList &destinations)
{
    const std::lock_guard lock(m_mutex);
    m_destinations = destinations;
}

void TWVolume::addDestination(const QString &path)
{
    const std::lock_guard lock(m_mutex);
    m_destinations.append(path);
}

QStringList TWVolume::outputs() const
{
    const std::lock_guard lock(m_mutex);
    return m_outputs;
}

void TWVolume::setOutputs(const QStringList &outputs)
{
    const std::lock_guard lock(m_mutex);
    m_outputs = outputs;
}

// Measures on the first call and keeps the result. A total of 0 counts as not yet measured, so an
// empty card is listed again each time. The lock is held while the disk is read, and other threads
// using this volume wait meanwhile.
std::uint64_t TWVolume::totalMediaUsage()
{
    const std::lock_guard lock(m_mutex);
    if (m_totalMediaUsage != 0)
        return m_totalMediaUsage;
    QStringList items;
    if (m_hasQTMovies) {
        // The flag tells a search that found nothing from one not yet made; testing the list for
        // emptiness would repeat the search.
        if (!m_qtMoviePathsFilled)
            populateQuickTimeMovies();
        items = m_qtMoviePaths;
    } else {
        // System entries are skipped by name at the top level of the card only.
        for (const QString &name : listing(m_path)) {
            if (!systemEntryNames().contains(name))
                items.append(m_path + QLatin1Char('/') + name);
        }
    }
    std::uint64_t total = 0;
    for (const QString &item : items)
        total += TWFileManager::fileSize(item);
    m_totalMediaUsage = total;
    return total;
}

QList<QHash<QString, QString>> TWVolume::destChecksums() const
{
    const std::lock_guard lock(m_mutex);
    return m_destChecksums;
}

void TWVolume::recordChecksum(int destinationIndex, const QString &fileName, const QString &digest)
{
    const std::lock_guard lock(m_mutex);
    if (destinationIndex < 0)
        return;
    // Fills the gap up to the index, as destinations may report in any order: index 2 on an empty
    // list creates three tables, of which 0 and 1 stay empty until their own digests arrive. A
    // second digest for the same file name replaces the first.
    while (m_destChecksums.size() <= destinationIndex)
        m_destChecksums.append(QHash<QString, QString>());
    m_destChecksums[destinationIndex].insert(fileName, digest);
}

bool TWVolume::isFolder() const
{
    const std::lock_guard lock(m_mutex);
    return m_isFolder;
}

void TWVolume::setIsFolder(bool isFolder)
{
    const std::lock_guard lock(m_mutex);
    m_isFolder = isFolder;
}

QVariantMap TWVolume::metadata() const
{
    const std::lock_guard lock(m_mutex);
    return m_metadata;
}

void TWVolume::setMetadata(const QVariantMap &metadata)
{
    const std::lock_guard lock(m_mutex);
    m_metadata = metadata;
}

// Changes one entry under the lock. Fetching the map, editing it and storing it with setMetadata
// could lose a change made in between. The key is the one metadataKeyForTitle builds, not the bare
// title.
void TWVolume::setMetadataValue(const QString &key, const QString &value)
{
    const std::lock_guard lock(m_mutex);
    m_metadata.insert(key, value);
}

// Removes all white space but keeps case: "Shot Name" becomes "TWMetaShotName". Titles that differ
// only in spaces share one key. The spreadsheet and the movie metadata look values up through this
// method, so a change here must also suit metadata already stored.
QString TWVolume::metadataKeyForTitle(const QString &title)
{
    QString compact;
    for (const QChar c : title) {
        if (!c.isSpace())
            compact.append(c);
    }
    return QStringLiteral("TWMeta") + compact;
}

bool TWVolume::hasQTMovies() const
{
    const std::lock_guard lock(m_mutex);
    return m_hasQTMovies;
}

void TWVolume::setHasQTMovies(bool hasQTMovies)
{
    const std::lock_guard lock(m_mutex);
    m_hasQTMovies = hasQTMovies;
}

QStringList TWVolume::qtMoviePaths() const
{
    const std::lock_guard lock(m_mutex);
    return m_qtMoviePaths;
}

void TWVolume::setQtMoviePaths(const QStringList &paths)
{
    const std::lock_guard lock(m_mutex);
    m_qtMoviePaths = paths;
    // Set even for an empty list, so that totalMediaUsage accepts it as the finished result.
    m_qtMoviePathsFilled = true;
}

void TWVolume::checkForQuickTimeMovies()
{
    // The path is copied first so that this method holds no lock of its own during the disk
    // search. Limit 1 is enough, since only the existence of a movie matters.
    const QString folder = path();
    setHasQTMovies(!quickTimeMoviesInFolder(folder, 1).isEmpty());
}

void TWVolume::populateQuickTimeMovies()
{
    setQtMoviePaths(quickTimeMoviesInFolder(path()));
}

QStringList TWVolume::quickTimeMoviesInFolder(const QString &folder, std::int64_t limit)
{
    QStringList found;
    searchMovies(folder, limit, found);
    return found;
}

QVariantList TWVolume::failedFiles() const
{
    const std::lock_guard lock(m_mutex);
    return m_failedFiles;
}

void TWVolume::addFailedFile(const QVariantMap &record)
{
    const std::lock_guard lock(m_mutex);
    m_failedFiles.append(record);
}

void TWVolume::populateDefaultMetadata(kellicot::KellicotPreferences &preferences)
{
    // The time is read once and passed on, so date and time fields of one volume agree even when
    // midnight falls between them.
    populateDefaultMetadata(preferences, QDateTime::currentDateTime());
}

void TWVolume::populateDefaultMetadata(kellicot::KellicotPreferences &preferences, const QDateTime &now)
{
    QVariantMap values;
    const QVariantList fields = preferences.metadataFields();
    const QDateTime lastTransfer = preferences.lastTransferDate();
    // The position in the full preference list is needed, because takeNextRunningNumber finds its
    // field by that index.
    for (int index = 0; index < fields.size(); ++index) {
        const QVariantMap field = fields[index].toMap();
        const QString title = field.value(QStringLiteral("title")).toString();
        QString value;
        switch (field.value(QStringLiteral("type")).toInt()) {
        case 2:
            value = preferences.takeNextRunningNumber(index);
            break;
        case 3:
            value = now.toString(QStringLiteral("yyyy_MM_dd_HH_mm_ss"));
            break;
        case 4:
            value = now.toString(QStringLiteral("yyyy-MM-dd"));
            break;
        case 5:
            value = TWLocalPaths::username();
            break;
        default:
            value = field.value(QStringLiteral("defaultVal")).toString();
            break;
        }
        // Moves a numeric "Day" field on by one when the last transfer fell on another day of the
        // month: last transfer on the 3rd, now the 4th, and "5" becomes "6". A longer gap also
        // adds just one. Text that is no number, or a number below 1, is kept, and without a valid
        // last transfer nothing changes.
        if (title == QLatin1String("Day") && lastTransfer.isValid()
            && lastTransfer.toLocalTime().date().day() != now.date().day()) {
            bool isNumber = false;
            const qlonglong day = value.toLongLong(&isNumber);
            if (isNumber && day > 0)
                value = QString::number(day + 1);
        }
        // When two titles give the same key, the value of the later field remains.
        values.insert(metadataKeyForTitle(title), value.isNull() ? QString(QLatin1String("")) : value);
    }
    // The finished map is stored in one step and replaces all earlier values, including edited
    // ones. Readers see either the old map or the complete new one.
    setMetadata(values);
}

QString TWVolume::incrementNumber(const QString &text)
{
    return TWCounterText::incrementNumber(text);
}

QString TWVolume::padNumberString(const QString &text, int length)
{
    return TWCounterText::padNumberString(text, length);
}
