/*
 * Checks the AES block functions against published vectors, and the passphrase layer against those
 * vectors, its own size, padding and key rules, and the openssl command. The first tests need
 * nothing but the library; the parameterised ones at the end write temporary files and run the
 * command, and are skipped where it is not installed. Expected keys and cipher texts are mostly
 * written out as hex, so a change in the stored layout shows up as a failure even when encryption
 * and decryption still agree with each other.
 */
#include "TWEncryption.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>

#include <array>
#include <ostream>

namespace {

// FIPS-197 appendix C.3: the AES-256 example vector. Its key bytes 00..1f are a passphrase of the characters
// U+0000..U+001F, whose UTF-8 form is exactly those bytes.
QString fipsPassphrase()
{
    QString passphrase;
    // Characters below U+0080 take one byte each in UTF-8, so these 32 fill the key with neither a
    // cut nor zero completion.
    for (char16_t character = 0; character < 32; ++character)
        passphrase += QChar(character);
    return passphrase;
}

TEST(Encryption, ReproducesTheFips197Aes256Vector)
{
    const QByteArray plaintext = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray ciphertext = QByteArray::fromHex("8ea2b7ca516745bfeafc49904b496089");
    // Checked first, since a passphrase that encoded to other bytes would make both expectations
    // below fail for a reason that has nothing to do with the cipher.
    ASSERT_EQ(fipsPassphrase().toUtf8(),
              QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"
                                  "101112131415161718191a1b1c1d1e1f"));
    EXPECT_EQ(TWEncryption::AESEncryptData(plaintext, fipsPassphrase()).toHex(), ciphertext.toHex());
    EXPECT_EQ(TWEncryption::AESDecryptData(ciphertext, fipsPassphrase()).toHex(), plaintext.toHex());
}

// The block functions with the example vectors of FIPS-197 (appendix B and C.1 to C.3), through both schedules.
TEST(Encryption, BlockFunctionsReproduceTheFips197Vectors)
{
    struct Vector
    {
        const char *key;
        const char *plaintext;
        const char *ciphertext;
        int rounds;
    };
    const Vector vectors[] = {
        {"2b7e151628aed2a6abf7158809cf4f3c",
         "3243f6a8885a308d313198a2e0370734",
         "3925841d02dc09fbdc118597196a0b32",
         10},
        {"000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff",
         "69c4e0d86a7b0430d8cdb78070b4c55a",
         10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191",
         12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089",
         14},
    };
    for (const Vector &v : vectors) {
        const QByteArray key = QByteArray::fromHex(v.key);
        // The length of the hex key selects the variant: 16, 24 or 32 bytes give 128, 192 or 256
        // bits.
        const int keybits = int(key.size()) * 8;
        SCOPED_TRACE(keybits);
        const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
        // Sized for the largest key, 60 words; the 128-bit and 192-bit schedules use the first 44
        // and 52.
        std::array<unsigned long, RKLENGTH(256)> encryption{};
        std::array<unsigned long, RKLENGTH(256)> decryption{};
        ASSERT_EQ(rijndaelSetupEncrypt(encryption.data(), keyBytes, keybits), v.rounds);
        ASSERT_EQ(rijndaelSetupDecrypt(decryption.data(), keyBytes, keybits), v.rounds);
        EXPECT_EQ(NROUNDS(keybits), v.rounds);
        EXPECT_EQ(KEYLENGTH(keybits), key.size());
        // The decryption schedule starts from the last round key of the encryption schedule.
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(decryption[size_t(i)], encryption[size_t(4 * v.rounds + i)]);

        const QByteArray plaintext = QByteArray::fromHex(v.plaintext);
        unsigned char out[16] = {};
        rijndaelEncrypt(
            encryption.data(), v.rounds, reinterpret_cast<const unsigned char *>(plaintext.constData()), out);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(out), 16).toHex(), QByteArray(v.ciphertext));
        unsigned char back[16] = {};
        // The input is the block just produced rather than the vector's cipher text, so this shows
        // that the two schedules undo each other.
        rijndaelDecrypt(decryption.data(), v.rounds, out, back);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(back), 16), plaintext);
    }
    std::array<unsigned long, RKLENGTH(256)> unused{};
    const unsigned char key[32] = {};
    // A length of 100 bits is refused before the key or the array is touched.
    EXPECT_EQ(rijndaelSetupEncrypt(unused.data(), key, 100), 0);
}

