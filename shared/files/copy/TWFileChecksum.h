#pragma once

#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// Progress of a file digest: the bytes read since the previous report, and the caller's object handed through.
// Called on the digesting thread.
using TWFileChecksumProgress = std::function<void(std::uint64_t bytesRead, const QVariant &object)>;

// The digest of a whole file as lower-case hexadecimal text (32 characters for MD5, 40 for SHA-1), read in chunks
// of chunkSizeBytes (4096 when 0). With a progress function, each chunk read is reported with its byte count, and
// whatever was not reported yet once more at the end. No answer when the file cannot be opened or a read fails.
// Nothing is logged.
std::optional<QString> FileMD5HashCreateWithPath(const QString &path,
                                                 std::size_t chunkSizeBytes = 0,
                                                 const TWFileChecksumProgress &progress = {},
                                                 const QVariant &object = {});
std::optional<QString> FileSHA1HashCreateWithPath(const QString &path,
                                                  std::size_t chunkSizeBytes = 0,
                                                  const TWFileChecksumProgress &progress = {},
                                                  const QVariant &object = {});
