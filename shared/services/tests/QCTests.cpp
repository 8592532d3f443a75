/*
 * Drives the TWQC analytics controller through simulated launches of an application and checks
 * what it asks, stores and uploads. The fixture gives the process a bundle of its own, points the
 * controller at a loopback HTTP server and replaces the question and open-URL hooks, so consent is
 * answered by a member variable and page openings are recorded. launch() quits the previous
 * controller, makes a new one and drains its queue; the consent plist, the cache file and the user
 * defaults carry state from one launch to the next. Uploaded bodies are taken apart again by a
 * small multipart parser. One test works as root on behalf of a console user, and the last checks
 * the form encoder without the fixture.
 */
#include "Bundle.h"
#include "MainThread.h"
#include "OperationQueue.h"
#include "PrivilegeTesting.h"
#include "PropertyList.h"
#include "TWLocalPaths.h"
#include "TWQC.h"
#include "TWServiceHooks.h"
#include "UserDefaults.h"

#include "LoopbackHttpServer.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Ties the pieces together: it goes into the Info.plist, locates the cache file and is the value
// expected in the "app" field of an upload.
const QString kIdentifier = QStringLiteral("com.tarnwell.QCProbe");

struct Part
{
    QString name;
    QString filename;
    QByteArray content;
};

// Splits a multipart/form-data body by the boundary of its Content-Type header; empty when malformed.
QList<Part> parseMultipart(const QByteArray &contentType, const QByteArray &body)
{
    // The capture runs to the end of the header, so quotes or a further parameter after the
    // boundary would become part of the delimiter and the body would be rejected.
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("^multipart/form-data; boundary=(.+)$"))
                                              .match(QString::fromUtf8(contentType));
    if (!match.hasMatch())
        return {};
    const QByteArray delimiter = "--" + match.captured(1).toUtf8();
    // The body must open with a delimiter line and end with the closing one. For boundary B0UND
    // the delimiter is "--B0UND", 7 bytes, so the first part starts at offset 9, after the line
    // break.
    if (!body.startsWith(delimiter + "\r\n") || !body.endsWith(delimiter + "--\r\n"))
        return {};
    QList<Part> parts;
    qsizetype position = delimiter.size() + 2;
    while (true) {
        // The line break before a delimiter belongs to the delimiter, not to the content.
        // Searching for both together keeps content that itself ends in a line break intact.
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        if (next < 0)
            return {};
        const QByteArray chunk = body.mid(position, next - position);
        const qsizetype headerEnd = chunk.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return {};
        Part part;
        const QString headers = QString::fromUtf8(chunk.left(headerEnd));
        // This pattern also matches inside filename="...", so it relies on name coming before
        // filename in the part's headers.
        part.name = QRegularExpression(QStringLiteral("name=\"([^\"]*)\"")).match(headers).captured(1);
        // A part without a filename attribute gets an empty filename, because the failed match
        // captures nothing.
        part.filename = QRegularExpression(QStringLiteral("filename=\"([^\"]*)\"")).match(headers).captured(1);
        part.content = chunk.mid(headerEnd + 4);
        parts.append(part);
        // Steps over the line break and the delimiter. The two bytes that follow are either "--",
        // which ends the body, or the line break before the next part's headers.
        position = next + 2 + delimiter.size();
        if (body.mid(position, 2) == "--")
            return parts;
        position += 2;
    }
}

