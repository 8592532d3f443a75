/*
 * Makes reproducible test files, checks files with command line tools so that results do not rest
 * on the code under test, and collects system log lines. The log sink and its SystemLogCapture
 * share one locked list, which either side can keep alive.
 */
#include "CopyTestSupport.h"

#include "SystemLog.h"
#include "TestSupport.h"

#include <QFile>
#include <QFileInfo>

#include <mutex>
#include <vector>

namespace copytest {

bool writePatternFile(const QString &path, std::uint64_t sizeBytes, std::uint32_t seed)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // The shifts below would stay at zero forever from a zero state. The seed changes only the low
    // 32 bits, so the upper half of the constant keeps the state nonzero.
    std::uint64_t state = 0x9E3779B97F4A7C15ull ^ seed;
    std::vector<std::uint64_t> words(131072);
    std::uint64_t leftBytes = sizeBytes;
    while (leftBytes > 0) {
        for (std::uint64_t &word : words) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // The buffer holds 131072 * 8 = 1048576 bytes. A size of 3 * 1048576 + 7 writes three full
        // buffers and then 7 bytes; size 0 skips the loop and leaves an empty file.
        const std::uint64_t chunkBytes = std::min<std::uint64_t>(leftBytes, words.size() * sizeof(std::uint64_t));
        if (file.write(reinterpret_cast<const char *>(words.data()), static_cast<qint64>(chunkBytes))
            != static_cast<qint64>(chunkBytes))
            return false;
        leftBytes -= chunkBytes;
    }
    return file.flush();
}

QString coreutilsDigest(const QString &tool, const QString &path)
{
    // A digest of a multi-gigabyte file by coreutils can take minutes on a
    // busy machine; the comparison is what matters here, not its speed.
    const testsupport::ProcessResult result = testsupport::run(tool, {path}, 600000);
    if (result.exitCode != 0)
        return {};
    // The tools print the digest, spaces and then the path, so the text before the first space is
    // the digest.
    return QString::fromLatin1(result.standardOutput).section(QLatin1Char(' '), 0, 0);
}

bool filesEqualByCmp(const QString &first, const QString &second)
{
    // cmp also exits with a nonzero code when a file is missing, so that counts as not equal.
    return testsupport::run(QStringLiteral("cmp"), {first, second}).exitCode == 0;
}

std::uint64_t fileSizeBytes(const QString &path)
{
    return static_cast<std::uint64_t>(QFileInfo(path).size());
}

struct SystemLogCapture::Shared
{
    std::mutex mutex;
    QStringList lines;
};

SystemLogCapture::SystemLogCapture()
    : m_shared(std::make_shared<Shared>())
{
    // The sink captures the shared list and not this object, so a line still being written while
    // the capture is destroyed has a valid place to go.
    const std::shared_ptr<Shared> shared = m_shared;
    platform::SystemLog::setSinkForTesting([shared](const QString &line) {
        const std::lock_guard lock(shared->mutex);
        shared->lines.append(line);
    });
}

SystemLogCapture::~SystemLogCapture()
{
    platform::SystemLog::setSinkForTesting({});
}

QStringList SystemLogCapture::lines() const
{
    const std::lock_guard lock(m_shared->mutex);
    return m_shared->lines;
}

} // namespace copytest
