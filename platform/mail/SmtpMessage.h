#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Why a message was not sent: the transfer library's code (or one of the codes below) and a text for the user.
struct MailError
{
    int code = 0;
    QString description;

    static constexpr int kInvalidMessage = -2; // a header value with a line break, no relay, no sender or recipient
};

// One text part of a message.
struct MailPart
{
    QString contentType = QStringLiteral("text/plain");
    QString transferEncoding = QStringLiteral("8bit");
    QString text;
};

// One mail message handed to the user's SMTP relay (libcurl). The relay is tried on each port of relayPorts in
// order until one answers; a port that cannot be reached (no connection, no greeting in time, a TLS hand-shake
// that fails) moves on to the next, any other refusal (log-in, sender, recipient) ends the send. With
// wantsSecure the connection is encrypted: implicit TLS on port 465 (implicitTlsPorts), STARTTLS required on every
// other port; the
// relay's certificate and host name are always verified, against the system's authorities (or the file named by
// SSL_CERT_FILE). Without wantsSecure nothing is encrypted.
//
// The message carries exactly its parts as written (one part: a single-part message with that part's type and
// transfer encoding; text parts in UTF-8) and its subject encoded as RFC 2047 words (so any text is safe there),
// and refuses any other header value, address or log-in name holding a carriage return or line feed, so nothing
// can add a header or an SMTP command.
//
// send() returns at once; the transfer runs on a thread of its own and exactly one of sent and failed is then
// called on the thread that called send(), which must run an event loop. The message is kept alive until then.
class SmtpMessage : public std::enable_shared_from_this<SmtpMessage>
{
public:
    static std::shared_ptr<SmtpMessage> create();

    // 25, 465 and 587, tried in this order.
    static QList<int> defaultRelayPorts();

    QString fromEmail;
    QString toEmail;
    QString relayHost;
    QList<int> relayPorts = defaultRelayPorts();
    // The ports where TLS starts with the connection (when wantsSecure); on the others STARTTLS is required.
    QList<int> implicitTlsPorts{465};
    // How long a port may take to connect and greet before the next one is tried.
    int connectTimeoutSeconds = 20;
    bool requiresAuth = false;
    QString login;
    QString pass;
    bool wantsSecure = false;
    QString subject;
    QList<MailPart> parts;

    using Sent = std::function<void(const std::shared_ptr<SmtpMessage> &message)>;
    using Failed = std::function<void(const std::shared_ptr<SmtpMessage> &message, const MailError &error)>;
    void send(Sent sent, Failed failed);

    // The message's bytes as they go to the relay (CRLF line ends), or none with the reason when a value is
    // refused.
    std::optional<QByteArray> composedMessage(MailError *error = nullptr) const;
    // A subject as RFC 2047 encoded words (UTF-8, base64), folded onto continuation lines.
    static QByteArray encodedHeaderText(const QString &text);

protected:
    SmtpMessage() = default;

private:
    // The whole transfer, on the worker thread.
    std::optional<MailError> transfer() const;
};

} // namespace platform
