/*
 * Runs whole uploads through a TWNimbara client against a fake service, then checks both the
 * delegate's record and the service's log of what arrived. A test resets the service with fake(),
 * builds a client with connect(), queues its files and waits for results; the memory test runs a
 * separate program instead of the client. An upload to the public service shows in the log as a
 * "put" and then a "form", a self-hosted one as a single "form". The service is shared by the
 * suite, so the log is only meaningful after fake() has been called, while client, delegate and
 * folder belong to one test.
 */
#include "NimbaraFakeService.h"
#include "NimbaraTestSupport.h"

#include "Keychain.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>

using namespace nimbaratest;

namespace {

const QString kUser = QStringLiteral("editor@example.com");
// The "ä" makes the digest depend on the encoding: it is two bytes in UTF-8 and one in Latin-1.
// The tests expect the hash of the UTF-8 bytes.
const QString kPassword = QStringLiteral("upload pässword");

using Fields = QList<QPair<QString, QString>>;

// The log holds fields as an array of pairs such as ["parent", "/Dailies"], which keeps the order
// they were sent in; a JSON object in Qt would sort them by key. A request without "fields" gives
// an empty list.
Fields fieldsOf(const QJsonObject &request)
{
    Fields fields;
    for (const QJsonValue &pair : request.value(QStringLiteral("fields")).toArray())
        fields.append({pair.toArray().at(0).toString(), pair.toArray().at(1).toString()});
    return fields;
}

// The first field of that name wins. An absent field and an empty one both compare equal to an
// empty string, so a test that cares about presence asks keysOf() too.
QString field(const QJsonObject &request, const QString &name)
{
    for (const auto &[key, value] : fieldsOf(request)) {
        if (key == name)
            return value;
    }
    return {};
}

// Order and repeats are kept, so comparing with an exact list also catches a field that was moved
// or sent twice.
QStringList keysOf(const QJsonObject &request)
{
    QStringList keys;
    for (const auto &[key, value] : fieldsOf(request))
        keys << key;
    return keys;
}

// The generator is seeded with the size, so a given size yields the same bytes in every run. Two
// files of equal size therefore have equal content and cannot be told apart by their hashes.
QString makeFile(const QString &path, qint64 sizeBytes)
{
    // Creates missing parents, which the folder test needs for "My Templates/Project/a.txt".
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray bytes(sizeBytes, '\0');
    QRandomGenerator generator(static_cast<quint32>(sizeBytes));
    for (qint64 i = 0; i < sizeBytes; i += 4) {
        const quint32 v = generator.generate();
        // The last step copies only what is left. For 3145745 bytes it starts at offset 3145744
        // and copies one byte; a full four would write past the buffer.
        std::memcpy(bytes.data() + i, &v, static_cast<size_t>(std::min<qint64>(4, sizeBytes - i)));
    }
    testsupport::writeFile(path, bytes);
    return path;
}

QString sha256Of(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the file through the device in pieces instead of loading it whole.
    hash.addData(&f);
    return QString::fromLatin1(hash.result().toHex());
}

// The service is not reset in SetUp but in fake(), because tests need different options. The
// delegate is new for each test, so its counts start at zero.
class NimbaraUpload : public ::testing::Test
{
protected:
    // One fake service for the whole program (starting one takes a while); each test resets it.
    static void SetUpTestSuite() { s_fake = std::make_unique<nimbara::FakeService>(); }
    static void TearDownTestSuite() { s_fake.reset(); }
    static inline std::unique_ptr<nimbara::FakeService> s_fake;

    void SetUp() override
    {
        if (!keyringAvailable())
            GTEST_SKIP() << "no Secret Service on this bus (gnome-keyring-daemon could not start): the storage "
                            "account's secret key lives there";
        if (const QString missing = nimbara::FakeService::missingPeers(); !missing.isEmpty())
            GTEST_SKIP() << "the fake service needs " << missing.toStdString();
        m_folder = testsupport::makeTempDir(QStringLiteral("upload"));
        ASSERT_TRUE(s_fake && s_fake->running());
    }
    // Starts the service's log afresh as well as setting the options: the refusal test calls this
    // once per case and expects one "put" each time. The check is an EXPECT because GoogleTest's
    // ASSERT macros cannot be used in a function that returns a value.
    nimbara::FakeService &fake(const QJsonObject &options = {})
    {
        EXPECT_TRUE(s_fake->reset(options));
        return *s_fake;
    }
    void TearDown() override
    {
        // The client is destroyed while its settings still exist, and before the delegate it
        // points to, which is a member declared ahead of it.
        m_client.reset();
        nimbara::FakeService::unconfigure(platform::UserDefaults::standardUserDefaults());
    }