// Fixture whose hooks capture this and write to its members, which is why TearDown puts the
// default hooks back before the object goes away. The server is a member too, so every test starts
// with a server that has seen no requests.
class QCTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The analytics name the application by its bundle: run as a bundled program.
        const QString bundle = testsupport::makeTempDir(QStringLiteral("bundle")) + QStringLiteral("/QCProbe.app");
        ASSERT_TRUE(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        // The upload test expects this identifier and the version 321 in the posted form, so
        // changes here must be matched there.
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("CFBundleIdentifier"), kIdentifier},
                                                          {QStringLiteral("CFBundleName"), QStringLiteral("QCProbe")},
                                                          {QStringLiteral("CFBundleVersion"), QStringLiteral("321")}},
                                              bundle + QStringLiteral("/Contents/Info.plist")));
        platform::Bundle::setMainBundlePathForTesting(bundle);
    }

    // Consent, cached events and launch counters are kept in files and user defaults, which
    // outlive a fixture. They are removed here so that the first launch() of a test really counts
    // as launch number one.
    void SetUp() override
    {
        TWQC::resetSharedControllerForTesting();
        TWServiceHooks::resetToDefaults();
        TWServiceHooks &hooks = TWServiceHooks::shared();
        // Stands in for the consent dialog. It notes the message and answers at once with
        // m_answer, so a test sets that member before the launch that is expected to ask.
        hooks.question =
            [this](const QString &message, const QString &, const QString &, const QString &, const QString &, void *) {
                m_questions << message;
                return m_answer;
            };
        hooks.openURL = [this](const QUrl &url) {
            m_opened << url.toString();
            return true;
        };
        TWQC::setServiceAddress(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.port())));
        QFile::remove(TWQC::qcPlistPath());
        QFile::remove(TWQC::cacheFilePath(kIdentifier));
        platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
        for (const QString &key :
             {QStringLiteral("launchCount"), QStringLiteral("lastSubmission"), QStringLiteral("lastOSVersion")})
            defaults.removeObjectForKey(key);
    }

    void TearDown() override
    {
        TWQC::resetSharedControllerForTesting();
        TWServiceHooks::resetToDefaults();
    }

    // One launch of the application: the previous run quits, a new analytics object, then loadQC, then its
    // queue drained.
    TWQC *launch()
    {
        // The old controller has to be told of the quit before the reset below, since m_running
        // still refers to it. The first launch of a test has no predecessor and skips this.
        if (m_running)
            m_running->willTerminate();
        TWQC::resetSharedControllerForTesting();
        TWQC *qc = TWQC::sharedController();
        qc->loadQC(nullptr);
        // Waiting here lets tests look at the cache, the plist and the questions directly after
        // launch(). Arrival of a request at the server is awaited separately, with
        // waitForRequests().
        qc->opQueue()->waitUntilAllOperationsAreFinished();
        m_running = qc;
        return qc;
    }

    // Runs the main thread's events until the server has seen that many requests in total, or the
    // wait gives up. The outcome is not reported, so callers check the request count themselves
    // afterwards.
    void waitForRequests(int count)
    {
        platform::MainThread::runUntil([&] { return m_server.requests().size() >= count; }, 10, 10000);
    }

    static QVariantMap qcPlist()
    {
        // A missing or unreadable plist yields an empty map, so tests can ask for keys without
        // first checking that the file exists.
        return platform::PropertyList::readFile(TWQC::qcPlistPath()).value_or(QVariant()).toMap();
    }

    LoopbackHttpServer m_server;
    TWQC *m_running = nullptr;
    // Answer for the consent question: 1 is stored as logQC true, -1 as logQC false, and 0 ("More
    // Info") stores nothing, so the question comes back at the next launch.
    int m_answer = 1;
    QStringList m_questions;
    QStringList m_opened;
};

} // namespace

TEST_F(QCTest, NothingIsRecordedOrSentWithoutConsent)
{
    // First launch: counted, not asked.
    TWQC *qc = launch();
    EXPECT_EQ(platform::UserDefaults::standardUserDefaults().integerForKey(QStringLiteral("launchCount")), 1);
    EXPECT_TRUE(m_questions.isEmpty());
    EXPECT_TRUE(qc->cache().isEmpty());

    // Second launch: asked; "More Info" opens the page and stores nothing.
    m_answer = 0;
    qc = launch();
    EXPECT_EQ(m_questions,
              QStringList{QStringLiteral("Help improve Tarnwell software by submitting analytics and usage data")});
    EXPECT_EQ(m_opened,
              QStringList{QStringLiteral("http://www.tarnwell.com/support/posts/app_analytics_and_usage_data.html")});
    EXPECT_FALSE(qcPlist().contains(QStringLiteral("logQC")));
    EXPECT_TRUE(qc->cache().isEmpty());

    // Third launch: asked again; "Don't Allow" is stored.
    m_answer = -1;
    launch();
    EXPECT_EQ(m_questions.size(), 2);
    // Compares with an explicit false: a missing key would give an invalid QVariant, which is not
    // equal, so the refusal must really have been stored.
    EXPECT_EQ(qcPlist().value(QStringLiteral("logQC")), QVariant(false));

    // Later launches ask nothing and record nothing; no file is written and nothing reaches the server.
    for (int i = 0; i < 3; ++i) {
        qc = launch();
        EXPECT_TRUE(qc->cache().isEmpty());
        // Logging, writing and uploading are called directly here, so that each is shown to do
        // nothing after a refusal and not merely to be left uncalled by loadQC.
        qc->logQCEvent({{QStringLiteral("event"), QStringLiteral("launch")}, {QStringLiteral("date"), qint64(1)}});
        qc->writeCache();
        qc->uploadData();
        qc->opQueue()->waitUntilAllOperationsAreFinished();
    }
    EXPECT_EQ(m_questions.size(), 2);
    // Gives a stray upload time to reach the server before its connections are counted; without
    // the pause the check could pass too early.
    platform::MainThread::pumpEvents(200);
    EXPECT_FALSE(QFileInfo::exists(TWQC::cacheFilePath(kIdentifier)));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(TWQC::cacheFilePath(kIdentifier)).absolutePath()));
    EXPECT_EQ(m_server.connections(), 0);
}

