#pragma once

#include <QByteArray>

namespace nimbara {

// The digests, the keyed digest and the random bytes of the cloud client, on OpenSSL.
class Crypto
{
public:
    // Lower-case hexadecimal digests.
    static QByteArray sha1Hex(const QByteArray &data);
    static QByteArray sha256Hex(const QByteArray &data);
    static QByteArray sha512Hex(const QByteArray &data);
    // HMAC-SHA256, raw bytes.
    static QByteArray hmacSha256(const QByteArray &key, const QByteArray &data);
    // Bytes from the system's cryptographically secure generator; empty when it fails.
    static QByteArray randomBytes(int count);
};

} // namespace nimbara