    // Writes the service's settings first and then builds a client on them. Passing another secret
    // gives the client a key that the service does not share, so its signatures do not match.
    TWNimbara &connect(const nimbara::FakeService &fake, const QByteArray &secret = nimbara::FakeService::kSecret)
    {
        EXPECT_TRUE(fake.configure(platform::UserDefaults::standardUserDefaults(), secret));
        // Plain assignment would build the new client while the old one still exists. The reset
        // makes sure that the old one is gone first.
        m_client.reset();
        m_client = std::make_unique<TWNimbara>();
        m_client->setDelegate(&m_delegate);
        m_client->setUsername(kUser);
        m_client->setPassword(kPassword);
        return *m_client;
    }
    // Failures count as results too, so an upload that goes wrong ends the wait at once and the
    // test can then check which callback came. A finished notice is required as well, so no test
    // goes on to its checks while the client is still busy.
    bool waitForResults(qsizetype n)
    {
        return waitFor([&] {
            qsizetype results = 0;
            for (const Call &c : m_delegate.calls()) {
                if (c.method == QLatin1String("nimbaraFileUploaded")
                    || c.method == QLatin1String("nimbaraUploadFileFailedWithError"))
                    ++results;
            }
            return results >= n && m_delegate.finishedCount() > 0;
        });
    }

    QString m_folder;
    // Must stay ahead of the client in this list, so that it is destroyed after it.
    RecordingDelegate m_delegate;
    std::unique_ptr<TWNimbara> m_client;
};

} // namespace

