#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace copytest {

// Writes sizeBytes of reproducible, incompressible bytes (a different stream for each seed).
bool writePatternFile(const QString &path, std::uint64_t sizeBytes, std::uint32_t seed = 1);

// The digest text printed by a coreutils tool ("md5sum", "sha1sum") for the file; empty on failure.
QString coreutilsDigest(const QString &tool, const QString &path);

// True when `cmp` finds the two files equal.
bool filesEqualByCmp(const QString &first, const QString &second);

std::uint64_t fileSizeBytes(const QString &path);

// Lines written to the system log while it lives.
class SystemLogCapture
{
public:
    SystemLogCapture();
    ~SystemLogCapture();
    QStringList lines() const;
    int count(const QString &line) const { return static_cast<int>(lines().count(line)); }

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

} // namespace copytest
