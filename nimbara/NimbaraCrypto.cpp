/*
 * Wraps OpenSSL's one-shot digest and HMAC calls and its random generator, with QByteArray going
 * in and out and an empty result when OpenSSL reports an error.
 */
#include "NimbaraCrypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace nimbara {

namespace {

// OpenSSL sets the real length within the largest possible buffer; SHA-256 fills 32 bytes, which
// become 64 characters.
QByteArray digestHex(const EVP_MD *md, const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (EVP_Digest(data.constData(), static_cast<size_t>(data.size()), out, &length, md, nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length)).toHex();
}

} // namespace

QByteArray Crypto::sha1Hex(const QByteArray &data)
{
    return digestHex(EVP_sha1(), data);
}

QByteArray Crypto::sha256Hex(const QByteArray &data)
{
    return digestHex(EVP_sha256(), data);
}

QByteArray Crypto::sha512Hex(const QByteArray &data)
{
    return digestHex(EVP_sha512(), data);
}

// The result stays raw because SigV4::signature() uses one result as the key of the next call;
// hexadecimal text there would give another signature.
QByteArray Crypto::hmacSha256(const QByteArray &key, const QByteArray &data)
{
    unsigned char out[EVP_MAX_MD_SIZE] = {};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(),
              key.constData(),
              static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char *>(data.constData()),
              static_cast<size_t>(data.size()),
              out,
              &length))
        return {};
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<qsizetype>(length));
}

QByteArray Crypto::randomBytes(int count)
{
    // A count of zero or less gives an empty array without asking the generator, so an empty
    // result means failure only for positive counts.
    QByteArray bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), count) != 1)
        return {};
    return bytes;
}

} // namespace nimbara
