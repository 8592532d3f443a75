// Uploads files through the cloud client, as a program of the suite would, and reports what it took:
//   tw_nimbara_upload_probe --site URL --endpoint URL --region R --access-key ID [--self-hosted] FILE...
// The storage account's secret key comes from NIMBARA_STORAGE_SECRET and is put into the keychain first
// (where a program finds it). Prints one JSON line: files, uploaded, failed, bytes reported as progress,
// seconds, the process's peak resident memory in KiB and that peak as it stood after each file's result.
// Used by the upload tests and the benchmark.
#include "Keychain.h"
#include "TWNimbara.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cstdio>

namespace {

qint64 peakResidentKiB();

class Counter : public TWNimbaraDelegate
{
public:
    QList<qint64> peaks;
    std::atomic<quint64> bytes{0};
    int uploaded = 0;
    int failed = 0;
    QString lastError;
    void nimbaraDidUploadBytes(TWNimbara *, quint64 count, const QVariantMap &) override { bytes += count; }
    void nimbaraFileUploaded(TWNimbara *, const QVariant &) override
    {
        ++uploaded;
        peaks << peakResidentKiB();
    }
    void nimbaraUploadFileFailedWithError(TWNimbara *, const TWNimbaraError &error) override
    {
        ++failed;
        peaks << peakResidentKiB();
        lastError = error.message();
    }
};

qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString site;
    QString endpoint;
    QString region = QStringLiteral("us-east-1");
    QString accessKey;
    bool selfHosted = false;
    QStringList files;
    while (!args.isEmpty()) {
        const QString a = args.takeFirst();
        if (a == QLatin1String("--site") && !args.isEmpty())
            site = args.takeFirst();
        else if (a == QLatin1String("--endpoint") && !args.isEmpty())
            endpoint = args.takeFirst();
        else if (a == QLatin1String("--region") && !args.isEmpty())
            region = args.takeFirst();
        else if (a == QLatin1String("--access-key") && !args.isEmpty())
            accessKey = args.takeFirst();
        else if (a == QLatin1String("--self-hosted"))
            selfHosted = true;
        else
            files << a;
    }
    if (site.isEmpty() || files.isEmpty()) {
        std::fprintf(stderr,
                     "usage: tw_nimbara_upload_probe --site URL --endpoint URL --region R --access-key ID "
                     "[--self-hosted] FILE...\n");
        return 2;
    }
    platform::UserDefaults &own = platform::UserDefaults::standardUserDefaults();
    own.setObject(site, TWNimbara::kSiteURLKey);
    own.setObject(endpoint, TWNimbara::kStorageEndpointKey);
    own.setObject(region, TWNimbara::kStorageRegionKey);
    own.setObject(accessKey, TWNimbara::kStorageAccessKeyIDKey);
    QString error;
    if (platform::Keychain::setSecret(
            own.domain(), TWNimbara::kStorageSecretAccount, qgetenv("NIMBARA_STORAGE_SECRET"), &error)
        != platform::Keychain::Status::Success) {
        std::fprintf(stderr, "cannot store the storage key in the keychain: %s\n", qPrintable(error));
        return 1;
    }

    Counter counter;
    QElapsedTimer clock;
    clock.start();
    {
        TWNimbara client;
        client.setDelegate(&counter);
        client.setUsername(QStringLiteral("bench@example.com"));
        client.setPassword(QStringLiteral("bench password"));
        client.setNimbaraServerEnabled(selfHosted);
        client.setNimbaraServerURLString(selfHosted ? site : QString());
        for (const QString &file : files)
            client.uploadFile(file, 1, QStringLiteral("/"), QString());
        while (counter.uploaded + counter.failed < files.size())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    QStringList peaks;
    for (const qint64 peak : std::as_const(counter.peaks))
        peaks << QString::number(peak);
    std::printf("{\"files\": %lld, \"uploaded\": %d, \"failed\": %d, \"bytes\": %llu, \"seconds\": %.3f, "
                "\"peakRssKiB\": %lld, \"peaks\": [%s], \"error\": \"%s\"}\n",
                static_cast<long long>(files.size()),
                counter.uploaded,
                counter.failed,
                static_cast<unsigned long long>(counter.bytes.load()),
                seconds,
                peakResidentKiB(),
                qPrintable(peaks.join(QStringLiteral(", "))),
                qPrintable(QString(counter.lastError).replace(QLatin1Char('"'), QLatin1Char('\''))));
    return counter.failed == 0 ? 0 : 1;
}