// The public service: a signed PUT of the streamed file under a fresh key, then the registration with the
// settings in their order; progress adds up to the file's size.
TEST_F(NimbaraUpload, PublicUploadIsSignedStreamedAndRegistered)
{
    // The "this->" is needed because the new local variable already hides the method of the same
    // name inside its own initialiser.
    nimbara::FakeService &fake = this->fake();
    TWNimbara &client = connect(fake);
    // The 17 extra bytes keep the size off any round block boundary, so a lost tail would show in
    // the byte count and the hash. The space and the accent in the name are there for the key
    // check below.
    const QString path = makeFile(m_folder + QStringLiteral("/My Clip é.mov"), 3 * 1024 * 1024 + 17);
    client.uploadFile(path, 12, QStringLiteral("/Dailies"), QString());
    // The entry is visible as soon as uploadFile returns, and must have left the queue by the time
    // the result is in.
    ASSERT_EQ(client.uploadQueueSettings().size(), 1);
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(m_delegate.methods().last(), QStringLiteral("nimbaraFileUploaded"));
    EXPECT_EQ(m_delegate.calls().last().reply.toMap().value(QStringLiteral("id")).toInt(), 1);
    EXPECT_EQ(m_delegate.uploadedBytes(), quint64(3 * 1024 * 1024 + 17));
    EXPECT_TRUE(client.uploadQueueSettings().isEmpty());

    const QList<QJsonObject> puts = fake.requests(QStringLiteral("put"));
    ASSERT_EQ(puts.size(), 1);
    const QJsonObject put = puts.first();
    EXPECT_TRUE(put.value(QStringLiteral("signature_ok")).toBool());
    // In S3 request signing this value says that the body's hash is not part of the signature. The
    // client can thus stream the file without reading it once beforehand; the hash compared next
    // is that of the bytes that arrived.
    EXPECT_EQ(put.value(QStringLiteral("payload")).toString(), QStringLiteral("UNSIGNED-PAYLOAD"));
    EXPECT_EQ(put.value(QStringLiteral("sha256")).toString(), sha256Of(path));
    EXPECT_EQ(put.value(QStringLiteral("content_type")).toString(), QStringLiteral("video/quicktime"));
    // The key is 32 random-looking lower-case letters or digits, a hyphen and the cleaned file
    // name. In "My Clip é.mov" each space and the "é" become one underscore, which gives
    // "My_Clip__.mov".
    const QRegularExpression key(QStringLiteral("^/nimbara_bucket/uploads/[a-z0-9]{32}-My_Clip__\\.mov$"));
    EXPECT_TRUE(key.match(put.value(QStringLiteral("path")).toString()).hasMatch())
        << put.value(QStringLiteral("path")).toString().toStdString();

    const QList<QJsonObject> forms = fake.requests(QStringLiteral("form"));
    ASSERT_EQ(forms.size(), 1);
    const QJsonObject registration = forms.first();
    EXPECT_EQ(registration.value(QStringLiteral("path")).toString(), QStringLiteral("/api/0/files/upload"));
    // The whole list is compared, order included. The credentials close the form here, whereas the
    // self-hosted form opens with them.
    EXPECT_EQ(keysOf(registration),
              QStringList({"source",
                           "parent",
                           "department",
                           "project_id",
                           "title",
                           "mime-type",
                           "auto_revise",
                           "notifications",
                           "file",
                           "username",
                           "password"}));
    // The registered source is the object's key without bucket or leading slash, so putting the
    // bucket in front has to give the path of the PUT. If the two differed, the registration would
    // point at an object that was never stored.
    EXPECT_EQ(QStringLiteral("/nimbara_bucket/") + field(registration, QStringLiteral("source")),
              put.value(QStringLiteral("path")).toString());
    EXPECT_EQ(field(registration, QStringLiteral("parent")), QStringLiteral("/Dailies"));
    // This overload takes no department, and the form then carries -1 instead of leaving the field
    // out.
    EXPECT_EQ(field(registration, QStringLiteral("department")), QStringLiteral("-1"));
    EXPECT_EQ(field(registration, QStringLiteral("project_id")), QStringLiteral("12"));
    // The title argument was empty, so the file's name takes its place, with the space and accent
    // that the key had to give up.
    EXPECT_EQ(field(registration, QStringLiteral("title")), QStringLiteral("My Clip é.mov"));
    EXPECT_EQ(field(registration, QStringLiteral("auto_revise")), QStringLiteral("0"));
    EXPECT_EQ(field(registration, QStringLiteral("notifications")), QStringLiteral("1"));
    EXPECT_EQ(field(registration, QStringLiteral("file")), path);
    // The password travels as the SHA-512 digest in hex, and the expected value comes from the
    // sha512sum tool, not from Qt.
    EXPECT_EQ(field(registration, QStringLiteral("password")), sha512sum(kPassword.toUtf8()));
}

