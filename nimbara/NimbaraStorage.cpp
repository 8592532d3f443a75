/*
 * Collects the storage settings and turns a file into a signed upload request.
 * loadSharedCredentials() fills a global copy of the keys under a mutex, and settings() joins that
 * copy with an endpoint and a region it reads anew on each call. putObjectRequest() takes such
 * settings and prepares what HttpTransfer sends. Until the keys are loaded, the settings carry
 * empty ones.
 */
#include "NimbaraStorage.h"

#include "Keychain.h"
#include "TWNimbara.h"
#include "UserDefaults.h"

#include <QUrl>

#include <mutex>

namespace nimbara {

namespace {

std::mutex g_mutex;
SigV4::Credentials g_credentials;

} // namespace

void StorageService::loadSharedCredentials()
{
    platform::UserDefaults &own = platform::UserDefaults::standardUserDefaults();
    SigV4::Credentials credentials;
    credentials.accessKeyId = own.stringForKey(TWNimbara::kStorageAccessKeyIDKey);
    if (const std::optional<QByteArray> secret
        = platform::Keychain::secret(own.domain(), TWNimbara::kStorageSecretAccount))
        credentials.secretAccessKey = *secret;
    // Preferences and keychain are read before the lock is taken, so other threads wait only for
    // the copy. The whole pair is replaced: a secret that is not found leaves an empty one, even
    // if an earlier load had it.
    std::lock_guard lock(g_mutex);
    g_credentials = credentials;
}

StorageSettings StorageService::settings()
{
    platform::UserDefaults &own = platform::UserDefaults::standardUserDefaults();
    StorageSettings settings;
    settings.endpoint = own.stringForKey(TWNimbara::kStorageEndpointKey);
    // An unset or empty preference falls back to the value built into the program.
    if (settings.endpoint.isEmpty())
        settings.endpoint = QStringLiteral(TW_NIMBARA_STORAGE_ENDPOINT);
    settings.region = own.stringForKey(TWNimbara::kStorageRegionKey);
    if (settings.region.isEmpty())
        settings.region = QStringLiteral(TW_NIMBARA_STORAGE_REGION);
    std::lock_guard lock(g_mutex);
    settings.credentials = g_credentials;
    return settings;
}

// Opens no file and sends nothing; the file is first read when the request is sent. The time is
// passed in, so equal arguments give an equal request.
HttpRequest StorageService::putObjectRequest(const StorageSettings &settings,
                                             const QString &bucket,
                                             const QString &key,
                                             const QString &filePath,
                                             const QString &contentType,
                                             qint64 secondsSinceEpoch)
{
    QString endpoint = settings.endpoint;
    while (endpoint.endsWith(QLatin1Char('/')))
        endpoint.chop(1);
    const QString path = QLatin1Char('/') + bucket + QLatin1Char('/') + key;
    QUrl url(endpoint);
    // The URL must carry the same encoded path that is signed, so both use uriEncode(). A key "a
    // b" becomes "a%20b", and StrictMode keeps QUrl from encoding the percent sign again. Slashes
    // in the key stay separators.
    url.setPath(QString::fromLatin1(SigV4::uriEncode(path, true)), QUrl::StrictMode);

    // The Host header as the network layer writes it: the port only when it is not the scheme's own.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port() > 0 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    SigV4::Request toSign;
    toSign.method = "PUT";
    toSign.path = path;
    toSign.payloadHash = "UNSIGNED-PAYLOAD";
    // One string serves both the x-amz-date header and the scope, so the two cannot disagree.
    const QByteArray date = SigV4::amzDate(secondsSinceEpoch);
    toSign.headers = {{"Host", host},
                      {"Content-Type", contentType.toUtf8()},
                      {"x-amz-content-sha256", toSign.payloadHash},
                      {"x-amz-date", date}};
    const SigV4::Scope scope{date, settings.region, QStringLiteral("s3")};

    HttpRequest request;
    request.method = "PUT";
    request.url = url;
    for (const auto &header : toSign.headers) {
        // Host is signed but not set here, since the network layer writes that header itself.
        if (header.first != "Host")
            request.headers.append(header);
    }
    // Added last because it is computed from the other headers; changing a signed one afterwards
    // would invalidate the signature.
    request.headers.append(
        qMakePair(QByteArray("Authorization"),
                  SigV4::authorization(toSign, scope, settings.credentials, SigV4::PathEncoding::Once)));
    request.body.append({{}, filePath});
    return request;
}

} // namespace nimbara
