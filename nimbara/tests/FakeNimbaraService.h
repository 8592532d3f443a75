#pragma once

#include "NimbaraTestSupport.h"

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>

// The loopback stand-in for the service and its storage (fake_nimbara.py), run for one test.
class FakeNimbaraService
{
public:
    static inline const QString kAccessKey = QStringLiteral("AKIAIOSFODNN7EXAMPLE");
    static inline const QByteArray kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
    static inline const QString kRegion = QStringLiteral("eu-west-3");

    FakeNimbaraService()
    {
        const QString folder = testsupport::makeTempDir(QStringLiteral("fake"));
        m_log = folder + QStringLiteral("/requests.jsonl");
        m_keep = folder + QStringLiteral("/kept");
        QDir().mkpath(m_keep);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_STORAGE_SECRET"), QString::fromLatin1(kSecret));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(nimbaratest::python(),
                        QStringList{testsupport::sourceDir() + QStringLiteral("/nimbara/tests/fake_nimbara.py"),
                                    QStringLiteral("--log"),
                                    m_log,
                                    QStringLiteral("--access-key"),
                                    kAccessKey,
                                    QStringLiteral("--region"),
                                    kRegion,
                                    QStringLiteral("--keep"),
                                    m_keep});
        if (m_process.waitForStarted() && m_process.waitForReadyRead(30000))
            m_port = m_process.readLine().trimmed().toUShort();
    }
    ~FakeNimbaraService()
    {
        m_process.kill();
        m_process.waitForFinished();
    }

    bool running() const { return m_port != 0; }

    // Options for the requests that follow ("storage_status", "stall_first_uploads", "throttle_ms"; the ones
    // left out go back to none), and a fresh start of what requests() lists.
    bool reset(const QJsonObject &options = {})
    {
        m_seen = requests(true).size();
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(address() + QStringLiteral("/__control")));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = network.post(request, QJsonDocument(options).toJson());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const bool ok = reply->error() == QNetworkReply::NoError;
        delete reply;
        return ok;
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QString keptFolder() const { return m_keep; }

    // What the service received since the last reset, oldest first.
    QList<QJsonObject> requests(bool all = false) const
    {
        QList<QJsonObject> out;
        for (const QByteArray &line : testsupport::readFile(m_log).split('\n')) {
            if (!line.trimmed().isEmpty())
                out.append(QJsonDocument::fromJson(line).object());
        }
        return all ? out : out.mid(m_seen);
    }
    QList<QJsonObject> requests(const QString &kind) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &r : requests()) {
            if (r.value(QStringLiteral("kind")).toString() == kind)
                out.append(r);
        }
        return out;
    }

private:
    QProcess m_process;
    QString m_log;
    QString m_keep;
    quint16 m_port = 0;
    qsizetype m_seen = 0;
};
