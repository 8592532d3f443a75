/*
 * Runs a Python SMTP server as a child process for mail tests and talks to it through files in one
 * temporary folder. start() has openssl make a throwaway authority and a server certificate there,
 * launches the script and waits for its ready file, which carries the listening ports. Accepted
 * messages come back through a file of JSON lines that received() reads anew on each call, and
 * waitForMessages() polls that. A successful start() therefore has to come before the calls that
 * read ports, messages or the authority file.
 */
#include "SmtpServerDouble.h"

#include "PythonPeer.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QThread>

namespace testsupport {

namespace {

// A program that could not be started leaves exitCode at -1, so that counts as failure too, with
// nothing after the colon in the reason. The reason is written on failure alone, and why may be
// null.
bool runOpenssl(const QStringList &arguments, QString *why)
{
    const ProcessResult r = run(QStringLiteral("openssl"), arguments);
    if (r.exitCode != 0 && why)
        *why = QStringLiteral("openssl failed: ") + QString::fromUtf8(r.standardError);
    return r.exitCode == 0;
}

} // namespace

QByteArray SmtpServerDouble::Received::header(const QByteArray &name) const
{
    // Searching stops at the first blank line, so text in the body that looks like a header is not
    // matched. Data without a blank line is searched whole.
    const qsizetype end = data.indexOf("\r\n\r\n");
    const QList<QByteArray> lines = data.left(end < 0 ? data.size() : end).split('\n');
    QByteArray value;
    bool inHeader = false;
    for (QByteArray line : lines) {
        line.chop(line.endsWith('\r') ? 1 : 0);
        // Unfolding drops the line break but keeps the leading blank: "Subject: a", CRLF, " b"
        // gives "a b". The first line that is no continuation ends the value, so the first of
        // several headers of the same name wins.
        if (inHeader && (line.startsWith(' ') || line.startsWith('\t'))) {
            value += line;
            continue;
        }
        if (inHeader)
            break;
        // For "Subject: Hi" the colon is at 7 and the value is what follows, trimmed to "Hi".
        // Lines without a colon (-1) or with nothing before it (0) name no header.
        const qsizetype colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == name.toLower()) {
            value = line.mid(colon + 1).trimmed();
            inHeader = true;
        }
    }
    return value;
}

QByteArray SmtpServerDouble::Received::body() const
{
    // The 4 skips CR LF CR LF: in "A: b\r\n\r\nhi" the match is at 4 and the body starts at 8.
    const qsizetype end = data.indexOf("\r\n\r\n");
    return end < 0 ? QByteArray() : data.mid(end + 4);
}

SmtpServerDouble::SmtpServerDouble() = default;

