#include "NimbaraCrypto.h"
#include "NimbaraStorage.h"
#include "SigV4.h"

#include "PythonPeer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QUrl>

using nimbara::SigV4;

namespace {

QString suiteFolder()
{
    return QStringLiteral(TW_NIMBARA_TEST_DATA "/aws-sig-v4-test-suite");
}

QByteArray readCase(const QString &name, const QString &extension)
{
    return testsupport::readFile(suiteFolder() + QStringLiteral("/%1/%1.%2").arg(name, extension));
}

// A request file of the suite: the request line, header lines ("Name:value"), an empty line, the body.
struct ParsedRequest
{
    SigV4::Request request;
    QByteArray amzDate;
};

ParsedRequest parseRequest(const QByteArray &text)
{
    ParsedRequest parsed;
    const qsizetype blank = text.indexOf("\n\n");
    const QByteArray head = blank >= 0 ? text.left(blank) : text;
    const QByteArray body = blank >= 0 ? text.mid(blank + 2) : QByteArray();
    const QList<QByteArray> lines = head.split('\n');
    const QByteArray requestLine = lines.first();
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    parsed.request.method = requestLine.left(firstSpace);
    const QByteArray uri = requestLine.mid(firstSpace + 1, lastSpace - firstSpace - 1);
    const qsizetype question = uri.indexOf('?');
    parsed.request.path = QUrl::fromPercentEncoding(question >= 0 ? uri.left(question) : uri);
    if (question >= 0) {
        for (const QByteArray &pair : uri.mid(question + 1).split('&')) {
            if (pair.isEmpty())
                continue;
            const qsizetype equals = pair.indexOf('=');
            const QByteArray name = equals >= 0 ? pair.left(equals) : pair;
            const QByteArray value = equals >= 0 ? pair.mid(equals + 1) : QByteArray();
            parsed.request.query.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                                         QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
        }
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        const QByteArray name = lines.at(i).left(colon);
        const QByteArray value = lines.at(i).mid(colon + 1);
        parsed.request.headers.append({name, value});
        if (name.toLower() == "x-amz-date")
            parsed.amzDate = value.trimmed();
    }
    parsed.request.payloadHash = nimbara::Crypto::sha256Hex(body);
    return parsed;
}

} // namespace

