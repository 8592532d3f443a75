#pragma once

#include "UserDefaults.h"

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <mutex>

namespace kellicot {

// Kellicot's preferences (domain "com.tarnwell.Kellicot"): one typed accessor per key the transfer engine
// reads or writes, and the registered defaults. The key strings are those of the preference file, which other
// programs (KellicotHelper) read too.
//
// Thread-safe: the user defaults lock every read and write; the read-modify-write steps here (the running
// number of a metadata field, the failure counts) take the object's own lock as well.
class KellicotPreferences
{
public:
    static constexpr const char *kDomain = "com.tarnwell.Kellicot";

    // The program's preferences.
    static KellicotPreferences &shared();
    explicit KellicotPreferences(platform::UserDefaults &defaults);

    platform::UserDefaults &defaults() { return m_defaults; }

    // Registers the defaults of the preference table: the project name, one destination
    // ("<Documents>/Transferred Media"), three metadata fields (Day, Reel, Timestamp) and the numbers.
    void registerDefaults();
    static QVariantList defaultMetadataFields();
    static QVariantMap defaultDestination();
    // Destination records {"selected": 1, "path": folder} for the folders, in order.
    static QVariantList destinationRecords(const QStringList &folders);

    QString projectName() const;
    QVariantList destinationList() const;
    bool setDestinationList(const QVariantList &destinations);
    // Running jobs at most, as stored (the queue treats values below 1 as 1).
    std::int64_t concurrentThreads() const;
    // 0 copies files and folders; any other value copies into one disk image per destination.
    std::int64_t transferType() const;
    std::int64_t verifyFileSizes() const;
    std::int64_t verifyFileChecksums() const;
    std::int64_t actionGrowl() const;
    // 0 MD5, 1 SHA-1.
    std::int64_t checksumFormat() const;

    // The post actions: 1 switches each on.
    std::int64_t writeDoneFlag() const;
    std::int64_t actionProjectMetadata() const;
    std::int64_t actionEmbedQTMetadata() const;
    std::int64_t actionShowFinder() const;
    std::int64_t actionOpenQTPlayer() const;
    std::int64_t actionSendFCP() const;
    std::int64_t actionArchive() const;
    std::int64_t actionEject() const;
    std::int64_t actionSound() const;
    std::int64_t actionBounceDock() const;
    // 0 a disk image, any other value a zip file.
    std::int64_t actionArchiveType() const;
    // 1 archives into "archiveDirectory" followed by the project name.
    std::int64_t archiveToCustomDir() const;
    QString archiveDirectory() const;
    // The Final Cut Pro project that receives imported clips; empty for the editor's choice.
    QString fcpProjectPath() const;
    // Names of the volumes that are never transferred.
    QStringList ignoredVolumes() const;
    // Adds the name unless it is there; false when it could not be stored.
    bool addIgnoredVolume(const QString &name);
    std::int64_t onlyCopyQTMovies() const;
    QVariantList metadataFields() const;
    bool setMetadataFields(const QVariantList &fields);
    QDateTime lastTransferDate() const;
    bool setLastTransferDate(const QDateTime &date);
    QVariantMap failureCounts() const;
    // Adds one to the count of a disk; answers the new count.
    std::int64_t incrementFailureCount(const QString &diskIdentifier);

    // The next running number of the metadata field at the index (its "defaultVal" counted up and stored).
    QString takeNextRunningNumber(int fieldIndex);

private:
    platform::UserDefaults &m_defaults;
    mutable std::mutex m_mutex;
};

} // namespace kellicot
