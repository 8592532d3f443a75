/*
 * Sends TWTaskNotification's messages to ConnectionRecorder servers and checks who receives them,
 * in which form and with what arguments. A recorder is given the selectors it takes and is
 * registered under one of two names; the posting code looks for a server and adapts each message
 * to those selectors. A post waits for its answer, so the delivery tests post inside
 * runWhileServing, and the time-out test leaves that out on purpose. The recorders are local, so a
 * name is free again for the next test or table row.
 */
#include "ConnectionRecorder.h"
#include "LogCapture.h"
#include "TWTaskNotification.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

using platform::ConnectionRecorder;

namespace {

// When servers are registered under both names, this one gets all the messages and the other gets
// none.
const QString fallowen = QStringLiteral("TWFallowenClientCallback");
const QString mrw = QStringLiteral("TWMRWClientCallback");

// Sends one message of each kind. The expected lists in the table below follow this order, so a
// change here has to be made there too.
void postAll()
{
    TWTaskNotification::postIncrementProgress();
    // The four values are domain, code, description and failure reason, the fields that the error
    // map test reads back by name.
    TWTaskNotification::postTaskError(
        {QStringLiteral("TWDomain"), 7, QStringLiteral("Copy failed"), QStringLiteral("Disk full")});
    TWTaskNotification::postTaskErrorString(QStringLiteral("Unable to install"));
    TWTaskNotification::postDisconnect();
    TWTaskNotification::postTaskFinished();
}

// Drops the arguments and keeps the order of arrival, so comparing the result with a list checks
// both the chosen forms and their sequence.
QStringList selectorsOf(const ConnectionRecorder &recorder)
{
    QStringList selectors;
    for (const ConnectionRecorder::Message &message : recorder.messages())
        selectors << message.selector;
    return selectors;
}

// Holds the newer and the older form of both error messages, so a server with this list shows
// which one is preferred. It says what is accepted, not the order of sending.
const QStringList fullProtocol{QStringLiteral("incrementRemoteProgress"),
                               QStringLiteral("postFinishedTask"),
                               QStringLiteral("postError:forApp:"),
                               QStringLiteral("postError:"),
                               QStringLiteral("postErrorString:userInfo:"),
                               QStringLiteral("postErrorString:"),
                               QStringLiteral("postDisconnect")};

} // namespace

TEST(TaskNotification, WithoutAServerEveryCallReturnsAtOnce)
{
    QElapsedTimer timer;
    timer.start();
    // No server is registered here. All five calls together must take less than a second, whereas
    // a single call to a silent server waits about ten.
    postAll();
    EXPECT_LT(timer.elapsed(), 1000);
}

// Which server gets the messages, and which form of the error, for the servers registered.
TEST(TaskNotification, MessagesReachTheFirstServerInTheFirstFormItTakes)
{
    struct Case
    {
        const char *label;
        bool withFallowen;
        QStringList mrwSelectors; // empty: no server under the second name
        QString receiver;
        QStringList expected;
    };
    // Five posts give five messages: where a server takes both forms of an error, just the longer
    // selector is sent, not both.
    const QStringList newestForms{QStringLiteral("incrementRemoteProgress"),
                                  QStringLiteral("postError:forApp:"),
                                  QStringLiteral("postErrorString:userInfo:"),
                                  QStringLiteral("postDisconnect"),
                                  QStringLiteral("postFinishedTask")};
    // This list has no postDisconnect, so the third case expects four messages from five posts; a
    // message without a fallback is dropped.
    const QStringList oldServer{QStringLiteral("incrementRemoteProgress"),
                                QStringLiteral("postFinishedTask"),
                                QStringLiteral("postError:"),
                                QStringLiteral("postErrorString:")};
    const QList<Case> cases{
        {"both names: the first wins", true, fullProtocol, fallowen, newestForms},
        {"only the second name", false, fullProtocol, mrw, newestForms},
        {"a server without the newer forms gets the fallbacks, and nothing it does not take",
         false,
         oldServer,
         mrw,
         {QStringLiteral("incrementRemoteProgress"),
          QStringLiteral("postError:"),
          QStringLiteral("postErrorString:"),
          QStringLiteral("postFinishedTask")}},
    };
    for (const Case &c : cases) {
        // Adds the case's label to any failure in this round, including those reported by the
        // checks further down.
        SCOPED_TRACE(c.label);
        // Created in every round but registered just when the case asks for it; unregistered, it
        // cannot be found and its message list stays empty.
        ConnectionRecorder first(fullProtocol);
        ConnectionRecorder second(c.mrwSelectors);
        QString errorText;
        if (c.withFallowen)
            ASSERT_TRUE(first.registerName(fallowen, errorText)) << errorText.toStdString();
        ASSERT_TRUE(second.registerName(mrw, errorText)) << errorText.toStdString();
        // The recorders have to be served while the posts run, since each post waits for its
        // answer; without that every one would run into its time-out.
        testsupport::runWhileServing(postAll);
        const ConnectionRecorder &receiver = c.receiver == fallowen ? first : second;
        const ConnectionRecorder &other = c.receiver == fallowen ? second : first;
        EXPECT_EQ(selectorsOf(receiver), c.expected);
        EXPECT_TRUE(other.messages().isEmpty());
    }
}