// A storage reply outside 2xx, or a signature the storage does not accept, fails the upload; nothing is
// registered.
TEST_F(NimbaraUpload, StorageRefusalFailsTheUpload)
{
    // The options go to the service and the secret to the client, so a case can make either side
    // cause the refusal.
    struct Case
    {
        const char *name;
        QJsonObject options;
        QByteArray secret;
        QString message;
    };
    // In the first case the keys match and the service is told to answer 403. In the second the
    // service has no special options and its own signature check fails. Both give the same status,
    // so the code after it in the message tells the two apart.
    const Case cases[] = {
        {"403 from the storage",
         QJsonObject{{QStringLiteral("storage_status"), 403}},
         nimbara::FakeService::kSecret,
         QStringLiteral("The storage service refused the upload (HTTP 403, AccessDenied).")},
        {"wrong secret key",
         {},
         "wJalrXUtnFEMI/K7MDENG/bPxRfiCYWRONGKEYX",
         QStringLiteral("The storage service refused the upload (HTTP 403, SignatureDoesNotMatch).")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        nimbara::FakeService &fake = this->fake(c.options);
        // Each case needs its own recorder. In the shared one, the first case's failure and
        // finished notice would satisfy the second case's wait before its upload had ended.
        RecordingDelegate delegate;
        TWNimbara &client = connect(fake, c.secret);
        client.setDelegate(&delegate);
        client.uploadFile(makeFile(m_folder + QStringLiteral("/take.mov"), 200000), 3, QString(), QString());
        ASSERT_TRUE(waitFor([&] { return delegate.count() >= 1 && delegate.finishedCount() > 0; }));
        // Leaves time for a stray second callback, which the exact comparison below would then
        // catch.
        platform::MainThread::pumpEvents(50);
        EXPECT_EQ(delegate.methods(), QStringList{QStringLiteral("nimbaraUploadFileFailedWithError")});
        EXPECT_EQ(delegate.calls().first().error.message(), c.message);
        // One PUT means that the client does not try again after a refusal.
        EXPECT_EQ(fake.requests(QStringLiteral("put")).size(), 1);
        EXPECT_TRUE(fake.requests(QStringLiteral("form")).isEmpty());
        EXPECT_TRUE(client.uploadQueueSettings().isEmpty());
    }
}

// A folder goes as a zip archive named after it ("_" for the space), with "resetsize"; the client's own
// archive is gone afterwards.
TEST_F(NimbaraUpload, FolderIsZippedAndKeyed)
{
    nimbara::FakeService &fake = this->fake();
    TWNimbara &client = connect(fake);
    const QString folder = m_folder + QStringLiteral("/My Templates");
    makeFile(folder + QStringLiteral("/Project/a.txt"), 1000);
    makeFile(folder + QStringLiteral("/b.bin"), 5000);
    client.uploadFile(folder, QStringLiteral("APPID12345678901234X"), QStringLiteral("/Templates"), QString());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(m_delegate.methods().last(), QStringLiteral("nimbaraFileUploaded"));
    // Taking the value with value(0) gives an empty object when nothing was logged, so the checks
    // below fail with a message instead of an index assertion stopping the program.
    const QJsonObject put = fake.requests(QStringLiteral("put")).value(0);
    EXPECT_TRUE(put.value(QStringLiteral("path")).toString().endsWith(QLatin1String("-My_Templates.zip")));
    EXPECT_EQ(put.value(QStringLiteral("content_type")).toString(), QStringLiteral("application/zip"));
    // The log's "kept" entry is the path of the stored body. With -Z1, unzip prints just the entry
    // names, one per line.
    const testsupport::ProcessResult listing = testsupport::run(
        QStringLiteral("unzip"), {QStringLiteral("-Z1"), put.value(QStringLiteral("kept")).toString()});
    // Inside the archive the folder keeps its name with the space; only the storage key has the
    // underscore.
    EXPECT_TRUE(listing.standardOutput.contains("My Templates/Project/a.txt")) << listing.standardOutput.toStdString();
    EXPECT_TRUE(listing.standardOutput.contains("My Templates/b.bin"));
    const QJsonObject registration = fake.requests(QStringLiteral("form")).value(0);
    EXPECT_EQ(field(registration, QStringLiteral("resetsize")), QStringLiteral("1"));
    EXPECT_EQ(field(registration, QStringLiteral("title")), QStringLiteral("My Templates"));
    // An upload for an application belongs to no project, so the project field holds -1 and
    // "app_id" says where the file goes.
    EXPECT_EQ(field(registration, QStringLiteral("project_id")), QStringLiteral("-1"));
    EXPECT_EQ(field(registration, QStringLiteral("app_id")), QStringLiteral("APPID12345678901234X"));
    EXPECT_EQ(field(registration, QStringLiteral("description")), QString());
    EXPECT_TRUE(keysOf(registration).contains(QStringLiteral("description")));
    EXPECT_FALSE(QFileInfo::exists(field(registration, QStringLiteral("file"))));
    EXPECT_TRUE(QFileInfo(folder).isDir()); // the folder itself is untouched
}

// The dated storage upload: no notifications, the date in whole seconds.
TEST_F(NimbaraUpload, DatedUploadSendsWholeSeconds)
{
    nimbara::FakeService &fake = this->fake();
    TWNimbara &client = connect(fake);
    // The time has 400 ms beyond the whole second: 1700000000400 ms must be sent as 1700000000,
    // without a fraction.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000400, Qt::UTC);
    client.uploadFile(makeFile(m_folder + QStringLiteral("/t.sbt.zip"), 100),
                      QStringLiteral("APP"),
                      QStringLiteral("/Templates"),
                      QStringLiteral("T"),
                      date);
    ASSERT_TRUE(waitForResults(1));
    const QJsonObject registration = fake.requests(QStringLiteral("form")).value(0);
    EXPECT_EQ(field(registration, QStringLiteral("notifications")), QStringLiteral("0"));
    EXPECT_EQ(field(registration, QStringLiteral("date")), QStringLiteral("1700000000"));
    EXPECT_EQ(field(registration, QStringLiteral("auto_revise")), QStringLiteral("1"));
    // This overload has no frame rate or duration, and the form must leave the fields out, not
    // send them empty.
    EXPECT_FALSE(keysOf(registration).contains(QStringLiteral("frameRate")));
    EXPECT_FALSE(keysOf(registration).contains(QStringLiteral("duration")));
}

// Two uploads: progress and results for the older one first.
TEST_F(NimbaraUpload, QueuedUploadsKeepTheirOrder)
{
    nimbara::FakeService &fake = this->fake();
    TWNimbara &client = connect(fake);
    // Tells the client that more is coming, so a pause between the two uploads does not count as
    // the end. The single finished notice checked last depends on it.
    client.setShouldExpectAdditionalTasks(true);
    client.uploadFile(makeFile(m_folder + QStringLiteral("/first.mov"), 400000), 1, QString(), QString());
    client.uploadFile(makeFile(m_folder + QStringLiteral("/second.mov"), 300000),
                      1,
                      QString(),
                      -1,
                      QString(),
                      QString(),
                      25.0f,
                      QStringLiteral("01:00:00:00"),
                      1200);
    // Has to be switched off after the last upload is queued, since waitForResults() also waits
    // for the finished notice.
    client.setShouldExpectAdditionalTasks(false);
    ASSERT_TRUE(waitForResults(2));
    const QList<QVariantMap> progress = m_delegate.progressSettings();
    // The recorder adds an entry only when the source changes, so two entries mean that the
    // progress of the uploads never alternated.
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress.at(0).value(QStringLiteral("title")).toString(), QStringLiteral("first.mov"));
    EXPECT_EQ(progress.at(1).value(QStringLiteral("title")).toString(), QStringLiteral("second.mov"));
    EXPECT_EQ(m_delegate.uploadedBytes(), quint64(700000));
    const QList<QJsonObject> forms = fake.requests(QStringLiteral("form"));
    ASSERT_EQ(forms.size(), 2);
    EXPECT_EQ(field(forms.at(0), QStringLiteral("title")), QStringLiteral("first.mov"));
    // The rate of 25.0 is sent as text with two decimals.
    EXPECT_EQ(field(forms.at(1), QStringLiteral("frameRate")), QStringLiteral("25.00"));
    EXPECT_EQ(field(forms.at(1), QStringLiteral("timecodeStart")), QStringLiteral("01:00:00:00"));
    EXPECT_EQ(field(forms.at(1), QStringLiteral("duration")), QStringLiteral("1200"));
    EXPECT_EQ(m_delegate.finishedCount(), 1);
}