SmtpServerDouble::~SmtpServerDouble()
{
    // m_process is null when start() gave up before launching. The wait lets the killed child be
    // reaped before the QProcess goes.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

// Call it once per object: ports are appended to m_ports, so a second call with two modes would
// count four ports against two and fail.
bool SmtpServerDouble::start(const QStringList &modes, const QString &user, const QString &password, QString *why)
{
    const ProcessResult probe = run(python3(), {QStringLiteral("-c"), QStringLiteral("import aiosmtpd")});
    if (probe.exitCode != 0) {
        if (why)
            *why = QStringLiteral("python3-aiosmtpd is not installed");
        return false;
    }
    if (!haveTool(QStringLiteral("openssl"))) {
        if (why)
            *why = QStringLiteral("openssl is not installed");
        return false;
    }
    m_folder = makeTempDir(QStringLiteral("smtp"));
    const QString ca = m_folder + QStringLiteral("/ca");
    const QString server = m_folder + QStringLiteral("/server");
    writeFile(m_folder + QStringLiteral("/ext.cnf"),
              "subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    // Shared by both key-making calls below. -nodes leaves the keys without a passphrase, so
    // nothing prompts for one.
    const QStringList ec{QStringLiteral("-newkey"),
                         QStringLiteral("ec"),
                         QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"),
                         QStringLiteral("-nodes")};
    // The order matters: the self-signed authority first, then the server's key and signing
    // request, then the authority signs that request, reading files the first two steps wrote. The
    // || chain stops at the first failure, so why holds that step's message.
    if (!runOpenssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                        + QStringList{QStringLiteral("-keyout"),
                                      ca + QStringLiteral(".key"),
                                      QStringLiteral("-out"),
                                      ca + QStringLiteral(".pem"),
                                      QStringLiteral("-days"),
                                      QStringLiteral("2"),
                                      QStringLiteral("-subj"),
                                      QStringLiteral("/CN=Corvina Test Authority"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"),
                                      QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    why)
        || !runOpenssl(QStringList{QStringLiteral("req")} + ec
                           + QStringList{QStringLiteral("-keyout"),
                                         server + QStringLiteral(".key"),
                                         QStringLiteral("-out"),
                                         server + QStringLiteral(".csr"),
                                         QStringLiteral("-subj"),
                                         QStringLiteral("/CN=localhost")},
                       why)
        || !runOpenssl({QStringLiteral("x509"),
                        QStringLiteral("-req"),
                        QStringLiteral("-in"),
                        server + QStringLiteral(".csr"),
                        QStringLiteral("-CA"),
                        ca + QStringLiteral(".pem"),
                        QStringLiteral("-CAkey"),
                        ca + QStringLiteral(".key"),
                        QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-out"),
                        server + QStringLiteral(".pem"),
                        QStringLiteral("-days"),
                        QStringLiteral("2"),
                        QStringLiteral("-extfile"),
                        m_folder + QStringLiteral("/ext.cnf")},
                       why))
        return false;

    const QString ready = m_folder + QStringLiteral("/ready.json");
    QStringList arguments{sourceDir() + QStringLiteral("/testsupport/smtp_server.py"),
                          QStringLiteral("--out"),
                          m_folder + QStringLiteral("/received.jsonl"),
                          QStringLiteral("--ready"),
                          ready,
                          QStringLiteral("--cert"),
                          server + QStringLiteral(".pem"),
                          QStringLiteral("--key"),
                          server + QStringLiteral(".key")};
    if (!user.isEmpty())
        arguments << QStringLiteral("--user") << user << QStringLiteral("--password") << password;
    // One --listen per mode, in the caller's order, which is what lets ports() be matched to modes
    // by index.
    for (const QString &mode : modes)
        arguments << QStringLiteral("--listen") << mode;
    m_process = std::make_unique<QProcess>();
    // The server's error output goes straight to the test's own, so a Python traceback shows in
    // the test log.
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process->start(python3(), arguments);
    const QDeadlineTimer deadline(30000);
    while (!QFile::exists(ready) && !deadline.hasExpired() && m_process->state() != QProcess::NotRunning)
        QThread::msleep(20);
    // A ready file that never appeared reads as empty bytes and parses to an empty array, so a
    // timeout ends in the count check below.
    const QJsonArray ports = QJsonDocument::fromJson(readFile(ready)).array();
    for (const QJsonValue &port : ports)
        m_ports << port.toInt();
    if (m_ports.size() != modes.size()) {
        if (why)
            *why = QStringLiteral("the SMTP test server did not start");
        return false;
    }
    return true;
}

QString SmtpServerDouble::certificateAuthorityFile() const
{
    return m_folder + QStringLiteral("/ca.pem");
}

QList<SmtpServerDouble::Received> SmtpServerDouble::received() const
{
    QList<Received> messages;
    const QList<QByteArray> lines = readFile(m_folder + QStringLiteral("/received.jsonl")).split('\n');
    for (const QByteArray &line : lines) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        // The piece after the last newline is empty, and a line still being written does not
        // parse; both give an empty object and are passed over. A later call picks up the finished
        // line.
        if (o.isEmpty())
            continue;
        Received r;
        r.port = o.value(QStringLiteral("port")).toInt();
        r.tls = o.value(QStringLiteral("tls")).toBool();
        r.login = o.value(QStringLiteral("login")).toString();
        r.from = o.value(QStringLiteral("from")).toString();
        for (const QJsonValue &to : o.value(QStringLiteral("to")).toArray())
            r.to << to.toString();
        // Base64 carries the message bytes through JSON unchanged, line ends and non-UTF-8 bytes
        // included.
        r.data = QByteArray::fromBase64(o.value(QStringLiteral("data")).toString().toLatin1());
        messages << r;
    }
    return messages;
}

// Answers true for count messages or more, counted since the server started, not since this call.
// Messages are checked before the deadline, so those already there suffice even with a timeout of
// 0.
bool SmtpServerDouble::waitForMessages(qsizetype count, int timeoutMs) const
{
    const QDeadlineTimer deadline(timeoutMs);
    while (received().size() < count) {
        if (deadline.hasExpired())
            return false;
        // A mail client living on this thread needs its events handled to send at all.
        // processEvents returns early when nothing is pending, so the sleep keeps the loop from
        // spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

int SmtpServerDouble::unusedPort()
{
    QTcpServer probe;
    // Port 0 lets the system choose a free one. It is not reserved after the return, so use it
    // soon.
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort(); // closed again when the probe goes
}

QString SmtpServerDouble::decodedHeader(const QByteArray &value)
{
    // The value travels as an argument, not inside the script text, so quotes in it need no
    // escaping. Writing encoded bytes to the buffer gives UTF-8 whatever the locale:
    // "=?UTF-8?B?SGk=?=" comes back as "Hi".
    const ProcessResult r = run(
        python3(),
        {QStringLiteral("-c"),
         QStringLiteral("import sys,email.header;"
                        "sys.stdout.buffer.write(str(email.header.make_header(email.header.decode_header(sys.argv[1])))"
                        ".encode())"),
         QString::fromLatin1(value)});
    return QString::fromUtf8(r.standardOutput);
}

} // namespace testsupport