TEST_F(QCTest, ConsentThenUploadAtTheFourthLaunch)
{
    launch();
    m_answer = 1;
    TWQC *qc = launch();
    EXPECT_EQ(qcPlist().value(QStringLiteral("logQC")), QVariant(true));
    // Consent given during this launch takes effect at once: the launch itself and the machine's
    // specs are recorded, in that order. It is an ASSERT because the next lines index both
    // entries.
    ASSERT_EQ(qc->cache().size(), 2);
    EXPECT_EQ(qc->cache().at(0).toMap().value(QStringLiteral("event")), QStringLiteral("launch"));
    EXPECT_EQ(qc->cache().at(1).toMap().value(QStringLiteral("event")), QStringLiteral("specs"));
    EXPECT_TRUE(QFileInfo::exists(TWQC::cacheFilePath(kIdentifier)));

    // Third launch within a minute: no second "launch", no upload yet; the cache survives the launch.
    qc = launch();
    EXPECT_EQ(qc->cache().size(), 2);
    platform::MainThread::pumpEvents(100);
    EXPECT_EQ(m_server.connections(), 0);

    // Fourth launch: everything cached goes out.
    qc = launch();
    waitForRequests(1);
    ASSERT_EQ(m_server.requests().size(), 1);
    const LoopbackHttpServer::Request &request = m_server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QByteArray("/appdata/qc/qc.php"));
    const QList<Part> parts = parseMultipart(request.headers.value("content-type"), request.body);
    // Counted on the list, before the parts go into a map: the map would hide a duplicate name by
    // overwriting the earlier value.
    ASSERT_EQ(parts.size(), 4) << request.body.constData();
    QMap<QString, QByteArray> fields;
    for (const Part &part : parts)
        fields.insert(part.name, part.content);
    EXPECT_EQ(fields.value(QStringLiteral("app")), kIdentifier.toUtf8());
    EXPECT_EQ(fields.value(QStringLiteral("version")), QByteArray("321"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]{12}$"))
                    .match(QString::fromUtf8(fields.value(QStringLiteral("uid"))))
                    .hasMatch());
    // The identifier sent must also be the one saved, or later uploads could not go on using it.
    EXPECT_EQ(fields.value(QStringLiteral("uid")), qcPlist().value(QStringLiteral("uid")).toString().toUtf8());

    // With exceptions switched off, malformed JSON gives a discarded value that is not an array,
    // so the assertion below fails and prints the text.
    const nlohmann::json events
        = nlohmann::json::parse(fields.value(QStringLiteral("events")).toStdString(), nullptr, false);
    ASSERT_TRUE(events.is_array()) << fields.value(QStringLiteral("events")).constData();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["event"], "launch");
    EXPECT_TRUE(events[0]["date"].is_number_integer());
    EXPECT_EQ(events[1]["event"], "specs");
    EXPECT_TRUE(events[1]["data"].is_string());

    EXPECT_TRUE(qc->cache().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(TWQC::cacheFilePath(kIdentifier)));
    EXPECT_TRUE(platform::UserDefaults::standardUserDefaults().dateForKey(QStringLiteral("lastSubmission")).isValid());

    // The next upload waits a day.
    qc->logQCEvent({{QStringLiteral("event"), QStringLiteral("launch")}, {QStringLiteral("date"), qint64(0)}});
    launch();
    platform::MainThread::pumpEvents(100);
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(QCTest, AnOldIdentifierIsReplacedBeforeTheUpload)
{
    // The two ages lie on either side of the limit: an identifier assigned 91 days ago is
    // replaced, one assigned 89 days ago is sent unchanged.
    struct Case
    {
        qint64 ageDays;
        bool replaced;
    };
    for (const Case c : {Case{91, true}, Case{89, false}}) {
        QDir().mkpath(TWLocalPaths::prefsDirectory(true));
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("logQC"), true},
                        {QStringLiteral("uid"), QStringLiteral("oldoldoldold")},
                        {QStringLiteral("uidAssigned"), QDateTime::currentDateTimeUtc().addDays(-c.ageDays)}},
            TWQC::qcPlistPath()));
        // The plist is in place before the new controller is created, so consent comes from the
        // file and no launch or question is needed.
        TWQC::resetSharedControllerForTesting();
        TWQC *qc = TWQC::sharedController();
        EXPECT_TRUE(qc->shouldLog());
        // The server keeps the requests of the previous case, so counts are relative: the first
        // case waits for request 1, the second for request 2.
        const int before = m_server.requests().size();
        qc->logQCEvent({{QStringLiteral("event"), QStringLiteral("launch")}, {QStringLiteral("date"), qint64(5)}});
        // Runs the upload on the controller's own queue, so the wait on the next line covers it.
        qc->opQueue()->addOperation([qc] { qc->uploadData(); });
        qc->opQueue()->waitUntilAllOperationsAreFinished();
        waitForRequests(before + 1);
        ASSERT_EQ(m_server.requests().size(), before + 1);
        const LoopbackHttpServer::Request &request = m_server.requests().last();
        QByteArray uid;
        for (const Part &part : parseMultipart(request.headers.value("content-type"), request.body)) {
            if (part.name == QLatin1String("uid"))
                uid = part.content;
        }
        EXPECT_EQ(uid != "oldoldoldold", c.replaced) << c.ageDays;
    }
}