// A self-hosted server takes one streamed multipart form; Werkzeug reads every field and the file whole.
TEST_F(NimbaraUpload, SelfHostedUploadIsOneMultipartForm)
{
    nimbara::FakeService &fake = this->fake();
    TWNimbara &client = connect(fake);
    client.setNimbaraServerEnabled(true);
    // The slash at the end is deliberate: the logged path must still be "/api/0/files/upload",
    // without a doubled slash. The retry test passes the address without one.
    client.setNimbaraServerURLString(fake.address() + QStringLiteral("/"));
    // Quotation marks would end the quoted file name in the part's header, so they have to arrive
    // as %22, as HTML forms send them.
    const QString path = makeFile(m_folder + QStringLiteral("/Review \"cut\" 2.mp4"), 512 * 1024 + 3);
    client.uploadFile(path, 8, QStringLiteral("/Cuts"), QStringLiteral("Review cut"));
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(m_delegate.methods(), QStringList{QStringLiteral("nimbaraFileUploaded")});
    // Nothing goes to the storage here; the file travels inside the form.
    EXPECT_TRUE(fake.requests(QStringLiteral("put")).isEmpty());
    const QList<QJsonObject> forms = fake.requests(QStringLiteral("form"));
    ASSERT_EQ(forms.size(), 1);
    const QJsonObject form = forms.first();
    EXPECT_EQ(form.value(QStringLiteral("path")).toString(), QStringLiteral("/api/0/files/upload"));
    // Compared with the public form, the credentials come first and there is no "file" text field,
    // because the file itself is the part of that name.
    EXPECT_EQ(keysOf(form),
              QStringList({"username",
                           "password",
                           "source",
                           "parent",
                           "department",
                           "project_id",
                           "title",
                           "mime-type",
                           "auto_revise",
                           "notifications"}));
    EXPECT_EQ(field(form, QStringLiteral("password")), sha512sum(kPassword.toUtf8()));
    EXPECT_EQ(field(form, QStringLiteral("title")), QStringLiteral("Review cut"));
    const QJsonObject file = form.value(QStringLiteral("files")).toArray().at(0).toObject();
    EXPECT_EQ(file.value(QStringLiteral("name")).toString(), QStringLiteral("file"));
    EXPECT_EQ(file.value(QStringLiteral("filename")).toString(), QStringLiteral("Review %22cut%22 2.mp4"));
    EXPECT_EQ(file.value(QStringLiteral("content_type")).toString(), QStringLiteral("video/mp4"));
    EXPECT_EQ(file.value(QStringLiteral("size")).toInt(), 512 * 1024 + 3);
    EXPECT_EQ(file.value(QStringLiteral("sha256")).toString(), sha256Of(path));
    // Progress covers the whole request body, with the fields, boundaries and part headers, so it
    // is compared with the logged length and not with the file's 524291 bytes.
    EXPECT_EQ(m_delegate.uploadedBytes(), quint64(form.value(QStringLiteral("length")).toInteger()));
}

