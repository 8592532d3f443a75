/*
 * Sends real messages through SmtpMessage to an SMTP server double and checks both the report
 * given to the sender and what the server took in. The fixture starts one server with three ports
 * (STARTTLS, implicit TLS, plain) and builds a complete message; each test changes what it needs.
 * sendAndWait runs the event loop that the report depends on and returns an Outcome. The last test
 * needs no server and looks at the encoded subject alone. Where the server cannot start, the
 * fixture's tests are skipped, not failed.
 */
#include "SmtpMessage.h"

#include "SmtpServerDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

using platform::MailError;
using platform::SmtpMessage;
using testsupport::SmtpServerDouble;

namespace {

// What the callbacks of one send reported. done separates a reported failure from a wait that ran
// out of time: both leave sent false.
struct Outcome
{
    bool done = false;
    bool sent = false;
    MailError error;
    bool onCallingThread = false;
};

// Sends and waits for the report on this thread's event loop.
Outcome sendAndWait(const std::shared_ptr<SmtpMessage> &message)
{
    // Shared with both callbacks, since a report that comes after the deadline would otherwise
    // write to a variable of a function that has returned.
    auto outcome = std::make_shared<Outcome>();
    QThread *caller = QThread::currentThread();
    message->send(
        [outcome, caller](const std::shared_ptr<SmtpMessage> &) {
            outcome->done = outcome->sent = true;
            outcome->onCallingThread = QThread::currentThread() == caller;
        },
        [outcome, caller](const std::shared_ptr<SmtpMessage> &, const MailError &error) {
            outcome->done = true;
            outcome->error = error;
            outcome->onCallingThread = QThread::currentThread() == caller;
        });
    // Longer than two ports that each use up the default 20 seconds to connect, so a slow port
    // does not end the wait early.
    const QDeadlineTimer deadline(90000);
    while (!outcome->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return *outcome;
}

class SmtpMessageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        if (!m_server.start({QStringLiteral("starttls"), QStringLiteral("implicit"), QStringLiteral("plain")},
                            QStringLiteral("render@example.com"),
                            QStringLiteral("pässwörd 1"),
                            &why))
            GTEST_SKIP() << why.toStdString();
        // Makes the double's own authority the trusted one; without it the certificate check
        // refuses the TLS ports.
        qputenv("SSL_CERT_FILE", m_server.certificateAuthorityFile().toUtf8());
    }
    void TearDown() override { qunsetenv("SSL_CERT_FILE"); }

    std::shared_ptr<SmtpMessage> message(QList<int> ports) const
    {
        auto m = SmtpMessage::create();
        m->fromEmail = QStringLiteral("render@example.com");
        m->toEmail = QStringLiteral("editor@example.com");
        m->relayHost = QStringLiteral("localhost");
        m->relayPorts = std::move(ports);
        // The double's implicit TLS port has to be named here, as the default list holds only 465.
        m->implicitTlsPorts = {m_server.ports().at(1)};
        m->requiresAuth = true;
        m->login = QStringLiteral("render@example.com");
        m->pass = QStringLiteral("pässwörd 1");
        m->wantsSecure = true;
        m->subject = QStringLiteral("Grade – final.mov Finished");
        // The lone line feed in the body lets the delivery test see it become CRLF.
        m->parts = {{QStringLiteral("text/plain"), QStringLiteral("8bit"), QStringLiteral("Ünïcode body\nline two")}};
        return m;
    }

    SmtpServerDouble m_server;
};

} // namespace

// The ports in their order: one where nothing listens is passed over; STARTTLS and implicit TLS both log in and
// deliver one text/plain 8bit part whose subject reads back whole.
TEST_F(SmtpMessageTest, DeliversOverTlsOnTheFirstPortThatAnswers)
{
    const int starttls = m_server.ports().at(0);
    const int implicit = m_server.ports().at(1);
    const int nothing = SmtpServerDouble::unusedPort();
    const struct
    {
        QList<int> ports;
        int deliveredAt;
    } cases[] = {{{nothing, starttls}, starttls}, {{implicit, starttls}, implicit}};
    // The double keeps messages from one case to the next, so the number to wait for rises by one
    // each time.
    qsizetype count = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.deliveredAt);
        const Outcome outcome = sendAndWait(message(c.ports));
        ASSERT_TRUE(outcome.sent) << outcome.error.code << " " << outcome.error.description.toStdString();
        EXPECT_TRUE(outcome.onCallingThread);
        ASSERT_TRUE(m_server.waitForMessages(++count));
        const SmtpServerDouble::Received r = m_server.received().last();
        EXPECT_EQ(r.port, c.deliveredAt);
        EXPECT_TRUE(r.tls);
        EXPECT_EQ(r.login, QStringLiteral("render@example.com"));
        EXPECT_EQ(r.from, QStringLiteral("render@example.com"));
        EXPECT_EQ(r.to, QStringList{QStringLiteral("editor@example.com")});
        EXPECT_TRUE(r.header("Subject").startsWith("=?UTF-8?B?"));
        EXPECT_EQ(SmtpServerDouble::decodedHeader(r.header("Subject")), QStringLiteral("Grade – final.mov Finished"));
        EXPECT_EQ(r.header("Content-Type"), QByteArray("text/plain; charset=UTF-8"));
        EXPECT_EQ(r.header("Content-Transfer-Encoding"), QByteArray("8bit"));
        EXPECT_EQ(r.body(), QStringLiteral("Ünïcode body\r\nline two\r\n").toUtf8());
    }
}

