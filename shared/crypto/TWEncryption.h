#pragma once

#include <QByteArray>
#include <QString>

// Encryption of small pieces of data (a value a program keeps in its preferences) with a passphrase the
// program supplies: AES-256 in electronic-codebook mode, every 16-byte block encrypted on its own.
//
// The key is the passphrase's UTF-8 bytes: the first 32 when it has that many, else completed with zero
// bytes up to 32 (an empty or null passphrase gives 32 zero bytes). The last plaintext block, when short,
// is completed with spaces (0x20). No length, padding count or initialisation vector is stored, so the
// cipher text is the data's length rounded up to a multiple of 16. Stored settings of other programs
// depend on this exact layout.
//
// Stateless; callable from any thread.
//
// The block functions behind it keep the classic rijndael interface: the set-up fills an array of round keys
// (RKLENGTH(keybits) words) and answers the number of rounds (10, 12 or 14 for 128, 192 or 256 key bits; 0
// for any other key length), which the block functions take back. The decryption schedule is the encryption
// schedule in reverse order with the inverse column mixing applied to the inner round keys.

constexpr int KEYLENGTH(int keybits)
{
    return keybits / 8;
}
constexpr int RKLENGTH(int keybits)
{
    return keybits / 8 + 28;
}
constexpr int NROUNDS(int keybits)
{
    return keybits / 32 + 6;
}

int rijndaelSetupEncrypt(unsigned long *rk, const unsigned char *key, int keybits);
int rijndaelSetupDecrypt(unsigned long *rk, const unsigned char *key, int keybits);
void rijndaelEncrypt(const unsigned long *rk,
                     int nrounds,
                     const unsigned char plaintext[16],
                     unsigned char ciphertext[16]);
void rijndaelDecrypt(const unsigned long *rk,
                     int nrounds,
                     const unsigned char ciphertext[16],
                     unsigned char plaintext[16]);

class TWEncryption
{
public:
    TWEncryption() = delete;

    // The cipher text; empty for empty data.
    static QByteArray AESEncryptData(const QByteArray &data, const QString &passphrase);

    // Every whole 16-byte block decrypted; the padding spaces of the last block are kept. A trailing partial
    // block (never made by AESEncryptData) is left out.
    static QByteArray AESDecryptData(const QByteArray &data, const QString &passphrase);
};