// A self-hosted transfer that stalls is sent again from the start after the idle time-out; the progress
// counts each byte once.
TEST_F(NimbaraUpload, SelfHostedRetryRewindsTheBody)
{
    // Only the first upload stalls, so the second attempt can go through.
    nimbara::FakeService &fake = this->fake({{QStringLiteral("stall_first_uploads"), 1}});
    TWNimbara &client = connect(fake);
    client.setNimbaraServerEnabled(true);
    client.setNimbaraServerURLString(fake.address());
    TWNimbara::Timeouts timeouts;
    // The short idle time-out lets the retry happen well inside the 20 seconds that waitFor
    // allows.
    timeouts.selfHostedUploadMs = 800;
    client.setTimeouts(timeouts);
    const QString path = makeFile(m_folder + QStringLiteral("/retry.mov"), 1024 * 1024);
    client.uploadFile(path, 8, QString(), QString());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(m_delegate.methods(), QStringList{QStringLiteral("nimbaraFileUploaded")});
    // One stalled request and one form together show that the upload succeeded on its second
    // attempt.
    EXPECT_EQ(fake.requests(QStringLiteral("stalled")).size(), 1);
    const QJsonObject form = fake.requests(QStringLiteral("form")).value(0);
    // The hash covers the whole received file, so a second attempt that went on from where the
    // first stopped would not match.
    EXPECT_EQ(form.value(QStringLiteral("files")).toArray().at(0).toObject().value(QStringLiteral("sha256")).toString(),
              sha256Of(path));
    EXPECT_EQ(m_delegate.uploadedBytes(), quint64(form.value(QStringLiteral("length")).toInteger()));
}

// Cancelling stops the transfer in the middle: the failure is reported, nothing is registered.
TEST_F(NimbaraUpload, CancelStopsTheTransferMidway)
{
    // Slows the transfer down, so that 64 MiB cannot be through before the cancel arrives.
    nimbara::FakeService &fake = this->fake({{QStringLiteral("throttle_ms"), 10}});
    TWNimbara &client = connect(fake);
    const qint64 size = 64 * 1024 * 1024;
    const QString path = m_folder + QStringLiteral("/long.mov");
    {
        // Resizing an empty file gives it its length without writing the content, and it reads as
        // zeros. The block closes it before the upload opens it.
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(size));
    }
    client.uploadFile(path, 2, QString(), QString());
    // Waits for the first bytes, so that the cancel hits a running transfer and not one still in
    // the queue.
    ASSERT_TRUE(waitFor([&] { return m_delegate.uploadedBytes() > 0; }));
    client.cancelAllOperations();
    // The queue must be empty as soon as the cancel returns, before the failure callback has been
    // waited for.
    EXPECT_TRUE(client.uploadQueueSettings().isEmpty());
    ASSERT_TRUE(waitForResults(1));
    EXPECT_EQ(m_delegate.methods(), QStringList{QStringLiteral("nimbaraUploadFileFailedWithError")});
    EXPECT_EQ(m_delegate.calls().first().error.message(), QStringLiteral("The request was cancelled."));
    EXPECT_LT(m_delegate.uploadedBytes(), quint64(size));
    EXPECT_TRUE(fake.requests(QStringLiteral("form")).isEmpty());
    // The service notices the broken connection in its own time, so its log entry may come after
    // the client's failure and has to be polled for.
    ASSERT_TRUE(waitFor([&] { return !fake.requests(QStringLiteral("put")).isEmpty(); }));
    EXPECT_FALSE(fake.requests(QStringLiteral("put")).first().value(QStringLiteral("complete")).toBool());
}