// Refusals end the send at once (no other port is tried); nothing unencrypted goes out when TLS is asked for, and
// a relay whose certificate no authority vouches for is refused.
TEST_F(SmtpMessageTest, RefusalsAreReportedAndNothingIsDelivered)
{
    const int starttls = m_server.ports().at(0);
    const int plain = m_server.ports().at(2);
    const struct
    {
        const char *name;
        std::function<void(SmtpMessage &)> change;
        bool trustAuthority;
    } cases[] = {
        {"wrong password", [](SmtpMessage &m) { m.pass = QStringLiteral("wrong"); }, true},
        {"relay without TLS",
         [plain](SmtpMessage &m) {
             m.relayPorts = {plain, plain};
         },
         true},
        {"unknown authority", [](SmtpMessage &) {}, false},
        {"line break in sender",
         [](SmtpMessage &m) { m.fromEmail = QStringLiteral("a@b\r\nBcc: x@example.com"); },
         true},
        {"line break in recipient", [](SmtpMessage &m) { m.toEmail = QStringLiteral("a@b\nRCPT TO:<c@d>"); }, true},
        {"no relay", [](SmtpMessage &m) { m.relayHost = QStringLiteral("  "); }, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.trustAuthority)
            qunsetenv("SSL_CERT_FILE");
        auto m = message({starttls});
        c.change(*m);
        const Outcome outcome = sendAndWait(m);
        // Put back after each case, so the one that removes the authority does not make the next
        // fail for the wrong reason.
        qputenv("SSL_CERT_FILE", m_server.certificateAuthorityFile().toUtf8());
        EXPECT_TRUE(outcome.done);
        EXPECT_FALSE(outcome.sent);
        EXPECT_NE(outcome.error.code, 0);
        EXPECT_FALSE(outcome.error.description.isEmpty());
        EXPECT_TRUE(outcome.onCallingThread);
    }
    // Gives a message that was delivered in spite of its reported failure time to reach the
    // server's list; an immediate look could miss it.
    QThread::msleep(300);
    EXPECT_TRUE(m_server.received().isEmpty());
}

// A subject is encoded whole, line breaks included: it stays one header.
TEST_F(SmtpMessageTest, ALineBreakInTheSubjectStaysInsideIt)
{
    auto m = message({m_server.ports().at(0)});
    m->subject = QStringLiteral("cut\r\nBcc: evil@example.com");
    ASSERT_TRUE(sendAndWait(m).sent);
    ASSERT_TRUE(m_server.waitForMessages(1));
    const SmtpServerDouble::Received r = m_server.received().first();
    EXPECT_EQ(r.to, QStringList{QStringLiteral("editor@example.com")});
    // Looks at the header block alone, up to the first empty line: a line starting with Bcc: there
    // would mean that the subject had opened a second header.
    EXPECT_FALSE(r.data.left(r.data.indexOf("\r\n\r\n")).contains("\nBcc:"));
    EXPECT_EQ(SmtpServerDouble::decodedHeader(r.header("Subject")), m->subject);
}

TEST(SmtpMessageText, SubjectWordsStayShortAndKeepCharactersWhole)
{
    // 40 two-byte characters, one of four bytes and 30 of one byte make 114 bytes of UTF-8. A word
    // of 75 characters has 63 left for base64, thus 60 in whole groups of four, or 45 bytes, so at
    // least three words are needed.
    const QString subject = QString(40, QChar(0x00e9)) + QStringLiteral("🎬") + QString(30, QLatin1Char('x'));
    const QByteArray encoded = SmtpMessage::encodedHeaderText(subject);
    for (const QByteArray &line : encoded.split('\n')) {
        const QByteArray word = line.trimmed();
        EXPECT_LE(word.size(), 75);
        EXPECT_TRUE(word.startsWith("=?UTF-8?B?") && word.endsWith("?=")) << word.constData();
        // every word decodes to whole UTF-8 characters on its own
        const QByteArray bytes = QByteArray::fromBase64(word.mid(10, word.size() - 12));
        // fromUtf8 puts a replacement character where a sequence is cut, so the bytes would not
        // come back the same. The 10 and 12 above take off the ten-character opening and the
        // two-character end of the word.
        EXPECT_EQ(QString::fromUtf8(bytes).toUtf8(), bytes);
    }
    EXPECT_EQ(SmtpServerDouble::decodedHeader(encoded), subject);
}
