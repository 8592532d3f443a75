#pragma once

#include "TWTimeEstimate.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <mutex>

namespace kellicot {
class KellicotPreferences;
}

// One source of the transfer program: a mounted volume (as a rule a camera card) or a folder the user imported,
// with its card type, transfer status, the destinations its running job reserved, its progress (a value and a
// maximum that the window draws as a bar), the digests of the copies, the copies that failed verification and
// the values of the metadata fields.
//
// Threads: volumes are shared (std::shared_ptr) between the window's main thread and the job threads. Every
// field is read and written under the volume's own lock, so any thread may call any operation; getters answer
// copies. The time estimate has a lock of its own and is handed out by reference.
class TWVolume
{
public:
    enum Status : std::int64_t {
        kStatusNotACard = -2,
        kStatusError = -1,
        kStatusWaiting = 0,
        kStatusCopying = 1,
        kStatusVerifying = 2,
        kStatusFormatting = 3, // reserved: erasing does not change the status
        kStatusUnmounting = 4, // reserved: ejecting does not change the status
        kStatusDone = 5,
        kStatusCanceled = 6,
        kStatusFinishing = 7,
    };

    // Top-level entries of a source that are never copied nor counted.
    static const QStringList &systemEntryNames();

    // A volume for the path: status Waiting, or NotACard when the type is -1; metadata from the preferences.
    static std::shared_ptr<TWVolume> volumeWithName(const QString &name,
                                                    const QString &path,
                                                    std::int64_t type,
                                                    kellicot::KellicotPreferences &preferences);
    TWVolume();
    TWVolume(const TWVolume &) = delete;
    TWVolume &operator=(const TWVolume &) = delete;

    // Back to Waiting with nothing reserved, counted or recorded.
    void reset();
    // Progress, its records, the error text, the digests and the failures cleared; the time estimate reset.
    void resetProgress();
    // Progress maximum (bytes to copy); the value goes back to 0.
    void setMaxProgressValue(double maximum);
    void incrementMaxProgress(double increment);
    double progressValue() const;
    void setProgressValue(double value);
    double progressMaxValue() const;

    QString name() const;
    void setName(const QString &name);
    QString path() const;
    void setPath(const QString &path);
    std::int64_t type() const;
    void setType(std::int64_t type);
    std::int64_t status() const;
    void setStatus(std::int64_t status);
    QString errorString() const;
    void setErrorString(const QString &errorString);
    // Sets the status and its error text together (status -1 with the reason).
    void setStatus(std::int64_t status, const QString &errorString);
    // What the status column shows.
    QString statusString() const;
    QString typeName() const;
    static QString typeName(std::int64_t type);
    static QString statusString(std::int64_t status, const QString &errorString);

    void incrementThreadCount();
    void decrementThreadCount();
    std::int64_t threadCount() const;

    // Source file path → bytes of it written so far; answers the sum over every file after recording.
    std::uint64_t recordFileProgress(const QString &sourcePath, std::uint64_t bytesWritten);
    QVariantMap progressDict() const;

    QStringList destinations() const;
    void setDestinations(const QStringList &destinations);
    void addDestination(const QString &path);
    // The one destination root the user chose for this volume; empty means every enabled destination.
    QStringList outputs() const;
    void setOutputs(const QStringList &outputs);

    // Bytes the job copies: computed once (the source's entries, or its QuickTime movies), then kept.
    std::uint64_t totalMediaUsage();

    // Digests of the copies: entry i belongs to destinations()[i] and maps a file name to the digest text.
    QList<QHash<QString, QString>> destChecksums() const;
    void recordChecksum(int destinationIndex, const QString &fileName, const QString &digest);

    TWTimeEstimate &timeEstimate() { return m_timeEstimate; }

    bool isFolder() const;
    void setIsFolder(bool isFolder);
    // Key "TWMeta" + the field's title without blanks → value text.
    QVariantMap metadata() const;
    void setMetadata(const QVariantMap &metadata);
    void setMetadataValue(const QString &key, const QString &value);
    static QString metadataKeyForTitle(const QString &title);

    bool hasQTMovies() const;
    void setHasQTMovies(bool hasQTMovies);
    QStringList qtMoviePaths() const;
    void setQtMoviePaths(const QStringList &paths);
    void checkForQuickTimeMovies();
    void populateQuickTimeMovies();
    // Movies (".mov" in any case, or the file type MooV) below the folder, in listing order, sub-folders searched
    // where they stand (hidden ones too); a limit of 0 or more stops the search of the folder once that many
    // were found, after a movie or after a sub-folder's movies (which come whole).
    static QStringList quickTimeMoviesInFolder(const QString &folder, std::int64_t limit = -1);

    QVariantList failedFiles() const;
    void addFailedFile(const QVariantMap &record);

    // Fills the metadata from the "metadata" preference: running numbers (2) take the next number and store it,
    // timestamps (3) and dates (4) the current time, user names (5) the login name, the others the default;
    // the field "Day" counts one up when the last transfer started on another day of the month.
    void populateDefaultMetadata(kellicot::KellicotPreferences &preferences, const QDateTime &now);
    void populateDefaultMetadata(kellicot::KellicotPreferences &preferences);

    static QString incrementNumber(const QString &text);
    static QString padNumberString(const QString &text, int length);

private:
    mutable std::recursive_mutex m_mutex;
    QString m_name;
    QString m_path;
    std::int64_t m_type = -1;
    double m_progressValue = 0;
    double m_progressMaxValue = 0;
    std::int64_t m_status = kStatusWaiting;
    QString m_errorString;
    std::int64_t m_threadCount = 0;
    QVariantMap m_progressDict;
    std::uint64_t m_progressSum = 0;
    QStringList m_destinations;
    QStringList m_outputs;
    std::uint64_t m_totalMediaUsage = 0;
    QList<QHash<QString, QString>> m_destChecksums;
    TWTimeEstimate m_timeEstimate;
    bool m_isFolder = false;
    QVariantMap m_metadata;
    bool m_hasQTMovies = false;
    QStringList m_qtMoviePaths;
    bool m_qtMoviePathsFilled = false;
    QVariantList m_failedFiles;
};

Q_DECLARE_METATYPE(TWVolume *)
