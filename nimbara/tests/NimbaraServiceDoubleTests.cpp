// The cloud service double as other programs' tests use it: what is uploaded is listed and downloadable, and
// scripted replies stand in for the service's own.
#include "NimbaraFakeService.h"
#include "NimbaraTestSupport.h"

#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace nimbaratest;
using nimbara::FakeService;

namespace {

// Both tests store their files under this ID, and the empty listing for "OTHERAPP" relies on that
// string being different.
const QString kApp = QStringLiteral("STRANDBYAPPID0000001");

// GoogleTest builds a new fixture object for each test, so the client and the recorded calls start
// fresh. The service is static and outlives a test, which is why SetUp has to bring it back to a
// known state.
class ServiceDouble : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_fake = std::make_unique<FakeService>(); }
    static void TearDownTestSuite() { s_fake.reset(); }
    static inline std::unique_ptr<FakeService> s_fake;

    void SetUp() override
    {
        // A skip returns from SetUp before the client exists. TearDown still runs after it, and
        // resetting the null pointer there does nothing.
        if (!keyringAvailable())
            GTEST_SKIP() << "no Secret Service on this bus: the client keeps its keys in the keychain";
        if (const QString missing = FakeService::missingPeers(); !missing.isEmpty())
            GTEST_SKIP() << "the fake service needs " << missing.toStdString();
        // The pointer is checked before the call because it stays null if the suite's set-up did
        // not fill it. An assertion that fails here also keeps the test body from running.
        ASSERT_TRUE(s_fake && s_fake->running());
        // The first test expects exactly two stored files, so nothing may carry over from an
        // earlier test through the shared service.
        ASSERT_TRUE(s_fake->reset({}, true));
        // The settings are in place before the client is made, so it finds them whether it reads
        // them at construction or later.
        ASSERT_TRUE(s_fake->configure(platform::UserDefaults::standardUserDefaults()));
        m_client = std::make_unique<TWNimbara>();
        m_client->setDelegate(&m_delegate);
        m_client->setUsername(QStringLiteral("editor@example.com"));
        m_client->setPassword(QStringLiteral("secret"));
    }
    void TearDown() override
    {
        // The client goes first, while its settings and the delegate are still there. The settings
        // must then leave the standard defaults, which the tests of the program share.
        m_client.reset();
        FakeService::unconfigure(platform::UserDefaults::standardUserDefaults());
    }
    // The last call of a delegate method, once it came.
    std::optional<Call> waitForCall(const QString &method, qsizetype count = 1)
    {
        // A count of n picks the n-th call of that name since the test began, as the recorder is
        // never cleared. The result stays empty if the wait times out, so callers assert on it
        // before reading the reply.
        std::optional<Call> found;
        waitFor([&] {
            // The count starts again at every poll because the whole list is walked each time. The
            // increment runs only for a matching name, so other calls in between do not shift the
            // number.
            qsizetype seen = 0;
            for (const Call &call : m_delegate.calls()) {
                if (call.method == method && ++seen == count)
                    found = call;
            }
            return found.has_value();
        });
        return found;
    }
    // What a plain GET of the address answers (the way a program downloads a stored file).
    static QByteArray get(const QString &url)
    {
        QNetworkAccessManager network;
        // The reply is declared after the manager and so is destroyed before it. The manager is
        // the reply's parent and would otherwise delete it first, leaving this pointer to delete
        // it again.
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest{QUrl(url)}));
        QEventLoop loop;
        // The connection is made before the loop runs, so the finished signal is there to end the
        // loop. The loop has no time-out of its own.
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // A failed request gives an empty array, the same as an empty file would, so callers
        // compare with content that is not empty.
        return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    }

    // Declared before the client, which holds its address, so that it is destroyed after the
    // client.
    RecordingDelegate m_delegate;
    std::unique_ptr<TWNimbara> m_client;
};

} // namespace

