#include "NimbaraTestSupport.h"

#include "../../shared/services/tests/LoopbackHttpServer.h"
#include "Keychain.h"
#include "NotificationCenter.h"
#include "PythonPeer.h"
#include "TWLog.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTcpServer>

#include <zlib.h>

#include <cstdio>

using namespace nimbaratest;
using nimbara::Params;

namespace {

const QString kUser = QStringLiteral("editor@example.com");
const QString kPassword = QStringLiteral("pässword & more");

QList<QPair<QString, QString>> decodeForm(const QByteArray &body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : body.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        fields.append({QString::fromUtf8(pair.left(equals)), QUrl::fromPercentEncoding(pair.mid(equals + 1))});
    }
    return fields;
}

// The body as Werkzeug's form parser reads it.
QJsonObject werkzeugForm(const QByteArray &body, const QByteArray &contentType)
{
    QProcess peer;
    peer.start(
        testsupport::python3(),
        {testsupport::sourceDir() + QStringLiteral("/nimbara/tests/form_peer.py"), QString::fromLatin1(contentType)});
    if (!peer.waitForStarted())
        return {};
    peer.write(body);
    peer.closeWriteChannel();
    peer.waitForFinished(60000);
    return QJsonDocument::fromJson(peer.readAllStandardOutput()).object();
}

QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size())) + 32), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

class NimbaraClient : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setSite(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.port()));
        m_server.setDefaultReply(LoopbackHttpServer::jsonReply("{}"));
        m_client = std::make_unique<TWNimbara>();
        m_client->setDelegate(&m_delegate);
        m_client->setUsername(kUser);
        m_client->setPassword(kPassword);
        m_client->setNimbaraServerEnabled(false);
        m_client->setNimbaraServerURLString(QString());
        TWNimbara::Timeouts timeouts;
        timeouts.apiMs = 1000;
        m_client->setTimeouts(timeouts);
    }
    void TearDown() override
    {
        m_client.reset();
        platform::UserDefaults::standardUserDefaults().removeObjectForKey(TWNimbara::kSiteURLKey);
    }
    static void setSite(const QString &url)
    {
        platform::UserDefaults::standardUserDefaults().setObject(url, TWNimbara::kSiteURLKey);
    }
    bool waitForCalls(qsizetype n)
    {
        return waitFor([&] { return m_delegate.count() >= n; });
    }

    LoopbackHttpServer m_server;
    RecordingDelegate m_delegate;
    std::unique_ptr<TWNimbara> m_client;
};

const QString kPublicError = QStringLiteral(
    "Server error. Please try again in a few minutes or report the problem to Tarnwell if it persists.");

} // namespace

