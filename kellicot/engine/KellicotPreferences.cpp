/*
 * Maps the preference keys to typed calls on one user defaults object, which the class refers to
 * but does not own. Plain accessors pass straight through on each call and keep no copy here.
 * Three methods change a stored value based on what it was: addIgnoredVolume,
 * incrementFailureCount and takeNextRunningNumber. They hold m_mutex from the read to the write,
 * so that two threads using the same object cannot both start from the same old value.
 * registerDefaults supplies the starting values for part of the keys.
 */
#include "KellicotPreferences.h"

#include "TWCounterText.h"
#include "TWLocalPaths.h"

namespace kellicot {

namespace {

// One flag serves two entries: a field that is not visible is also left out of the spreadsheet.
// Use in the path is switched on for each field made here.
QVariantMap metadataField(const QString &title, int type, const QString &defaultValue, int visible)
{
    QVariantMap field;
    field.insert(QStringLiteral("title"), title);
    field.insert(QStringLiteral("type"), type);
    field.insert(QStringLiteral("defaultVal"), defaultValue);
    field.insert(QStringLiteral("visible"), visible);
    field.insert(QStringLiteral("useInPath"), 1);
    field.insert(QStringLiteral("useInSpreadsheet"), visible);
    return field;
}

} // namespace

KellicotPreferences &KellicotPreferences::shared()
{
    // Declared before the preferences that refer to it, so it is built first and destroyed last.
    // Initialisation of function statics is thread-safe, so the first call may come from any
    // thread.
    static platform::UserDefaults defaults{QString::fromLatin1(kDomain)};
    static KellicotPreferences preferences{defaults};
    return preferences;
}

KellicotPreferences::KellicotPreferences(platform::UserDefaults &defaults)
    : m_defaults(defaults)
{}

QVariantList KellicotPreferences::defaultMetadataFields()
{
    // The position in this list is the index that takeNextRunningNumber expects: Day is 0, Reel is
    // 1 and Timestamp is 2.
    return {metadataField(QStringLiteral("Day"), 1, QStringLiteral("1"), 1),
            metadataField(QStringLiteral("Reel"), 2, QStringLiteral("0"), 1),
            metadataField(QStringLiteral("Timestamp"), 3, QString(QLatin1String("")), 0)};
}

QVariantMap KellicotPreferences::defaultDestination()
{
    // Goes through destinationRecords so that the shape of a record is defined in one place. One
    // folder goes in, so first() has an element to answer.
    return destinationRecords({TWLocalPaths::documentDirectory(true) + QStringLiteral("/Transferred Media")})
        .first()
        .toMap();
}

QVariantList KellicotPreferences::destinationRecords(const QStringList &folders)
{
    // No folders give an empty list, and a folder named twice gives two records.
    QVariantList records;
    for (const QString &folder : folders) {
        QVariantMap record;
        record.insert(QStringLiteral("selected"), 1);
        record.insert(QStringLiteral("path"), folder);
        records.append(record);
    }
    return records;
}

void KellicotPreferences::registerDefaults()
{
    // Keys such as "checksumFormat", "actionEject" and "actionArchive" get no entry here, so their
    // accessors answer whatever the user defaults give for a key without a value.
    QVariantMap registered;
    registered.insert(QStringLiteral("projectName"), QStringLiteral("Untitled Project"));
    // The value is a list of records even for a single destination, the same shape that
    // setDestinationList takes.
    registered.insert(QStringLiteral("destinationList"), QVariantList{defaultDestination()});
    registered.insert(QStringLiteral("processingEnabled"), false);
    registered.insert(QStringLiteral("concurrentThreads"), 1);
    registered.insert(QStringLiteral("transferType"), 0);
    registered.insert(QStringLiteral("writeDoneFlag"), 1);
    registered.insert(QStringLiteral("verifyFileSizes"), 1);
    registered.insert(QStringLiteral("verifyFileChecksums"), 1);
    registered.insert(QStringLiteral("actionGrowl"), 1);
    registered.insert(QStringLiteral("actionBounceDock"), 1);
    registered.insert(QStringLiteral("metadata"), defaultMetadataFields());
    m_defaults.registerDefaults(registered);
}

QString KellicotPreferences::projectName() const
{
    return m_defaults.stringForKey(QStringLiteral("projectName"));
}

QVariantList KellicotPreferences::destinationList() const
{
    return m_defaults.arrayForKey(QStringLiteral("destinationList"));
}

bool KellicotPreferences::setDestinationList(const QVariantList &destinations)
{
    // Replaces the whole list; the answer of the store is passed on to the caller.
    return m_defaults.setObject(destinations, QStringLiteral("destinationList"));
}

std::int64_t KellicotPreferences::concurrentThreads() const
{
    return m_defaults.integerForKey(QStringLiteral("concurrentThreads"));
}

std::int64_t KellicotPreferences::transferType() const
{
    return m_defaults.integerForKey(QStringLiteral("transferType"));
}

std::int64_t KellicotPreferences::verifyFileSizes() const
{
    return m_defaults.integerForKey(QStringLiteral("verifyFileSizes"));
}

std::int64_t KellicotPreferences::verifyFileChecksums() const
{
    return m_defaults.integerForKey(QStringLiteral("verifyFileChecksums"));
}

// The number is passed on as stored. The post actions compare it with 1, so any other value leaves
// the step off; the same goes for the other action switches below, but not for the archive type,
// which is compared with 0.
std::int64_t KellicotPreferences::actionGrowl() const
{
    return m_defaults.integerForKey(QStringLiteral("actionGrowl"));
}

std::int64_t KellicotPreferences::checksumFormat() const
{
    return m_defaults.integerForKey(QStringLiteral("checksumFormat"));
}

std::int64_t KellicotPreferences::writeDoneFlag() const
{
    return m_defaults.integerForKey(QStringLiteral("writeDoneFlag"));
}

std::int64_t KellicotPreferences::actionProjectMetadata() const
{
    return m_defaults.integerForKey(QStringLiteral("actionProjectMetadata"));
}

std::int64_t KellicotPreferences::actionEmbedQTMetadata() const
{
    return m_defaults.integerForKey(QStringLiteral("actionEmbedQTMetadata"));
}

std::int64_t KellicotPreferences::actionShowFinder() const
{
    return m_defaults.integerForKey(QStringLiteral("actionShowFinder"));
}

std::int64_t KellicotPreferences::actionOpenQTPlayer() const
{
    return m_defaults.integerForKey(QStringLiteral("actionOpenQTPlayer"));
}

std::int64_t KellicotPreferences::actionSendFCP() const
{
    return m_defaults.integerForKey(QStringLiteral("actionSendFCP"));
}

std::int64_t KellicotPreferences::actionArchive() const
{
    return m_defaults.integerForKey(QStringLiteral("actionArchive"));
}

std::int64_t KellicotPreferences::actionEject() const
{
    return m_defaults.integerForKey(QStringLiteral("actionEject"));
}

std::int64_t KellicotPreferences::actionSound() const
{
    return m_defaults.integerForKey(QStringLiteral("actionSound"));
}

std::int64_t KellicotPreferences::actionBounceDock() const
{
    return m_defaults.integerForKey(QStringLiteral("actionBounceDock"));
}

std::int64_t KellicotPreferences::actionArchiveType() const
{
    return m_defaults.integerForKey(QStringLiteral("actionArchiveType"));
}

std::int64_t KellicotPreferences::archiveToCustomDir() const
{
    return m_defaults.integerForKey(QStringLiteral("archiveToCustomDir"));
}

QString KellicotPreferences::archiveDirectory() const
{
    return m_defaults.stringForKey(QStringLiteral("archiveDirectory"));
}

QString KellicotPreferences::fcpProjectPath() const
{
    return m_defaults.stringForKey(QStringLiteral("fcpProjectPath"));
}

QStringList KellicotPreferences::ignoredVolumes() const
{
    QStringList names;
    for (const QVariant &entry : m_defaults.arrayForKey(QStringLiteral("ignoredVolumes"))) {
        // An entry that is not a string is left out and not converted, so the answer holds real
        // names only.
        if (entry.typeId() == QMetaType::QString)
            names << entry.toString();
    }
    return names;
}

// A name already present counts as success and nothing is written.
bool KellicotPreferences::addIgnoredVolume(const QString &name)
{
    const std::lock_guard lock(m_mutex);
    // Reads the raw list and not ignoredVolumes(), which would drop entries of other types and so
    // delete them from the store on writing back.
    QVariantList names = m_defaults.arrayForKey(QStringLiteral("ignoredVolumes"));
    if (names.contains(QVariant(name)))
        return true;
    names.append(name);
    return m_defaults.setObject(names, QStringLiteral("ignoredVolumes"));
}

std::int64_t KellicotPreferences::onlyCopyQTMovies() const
{
    return m_defaults.integerForKey(QStringLiteral("onlyCopyQTMovies"));
}

QVariantList KellicotPreferences::metadataFields() const
{
    return m_defaults.arrayForKey(QStringLiteral("metadata"));
}

// Must not take m_mutex: takeNextRunningNumber calls it while holding that lock, and std::mutex
// cannot be locked twice by one thread.
bool KellicotPreferences::setMetadataFields(const QVariantList &fields)
{
    return m_defaults.setObject(fields, QStringLiteral("metadata"));
}

QDateTime KellicotPreferences::lastTransferDate() const
{
    return m_defaults.dateForKey(QStringLiteral("lastTransferDate"));
}

bool KellicotPreferences::setLastTransferDate(const QDateTime &date)
{
    return m_defaults.setObject(date, QStringLiteral("lastTransferDate"));
}

// Called by incrementFailureCount under m_mutex, so it must stay free of that lock too.
QVariantMap KellicotPreferences::failureCounts() const
{
    return m_defaults.dictionaryForKey(QStringLiteral("failureCounts"));
}

std::int64_t KellicotPreferences::incrementFailureCount(const QString &diskIdentifier)
{
    const std::lock_guard lock(m_mutex);
    QVariantMap counts = failureCounts();
    // A disk without an entry yields an invalid variant, which integerValue turns into the number
    // that one is added to.
    const std::int64_t count = platform::UserDefaults::integerValue(counts.value(diskIdentifier)) + 1;
    // std::int64_t is a plain long on some platforms, for which QVariant has no exact constructor;
    // qint64 names the type it does have.
    counts.insert(diskIdentifier, static_cast<qint64>(count));
    m_defaults.setObject(counts, QStringLiteral("failureCounts"));
    return count;
}

// Answers the number after the stored one and stores that same number, so the stored value is the
// last one handed out. An index outside the list answers a null string and changes nothing.
QString KellicotPreferences::takeNextRunningNumber(int fieldIndex)
{
    const std::lock_guard lock(m_mutex);
    QVariantList fields = metadataFields();
    if (fieldIndex < 0 || fieldIndex >= fields.size())
        return {};
    QVariantMap field = fields[fieldIndex].toMap();
    QString current = field.value(QStringLiteral("defaultVal")).toString();
    // A field without a value counts up from "0", like a Reel field fresh from the defaults.
    if (current.isEmpty())
        current = QStringLiteral("0");
    const QString next = TWCounterText::incrementNumber(current);
    // toMap() gave a copy, so the change has to travel back in steps: into the field, then the
    // field into the list, then the list into the store.
    field.insert(QStringLiteral("defaultVal"), next);
    fields[fieldIndex] = field;
    setMetadataFields(fields);
    return next;
}

} // namespace kellicot
