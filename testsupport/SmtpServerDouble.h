#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace testsupport {

// A loopback SMTP relay for tests (smtp_server.py beside this file, on Debian's python3-aiosmtpd): listeners on
// free ports of 127.0.0.1, each "plain", "starttls" (STARTTLS required), "implicit" (TLS from the first byte) or
// "silent" (never greets), a certificate for "localhost" and 127.0.0.1 signed by a throwaway authority, and, with a
// user, AUTH required. Every message accepted is recorded; start() answers false with the reason when
// python3-aiosmtpd or openssl is missing, and tests then skip.
class SmtpServerDouble
{
public:
    struct Received
    {
        int port = 0;
        bool tls = false;
        QString login; // empty without AUTH
        QString from;
        QStringList to;
        QByteArray data; // the message as received (CRLF line ends)
        // The value of a header, unfolded; empty when missing.
        QByteArray header(const QByteArray &name) const;
        // The text after the header block.
        QByteArray body() const;
    };

    SmtpServerDouble();
    ~SmtpServerDouble();
    SmtpServerDouble(const SmtpServerDouble &) = delete;
    SmtpServerDouble &operator=(const SmtpServerDouble &) = delete;

    // Starts one listener per mode, in order.
    bool start(const QStringList &modes, const QString &user = {}, const QString &password = {}, QString *why = {});
    // The listeners' ports, in the order of the modes.
    QList<int> ports() const { return m_ports; }
    // The authority that signed the certificate: point SSL_CERT_FILE at it.
    QString certificateAuthorityFile() const;

    QList<Received> received() const;
    // Waits (the calling thread's events keep flowing) until count messages were received.
    bool waitForMessages(qsizetype count, int timeoutMs = 30000) const;

    // A free TCP port of 127.0.0.1 where nothing listens.
    static int unusedPort();
    // RFC 2047 words of a header decoded (UTF-8, base64 or quoted-printable), through Python's email package.
    static QString decodedHeader(const QByteArray &value);

private:
    QString m_folder;
    std::unique_ptr<QProcess> m_process;
    QList<int> m_ports;
};

} // namespace testsupport
