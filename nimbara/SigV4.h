#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace nimbara {

// Signature Version 4 of the storage service: the canonical request, the string to sign and the
// Authorization header of a request, from the request's parts and the account's keys.
class SigV4
{
public:
    struct Credentials
    {
        QString accessKeyId;
        QByteArray secretAccessKey;
    };

    // When and where the signature holds: the request time "YYYYMMDDTHHMMSSZ" (UTC, the x-amz-date header),
    // the region and the service ("s3").
    struct Scope
    {
        QByteArray amzDate;
        QString region;
        QString service;
    };

    struct Request
    {
        QByteArray method;
        QString path;                                 // decoded, "/" separated, as the server will see it
        QList<QPair<QString, QString>> query;         // decoded names and values
        QList<QPair<QByteArray, QByteArray>> headers; // every header that is signed, as sent
        QByteArray payloadHash;                       // hex SHA-256 of the body, or "UNSIGNED-PAYLOAD"
    };

    // The storage service encodes each path segment once; the other services of the same signing scheme
    // encode the already encoded path a second time.
    enum class PathEncoding { Invalid = 0, Once, Twice };

    static QByteArray canonicalRequest(const Request &request, PathEncoding encoding);
    static QByteArray signedHeaders(const Request &request);
    static QByteArray credentialScope(const Scope &scope);
    static QByteArray stringToSign(const QByteArray &canonicalRequest, const Scope &scope);
    // Hex signature of a string to sign.
    static QByteArray signature(const QByteArray &stringToSign, const QByteArray &secretAccessKey, const Scope &scope);
    // "AWS4-HMAC-SHA256 Credential=…, SignedHeaders=…, Signature=…".
    static QByteArray authorization(const Request &request,
                                    const Scope &scope,
                                    const Credentials &credentials,
                                    PathEncoding encoding);

    // Percent-encodes every byte of UTF-8 text but the unreserved A-Z a-z 0-9 - . _ ~ (and "/" when kept).
    static QByteArray uriEncode(const QString &text, bool keepSlash);
    // The request time of a moment, as the x-amz-date header writes it.
    static QByteArray amzDate(qint64 secondsSinceEpoch);
};

} // namespace nimbara
