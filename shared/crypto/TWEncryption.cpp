/*
 * Encrypts and decrypts byte arrays under a key taken from a passphrase, running OpenSSL's AES
 * over one 16-byte block at a time. Both public operations end in runBlocks, which builds the key,
 * has a schedule set up for the wanted direction, and hands that schedule and its round count to
 * the block function for each block. The schedule lives in a caller's array of unsigned long, so
 * it is copied out of an AES_KEY at set-up and back into one for every block. A schedule serves
 * only the direction it was set up for.
 */
#include "TWEncryption.h"

// The classic block interface needs the round keys themselves, which only OpenSSL's low-level AES functions
// give; they are deprecated in favour of EVP, which hides them.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/aes.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <array>

namespace {

constexpr int keySizeBytes = 32;
constexpr int keyBits = keySizeBytes * 8;
constexpr qsizetype blockSizeBytes = 16;
constexpr char paddingByte = ' ';

using Key = std::array<unsigned char, keySizeBytes>;
using RoundKeys = std::array<unsigned long, RKLENGTH(keyBits)>;

// The passphrase's UTF-8 bytes, cut at 32 or completed with zero bytes.
Key keyFromPassphrase(const QString &passphrase)
{
    Key key{};
    const QByteArray bytes = passphrase.toUtf8();
    // The smaller of the two sizes keeps the copy inside both arrays: 43 bytes copy 32, while 6
    // bytes copy 6 and leave the other 26 at the zero set above. The cut counts bytes, so it may
    // fall inside a multi-byte character.
    std::copy_n(bytes.constData(), qMin<qsizetype>(bytes.size(), keySizeBytes), key.begin());
    return key;
}

bool validRounds(int nrounds)
{
    return nrounds == 10 || nrounds == 12 || nrounds == 14;
}

int setUp(unsigned long *rk, const unsigned char *key, int keybits, bool encrypt)
{
    if (keybits != 128 && keybits != 192 && keybits != 256)
        return 0;
    AES_KEY schedule;
    const int rc
        = encrypt ? AES_set_encrypt_key(key, keybits, &schedule) : AES_set_decrypt_key(key, keybits, &schedule);
    if (rc != 0)
        return 0;
    // There are four words for the start and four for each round, so 14 rounds write 4 * 15 = 60
    // words, exactly RKLENGTH(256). The caller's array must hold that many.
    for (int i = 0; i < 4 * (schedule.rounds + 1); ++i)
        rk[i] = schedule.rd_key[i];
    const int rounds = schedule.rounds;
    OPENSSL_cleanse(&schedule, sizeof schedule);
    return rounds;
}

// One block through a schedule made by the set-up; nothing for a round count the set-up never gives.
void runBlock(const unsigned long *rk, int nrounds, const unsigned char in[16], unsigned char out[16], bool encrypt)
{
    // The count bounds the copy below, and 14 rounds fill rd_key completely. On this return out
    // keeps what it held.
    if (!validRounds(nrounds))
        return;
    AES_KEY schedule;
    schedule.rounds = nrounds;
    // Narrowing loses nothing, because setUp widened each word from an unsigned int.
    for (int i = 0; i < 4 * (nrounds + 1); ++i)
        schedule.rd_key[i] = static_cast<unsigned int>(rk[i]);
    if (encrypt)
        AES_encrypt(in, out, &schedule);
    else
        AES_decrypt(in, out, &schedule);
    OPENSSL_cleanse(&schedule, sizeof schedule);
}

QByteArray runBlocks(const QByteArray &blocks, const QString &passphrase, bool encrypt)
{
    Key key = keyFromPassphrase(passphrase);
    RoundKeys rk{};
    const int rounds = encrypt ? rijndaelSetupEncrypt(rk.data(), key.data(), keyBits)
                               : rijndaelSetupDecrypt(rk.data(), key.data(), keyBits);
    QByteArray result(blocks.size(), '\0');
    for (qsizetype at = 0; at + blockSizeBytes <= blocks.size(); at += blockSizeBytes) {
        const auto *in = reinterpret_cast<const unsigned char *>(blocks.constData() + at);
        auto *out = reinterpret_cast<unsigned char *>(result.data() + at);
        if (encrypt)
            rijndaelEncrypt(rk.data(), rounds, in, out);
        else
            rijndaelDecrypt(rk.data(), rounds, in, out);
    }
    OPENSSL_cleanse(key.data(), key.size());
    OPENSSL_cleanse(rk.data(), rk.size() * sizeof(unsigned long));
    return result;
}

} // namespace

int rijndaelSetupEncrypt(unsigned long *rk, const unsigned char *key, int keybits)
{
    return setUp(rk, key, keybits, true);
}

int rijndaelSetupDecrypt(unsigned long *rk, const unsigned char *key, int keybits)
{
    return setUp(rk, key, keybits, false);
}

void rijndaelEncrypt(const unsigned long *rk,
                     int nrounds,
                     const unsigned char plaintext[16],
                     unsigned char ciphertext[16])
{
    runBlock(rk, nrounds, plaintext, ciphertext, true);
}

void rijndaelDecrypt(const unsigned long *rk,
                     int nrounds,
                     const unsigned char ciphertext[16],
                     unsigned char plaintext[16])
{
    runBlock(rk, nrounds, ciphertext, plaintext, false);
}

QByteArray TWEncryption::AESEncryptData(const QByteArray &data, const QString &passphrase)
{
    QByteArray blocks = data;
    const qsizetype remainder = blocks.size() % blockSizeBytes;
    // Without this test, data of exactly 16 bytes would gain a block of 16 spaces. Five bytes gain
    // 11.
    if (remainder != 0)
        blocks.append(blockSizeBytes - remainder, paddingByte);
    return runBlocks(blocks, passphrase, true);
}

QByteArray TWEncryption::AESDecryptData(const QByteArray &data, const QString &passphrase)
{
    // For 35 bytes the remainder is 3, so the first 32 are decrypted.
    return runBlocks(data.left(data.size() - data.size() % blockSizeBytes), passphrase, false);
}