// The published cases: canonical request, string to sign and Authorization header, byte for byte.
TEST(SigV4, PublishedTestSuiteCases)
{
    const QStringList cases = QDir(suiteFolder()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    ASSERT_GE(cases.size(), 10);
    const SigV4::Credentials credentials{QStringLiteral("AKIDEXAMPLE"), "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"};
    for (const QString &name : cases) {
        SCOPED_TRACE(name.toStdString());
        const ParsedRequest parsed = parseRequest(readCase(name, QStringLiteral("req")));
        const SigV4::Scope scope{parsed.amzDate, QStringLiteral("us-east-1"), QStringLiteral("service")};
        const QByteArray canonical = SigV4::canonicalRequest(parsed.request, SigV4::PathEncoding::Twice);
        EXPECT_EQ(canonical, readCase(name, QStringLiteral("creq")));
        EXPECT_EQ(SigV4::stringToSign(canonical, scope), readCase(name, QStringLiteral("sts")));
        EXPECT_EQ(SigV4::authorization(parsed.request, scope, credentials, SigV4::PathEncoding::Twice),
                  readCase(name, QStringLiteral("authz")));
    }
}

// The storage service guide's worked examples (bucket "examplebucket", 24 May 2013).
TEST(SigV4, StorageGuideExamples)
{
    const SigV4::Credentials credentials{QStringLiteral("AKIAIOSFODNN7EXAMPLE"),
                                         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
    const SigV4::Scope scope{"20130524T000000Z", QStringLiteral("us-east-1"), QStringLiteral("s3")};
    struct Case
    {
        const char *name;
        SigV4::Request request;
        QByteArray signature;
    };
    const QByteArray emptyHash = nimbara::Crypto::sha256Hex(QByteArray());
    const QByteArray putHash = nimbara::Crypto::sha256Hex("Welcome to Amazon S3.");
    EXPECT_EQ(putHash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
    const Case cases[] = {
        {"GET Object with a range",
         {"GET",
          QStringLiteral("/test.txt"),
          {},
          {{"Host", "examplebucket.s3.amazonaws.com"},
           {"Range", "bytes=0-9"},
           {"x-amz-content-sha256", emptyHash},
           {"x-amz-date", "20130524T000000Z"}},
          emptyHash},
         "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
        {"PUT Object",
         {"PUT",
          QStringLiteral("/test$file.text"),
          {},
          {{"Host", "examplebucket.s3.amazonaws.com"},
           {"Date", "Fri, 24 May 2013 00:00:00 GMT"},
           {"x-amz-date", "20130524T000000Z"},
           {"x-amz-storage-class", "REDUCED_REDUNDANCY"},
           {"x-amz-content-sha256", putHash}},
          putHash},
         "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray canonical = SigV4::canonicalRequest(c.request, SigV4::PathEncoding::Once);
        const QByteArray signature
            = SigV4::signature(SigV4::stringToSign(canonical, scope), credentials.secretAccessKey, scope);
        EXPECT_EQ(signature, c.signature) << canonical.toStdString();
    }
}

// Our uploads' requests, signed a second time by botocore from the URL and headers we send.
TEST(SigV4, UploadRequestsAreSignedAlikeByBotocore)
{
    const testsupport::ProcessResult probe
        = testsupport::run(testsupport::python3(), {QStringLiteral("-c"), QStringLiteral("import botocore")});
    if (probe.exitCode != 0)
        GTEST_SKIP() << "python3-botocore is not installed";
    struct Case
    {
        QString endpoint;
        QString region;
        QString key;
        QString contentType;
        qint64 when;
    };
    const Case cases[] = {
        {QStringLiteral("https://s3.amazonaws.com"),
         QStringLiteral("us-east-1"),
         QStringLiteral("uploads/0123456789abcdefghijklmnopqrstuv-My_Movie.mov"),
         QStringLiteral("video/quicktime"),
         1700000000},
        {QStringLiteral("http://127.0.0.1:8765/"),
         QStringLiteral("eu-west-3"),
         QStringLiteral("uploads/zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz-Templates_2024.sbt.zip"),
         QStringLiteral("application/zip"),
         1234567890},
        {QStringLiteral("https://storage.example.com:8443"),
         QStringLiteral("ap-southeast-2"),
         QStringLiteral("uploads/a-b.c~d_e"),
         QStringLiteral("application/octet-stream"),
         4102444799},
    };
    nimbara::StorageSettings settings;
    settings.credentials = {QStringLiteral("AKIAIOSFODNN7EXAMPLE"), "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY"};
    QByteArray input;
    QList<QByteArray> ours;
    for (const Case &c : cases) {
        settings.endpoint = c.endpoint;
        settings.region = c.region;
        const nimbara::HttpRequest request = nimbara::StorageService::putObjectRequest(
            settings, QStringLiteral("nimbara_bucket"), c.key, QStringLiteral("/dev/null"), c.contentType, c.when);
        QByteArray headers;
        for (const auto &[name, value] : request.headers) {
            if (name == "Authorization")
                ours.append(value);
            else
                headers += (headers.isEmpty() ? "" : ",") + QByteArray("[\"") + name + "\",\"" + value + "\"]";
        }
        EXPECT_EQ(request.url.path(), QStringLiteral("/nimbara_bucket/") + c.key);
        input += "{\"method\":\"PUT\",\"url\":\"" + request.url.toEncoded() + "\",\"headers\":[" + headers
                 + "],\"access_key\":\"AKIAIOSFODNN7EXAMPLE\",\"secret_key\":\"wJalrXUtnFEMI/K7MDENG/"
                   "bPxRfiCYEXAMPLEKEY\",\"region\":\""
                 + c.region.toUtf8() + "\",\"amz_date\":\"" + SigV4::amzDate(c.when) + "\"}\n";
    }
    QProcess peer;
    peer.start(testsupport::python3(), {testsupport::sourceDir() + QStringLiteral("/nimbara/tests/sigv4_peer.py")});
    ASSERT_TRUE(peer.waitForStarted());
    peer.write(input);
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(60000));
    const QList<QByteArray> theirs = peer.readAllStandardOutput().trimmed().split('\n');
    ASSERT_EQ(theirs.size(), ours.size()) << peer.readAllStandardError().toStdString();
    for (qsizetype i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours.at(i), theirs.at(i));
}

TEST(SigV4, RequestTimesAndEncoding)
{
    EXPECT_EQ(SigV4::amzDate(0), QByteArray("19700101T000000Z"));
    EXPECT_EQ(SigV4::amzDate(1369353600), QByteArray("20130524T000000Z"));
    EXPECT_EQ(SigV4::uriEncode(QStringLiteral("/a b/ü+~"), true), QByteArray("/a%20b/%C3%BC%2B~"));
    EXPECT_EQ(SigV4::uriEncode(QStringLiteral("/a"), false), QByteArray("%2Fa"));
}
