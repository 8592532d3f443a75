/*
 * Computes AWS Signature Version 4 headers for requests. authorization() drives the chain: the
 * request is put in canonical form, its hash goes into the string to sign along with time and
 * scope, and a key derived from the secret signs that string. The steps keep no state between
 * calls, and the time comes only from the scope. The header block and the list of signed names
 * both come from canonicalHeaders(), so they agree in names and order.
 */
#include "SigV4.h"

#include "NimbaraCrypto.h"

#include <QDateTime>
#include <QMap>

#include <algorithm>

namespace nimbara {

namespace {

const QByteArray kAlgorithm("AWS4-HMAC-SHA256");

// Header values lose their outer white space, and runs of spaces inside become one.
QByteArray canonicalValue(const QByteArray &value)
{
    QByteArray out;
    bool space = false;
    for (const char c : value.trimmed()) {
        const bool isSpace = c == ' ' || c == '\t';
        if (isSpace) {
            // A gap is only remembered here and written when the next visible character comes, so
            // "a", three spaces and "b" give "a b".
            space = true;
            continue;
        }
        if (space && !out.isEmpty())
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// Lower-case names, sorted; a header given more than once keeps its values in order, joined by ",".
QMap<QByteArray, QByteArray> canonicalHeaders(const SigV4::Request &request)
{
    // QMap iterates in key order, which provides the sorting; lower-casing first makes "X-A" and
    // "x-a" one entry.
    QMap<QByteArray, QByteArray> headers;
    for (const auto &[name, value] : request.headers) {
        const QByteArray key = name.trimmed().toLower();
        const QByteArray v = canonicalValue(value);
        auto it = headers.find(key);
        if (it == headers.end())
            headers.insert(key, v);
        else
            it.value() += ',' + v;
    }
    return headers;
}

QByteArray dateOf(const SigV4::Scope &scope)
{
    // The scope's time must have the layout that amzDate() produces, whose first eight characters
    // are year, month and day.
    return scope.amzDate.left(8);
}

} // namespace

// Works on UTF-8 bytes, so "é" becomes "%C3%A9" and a space "%20", not "+". Slashes stay only when
// the text is a path; in a query they must be encoded.
QByteArray SigV4::uriEncode(const QString &text, bool keepSlash)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char ch : text.toUtf8()) {
        // Unsigned, because a negative char would give a negative index into the digits. The byte
        // 0xC3 splits into 12 and 3, written as "C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                                || c == '.' || c == '_' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

QByteArray SigV4::signedHeaders(const Request &request)
{
    return canonicalHeaders(request).keys().join(';');
}

QByteArray SigV4::canonicalRequest(const Request &request, PathEncoding encoding)
{
    QString path = request.path.isEmpty() ? QStringLiteral("/") : request.path;
    QByteArray uri = uriEncode(path, true);
    // The second pass encodes the percent signs of the first: "a b" becomes "a%20b", then
    // "a%2520b".
    if (encoding == PathEncoding::Twice)
        uri = uriEncode(QString::fromLatin1(uri), true);

    QList<QPair<QByteArray, QByteArray>> query;
    for (const auto &[name, value] : request.query)
        query.append({uriEncode(name, false), uriEncode(value, false)});
    // Sorts encoded names, then values, before joining them. Sorting the joined text would differ:
    // "a-b=2" comes before "a=1", although the name "a" comes before "a-b".
    std::sort(query.begin(), query.end());
    QList<QByteArray> pairs;
    for (const auto &[name, value] : query)
        pairs.append(name + '=' + value);

    QByteArray headerBlock;
    const QMap<QByteArray, QByteArray> headers = canonicalHeaders(request);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerBlock += it.key() + ':' + it.value() + '\n';

    // Each header line already ends in a line break, so the extra one leaves the blank line the
    // format needs before the signed names.
    return request.method + '\n' + uri + '\n' + pairs.join('&') + '\n' + headerBlock + '\n' + headers.keys().join(';')
           + '\n' + request.payloadHash;
}

// Used in both the string to sign and the Credential field, which must match. A scope in us-east-1
// for s3 reads as the date followed by "/us-east-1/s3/aws4_request".
QByteArray SigV4::credentialScope(const Scope &scope)
{
    return dateOf(scope) + '/' + scope.region.toUtf8() + '/' + scope.service.toUtf8() + "/aws4_request";
}

QByteArray SigV4::stringToSign(const QByteArray &canonicalRequest, const Scope &scope)
{
    return kAlgorithm + '\n' + scope.amzDate + '\n' + credentialScope(scope) + '\n'
           + Crypto::sha256Hex(canonicalRequest);
}

// Each HMAC result is the raw key of the next, which ties the signing key to one day, region and
// service. Only the last result becomes hexadecimal.
QByteArray SigV4::signature(const QByteArray &stringToSign, const QByteArray &secretAccessKey, const Scope &scope)
{
    const QByteArray dateKey = Crypto::hmacSha256("AWS4" + secretAccessKey, dateOf(scope));
    const QByteArray regionKey = Crypto::hmacSha256(dateKey, scope.region.toUtf8());
    const QByteArray serviceKey = Crypto::hmacSha256(regionKey, scope.service.toUtf8());
    const QByteArray signingKey = Crypto::hmacSha256(serviceKey, "aws4_request");
    return Crypto::hmacSha256(signingKey, stringToSign).toHex();
}

// The request must already hold its payload hash and each header to be signed, and the encoding
// must match how the service reads the path.
QByteArray SigV4::authorization(const Request &request,
                                const Scope &scope,
                                const Credentials &credentials,
                                PathEncoding encoding)
{
    const QByteArray toSign = stringToSign(canonicalRequest(request, encoding), scope);
    return kAlgorithm + " Credential=" + credentials.accessKeyId.toUtf8() + '/' + credentialScope(scope)
           + ", SignedHeaders=" + signedHeaders(request)
           + ", Signature=" + signature(toSign, credentials.secretAccessKey, scope);
}

QByteArray SigV4::amzDate(qint64 secondsSinceEpoch)
{
    // UTC is required, as the text ends in a literal Z. 3661 seconds after the epoch gives the
    // time part "T010101Z".
    return QDateTime::fromSecsSinceEpoch(secondsSinceEpoch, Qt::UTC)
        .toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
        .toLatin1();
}

} // namespace nimbara
