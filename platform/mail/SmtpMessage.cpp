// libcurl first: its headers use no Qt names, and Qt's macros stay out of them.
#include <curl/curl.h>

#include "SmtpMessage.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QObject>
#include <QSysInfo>
#include <QUuid>

#include <cstring>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// How long a relay may take to accept the connection, and how long the transfer may stall, before the port
// counts as unreachable or the send as failed.
constexpr long kStallSeconds = 30;

// Global set-up has to come before other libcurl use and must not run twice. Several send()
// threads can arrive here together; call_once makes the later ones wait until the first has
// finished.
void initialiseCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasLineBreak(const QString &value)
{
    return value.contains(QLatin1Char('\r')) || value.contains(QLatin1Char('\n'));
}

// The reply codes after which the next port is worth a try: nothing answered there.
bool portUnreachable(CURLcode code)
{
    // Codes not listed, such as a refused login or a failed certificate check, mean that a server
    // did answer, so transfer() reports them at once and does not go on to the next port.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_WEIRD_SERVER_REPLY:
        return true;
    default:
        return false;
    }
}

// The message and how far libcurl has read it; offset stays between 0 and the size of bytes.
struct Upload
{
    QByteArray bytes;
    qsizetype offset = 0;
};

// Called by libcurl repeatedly until it returns 0, which marks the end of the upload. With 100
// bytes left and room for 64 it hands out 64, then 36, then 0.
size_t readUpload(char *buffer, size_t size, size_t count, void *user)
{
    auto *upload = static_cast<Upload *>(user);
    const qsizetype room = static_cast<qsizetype>(size * count);
    const qsizetype left = upload->bytes.size() - upload->offset;
    const qsizetype n = std::min(room, left);
    if (n > 0) {
        std::memcpy(buffer, upload->bytes.constData() + upload->offset, static_cast<size_t>(n));
        upload->offset += n;
    }
    return static_cast<size_t>(n);
}