// A large file goes through a separate program of the suite with memory that does not grow with the file: the
// program's peak after a 64 MiB upload stays within a few MiB of its peak after a 1 MiB one (a whole-file
// buffer would add the file's size), and the progress reports add up to the sizes exactly. The 2 GiB case is
// in bench/.
TEST_F(NimbaraUpload, LargeFileIsStreamedWithBoundedMemory)
{
    nimbara::FakeService &fake = this->fake();
    const qint64 size = 64 * 1024 * 1024;
    // The small file gives the base line and has to be uploaded first. A peak never falls, so
    // after the large file it would tell nothing about the small one.
    const QString small = makeFile(m_folder + QStringLiteral("/small.mov"), 1024 * 1024);
    const QString path = m_folder + QStringLiteral("/large.mov");
    {
        QFile sparse(path);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        ASSERT_TRUE(sparse.resize(size));
    }
    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBARA_STORAGE_SECRET"), QString::fromLatin1(nimbara::FakeService::kSecret));
    // Under AddressSanitizer freed memory waits in a quarantine first; without it the figure is the program's.
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS"))
                   + QStringLiteral(":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"));
    probe.setProcessEnvironment(env);
    probe.start(QStringLiteral(TW_NIMBARA_UPLOAD_PROBE),
                {QStringLiteral("--site"),
                 fake.address(),
                 QStringLiteral("--endpoint"),
                 fake.address(),
                 QStringLiteral("--region"),
                 nimbara::FakeService::kRegion,
                 QStringLiteral("--access-key"),
                 nimbara::FakeService::kAccessKey,
                 small,
                 path});
    // Allows five minutes. If the program were still running after that, its exit code and output
    // would mean nothing, so the test stops here.
    ASSERT_TRUE(probe.waitForFinished(300000));
    const QByteArray output = probe.readAllStandardOutput();
    ASSERT_EQ(probe.exitCode(), 0) << output.toStdString() << probe.readAllStandardError().toStdString();
    const QJsonObject result = QJsonDocument::fromJson(output).object();
    EXPECT_EQ(result.value(QStringLiteral("uploaded")).toInt(), 2);
    // The two sizes together are 67108864 + 1048576 = 68157440 bytes.
    EXPECT_EQ(result.value(QStringLiteral("bytes")).toInteger(), size + 1024 * 1024);
    const QJsonArray peaks = result.value(QStringLiteral("peaks")).toArray();
    ASSERT_EQ(peaks.size(), 2);
    // The peaks are in KiB, hence the factor of 1024 to compare with a limit of 8 MiB. A growth of
    // 3000 KiB is 3072000 bytes and passes; holding the large file in memory would add some 65536
    // KiB and fail.
    EXPECT_LT((peaks.at(1).toInteger() - peaks.at(0).toInteger()) * 1024, 8 * 1024 * 1024) << output.toStdString();

    // Index 1 is the large file, as the program uploads its arguments in order.
    const QJsonObject put = fake.requests(QStringLiteral("put")).value(1);
    EXPECT_TRUE(put.value(QStringLiteral("signature_ok")).toBool());
    EXPECT_TRUE(put.value(QStringLiteral("complete")).toBool());
    EXPECT_EQ(put.value(QStringLiteral("size")).toInteger(), size);
    EXPECT_EQ(fake.requests(QStringLiteral("form")).size(), 2);
}