TEST(Encryption, CipherTextIsRoundedUpToWholeBlocks)
{
    struct Case
    {
        qsizetype plainBytes;
        qsizetype cipherBytes;
    };
    // The sizes lie on both sides of a block boundary: 15 and 16 bytes stay at one block, 17 needs
    // a second, and 0 stays empty because no block is added to whole ones.
    for (const Case c :
         {Case{0, 0}, Case{1, 16}, Case{5, 16}, Case{15, 16}, Case{16, 16}, Case{17, 32}, Case{48, 48}}) {
        const QByteArray cipher = TWEncryption::AESEncryptData(QByteArray(c.plainBytes, 'a'), QStringLiteral("key"));
        EXPECT_EQ(cipher.size(), c.cipherBytes) << c.plainBytes << " bytes";
    }
    EXPECT_TRUE(TWEncryption::AESDecryptData(QByteArray(), QStringLiteral("key")).isEmpty());
}

TEST(Encryption, DecryptionKeepsThePaddingSpaces)
{
    const QString passphrase = QStringLiteral("phone");
    const QByteArray cipher = TWEncryption::AESEncryptData("abc", passphrase);
    EXPECT_EQ(TWEncryption::AESDecryptData(cipher, passphrase), QByteArray("abc") + QByteArray(13, ' '));

    // Whole blocks and binary data come back exactly.
    QByteArray binary;
    // The 256 byte values make 16 whole blocks, so no space is added and the result can be
    // compared directly. They include zero bytes, which must not end the data early.
    for (int value = 0; value < 256; ++value)
        binary += static_cast<char>(value);
    EXPECT_EQ(TWEncryption::AESDecryptData(TWEncryption::AESEncryptData(binary, passphrase), passphrase), binary);

    // A wrong passphrase gives other bytes, not an error.
    const QByteArray wrong = TWEncryption::AESDecryptData(cipher, QStringLiteral("phonE"));
    // The size follows from the cipher text alone, one block here, whichever passphrase is used.
    EXPECT_EQ(wrong.size(), 16);
    EXPECT_NE(wrong, QByteArray("abc") + QByteArray(13, ' '));
}

TEST(Encryption, KeyIsTheFirst32Utf8BytesCompletedWithZeros)
{
    const QByteArray data("+44 20 7946 0000 extension 12");
    const auto cipher = [&data](const QString &passphrase) { return TWEncryption::AESEncryptData(data, passphrase); };

    // Ten digits and the letters a to v make 32 one-byte characters, so anything appended falls
    // beyond the cut. Taking one away turns the last key byte from 'v' into zero.
    const QString thirtyTwo = QStringLiteral("0123456789abcdefghijklmnopqrstuv");
    EXPECT_EQ(cipher(thirtyTwo), cipher(thirtyTwo + QStringLiteral("anything after")));
    EXPECT_NE(cipher(thirtyTwo), cipher(thirtyTwo.left(31)));

    const QString ten = QStringLiteral("tenletters");
    // U+0000 encodes as a single zero byte, the same value the completion puts there, so the key
    // does not change. U+0001 changes the eleventh key byte.
    EXPECT_EQ(cipher(ten), cipher(ten + QChar(u'\0')));
    EXPECT_NE(cipher(ten), cipher(ten + QChar(u'\x01')));

    EXPECT_EQ(cipher(QString()), cipher(QStringLiteral("")));
    EXPECT_EQ(cipher(QString()), cipher(QString(32, QChar(u'\0'))));
}

TEST(Encryption, EqualBlocksGiveEqualCipherBlocks)
{
    // The text is exactly 16 bytes long, so its two copies fill the first two blocks and "tail"
    // starts the third: 36 bytes, rounded up to 48.
    const QByteArray block("sixteen bytes!!!");
    const QByteArray cipher = TWEncryption::AESEncryptData(block + block + "tail", QStringLiteral("ecb"));
    ASSERT_EQ(cipher.size(), 48);
    EXPECT_EQ(cipher.mid(0, 16), cipher.mid(16, 16));
    EXPECT_NE(cipher.mid(0, 16), cipher.mid(32, 16));
    // The short last block is the space-padded text encrypted on its own.
    EXPECT_EQ(cipher.mid(32, 16), TWEncryption::AESEncryptData("tail            ", QStringLiteral("ecb")));
}

// Agreement with the openssl command on space-padded input.

struct OpensslCase
{
    const char *name;
    const char16_t *passphrase;
    const char *plaintext; // UTF-8
    // The complete 32-byte key as 64 hex digits. The command receives it directly, so the
    // comparison also covers how the passphrase is turned into a key.
    const char *keyHex;
};