struct CurlDeleter
{
    void operator()(CURL *curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter
{
    void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};

// Text lines end in CRLF on the wire, whatever they ended in.
QByteArray withCrlf(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    // Pairs are folded first; otherwise the next step would turn "\r\n" into two line feeds and
    // double each line break. With only "\n" left, the last step cannot meet a "\r" that is
    // already there.
    bytes.replace("\r\n", "\n");
    bytes.replace('\r', '\n');
    bytes.replace("\n", "\r\n");
    return bytes;
}

// "Tue, 01 Jul 2025 14:03:09 +0200".
QByteArray rfc2822Date(const QDateTime &when)
{
    const int offsetMinutes = when.offsetFromUtc() / 60;
    // Hours and minutes are worked out from the magnitude and the sign is put in front. An offset
    // of -210 minutes gives 210 / 60 * 100 + 30 = 330, padded to "-0330".
    const int magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    // The C locale keeps day and month names English, whatever the user's language.
    return QLocale::c().toString(when, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1()
           + (offsetMinutes < 0 ? "-" : "+")
           + QByteArray::number(magnitude / 60 * 100 + magnitude % 60).rightJustified(4, '0');
}

} // namespace

// send() calls shared_from_this(), which needs an object already held by a shared_ptr; creating
// messages here ensures that.
std::shared_ptr<SmtpMessage> SmtpMessage::create()
{
    return std::shared_ptr<SmtpMessage>(new SmtpMessage());
}

QList<int> SmtpMessage::defaultRelayPorts()
{
    return {25, 465, 587};
}

QByteArray SmtpMessage::encodedHeaderText(const QString &text)
{
    // Each word at most 75 characters: "=?UTF-8?B?" and "?=" around at most 60 base64 characters, which hold
    // 45 bytes; a character's UTF-8 bytes never split between two words.
    constexpr qsizetype kBytesPerWord = 45;
    QList<QByteArray> words;
    QByteArray chunk;
    for (qsizetype i = 0; i < text.size();) {
        // A surrogate pair is taken as one character, because its halves cannot be encoded to
        // UTF-8 separately.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray character = text.mid(i, length).toUtf8();
        // With 44 bytes collected, a two-byte "é" would make 46, so the word is closed at 44 and
        // "é" starts the next one. A full word is 60 + 12 = 72 characters long.
        if (chunk.size() + character.size() > kBytesPerWord) {
            words << chunk;
            chunk.clear();
        }
        chunk += character;
        i += length;
    }
    // An empty text still gives one word with nothing in it, so the header gets a well-formed
    // value.
    if (!chunk.isEmpty() || words.isEmpty())
        words << chunk;
    QByteArray encoded;
    for (const QByteArray &word : words) {
        // A line break followed by a space continues the header on the next line. Readers drop
        // white space between neighbouring encoded words, so the text joins up again without a
        // gap.
        if (!encoded.isEmpty())
            encoded += "\r\n ";
        encoded += "=?UTF-8?B?" + word.toBase64() + "?=";
    }
    return encoded;
}

// Builds headers and body as one byte string, or returns nullopt and explains why in error, which
// may be null. The checks come first, so no partly built message is ever returned.
std::optional<QByteArray> SmtpMessage::composedMessage(MailError *error) const
{
    auto refuse = [error](const QString &why) -> std::optional<QByteArray> {
        if (error)
            *error = {MailError::kInvalidMessage, why};
        return std::nullopt;
    };
    // The subject travels encoded, so any text is safe there; every other value goes into a header or a command as
    // it is.
    for (const QString &value : {fromEmail, toEmail, login, relayHost}) {
        // Login and relay host do not appear in the message itself, but transfer() relies on this
        // check before it uses them.
        if (hasLineBreak(value))
            return refuse(QStringLiteral("A mail header or address holds a line break."));
    }
    if (fromEmail.trimmed().isEmpty() || toEmail.trimmed().isEmpty())
        return refuse(QStringLiteral("The message has no sender or no recipient."));
    // The body is written as a single part without multipart boundaries, and parts.first() below
    // needs a list that is not empty.
    if (parts.size() != 1)
        return refuse(QStringLiteral("The message must have exactly one part."));
    const MailPart &part = parts.first();
    if (hasLineBreak(part.contentType) || hasLineBreak(part.transferEncoding))
        return refuse(QStringLiteral("A mail header or address holds a line break."));

    QString contentType = part.contentType;
    // The body is encoded as UTF-8 below, so "text/plain" becomes "text/plain; charset=UTF-8". A
    // type that already names a charset stays as it is.
    if (contentType.startsWith(QStringLiteral("text/")) && !contentType.contains(QStringLiteral("charset")))
        contentType += QStringLiteral("; charset=UTF-8");
    const QString host
        = QSysInfo::machineHostName().isEmpty() ? QStringLiteral("localhost") : QSysInfo::machineHostName();
    QByteArray message;
    message += "Date: " + rfc2822Date(QDateTime::currentDateTime()) + "\r\n";
    message += "From: " + fromEmail.toUtf8() + "\r\n";
    message += "To: " + toEmail.toUtf8() + "\r\n";
    message += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "@" + host.toUtf8()
               + ">\r\n";
    message += "Subject: " + encodedHeaderText(subject) + "\r\n";
    message += "MIME-Version: 1.0\r\n";
    message += "Content-Type: " + contentType.toUtf8() + "\r\n";
    message += "Content-Transfer-Encoding: " + part.transferEncoding.toUtf8() + "\r\n";
    // The empty line ends the headers; whatever follows is body.
    message += "\r\n";
    // The text goes in without being encoded: the transfer encoding is only declared above, so the
    // text must already be in that form.
    message += withCrlf(part.text);
    if (!message.endsWith("\r\n"))
        message += "\r\n";
    return message;
}

// Here nullopt means success, the reverse of composedMessage(). The message is composed once and
// the same bytes, Message-ID included, are offered to the ports in order until one takes it or
// fails for a reason other than being unreachable.
std::optional<MailError> SmtpMessage::transfer() const
{
    MailError error;
    const std::optional<QByteArray> bytes = composedMessage(&error);
    if (!bytes)
        return error;
    const QString host = relayHost.trimmed();
    if (host.isEmpty())
        return MailError{MailError::kInvalidMessage, QStringLiteral("No mail server is set.")};
    if (relayPorts.isEmpty())
        return MailError{MailError::kInvalidMessage, QStringLiteral("No mail server port is set.")};

    initialiseCurl();
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    // These are the envelope addresses of the SMTP commands, apart from the From and To headers.
    // The brackets are added here, so both fields have to be bare addresses.
    const QByteArray from = "<" + fromEmail.trimmed().toUtf8() + ">";
    const QByteArray to = "<" + toEmail.trimmed().toUtf8() + ">";
    const QByteArray user = login.toUtf8();
    const QByteArray password = pass.toUtf8();
    // An IPv6 address goes into the address in brackets.
    const QByteArray hostPart = host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('['))
                                    ? "[" + host.toUtf8() + "]"
                                    : host.toUtf8();
    for (const int port : relayPorts) {
        // On an implicit TLS port the connection is encrypted from the start (smtps). On other
        // ports a secure transfer begins in clear and must be upgraded, as set further down.
        const bool implicitTls = wantsSecure && implicitTlsPorts.contains(port);
        const QByteArray url = (implicitTls ? QByteArray("smtps://") : QByteArray("smtp://")) + hostPart + ":"
                               + QByteArray::number(port);
        std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
        if (!curl)
            return MailError{CURLE_FAILED_INIT, QStringLiteral("The mail transfer could not start.")};
        std::unique_ptr<curl_slist, ListDeleter> recipients(curl_slist_append(nullptr, to.constData()));
        // A new Upload for each port, so that reading starts from the first byte even if an
        // earlier attempt consumed part of the message.
        Upload upload{*bytes, 0};
        char errorText[CURL_ERROR_SIZE] = {0};
        CURL *c = curl.get();
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // Transfers run on a thread of their own, and libcurl must not use signals for its
        // timeouts in a program with several threads.
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
        // libcurl does not copy this list, so recipients has to live until the transfer is over.
        curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, readUpload);
        curl_easy_setopt(c, CURLOPT_READDATA, &upload);
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes->size()));
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeoutSeconds));
        // Together with the next option: less than one byte a second for 30 seconds ends the
        // transfer.
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caFile.isEmpty())
            curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
        // CURLUSESSL_ALL makes the upgrade compulsory: if the server does not offer it, the
        // transfer fails instead of going on in clear.
        if (wantsSecure && !implicitTls)
            curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        if (requiresAuth) {
            curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
            curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
        }
        const CURLcode result = curl_easy_perform(c);
        if (result == CURLE_OK)
            return std::nullopt;
        long reply = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
        // libcurl does not fill the buffer for each failure; the general text for the code stands
        // in when it is empty.
        QString description = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(result)).trimmed();
        if (reply > 0)
            description += QStringLiteral(" (server reply %1)").arg(reply);
        error = {static_cast<int>(result), description};
        if (!portUnreachable(result))
            return error;
    }
    // Reached when each port was unreachable; the error is that of the last one tried.
    return error;
}

// Returns at once and later calls at most one of the two callbacks, on the calling thread, which
// must therefore run an event loop. The worker reads the message's fields meanwhile, so they must
// not change until the report arrives.
void SmtpMessage::send(Sent sent, Failed failed)
{
    // The receiver lives on the calling thread, so the report is queued to that thread's event loop.
    auto *receiver = new QObject();
    // Keeps the message alive until its report has been delivered, even if the caller lets go of
    // it.
    std::shared_ptr<SmtpMessage> self = shared_from_this();
    // The lambda is mutable because the callbacks are moved on from its captures into the queued
    // report.
    std::thread([self, receiver, sent = std::move(sent), failed = std::move(failed)]() mutable {
        const std::optional<MailError> error = self->transfer();
        QMetaObject::invokeMethod(
            receiver,
            [self, receiver, error, sent = std::move(sent), failed = std::move(failed)] {
                if (error) {
                    if (failed)
                        failed(self, *error);
                } else if (sent) {
                    sent(self);
                }
                // Runs on the receiver's own thread after the callback, when the receiver has no
                // further use.
                receiver->deleteLater();
            },
            Qt::QueuedConnection);
    }).detach();
}

} // namespace platform
