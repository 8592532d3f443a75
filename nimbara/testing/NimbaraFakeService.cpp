#include "NimbaraFakeService.h"

#include "Keychain.h"
#include "TWNimbara.h"
#include "UserDefaults.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QTimer>

#include <memory>
#include <optional>

namespace nimbara {

namespace {

// Debian's interpreter, which has the service's peers (python3-werkzeug, python3-botocore).
QString python()
{
    return QFile::exists(QStringLiteral("/usr/bin/python3")) ? QStringLiteral("/usr/bin/python3")
                                                             : QStringLiteral("python3");
}

// One request to the service, waited for in a nested event loop (at most 30 seconds); the answer's body, or
// none when it did not come or was not 2xx.
std::optional<QByteArray> ask(const QString &url, const QByteArray *post)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(post ? network.post(request, *post) : network.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
        return std::nullopt;
    return reply->readAll();
}

QJsonObject replyObject(const FakeService::Reply &reply)
{
    QJsonObject object{{QStringLiteral("status"), reply.status}};
    if (reply.stall)
        object.insert(QStringLiteral("stall"), true);
    else if (!reply.json.isUndefined())
        object.insert(QStringLiteral("json"), reply.json);
    else
        object.insert(QStringLiteral("body"), QString::fromUtf8(reply.body));
    return object;
}

} // namespace

QString FakeService::missingPeers()
{
    // Asked once per process: the answer does not change while tests run.
    static const QString missing = [] {
        QProcess check;
        check.start(python(), {QStringLiteral("-c"), QStringLiteral("import botocore, werkzeug")});
        if (check.waitForFinished(60000) && check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0)
            return QString();
        return QStringLiteral("python3 with python3-werkzeug and python3-botocore");
    }();
    return missing;
}

FakeService::FakeService()
{
    if (!m_folder.isValid())
        return;
    m_log = m_folder.filePath(QStringLiteral("requests.jsonl"));
    m_kept = m_folder.filePath(QStringLiteral("kept"));
    QDir().mkpath(m_kept);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKE_STORAGE_SECRET"), QString::fromLatin1(kSecret));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python(),
                    {QStringLiteral(TW_FAKE_NIMBARA_SCRIPT),
                     QStringLiteral("--log"),
                     m_log,
                     QStringLiteral("--access-key"),
                     kAccessKey,
                     QStringLiteral("--region"),
                     kRegion,
                     QStringLiteral("--keep"),
                     m_kept});
    if (m_process.waitForStarted() && m_process.waitForReadyRead(30000))
        m_port = m_process.readLine().trimmed().toUShort();
}

FakeService::~FakeService()
{
    m_process.kill();
    m_process.waitForFinished();
}

QString FakeService::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool FakeService::configure(platform::UserDefaults &defaults, const QByteArray &secret) const
{
    defaults.setObject(address() + QLatin1Char('/'), TWNimbara::kSiteURLKey);
    defaults.setObject(address(), TWNimbara::kStorageEndpointKey);
    defaults.setObject(kRegion, TWNimbara::kStorageRegionKey);
    defaults.setObject(kAccessKey, TWNimbara::kStorageAccessKeyIDKey);
    return platform::Keychain::setSecret(defaults.domain(), TWNimbara::kStorageSecretAccount, secret)
           == platform::Keychain::Status::Success;
}

void FakeService::unconfigure(platform::UserDefaults &defaults)
{
    for (const QString &key : {TWNimbara::kSiteURLKey,
                               TWNimbara::kStorageEndpointKey,
                               TWNimbara::kStorageRegionKey,
                               TWNimbara::kStorageAccessKeyIDKey})
        defaults.removeObjectForKey(key);
}

bool FakeService::control(const QString &path, const QJsonObject &body, QByteArray *answer) const
{
    if (!running())
        return false;
    const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
    const std::optional<QByteArray> reply = ask(address() + path, &json);
    if (reply && answer)
        *answer = *reply;
    return reply.has_value();
}

bool FakeService::reset(const QJsonObject &options, bool clearFiles)
{
    m_seen = requests(true).size();
    QJsonObject body = options;
    if (clearFiles)
        body.insert(QStringLiteral("clear_files"), true);
    return control(QStringLiteral("/__control"), body);
}

bool FakeService::setReplies(const QString &operation, const QList<Reply> &replies)
{
    QJsonArray list;
    for (const Reply &reply : replies)
        list.append(replyObject(reply));
    return control(QStringLiteral("/__replies"),
                   QJsonObject{{QStringLiteral("operation"), operation}, {QStringLiteral("replies"), list}});
}

long FakeService::addFile(const StoredFile &file)
{
    QJsonObject body{{QStringLiteral("parent"), file.folder},
                     {QStringLiteral("title"), file.title},
                     {QStringLiteral("date"), file.date},
                     {QStringLiteral("content_base64"), QString::fromLatin1(file.bytes.toBase64())}};
    if (!file.appID.isEmpty())
        body.insert(QStringLiteral("app_id"), file.appID);
    else
        body.insert(QStringLiteral("project_id"), static_cast<qint64>(file.projectID));
    QByteArray answer;
    if (!control(QStringLiteral("/__files"), body, &answer))
        return 0;
    return static_cast<long>(QJsonDocument::fromJson(answer).object().value(QStringLiteral("id")).toInteger());
}

QList<FakeService::StoredFile> FakeService::files() const
{
    QList<StoredFile> stored;
    if (!running())
        return stored;
    const std::optional<QByteArray> answer = ask(address() + QStringLiteral("/__files"), nullptr);
    if (!answer)
        return stored;
    for (const QJsonValue &value : QJsonDocument::fromJson(*answer).array()) {
        const QJsonObject entry = value.toObject();
        StoredFile file;
        file.id = static_cast<long>(entry.value(QStringLiteral("id")).toInteger());
        file.appID = entry.value(QStringLiteral("app_id")).toString();
        file.projectID = static_cast<long>(entry.value(QStringLiteral("project_id")).toInteger(-1));
        file.folder = entry.value(QStringLiteral("parent")).toString();
        file.title = entry.value(QStringLiteral("title")).toString();
        file.date = entry.value(QStringLiteral("date")).toInteger();
        file.filename = entry.value(QStringLiteral("filename")).toString();
        file.sizeBytes = entry.value(QStringLiteral("size")).toInteger();
        file.sha256 = entry.value(QStringLiteral("sha256")).toString();
        stored << file;
    }
    return stored;
}

QByteArray FakeService::download(long id) const
{
    if (!running())
        return {};
    return ask(address() + QStringLiteral("/download/%1").arg(id), nullptr).value_or(QByteArray());
}

QList<QJsonObject> FakeService::requests(bool all) const
{
    QList<QJsonObject> out;
    QFile log(m_log);
    if (log.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : log.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        }
    }
    return all ? out : out.mid(m_seen);
}

QList<QJsonObject> FakeService::requests(const QString &kind) const
{
    QList<QJsonObject> out;
    for (const QJsonObject &r : requests()) {
        if (r.value(QStringLiteral("kind")).toString() == kind)
            out.append(r);
    }
    return out;
}

} // namespace nimbara