// GoogleTest prints a parameter with this operator; without it, a failing case would be shown as
// raw bytes.
std::ostream &operator<<(std::ostream &out, const OpensslCase &c)
{
    return out << c.name;
}

class OpensslAgreement : public testing::TestWithParam<OpensslCase>
{
protected:
    void SetUp() override
    {
        // A skip in SetUp leaves the function at once and keeps the test body from running, so no
        // folder is made and openssl() is not called.
        if (!testsupport::haveTool(QStringLiteral("openssl")))
            GTEST_SKIP() << "openssl is not installed";
        m_folder = testsupport::makeTempDir(QStringLiteral("openssl"));
    }

    // Runs `openssl enc -aes-256-ecb -nopad` over the bytes, encrypting or decrypting.
    QByteArray openssl(const QByteArray &input, const char *keyHex, bool decrypt)
    {
        // Calls within one test share these two files. Each call rewrites the input and reads the
        // output back before it returns, so they must run one after another.
        const QString inPath = QDir(m_folder).filePath(QStringLiteral("in.bin"));
        const QString outPath = QDir(m_folder).filePath(QStringLiteral("out.bin"));
        EXPECT_TRUE(testsupport::writeFile(inPath, input));
        // Without -nopad the command would add padding of its own when encrypting and expect it
        // when decrypting, and neither would match data completed with spaces.
        QStringList arguments{QStringLiteral("enc"), QStringLiteral("-aes-256-ecb"), QStringLiteral("-nopad")};
        if (decrypt)
            arguments << QStringLiteral("-d");
        // -K takes the key itself in hex, so the command derives nothing from a password.
        arguments << QStringLiteral("-K") << QString::fromLatin1(keyHex) << QStringLiteral("-in") << inPath
                  << QStringLiteral("-out") << outPath;
        const testsupport::ProcessResult result = testsupport::run(QStringLiteral("openssl"), arguments);
        // An EXPECT is used because the fatal ASSERT form cannot stand in a function that returns
        // a value.
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
        return testsupport::readFile(outPath);
    }

    QString m_folder;
};

TEST_P(OpensslAgreement, EncryptsAndDecryptsTheSameBytes)
{
    const OpensslCase &c = GetParam();
    const QString passphrase = QString::fromUtf16(c.passphrase);
    const QByteArray plaintext = QByteArray(c.plaintext);
    QByteArray padded = plaintext;
    // The padding is rebuilt here by hand, because the command must receive whole blocks:
    // "0123456789" gains six spaces, "exactly sixteen!" none.
    while (padded.size() % 16 != 0)
        padded += ' ';

    const QByteArray ours = TWEncryption::AESEncryptData(plaintext, passphrase);
    EXPECT_EQ(ours.toHex(), openssl(padded, c.keyHex, false).toHex());
    EXPECT_EQ(TWEncryption::AESDecryptData(ours, passphrase), openssl(ours, c.keyHex, true));
    EXPECT_EQ(TWEncryption::AESDecryptData(ours, passphrase), padded);
}

// The keys follow from the passphrases by hand. In the case cut inside a sequence, 31 letters x
// and the two bytes c3 a9 make 33 bytes, so the key ends in c3 alone. In the non-ASCII case the
// passphrase encodes to 11 bytes, and 21 zero bytes follow.
const OpensslCase opensslCases[] = {
    {"short passphrase", u"secret", "0123456789", "7365637265740000000000000000000000000000000000000000000000000000"},
    {"empty passphrase", u"", "abc", "0000000000000000000000000000000000000000000000000000000000000000"},
    {"long passphrase cut at 32 bytes",
     u"The quick brown fox jumps over the lazy dog",
     "exactly sixteen!",
     "54686520717569636b2062726f776e20666f78206a756d7073206f7665722074"},
    {"cut inside a UTF-8 sequence",
     u"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\u00e9",
     "+1 555 0100 ext 42",
     "78787878787878787878787878787878787878787878787878787878787878c3"},
    {"non-ASCII passphrase and text",
     u"Gr\u00fc\u00dfe \u2603",
     "Stra\xc3\x9f"
     "e 12, 50667 K\xc3\xb6ln, Deutschland",
     "4772c3bcc39f6520e29883000000000000000000000000000000000000000000"},
};
INSTANTIATE_TEST_SUITE_P(Cases, OpensslAgreement, testing::ValuesIn(opensslCases));

} // namespace
