#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace kellicot {

// The checksum validator: compares the files of copied folders with the digests Kellicot listed in each
// folder's "checksums.txt" (digest, tab, the file's path relative to the folder per line; lists of older copies
// name the file alone). Every file below a folder is read from the disk and matched to the list by its path, else
// by its name; a listed digest of 32 characters is MD5, of 40 SHA-1, and an unlisted file is digested in the
// preferred format. A listed entry without a file gives a result with an empty digest.
class ChecksumValidator
{
public:
    static constexpr const char *kChecksumFileName = "checksums.txt";

    // One row of the results: "file" (the path), "checksum" (its digest now, empty when it could not be read or
    // is missing), "SourceChecksum" (the listed digest, empty when the file is not listed).
    struct Result
    {
        QString file;
        QString checksum;
        QString sourceChecksum;
        QVariantMap record() const;
        bool matches() const { return !checksum.isEmpty() && checksum == sourceChecksum; }
    };

    // Drops on the folder list: accepted when there are paths and none is an existing item other than a folder
    // (paths that do not exist pass).
    static bool validateDrop(const QStringList &paths);

    // The path (or name) → digest list of a "checksums.txt" (lower-case digests; unreadable or missing: none).
    static QHash<QString, QString> readChecksumList(const QString &path);

    // Compares one folder, handing each result to the callback as its file finishes; stops early when the flag
    // is set. checksumFormat 0 is MD5, anything else SHA-1 (for unlisted files).
    static void compareFolder(const QString &folder,
                              qint64 checksumFormat,
                              const std::function<void(const Result &)> &onResult,
                              const std::atomic_bool *cancelled = nullptr);
};

// A comparison of several folders on a thread of its own. Results reach the callback on that thread, in file
// order; onFinished runs there once at the end (also when cancelled). The destructor cancels and waits.
class ChecksumComparison
{
public:
    ChecksumComparison(QStringList folders,
                       qint64 checksumFormat,
                       std::function<void(const ChecksumValidator::Result &)> onResult,
                       std::function<void()> onFinished = {});
    ~ChecksumComparison();
    ChecksumComparison(const ChecksumComparison &) = delete;
    ChecksumComparison &operator=(const ChecksumComparison &) = delete;

    void cancel() { m_cancelled = true; }
    bool isFinished() const { return m_finished; }
    void wait();

private:
    std::atomic_bool m_cancelled = false;
    std::atomic_bool m_finished = false;
    std::thread m_thread;
};

} // namespace kellicot