TEST(TaskNotification, AnErrorTravelsAsAMapWithTheProcessName)
{
    // Takes the short form of one error message and the long form of the other, which shows that
    // the form is chosen for each message and not once for the server.
    ConnectionRecorder server({QStringLiteral("postError:"), QStringLiteral("postErrorString:userInfo:")});
    QString errorText;
    ASSERT_TRUE(server.registerName(fallowen, errorText)) << errorText.toStdString();
    testsupport::runWhileServing([] {
        TWTaskNotification::postTaskError(
            {QStringLiteral("TWDomain"), 7, QStringLiteral("Copy failed"), QStringLiteral("Disk full")});
        TWTaskNotification::postTaskErrorString(QStringLiteral("Unable to install"));
    });
    const QList<ConnectionRecorder::Message> messages = server.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].selector, QStringLiteral("postError:"));
    // The error crosses the connection as a map of plain values, so the receiver needs no error
    // class of its own.
    const QVariantMap error = messages[0].argument.toMap();
    EXPECT_EQ(error.value(QStringLiteral("domain")).toString(), QStringLiteral("TWDomain"));
    EXPECT_EQ(error.value(QStringLiteral("code")).toLongLong(), 7);
    EXPECT_EQ(error.value(QStringLiteral("description")).toString(), QStringLiteral("Copy failed"));
    EXPECT_EQ(error.value(QStringLiteral("failureReason")).toString(), QStringLiteral("Disk full"));
    // A selector with two arguments arrives as a list in the order of its parts: first the text,
    // then the user info map.
    const QVariantList withInfo = messages[1].argument.toList();
    ASSERT_EQ(withInfo.size(), 2);
    EXPECT_EQ(withInfo[0].toString(), QStringLiteral("Unable to install"));
    EXPECT_EQ(withInfo[1].toMap().value(QStringLiteral("appName")).toString(), QCoreApplication::applicationName());
}

// The server is published on this thread, which does not serve it while the call waits.
TEST(TaskNotification, AServerThatNeverAnswersCostsOnlyTheTimeOutAndIsLogged)
{
    ConnectionRecorder server(fullProtocol);
    QString errorText;
    ASSERT_TRUE(server.registerName(fallowen, errorText)) << errorText.toStdString();
    QElapsedTimer timer;
    timer.start();
    // Posts a single message because each unanswered one costs a full wait. The bounds below allow
    // for a time-out of about ten seconds.
    TWTaskNotification::postIncrementProgress();
    const qint64 elapsed = timer.elapsed();
    EXPECT_GE(elapsed, 9500);
    EXPECT_LT(elapsed, 14000);
    EXPECT_TRUE(testlog::programLog().contains(
        QStringLiteral("Exception in +[TWTaskNotification postIncrementProgress]. NSPortTimeoutException")))
        << testlog::programLog().toStdString();
}