// Every kind of reply reaches the success or failure method of its context, on the main thread, with the
// message the user will see.
TEST_F(NimbaraClient, RepliesReachTheirCallbacks)
{
    using Reply = LoopbackHttpServer::Reply;
    Reply html;
    html.headers = {{"Content-Type", "text/html"}};
    html.chunks = {"<html><body>Fatal error</body></html>"};
    Reply empty;
    empty.chunks = {QByteArray()};
    Reply chunked = LoopbackHttpServer::jsonReply("");
    chunked.chunks = {"{\"id\": 4", "2, \"title\": \"Pro", "ject\"}"};
    Reply compressed = LoopbackHttpServer::jsonReply(gzip("{\"id\": 9}"));
    compressed.headers.append(qMakePair(QByteArray("Content-Encoding"), QByteArray("gzip")));
    Reply stalled;
    stalled.stall = true;
    Reply latin1;
    latin1.chunks = {"{\"title\": \"\xe9t\xe9\"}"};

    struct Case
    {
        const char *name;
        Reply reply;
        bool selfHosted;
        bool refused;
        QString method;
        QString message; // failure message, or for a success the reply's "id"
    };
    const Case cases[] = {
        {"JSON", LoopbackHttpServer::jsonReply("{\"id\": 7}"), false, false, "nimbaraProjectCreated", "7"},
        {"error at 200",
         LoopbackHttpServer::jsonReply("{\"error\": \"A project of that name exists\", \"code\": 12}"),
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "A project of that name exists"},
        {"HTML", html, false, false, "nimbaraCreateProjectFailedWithError", kPublicError},
        {"HTML, self-hosted",
         html,
         true,
         false,
         "nimbaraCreateProjectFailedWithError",
         "Server error. Please check your Apache log file to see the cause."},
        {"empty", empty, false, false, "nimbaraCreateProjectFailedWithError", kPublicError},
        {"403",
         LoopbackHttpServer::jsonReply("{\"id\": 1}", 403),
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "Forbidden. Please check permissions on the API directory in your Nimbara Server installation directory."},
        {"404",
         LoopbackHttpServer::jsonReply("{}", 404),
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "Server not found. This could be a temporary error or you may be using an outdated version of the Nimbara "
         "API."},
        {"500",
         LoopbackHttpServer::jsonReply("[]", 500),
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "Server error. Please check your Nimbara Server Apache log file to see the cause."},
        {"several chunks", chunked, false, false, "nimbaraProjectCreated", "42"},
        {"compressed", compressed, false, false, "nimbaraProjectCreated", "9"},
        {"broken JSON",
         LoopbackHttpServer::jsonReply("{\"id\": }"),
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "syntax error"},
        {"not UTF-8", latin1, false, false, "nimbaraCreateProjectFailedWithError", "No data returned by the server."},
        {"stall past the time-out",
         stalled,
         false,
         false,
         "nimbaraCreateProjectFailedWithError",
         "The request timed out."},
        {"refused connection", Reply(), false, true, "nimbaraCreateProjectFailedWithError", "Connection refused"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.setReply("/api/0/projects/create", c.reply);
        QString site = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
        if (c.refused) {
            QTcpServer closed;
            closed.listen(QHostAddress::LocalHost, 0);
            site = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
        }
        m_client->setNimbaraServerEnabled(c.selfHosted);
        m_client->setNimbaraServerURLString(c.selfHosted ? site : QString());
        setSite(site);
        const qsizetype before = m_delegate.count();
        ASSERT_TRUE(m_client->createProject(QStringLiteral("Project"), QString(), QString(), 1));
        ASSERT_TRUE(waitForCalls(before + 1));
        ASSERT_TRUE(waitFor([&] { return m_delegate.finishedCount() > 0; }));
        const Call call = m_delegate.calls().last();
        EXPECT_EQ(m_delegate.count(), before + 1);
        EXPECT_EQ(call.method, c.method);
        EXPECT_TRUE(call.onMainThread);
        if (call.method.endsWith(QLatin1String("WithError"))) {
            EXPECT_TRUE(call.error.message().contains(c.message)) << call.error.message().toStdString();
            EXPECT_EQ(call.error.domain, QStringLiteral("TWNimbaraErrorDomain"));
            EXPECT_EQ(call.error.code, 0);
        } else {
            EXPECT_EQ(call.reply.toMap().value(QStringLiteral("id")).toString(), c.message);
        }
    }
    // the service's own error keeps its whole reply as user info
    const Call errorCall = m_delegate.calls().at(1);
    EXPECT_EQ(errorCall.error.userInfo.value(QStringLiteral("code")).toInt(), 12);
}

TEST_F(NimbaraClient, PreferenceSyncKeepsOnlyTheServiceErrorText)
{
    TWNimbara sync(TWNimbara::Dialect::PreferenceSync);
    sync.setDelegate(&m_delegate);
    sync.processReturnedData("{\"error\": \"Quota exceeded\", \"code\": 12}", QStringLiteral("files/upload"), 200);
    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(m_delegate.calls().first().error.userInfo,
              QVariantMap({{QStringLiteral("error"), QStringLiteral("Quota exceeded")}}));
}

// The form body: "&" before every parameter, values escaped, the credentials last with the password as its
// SHA-512 digest; Werkzeug reads back what was meant.
TEST_F(NimbaraClient, FormBodiesAndAddresses)
{
    const QString title = QStringLiteral("Cut 1 + 2 = 3 & 100% \"final\" <ok>? #7 é ✓");
    ASSERT_TRUE(m_client->createProject(title, QString(), QString(), 2));
    ASSERT_TRUE(waitForCalls(1));
    ASSERT_EQ(m_server.requests().size(), 1);
    const LoopbackHttpServer::Request request = m_server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/api/0/projects/create"));
    const QString digest = sha512sum(kPassword.toUtf8());
    ASSERT_EQ(digest.size(), 128);
    EXPECT_EQ(TWNimbara::sha512(kPassword), digest);
    const QByteArray expected = "&title=" + TWNimbara::sanitizeURLParameter(title).toUtf8()
                                + "&status=2&username=editor@example.com&password=" + digest.toLatin1();
    EXPECT_EQ(request.body, expected);
    EXPECT_TRUE(request.body.contains("Cut%201%20%2B%202%20%3D%203%20%26%20100%25%20%22final%22%20%3Cok%3E%3F"));
    const QJsonObject form = werkzeugForm(request.body, request.headers.value("content-type"));
    ASSERT_FALSE(form.isEmpty()) << "python3-werkzeug is needed";
    const QJsonArray fields = form.value(QStringLiteral("fields")).toArray();
    ASSERT_EQ(fields.size(), 4);
    EXPECT_EQ(fields.at(0).toArray().at(1).toString(), title);
    EXPECT_EQ(fields.at(3).toArray().at(1).toString(), digest);

    struct Address
    {
        const char *name;
        QString site;
        bool serverEnabled;
        QString serverURL;
        QString api;
    };
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
    const Address addresses[] = {
        {"public site with /", base + "/", false, QString(), base + "/api/0"},
        {"public site without /", base, false, QString(), base + "/api/0"},
        {"self-hosted with /",
         QStringLiteral("https://unused.invalid"),
         true,
         base + "/nimbara/",
         base + "/nimbara/api/0"},
        {"self-hosted without /",
         QStringLiteral("https://unused.invalid"),
         true,
         base + "/nimbara",
         base + "/nimbara/api/0"},
        {"switch on, no address", base, true, QString(), base + "/api/0"},
        {"address, switch off", base, false, QStringLiteral("https://unused.invalid"), base + "/api/0"},
    };
    for (const Address &a : addresses) {
        SCOPED_TRACE(a.name);
        setSite(a.site);
        m_client->setNimbaraServerEnabled(a.serverEnabled);
        m_client->setNimbaraServerURLString(a.serverURL);
        EXPECT_EQ(m_client->apiURLString(), a.api);
        m_server.clearRequests();
        m_client->getFile(5);
        ASSERT_TRUE(waitFor([&] { return !m_server.requests().isEmpty(); }));
        EXPECT_EQ(QString::fromLatin1(m_server.requests().first().path), QUrl(a.api).path() + QStringLiteral("/file"));
    }
}

// The multipart body of a thumbnail, byte for byte, in both dialects; the picture is an 80-wide JPEG.
TEST_F(NimbaraClient, MultipartBodiesAreExact)
{
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString digest = sha512sum(kPassword.toUtf8());
    struct Case
    {
        TWNimbara::Dialect dialect;
        QByteArray boundary;
        QByteArray lead;
    };
    const Case cases[] = {{TWNimbara::Dialect::Standard, "axhTsLbOxNzArUD", ""},
                          {TWNimbara::Dialect::PreferenceSync, "xKhTmLbOuNdArY", "\r\n"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.boundary.toStdString());
        TWNimbara client(c.dialect);
        client.setDelegate(&m_delegate);
        client.setUsername(kUser);
        client.setPassword(kPassword);
        m_server.clearRequests();
        const qsizetype before = m_delegate.count();
        client.uploadThumbnailImage(picture, 42);
        ASSERT_TRUE(waitForCalls(before + 1));
        EXPECT_EQ(m_delegate.calls().last().method, QStringLiteral("nimbaraThumbnailUploadSuccessful"));
        ASSERT_EQ(m_server.requests().size(), 1);
        const LoopbackHttpServer::Request request = m_server.requests().first();
        EXPECT_EQ(request.path, QByteArray("/api/0/files/thumb"));
        EXPECT_EQ(request.headers.value("content-type"), "multipart/form-data; boundary=" + c.boundary);
        const QByteArray b = c.boundary;
        const QByteArray head
            = c.lead + "--" + b + "\r\nContent-Disposition: form-data; name=\"file_id\"\r\n\r\n42\r\n--" + b
              + "\r\nContent-Disposition: form-data; name=\"username\"\r\n\r\neditor@example.com\r\n--" + b
              + "\r\nContent-Disposition: form-data; name=\"password\"\r\n\r\n" + digest.toLatin1() + "\r\n--" + b
              + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"";
        ASSERT_TRUE(request.body.startsWith(head)) << request.body.left(400).toStdString();
        const QByteArray rest = request.body.mid(head.size());
        const QRegularExpression name(QStringLiteral("^[a-z0-9]{32}\\.jpg$"));
        const QByteArray filename = rest.left(rest.indexOf('"'));
        EXPECT_TRUE(name.match(QString::fromLatin1(filename)).hasMatch()) << filename.toStdString();
        const QByteArray partHead
            = filename + "\"\r\nContent-Type: image/jpeg\r\nContent-Transfer-Encoding: binary\r\n\r\n";
        ASSERT_TRUE(rest.startsWith(partHead));
        const QByteArray tail = "\r\n--" + b + "--\r\n";
        ASSERT_TRUE(rest.endsWith(tail));
        const QByteArray jpeg = rest.mid(partHead.size(), rest.size() - partHead.size() - tail.size());
        const QImage thumbnail = QImage::fromData(jpeg, "JPEG");
        EXPECT_EQ(thumbnail.size(), QSize(80, 45));

        const QJsonObject form = werkzeugForm(request.body, request.headers.value("content-type"));
        ASSERT_FALSE(form.isEmpty());
        EXPECT_EQ(form.value(QStringLiteral("fields")).toArray().size(), 3);
        const QJsonObject file = form.value(QStringLiteral("files")).toArray().at(0).toObject();
        EXPECT_EQ(file.value(QStringLiteral("content_type")).toString(), QStringLiteral("image/jpeg"));
        EXPECT_EQ(file.value(QStringLiteral("size")).toInt(), jpeg.size());
    }
}

// Each operation posts to its path with its parameters (the credentials follow them).
TEST_F(NimbaraClient, OperationsSendTheirParameters)
{
    using Fields = QList<QPair<QString, QString>>;
    struct Case
    {
        const char *name;
        std::function<void(TWNimbara &)> call;
        QByteArray path;
        Fields fields;
    };
    const Case cases[] = {
        {"project with title only",
         [](TWNimbara &n) { n.createProject(QStringLiteral("T"), {}, {}, 3); },
         "/api/0/projects/create",
         {{"title", "T"}, {"status", "3"}}},
        {"project with all",
         [](TWNimbara &n) { n.createProject(QStringLiteral("T"), QStringLiteral("D"), QStringLiteral("C"), 0); },
         "/api/0/projects/create",
         {{"title", "T"}, {"status", "0"}, {"description", "D"}, {"client", "C"}}},
        {"two folders",
         [](TWNimbara &n) {
             n.createFolders({QStringLiteral("/a/b"), QStringLiteral("/c")}, 7, -1);
         },
         "/api/0/folders/create",
         {{"folder", "/a/b;/c"}, {"dept", "-1"}, {"project_id", "7"}}},
        {"application files",
         [](TWNimbara &n) {
             n.populateFilesForApp(QStringLiteral("APPID12345678901234X"), QStringLiteral("/Templates"));
         },
         "/api/0/apps/files",
         {{"project_id", "-1"}, {"dept", "-1"}, {"parent", "/Templates"}, {"app_id", "APPID12345678901234X"}}},
        {"project files",
         [](TWNimbara &n) { n.populateFilesForProjectID(5, true, true, QStringLiteral("/x"), 2, true, QString()); },
         "/api/0/projects/files",
         {{"project_id", "5"}, {"dept", "2"}, {"thumbs", "1"}, {"folders", "1"}, {"parent", "/x"}, {"depts", "1"}}},
        {"video files",
         [](TWNimbara &n) { n.populateVideoFilesForProjectID(5); },
         "/api/0/projects/files/video",
         {{"project_id", "5"}, {"dept", "-1"}, {"parent", "/"}}},
        {"audio and video files with streams",
         [](TWNimbara &n) { n.populateAudioVideoFilesForProjectID(5, false, false, QString(), 1, false, true); },
         "/api/0/projects/files/audiovideo",
         {{"project_id", "5"}, {"dept", "1"}, {"commentstreams", "1"}}},
        {"remove file",
         [](TWNimbara &n) { n.removeFile(11, QStringLiteral("APP")); },
         "/api/0/apps/files/remove",
         {{"file_id", "11"}, {"app_id", "APP"}}},
        {"comment in colour 0",
         [](TWNimbara &n) { n.postComment(QStringLiteral("Hi"), QStringLiteral("01:00:00:00"), 9, 0); },
         "/api/0/comments/create",
         {{"file_id", "9"}, {"body", "Hi"}, {"timecode", "01:00:00:00"}, {"color", "0"}}},
        {"comment without colour",
         [](TWNimbara &n) { n.postComment(QStringLiteral("Hi"), QStringLiteral("01:00:00:00"), 9); },
         "/api/0/comments/create",
         {{"file_id", "9"}, {"body", "Hi"}, {"timecode", "01:00:00:00"}}},
        {"metadata",
         [](TWNimbara &n) {
             n.setMetadata(Params{{QStringLiteral("Scene"), QStringLiteral("4")}, {QStringLiteral("Take"), 2}}, 3);
         },
         "/api/0/files/metadata",
         {{"file_id", "3"}, {"metadata", "Scene<=|=>4<=|=>Take<=|=>2"}}},
        {"comment stream",
         [](TWNimbara &n) {
             n.createCommentStream(
                 QStringLiteral("S"), 1, 2, QStringLiteral("/f"), 29.97, QStringLiteral("00:59:58;00"), true);
         },
         "/api/0/commentstream/create",
         {{"project_id", "1"},
          {"title", "S"},
          {"frame_rate", "29.97"},
          {"timecode", "00:59:58;00"},
          {"drop_frame", "1"},
          {"dept_id", "2"},
          {"folder", "/f"}}},
        {"download address",
         [](TWNimbara &n) { n.generateURLForFileWithID(77); },
         "/api/0/files/url",
         {{"file_id", "77"}}},
        {"relationships",
         [](TWNimbara &n) {
             n.relationshipsForFile(4, {QStringLiteral("a"), QStringLiteral("b")});
         },
         "/api/0/relationships",
         {{"file_id", "4"}, {"linktypes", "a,b"}}},
        {"session",
         [](TWNimbara &n) {
             n.createSession(QStringLiteral("Review"), {QStringLiteral("a@x"), QStringLiteral("b@x")}, 6);
         },
         "/api/0/sessions/create",
         {{"name", "Review"}, {"participants", "a@x,b@x"}, {"project_id", "6"}}},
        {"private projects",
         [](TWNimbara &n) { n.populateProjects(true); },
         "/api/0/projects",
         {{"privateStorage", "1"}}},
        {"unique project id",
         [](TWNimbara &n) { n.checkUniqueProjectID(QStringLiteral("P-1")); },
         "/api/0/uniqueprojectid",
         {{"unique_project_id", "P-1"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.clearRequests();
        c.call(*m_client);
        ASSERT_TRUE(waitFor([&] { return !m_server.requests().isEmpty(); }));
        const LoopbackHttpServer::Request request = m_server.requests().first();
        EXPECT_EQ(request.path, c.path);
        Fields expected = c.fields;
        expected.append({QStringLiteral("username"), kUser});
        expected.append({QStringLiteral("password"), TWNimbara::sha512(kPassword)});
        EXPECT_EQ(decodeForm(request.body), expected);
    }
    // A project without a title is refused and nothing is sent.
    m_server.clearRequests();
    EXPECT_FALSE(m_client->createProject(QString(), QStringLiteral("D"), QString(), 1));
    m_client->getFile(1);
    ASSERT_TRUE(waitFor([&] { return !m_server.requests().isEmpty(); }));
    EXPECT_EQ(m_server.requests().first().path, QByteArray("/api/0/file"));
}

// The context picks the callbacks: listings by prefix, the rest exactly; an unknown context is dropped.
TEST_F(NimbaraClient, ContextsRouteToTheirCallbacks)
{
    struct Case
    {
        QString context;
        int status;
        QString method; // empty: dropped
    };
    const Case cases[] = {
        {"projects/files/video", 200, "nimbaraFilesReceived"},
        {"projects/files/video", 500, "nimbaraPopulateFilesFailedWithError"},
        {"projects/files/audiovideo", 200, "nimbaraFilesReceived"},
        {"projects/files/revisions", 200, "nimbaraRevisionsReceived"},
        {"projects/files/revisions", 404, "nimbaraPopulateRevisionsFailedWithError"},
        {"projects/folders/sub", 200, "nimbaraFoldersReceived"},
        {"projects/departments/more", 200, "nimbaraDepartmentsReceived"},
        {"projects/departments/more", 500, ""},
        {"projects/create", 200, "nimbaraProjectCreated"},
        {"projects", 200, "nimbaraProjectsReceived"},
        {"projectsx", 200, ""},
        {"files/remove", 200, "nimbaraFileRemoved"},
        {"annotation", 403, "nimbaraAnnotationFailedWithError"},
        {"no/such/context", 200, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.context + QLatin1Char(' ') + QString::number(c.status)).toStdString());
        const qsizetype before = m_delegate.count();
        m_client->processReturnedData("[{\"id\": 1}]", c.context, c.status);
        // a marker that follows the result on the main thread
        m_client->processReturnedData("{}", QStringLiteral("files/url"), 200);
        ASSERT_TRUE(waitForCalls(before + 1));
        ASSERT_TRUE(
            waitFor([&] { return m_delegate.methods().constLast() == QLatin1String("nimbaraFileURLReceived"); }));
        const QStringList methods = m_delegate.methods().mid(before);
        EXPECT_EQ(methods.size(), c.method.isEmpty() ? 1 : 2);
        if (!c.method.isEmpty()) {
            EXPECT_EQ(methods.first(), c.method);
        }
    }
    // No delegate: nothing is called.
    m_client->setDelegate(nullptr);
    m_client->processReturnedData("{}", QStringLiteral("files/url"), 200);
    platform::MainThread::pumpEvents(20);
    m_client->setDelegate(&m_delegate);
}

// Without credentials nothing is sent and only the authorization error comes.
TEST_F(NimbaraClient, WithoutCredentialsNothingIsSent)
{
    m_client->setPassword(QString());
    EXPECT_FALSE(m_client->isLinked());
    m_client->getFile(1);
    EXPECT_FALSE(m_client->createProject(QStringLiteral("T"), {}, {}, 1));
    m_client->uploadFile(QStringLiteral("/etc/hostname"), 4, QStringLiteral("/"), QString());
    m_client->authenticateWithUsername(kUser, QString());
    ASSERT_TRUE(waitForCalls(4));
    for (const Call &call : m_delegate.calls()) {
        EXPECT_EQ(call.method, QStringLiteral("nimbaraAuthorizationFailed"));
        EXPECT_EQ(call.error.code, 403);
        EXPECT_EQ(call.error.message(), QStringLiteral("Invalid username or password"));
    }
    platform::MainThread::pumpEvents(20);
    EXPECT_EQ(m_delegate.count(), 4);
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(m_client->uploadQueueSettings().isEmpty());
}

// The password digest goes with every request, so requests go only to https:// addresses or, in the clear, to this
// machine itself (a loopback address, as the fake service here). Any other address gets the failure at once, for the
// requests and the uploads to a server of one's own, and nothing is sent: a listener on this machine's network
// address, where a request in the clear would arrive, hears nothing.
TEST_F(NimbaraClient, CredentialsGoOnlyToHttpsOrLoopbackAddresses)
{
    QHostAddress network;
    for (const QHostAddress &address : QNetworkInterface::allAddresses())
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            network = address;
    QTcpServer outside;
    const bool haveNetwork = !network.isNull() && outside.listen(network);
    const QString upload = testsupport::makeTempDir(QStringLiteral("upload")) + QStringLiteral("/take.mov");
    ASSERT_TRUE(testsupport::writeFile(upload, "take"));
    struct Case
    {
        const char *what;
        QString site;
        QString serverURL; // a server of one's own when given
        bool sent;
    };
    const QString unused = QStringLiteral("https://unused.invalid");
    QList<Case> cases = {
        {"a server of one's own over plain http", unused, QStringLiteral("http://nimbara.example.com"), false},
        {"in capitals", unused, QStringLiteral("HTTP://NIMBARA.EXAMPLE.COM/"), false},
        {"another scheme", unused, QStringLiteral("ftp://nimbara.example.com"), false},
        {"the public site over plain http", QStringLiteral("http://nimbara.example.com"), QString(), false},
        {"this machine by name", QStringLiteral("http://localhost:%1").arg(m_server.port()), QString(), true},
    };
    if (haveNetwork)
        cases.append({"this machine by its network address",
                      QStringLiteral("http://%1:%2").arg(network.toString()).arg(outside.serverPort()),
                      QString(),
                      false});
    else
        std::printf("skipped: this machine by its network address (no network address to listen on)\n");
    for (const Case &c : cases) {
        for (const bool uploading : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (uploading ? ", uploading" : ""));
            if (uploading && c.serverURL.isEmpty())
                continue; // the public service takes uploads through its storage, which has its own settings
            setSite(c.site);
            m_client->setNimbaraServerEnabled(!c.serverURL.isEmpty());
            m_client->setNimbaraServerURLString(c.serverURL);
            m_server.clearRequests();
            const qsizetype before = m_delegate.count();
            if (uploading)
                m_client->uploadFile(upload, 4, QStringLiteral("/"), QString());
            else
                m_client->generateURLForFileWithID(5);
            ASSERT_TRUE(waitForCalls(before + 1));
            const Call call = m_delegate.calls().at(before);
            if (c.sent) {
                EXPECT_EQ(m_server.requests().size(), 1);
                EXPECT_EQ(call.method, QStringLiteral("nimbaraFileURLReceived"));
                continue;
            }
            EXPECT_TRUE(m_server.requests().isEmpty());
            EXPECT_TRUE(call.error.message().contains(QStringLiteral("only https:// addresses are used")))
                << call.method.toStdString() << ": " << call.error.message().toStdString();
        }
    }
    if (haveNetwork)
        EXPECT_FALSE(outside.waitForNewConnection(200)) << "a request went out in the clear";
}

// A batch announced with shouldExpectAdditionalTasks gets one finished signal, after its last reply, also when
// every reply came before the batch was closed.
TEST_F(NimbaraClient, OneFinishedSignalPerBatch)
{
    m_client->setShouldExpectAdditionalTasks(true);
    m_client->generateURLForFileWithID(1);
    m_client->generateURLForFileWithID(2);
    m_client->generateURLForFileWithID(3);
    m_client->setShouldExpectAdditionalTasks(false);
    ASSERT_TRUE(waitForCalls(3)) << m_delegate.methods().join(QLatin1Char(' ')).toStdString() << " requests "
                                 << m_server.requests().size();
    ASSERT_TRUE(waitFor([&] { return m_delegate.finishedCount() == 1; }));
    platform::MainThread::pumpEvents(50);
    EXPECT_EQ(m_delegate.finishedCount(), 1);

    m_client->setShouldExpectAdditionalTasks(true);
    m_client->generateURLForFileWithID(4);
    ASSERT_TRUE(waitForCalls(4));
    ASSERT_TRUE(waitFor([&] { return m_server.requests().size() == 4; }));
    platform::MainThread::pumpEvents(50);
    EXPECT_EQ(m_delegate.finishedCount(), 1);
    // closing the batch after its reply still gives one signal (at once when the queue is already empty)
    m_client->setShouldExpectAdditionalTasks(false);
    ASSERT_TRUE(waitFor([&] { return m_delegate.finishedCount() == 2; }));
    platform::MainThread::pumpEvents(50);
    EXPECT_EQ(m_delegate.finishedCount(), 2);
}

TEST(NimbaraUtilities, TextsAndNames)
{
    struct Filename
    {
        QString in;
        QString out;
    };
    const Filename names[] = {
        {QStringLiteral("My Movie.mov"), QStringLiteral("My_Movie.mov")},
        {QStringLiteral("Été à Paris (v2).MOV"), QStringLiteral("_t____Paris__v2_.MOV")},
        {QStringLiteral("a/b:c"), QStringLiteral("a_b_c")},
        {QStringLiteral("🎬 x"), QStringLiteral("__x")},
    };
    for (const Filename &n : names)
        EXPECT_EQ(TWNimbara::sanitizeFilename(n.in), n.out) << n.in.toStdString();

    struct Parameter
    {
        QString in;
        QString out;
    };
    const Parameter parameters[] = {
        {QStringLiteral("a b"), QStringLiteral("a%20b")},
        {QStringLiteral("1+1=2"), QStringLiteral("1%2B1%3D2")},
        {QStringLiteral("x&y?z"), QStringLiteral("x%26y%3Fz")},
        {QStringLiteral("<\"q\">"), QStringLiteral("%3C%22q%22%3E")},
        {QStringLiteral("50%"), QStringLiteral("50%25")},
        {QStringLiteral("/path;a:b@c,$!~*'()#"), QStringLiteral("/path;a:b@c,$!~*'()#")},
        {QStringLiteral("é✓"), QStringLiteral("%C3%A9%E2%9C%93")},
        {QStringLiteral("🎬"), QStringLiteral("%F0%9F%8E%AC")},
    };
    for (const Parameter &p : parameters)
        EXPECT_EQ(TWNimbara::sanitizeURLParameter(p.in), p.out) << p.in.toStdString();

    EXPECT_EQ(TWNimbara::fileMIMEType(QStringLiteral("/x/a.mov")), QStringLiteral("video/quicktime"));
    EXPECT_EQ(TWNimbara::fileMIMEType(QStringLiteral("/x/a.zip")), QStringLiteral("application/zip"));
    EXPECT_EQ(TWNimbara::fileMIMEType(QStringLiteral("/x/a.unknownext")), QStringLiteral("application/octet-stream"));
    EXPECT_TRUE(TWNimbara::isMovieFile(QStringLiteral("a.M4V")));
    EXPECT_TRUE(TWNimbara::isAudioFile(QStringLiteral("a.aiff")));
    EXPECT_TRUE(TWNimbara::isImageFile(QStringLiteral("a.tif")));
    EXPECT_FALSE(TWNimbara::isMovieFile(QStringLiteral("a.txt")));
    EXPECT_EQ(TWNimbara::sha1(QStringLiteral("abc")), QStringLiteral("a9993e364706816aba3e25717850c26c9cd0d89d"));

    QImage tall(90, 300, QImage::Format_ARGB32);
    tall.fill(Qt::transparent);
    const QImage scaled = QImage::fromData(TWNimbara::resizeImage(tall, 0, 100, 3, 0.8), "JPEG");
    EXPECT_EQ(scaled.size(), QSize(30, 100));
}

// Storage keys and thumbnail names come from a secure generator: drawn in one instant they still differ, and
// every character of the alphabet turns up.
TEST(NimbaraUtilities, RandomStringsDoNotRepeat)
{
    QSet<QString> seen;
    QSet<QChar> characters;
    for (int i = 0; i < 2000; ++i) {
        const QString s = TWNimbara::randomString(32);
        ASSERT_EQ(s.size(), 32);
        for (const QChar c : s) {
            ASSERT_TRUE((c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                        || (c >= QLatin1Char('0') && c <= QLatin1Char('9')));
            characters.insert(c);
        }
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 2000);
    EXPECT_EQ(characters.size(), 36);
    EXPECT_TRUE(TWNimbara::randomString(0).isEmpty());
}

// The account in the keychain and the per-host domain: stored by one client, reloaded by every other.
TEST_F(NimbaraClient, CredentialsAreSharedThroughTheKeychain)
{
    if (!keyringAvailable())
        GTEST_SKIP() << "no Secret Service on this bus (gnome-keyring-daemon could not start)";
    m_server.setReply("/api/0/authenticate", LoopbackHttpServer::jsonReply("{\"name\": \"Edith Editor\"}"));
    TWNimbara other;
    EXPECT_FALSE(other.isLinked());
    m_client->authenticateWithUsername(QStringLiteral("edith@example.com"), QStringLiteral("s3cret pass"));
    // saved before the request: the other client has reloaded already
    EXPECT_TRUE(other.isLinked());
    EXPECT_EQ(other.username(), QStringLiteral("edith@example.com"));
    EXPECT_EQ(other.password(), QStringLiteral("s3cret pass"));
    const testsupport::ProcessResult lookup = testsupport::run(QStringLiteral("secret-tool"),
                                                               {QStringLiteral("lookup"),
                                                                QStringLiteral("service"),
                                                                TWNimbara::kKeychainService,
                                                                QStringLiteral("account"),
                                                                QStringLiteral("password")});
    EXPECT_EQ(lookup.standardOutput, QByteArray("s3cret pass"));
    platform::UserDefaults shared(TWNimbara::kCredentialsDomain);
    EXPECT_EQ(shared.currentHostObjectForKey(QStringLiteral("username")).toString(),
              QStringLiteral("edith@example.com"));
    EXPECT_EQ(shared.currentHostObjectForKey(QStringLiteral("nimbaraServerEnabled")).toString(), QStringLiteral("0"));
    EXPECT_FALSE(shared.persistentDomain().contains(QStringLiteral("username"))); // the per-host file only

    ASSERT_TRUE(waitForCalls(1));
    EXPECT_EQ(m_delegate.calls().first().method, QStringLiteral("nimbaraAuthorizationSuccessful"));
    EXPECT_EQ(m_client->name(), QStringLiteral("Edith Editor"));
    EXPECT_EQ(other.name(), QStringLiteral("Edith Editor"));
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("nimbaraUserName")),
              QStringLiteral("Edith Editor"));

    // a reply without a name leaves the display name as it was; a fresh client starts linked
    platform::UserDefaults::standardUserDefaults().removeObjectForKey(QStringLiteral("nimbaraUserName"));
    m_server.setReply("/api/0/authenticate", LoopbackHttpServer::jsonReply("{}"));
    m_client->setName(QString());
    m_client->authenticateWithUsername(QStringLiteral("fred@example.com"), QStringLiteral("pw"));
    ASSERT_TRUE(waitForCalls(2));
    EXPECT_EQ(m_client->name(), QStringLiteral("fred@example.com"));
    TWNimbara fresh;
    EXPECT_TRUE(fresh.isLinked());
    EXPECT_EQ(fresh.username(), QStringLiteral("fred@example.com"));
    EXPECT_EQ(fresh.name(), QStringLiteral("fred@example.com"));
    platform::Keychain::remove({TWNimbara::kKeychainService, QStringLiteral("password"), {}, {}});
}

// Neither the password nor its digest is written to the log, whatever the service sends back.
TEST_F(NimbaraClient, TheLogNeverHoldsThePassword)
{
    TWLog::createNewLog(QStringLiteral("NimbaraLogProbe"));
    const QString digest = TWNimbara::sha512(kPassword);
    LoopbackHttpServer::Reply echo;
    echo.chunks = {"<html>Warning: password=" + digest.toLatin1() + " and " + kPassword.toUtf8() + "</html>"};
    m_server.setReply("/api/0/files/url", echo);
    m_client->generateURLForFileWithID(1);
    m_client->uploadThumbnailImage(QImage(10, 10, QImage::Format_RGB32), 2);
    ASSERT_TRUE(waitForCalls(2));
    m_client->showAlertForError(m_delegate.calls().first().error);
    TWLog::finishWriting();
    const QString folder = TWLog::logFolder();
    const QStringList logs = QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files);
    ASSERT_FALSE(logs.isEmpty()) << folder.toStdString();
    QByteArray log;
    for (const QString &name : logs)
        log += testsupport::readFile(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(log.contains("params: ")) << log.toStdString();
    EXPECT_TRUE(log.contains("Error with Nimbara output"));
    EXPECT_FALSE(log.contains(digest.toLatin1()));
    EXPECT_FALSE(log.contains(kPassword.toUtf8()));
}