// Run as root, the analytics files are the console user's. Links that user planted where they go (here to
// files only root may change) are never written through: the user gets files of their own instead.
TEST_F(QCTest, AsRootTheConsoleUsersFilesAreWrittenForThemNeverThroughTheirLinks)
{
    QString whyNot;
    const struct passwd *nobody = privtest::nobody(&whyNot);
    if (!nobody)
        GTEST_SKIP() << whyNot.toStdString();
    const QString home = testsupport::makeTempDir(QStringLiteral("console-home"));
    // Must exist before the paths below are asked for: they are expected to lie in this user's
    // home while the object lives.
    const privtest::NobodyAtTheConsole console(*nobody, home);

    const QString plist = TWQC::qcPlistPath();
    const QString cache = TWQC::cacheFilePath(kIdentifier);
    // Stops the test before any folder or link is made if the plist path did not follow the
    // console user.
    ASSERT_TRUE(plist.startsWith(home + QLatin1Char('/'))) << qPrintable(plist);
    const QString secrets = testsupport::makeTempDir(QStringLiteral("secrets"));
    // The user's folders and links (made here, then given to the user).
    for (const QString &path : {plist, cache}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        console.giveFoldersToUser(QFileInfo(path).path());
        const QString target = secrets + QLatin1Char('/') + QFileInfo(path).fileName();
        // The content serves as a marker: it is read again at the end to show that nothing was
        // written through the link.
        ASSERT_TRUE(testsupport::writeFile(target, "root only"));
        ASSERT_TRUE(QFile::link(target, path));
        console.giveToUser(path);
    }

    TWQC *qc = TWQC::sharedController();
    // Saves the consent to the plist; the event logged next goes to the cache file. That way both
    // planted links are put to the test.
    qc->setQCLogging(true);
    qc->logQCEvent({{QStringLiteral("event"), QStringLiteral("launch")}});
    qc->opQueue()->waitUntilAllOperationsAreFinished();
    for (const QString &path : {plist, cache}) {
        EXPECT_EQ(testsupport::readFile(secrets + QLatin1Char('/') + QFileInfo(path).fileName()),
                  QByteArray("root only"));
        // The struct keyword is needed because the function stat hides the type of the same name.
        struct stat st
        {
        };
        // lstat describes the entry itself. stat would follow a link that was still there and
        // report the regular file behind it, so the next check would prove nothing.
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << qPrintable(path);
        EXPECT_EQ(st.st_uid, console.uid()) << qPrintable(path);
    }
    EXPECT_TRUE(qcPlist().value(QStringLiteral("logQC")).toBool());
}

// Shows both kinds of field: a string becomes a plain part in UTF-8, while a file URL becomes a
// part with the file's name, a content type and its raw bytes.
TEST(QCForm, FormDataIsMultipart)
{
    const QString file = testsupport::makeTempDir(QStringLiteral("form")) + QStringLiteral("/log.bin");
    // The length is given because the data starts with a zero byte, at which a plain string
    // literal would end. The expected body below is joined from pieces for the same reason.
    ASSERT_TRUE(testsupport::writeFile(file, QByteArray("\x00\x01", 2)));
    const QByteArray body = TWQC::generateFormData(
        {{QStringLiteral("app"), QStringLiteral("Velmöra")}, {QStringLiteral("file"), QUrl::fromLocalFile(file)}},
        QStringLiteral("B0UND"));
    EXPECT_EQ(body,
              QByteArray("--B0UND\r\nContent-Disposition: form-data; name=\"app\"\r\n\r\nVelm\xc3\xb6ra\r\n"
                         "--B0UND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"log.bin\"\r\n"
                         "Content-Type: application/octet-stream\r\n\r\n")
                  + QByteArray("\x00\x01", 2) + QByteArray("\r\n--B0UND--\r\n"));

    const QString random = TWQC::generateRandomString(12);
    EXPECT_EQ(random.size(), 12);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[a-zA-Z0-9]+$")).match(random).hasMatch());
}
