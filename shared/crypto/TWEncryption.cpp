#include "TWEncryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>

namespace {

constexpr int keySizeBytes = 32;
constexpr qsizetype blockSizeBytes = 16;
constexpr char paddingByte = ' ';

using Key = std::array<unsigned char, keySizeBytes>;

struct CipherContextDeleter
{
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// The passphrase's UTF-8 bytes, cut at 32 or completed with zero bytes.
Key keyFromPassphrase(const QString &passphrase)
{
    Key key{};
    const QByteArray bytes = passphrase.toUtf8();
    std::copy_n(bytes.constData(), qMin<qsizetype>(bytes.size(), keySizeBytes), key.begin());
    return key;
}

// Runs AES-256-ECB without padding over whole blocks; empty on an OpenSSL failure.
QByteArray runCipher(const QByteArray &blocks, const QString &passphrase, bool encrypt)
{
    if (blocks.isEmpty())
        return {};
    Key key = keyFromPassphrase(passphrase);
    const CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray result(blocks.size() + blockSizeBytes, '\0');
    int writtenBytes = 0;
    int finalBytes = 0;
    const bool ok
        = context
          && EVP_CipherInit_ex(context.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr, encrypt ? 1 : 0) == 1
          && EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1
          && EVP_CipherUpdate(context.get(),
                              reinterpret_cast<unsigned char *>(result.data()),
                              &writtenBytes,
                              reinterpret_cast<const unsigned char *>(blocks.constData()),
                              static_cast<int>(blocks.size()))
                 == 1
          && EVP_CipherFinal_ex(
                 context.get(), reinterpret_cast<unsigned char *>(result.data()) + writtenBytes, &finalBytes)
                 == 1;
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok)
        return {};
    result.truncate(writtenBytes + finalBytes);
    return result;
}

} // namespace

QByteArray TWEncryption::AESEncryptData(const QByteArray &data, const QString &passphrase)
{
    QByteArray blocks = data;
    const qsizetype remainder = blocks.size() % blockSizeBytes;
    if (remainder != 0)
        blocks.append(blockSizeBytes - remainder, paddingByte);
    return runCipher(blocks, passphrase, true);
}

QByteArray TWEncryption::AESDecryptData(const QByteArray &data, const QString &passphrase)
{
    return runCipher(data.left(data.size() - data.size() % blockSizeBytes), passphrase, false);
}