// A template uploaded with its date is listed in its storage folder with that date, beside a file put there by
// the test; the download address serves the uploaded bytes. Another folder or application lists nothing.
TEST_F(ServiceDouble, UploadsAreListedAndDownloadable)
{
    // The space after \x04 ends the hex escape. Without it the letter "a" would be read as another
    // hex digit.
    const QByteArray archive = QByteArrayLiteral("PK\x03\x04 a template archive");
    const QString path = testsupport::makeTempDir(QStringLiteral("double")) + QStringLiteral("/Edit.zip");
    testsupport::writeFile(path, archive);
    FakeService::StoredFile colour;
    colour.appID = kApp;
    colour.folder = QStringLiteral("/Templates");
    colour.title = QStringLiteral("Colour");
    // This entry is older, stored first and earlier in the alphabet than "Edit", so index 0 is
    // right for it under each of these orders.
    colour.date = 1600000000;
    colour.bytes = "colour bytes";
    // The ID is kept for the direct download further down; a value above zero means the file was
    // stored.
    const long seeded = s_fake->addFile(colour);
    ASSERT_GT(seeded, 0);

    m_client->uploadFile(
        path, kApp, QStringLiteral("/Templates"), QStringLiteral("Edit"), QDateTime::fromSecsSinceEpoch(1700000000));
    // The upload has to be reported before the store is read, or the second file might not be
    // there yet.
    ASSERT_TRUE(waitForCall(QStringLiteral("nimbaraFileUploaded")));
    const QList<FakeService::StoredFile> stored = s_fake->files();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(1).title, QStringLiteral("Edit"));
    EXPECT_EQ(stored.at(1).appID, kApp);
    EXPECT_EQ(stored.at(1).sizeBytes, archive.size());

    m_client->populateFilesForApp(kApp, QStringLiteral("/Templates"));
    const std::optional<Call> listing = waitForCall(QStringLiteral("nimbaraFilesReceived"));
    ASSERT_TRUE(listing);
    const QVariantList entries = listing->reply.toList();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Colour"));
    EXPECT_EQ(entries.at(0).toMap().value(QStringLiteral("date")).toLongLong(), 1600000000);
    EXPECT_EQ(entries.at(1).toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Edit"));
    EXPECT_EQ(entries.at(1).toMap().value(QStringLiteral("date")).toLongLong(), 1700000000);
    // The ID comes from the listing, so the address request below also shows that listed IDs can
    // be used as they are.
    const long uploaded = entries.at(1).toMap().value(QStringLiteral("id")).toLongLong();

    m_client->generateURLForFileWithID(uploaded);
    const std::optional<Call> address = waitForCall(QStringLiteral("nimbaraFileURLReceived"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->reply.toMap().value(QStringLiteral("date")).toLongLong(), 1700000000);
    EXPECT_EQ(get(address->reply.toMap().value(QStringLiteral("url")).toString()), archive);
    EXPECT_EQ(s_fake->download(seeded), QByteArray("colour bytes"));

    m_client->populateFilesForApp(kApp, QStringLiteral("/Preferences"));
    m_client->populateFilesForApp(QStringLiteral("OTHERAPP"), QStringLiteral("/Templates"));
    // Listing replies add up over the test: the first listing was call 1 and these two requests
    // make calls 2 and 3. Waiting for the third means that both have been answered.
    const std::optional<Call> other = waitForCall(QStringLiteral("nimbaraFilesReceived"), 3);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->reply.toList().isEmpty());
    // One entry comes from get() on the generated address and one from download() on the seeded
    // file. The listings do not count as "get".
    EXPECT_EQ(s_fake->requests(QStringLiteral("get")).size(), 2);
}

// Scripted replies stand in for the service's: one per call, the last repeating; errors reach the failure
// callbacks with the service's message; a missing file has no address, and a refused download serves nothing.
TEST_F(ServiceDouble, ScriptedRepliesStandInForTheService)
{
    // Scripts are keyed by the path without the "/api/0" prefix that the service's log shows. The
    // first login takes the error and the second takes the JSON reply.
    ASSERT_TRUE(s_fake->setReplies(QStringLiteral("/authenticate"),
                                   {FakeService::Reply::error(QStringLiteral("Invalid username or password.")),
                                    FakeService::Reply::withJSON(QJsonObject{{QStringLiteral("name"), "Editor"}})}));
    ASSERT_TRUE(s_fake->setReply(QStringLiteral("/projects/create"),
                                 FakeService::Reply::withJSON(QJsonObject{{QStringLiteral("id"), 42}})));
    // The body is HTML, not JSON, so the client has to report a failure without a service message
    // it can parse.
    ASSERT_TRUE(s_fake->setReply(QStringLiteral("/folders/create"),
                                 FakeService::Reply::withBody(500, "<html>Fatal error</html>")));

    m_client->authenticateWithUsername(QStringLiteral("editor@example.com"), QStringLiteral("wrong"));
    const std::optional<Call> refused = waitForCall(QStringLiteral("nimbaraAuthorizationFailedWithError"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error.message(), QStringLiteral("Invalid username or password."));
    m_client->authenticateWithUsername(QStringLiteral("editor@example.com"), QStringLiteral("right"));
    ASSERT_TRUE(waitForCall(QStringLiteral("nimbaraAuthorizationSuccessful")));
    // The forms the service read are in its log.
    const QList<QJsonObject> forms = s_fake->requests(QStringLiteral("form"));
    // Scripted calls are logged like others, so both logins appear, the refused one included.
    ASSERT_EQ(forms.size(), 2);
    EXPECT_EQ(forms.at(1).value(QStringLiteral("path")).toString(), QStringLiteral("/api/0/authenticate"));

    ASSERT_TRUE(m_client->createProject(QStringLiteral("Feature"), QString(), QString(), 0));
    const std::optional<Call> created = waitForCall(QStringLiteral("nimbaraProjectCreated"));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->reply.toMap().value(QStringLiteral("id")).toInt(), 42);
    m_client->createFolders({QStringLiteral("/Footage")}, 42, -1);
    ASSERT_TRUE(waitForCall(QStringLiteral("nimbaraCreateFoldersFailedWithError")));

    // No reply is scripted for this request, so the message is the service's own. The store was
    // emptied in SetUp, so no file has this ID.
    m_client->generateURLForFileWithID(999);
    const std::optional<Call> missing = waitForCall(QStringLiteral("nimbaraFileURLFailedWithError"));
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->error.message(), QStringLiteral("File not found."));

    FakeService::StoredFile preferences;
    preferences.appID = kApp;
    preferences.title = QStringLiteral("Prefs");
    preferences.bytes = "x";
    const long stored = s_fake->addFile(preferences);
    // Options are set through reset(), called here without the second argument that SetUp passes.
    // The stored file has to survive it, as the last download shows.
    ASSERT_TRUE(s_fake->reset({{QStringLiteral("download_status"), 403}}));
    EXPECT_TRUE(s_fake->download(stored).isEmpty());
    // A reset without options takes the 403 away again, and the same ID serves its bytes once
    // more.
    ASSERT_TRUE(s_fake->reset());
    EXPECT_EQ(s_fake->download(stored), QByteArray("x"));
}
