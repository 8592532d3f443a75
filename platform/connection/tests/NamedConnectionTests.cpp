/*
 * Runs a server and its clients in one process, over real sockets in the endpoint folders. A
 * client call blocks its thread until the answer comes, so client code runs inside
 * testsupport::runWhileServing(), or in threads of its own, while the server handles messages. The
 * tests go from ordinary calls through refused messages, missing endpoints and the naming and
 * protection of the folders to broken connections, time-outs and handlers that wait. Some of them
 * change the folder under XDG_RUNTIME_DIR or the environment itself, so they need a runtime folder
 * of their own.
 */
#include "ConnectionEndpoint.h"
#include "ConnectionRecorder.h"
#include "ConnectionServer.h"
#include "NamedConnection.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using platform::ConnectionRecorder;
using platform::ConnectionServer;
using platform::NamedConnection;
using namespace std::chrono_literals;

namespace {

// The path on which lookUp() will look for the name, so a test can put a socket of its own there.
QString endpointOf(const QString &name)
{
    QString errorText;
    const QString folder = platform::connection::endpointFolder(errorText);
    return platform::connection::endpointPath(folder, name, errorText);
}

} // namespace

// The echo handler returns its argument unchanged, so each result has been encoded and decoded in
// both directions.
TEST(NamedConnection, CallsArriveInOrderWithTheirArgumentsAndResults)
{
    ConnectionServer server;
    QStringList order;
    server.setHandler(QStringLiteral("echo:"), [&](const QVariant &argument) {
        order.append(QStringLiteral("echo"));
        return argument;
    });
    server.setHandler(QStringLiteral("finished"), [&](const QVariant &argument) {
        // Tells a message sent without an argument from one that has one: the missing argument
        // must arrive as an invalid QVariant.
        order.append(argument.isValid() ? QStringLiteral("finished with argument") : QStringLiteral("finished"));
        return QVariant();
    });
    QString errorText;
    ASSERT_TRUE(server.registerName(QStringLiteral("Order test"), errorText)) << qPrintable(errorText);

    // 5000000000 is beyond the 4294967295 that fits in 32 bits, and the list inside the map checks
    // nesting.
    const QVariantMap report{{QStringLiteral("frame"), qint64(5000000000)},
                             {QStringLiteral("timecode"), QStringLiteral("01:00:00;02")},
                             {QStringLiteral("errors"), QVariantList{QStringLiteral("Blacks too low (3, 1.00%)")}},
                             {QStringLiteral("ratio"), 2.39}};
    QVariantList results;
    // Both flags start as the opposite of the expected answer, so a probe that was not made fails
    // the checks below.
    bool probedEcho = false;
    bool probedOther = true;
    testsupport::runWhileServing([&] {
        NamedConnection::Lookup lookup = NamedConnection::lookUp(QStringLiteral("Order test"), 5s);
        // A failed ASSERT in here leaves only the lambda. The checks after it still run, which is
        // why the number of results is asserted before they are read.
        ASSERT_EQ(lookup.status, NamedConnection::LookupStatus::Connected) << qPrintable(lookup.errorText);
        QString error;
        ASSERT_TRUE(lookup.connection->respondsToSelector(QStringLiteral("echo:"), probedEcho, error));
        ASSERT_TRUE(lookup.connection->respondsToSelector(QStringLiteral("other:"), probedOther, error));
        for (int i = 0; i < 3; ++i) {
            QVariant result;
            ASSERT_TRUE(lookup.connection->send(QStringLiteral("echo:"), report, error, &result)) << qPrintable(error);
            results.append(result);
        }
        ASSERT_TRUE(lookup.connection->send(QStringLiteral("finished"), QVariant(), error));
    });
    EXPECT_TRUE(probedEcho);
    EXPECT_FALSE(probedOther);
    // The two probes add nothing here: asking whether a selector is taken must not run its
    // handler.
    EXPECT_EQ(order, QStringList({"echo", "echo", "echo", "finished"}));
    ASSERT_EQ(results.size(), 3);
    for (const QVariant &result : results) {
        // Each value is read through a conversion, so the check is on the value and not on the
        // numeric type it came back as.
        const QVariantMap map = result.toMap();
        EXPECT_EQ(map.value(QStringLiteral("frame")).toLongLong(), 5000000000);
        EXPECT_EQ(map.value(QStringLiteral("timecode")).toString(), QStringLiteral("01:00:00;02"));
        EXPECT_EQ(map.value(QStringLiteral("errors")).toList().value(0).toString(),
                  QStringLiteral("Blacks too low (3, 1.00%)"));
        EXPECT_DOUBLE_EQ(map.value(QStringLiteral("ratio")).toDouble(), 2.39);
    }
}

// The server answers an unknown selector with a refusal, which call() passes on without going
// through fail(). The next message on the same connection must still get its own answer.
TEST(NamedConnection, AnUnknownMessageFailsButTheConnectionStays)
{
    ConnectionRecorder recorder({QStringLiteral("callback:")});
    QString errorText;
    ASSERT_TRUE(recorder.registerName(QStringLiteral("Unknown message test"), errorText));
    testsupport::runWhileServing([&] {
        NamedConnection::Lookup lookup = NamedConnection::lookUp(QStringLiteral("Unknown message test"), 5s);
        ASSERT_TRUE(lookup.connection);
        QString error;
        EXPECT_FALSE(lookup.connection->send(QStringLiteral("nothing:"), QStringLiteral("x"), error));
        EXPECT_TRUE(error.contains(QStringLiteral("nothing:")));
        EXPECT_TRUE(lookup.connection->isValid());
        EXPECT_TRUE(lookup.connection->send(QStringLiteral("callback:"), QStringLiteral("after"), error));
    });
    // Only the accepted message is recorded; the refused one leaves no trace.
    ASSERT_EQ(recorder.messages().size(), 1);
    EXPECT_EQ(recorder.messages()[0].argument.toString(), QStringLiteral("after"));
}

TEST(NamedConnection, NoEndpointIsNoConnection)
{
    // No folder yet, then a folder without the name, then a socket file that nobody listens on any more.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // Deletes the folder with all that is in it, so XDG_RUNTIME_DIR must not be one in real use.
    QDir(runtime + QStringLiteral("/tarnwell")).removeRecursively();
    EXPECT_EQ(NamedConnection::lookUp(QStringLiteral("Nobody"), 5s).status, NamedConnection::LookupStatus::NoEndpoint);

    const QString path = endpointOf(QStringLiteral("Nobody"));
    EXPECT_EQ(NamedConnection::lookUp(QStringLiteral("Nobody"), 5s).status, NamedConnection::LookupStatus::NoEndpoint);

    // A plain socket is used because a ConnectionServer removes its file when invalidated. Closing
    // a bound Unix socket leaves the file in place, just as a server that was killed would.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The address was zeroed, which supplies the byte that ends the path.
    std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
    ASSERT_EQ(::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ::close(descriptor);
    ASSERT_TRUE(QFileInfo::exists(path));
    // Connecting now gives ECONNREFUSED instead of ENOENT, and lookUp() has to treat both as
    // nobody.
    EXPECT_EQ(NamedConnection::lookUp(QStringLiteral("Nobody"), 5s).status, NamedConnection::LookupStatus::NoEndpoint);

    // The name left behind can be published again.
    ConnectionServer server;
    QString errorText;
    EXPECT_TRUE(server.registerName(QStringLiteral("Nobody"), errorText)) << qPrintable(errorText);
}

// The name holds slashes, spaces and a letter outside ASCII, so it could not serve as a file name
// as it is.
TEST(NamedConnection, EndpointsAreNamedByTheDigestInAPrivateFolder)
{
    const QString name = QStringLiteral("Vantry - /Volumes/Media/My Movie é.mov");
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/tarnwell");
    // The folder is made readable by others on purpose: finding 0700 further down then proves that
    // registering the name tightened it.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 0755);

    ConnectionServer server;
    QString errorText;
    ASSERT_TRUE(server.registerName(name, errorText)) << qPrintable(errorText);

    // The peer's digest of the name's UTF-8 bytes.
    const QString input = testsupport::makeTempDir() + QStringLiteral("/name.txt");
    ASSERT_TRUE(testsupport::writeFile(input, name.toUtf8()));
    const testsupport::ProcessResult sum = testsupport::run(QStringLiteral("sha256sum"), {input});
    // sha256sum prints the digest, blanks and the file name; the first field is the digest, 32
    // bytes as 64 hexadecimal digits.
    const QString digest = QString::fromLatin1(sum.standardOutput).section(QLatin1Char(' '), 0, 0);
    // Also catches a missing sha256sum. With an empty digest the next check would look at the
    // folder itself, which exists.
    ASSERT_EQ(digest.size(), 64);
    EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + digest).exists());

    struct stat info = {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type, which st_mode holds too.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A second server cannot take a name that a running server holds.
    ConnectionServer second;
    EXPECT_FALSE(second.registerName(name, errorText));
    // Giving the name up removes the socket file, after which the server that was refused can take
    // the name with a second try.
    server.invalidate();
    EXPECT_FALSE(QFileInfo(folder + QLatin1Char('/') + digest).exists());
    EXPECT_TRUE(second.registerName(name, errorText)) << qPrintable(errorText);
}

// Without a runtime folder the endpoints live in the shared temporary folder, where another user can take
// "tarnwell-connections-<uid>" first, or plant a file or a link there. A private folder under a fresh name then takes
// its place: the name is published and reached there, and nothing goes where the other user points.
TEST(NamedConnection, ATakenTemporaryFolderIsReplacedByAPrivateOne)
{
    QString whyNot;
    const std::optional<testsupport::OtherUser> other = testsupport::otherUser(&whyNot);
    testsupport::ScopedEnvironment environment;
    enum class Taken { Invalid = 0, ByAnotherUsersFolder, ByAFile, ByALinkToAFolderOfOurs };
    const std::pair<const char *, Taken> cases[] = {
        {"another user's folder", Taken::ByAnotherUsersFolder},
        {"a file", Taken::ByAFile},
        {"a link to a folder of ours", Taken::ByALinkToAFolderOfOurs},
    };
    // Each round has a shared folder and servers of its own, so a folder created in one case
    // cannot help the next.
    for (const auto &[what, kind] : cases) {
        SCOPED_TRACE(what);
        // Only this case needs a second user. It is passed over with continue because GTEST_SKIP()
        // would leave the whole test and drop the other two.
        if (kind == Taken::ByAnotherUsersFolder && !other) {
            std::printf("skipped: %s (%s)\n", what, qPrintable(whyNot));
            continue;
        }
        // A short name, as socket paths are short.
        QByteArray pattern("/tmp/XXXXXX");
        // mkdtemp() writes the real name over the six X. The 11 characters of this path count
        // against the 107 that Linux allows for a socket path; a slash and a 64 digit digest take
        // 65 more, which leaves 31 for the folder in between.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        const QString shared = QFile::decodeName(pattern);
        // Clears the shared folder however the round ends, by a failed ASSERT too. It is declared
        // before the servers and so destroyed after them.
        struct Remove
        {
            QString folder;
            ~Remove() { QDir(folder).removeRecursively(); }
        } remove{shared};
        // mkdtemp() gives 0700. Mode 01777 is that of the usual temporary folder: everyone may
        // create entries, but the sticky bit keeps users from removing each other's.
        ASSERT_EQ(::chmod(pattern.constData(), 01777), 0);
        const QString taken = shared + QStringLiteral("/tarnwell-connections-%1").arg(::geteuid());
        // This folder belongs to the current user, so a check that followed the link would find
        // the right owner. Only the link itself gives the case away.
        const QString elsewhere = testsupport::makeTempDir(QStringLiteral("elsewhere"));
        switch (kind) {
        case Taken::ByAnotherUsersFolder:
            ASSERT_TRUE(QDir().mkpath(taken));
            ASSERT_EQ(::chown(QFile::encodeName(taken).constData(), other->uid, other->gid), 0);
            // Open to everyone, so putting a socket in it would succeed without an error; the
            // check that it is still empty is what would notice.
            ASSERT_EQ(::chmod(QFile::encodeName(taken).constData(), 0777), 0);
            break;
        case Taken::ByAFile:
            ASSERT_TRUE(testsupport::writeFile(taken, "taken"));
            break;
        default:
            ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(taken).constData()), 0);
            break;
        }
        // Without the runtime folder the endpoints move to the temporary one, and TMPDIR makes
        // that the folder prepared above. Both must be set before the server registers.
        environment.unset("XDG_RUNTIME_DIR");
        environment.set("TMPDIR", shared);

        ConnectionServer server;
        server.setHandler(QStringLiteral("echo:"), [](const QVariant &argument) { return argument; });
        QString errorText;
        ASSERT_TRUE(server.registerName(QStringLiteral("Vantry - /movie.mov"), errorText)) << qPrintable(errorText);
        QVariant result;
        testsupport::runWhileServing([&] {
            // The client gets no hint from the server: it has to pass over the taken folder and
            // find the replacement by its own search.
            NamedConnection::Lookup lookup = NamedConnection::lookUp(QStringLiteral("Vantry - /movie.mov"), 5s);
            ASSERT_EQ(lookup.status, NamedConnection::LookupStatus::Connected) << qPrintable(lookup.errorText);
            QString error;
            EXPECT_TRUE(lookup.connection->send(QStringLiteral("echo:"), QStringLiteral("frame"), error, &result))
                << qPrintable(error);
        });
        EXPECT_EQ(result.toString(), QStringLiteral("frame"));
        // A second server of this user finds the same private folder, and so the name already taken.
        ConnectionServer second;
        EXPECT_FALSE(second.registerName(QStringLiteral("Vantry - /movie.mov"), errorText));

        // The pattern does not match the taken entry: for user 1000 it asks for "tarnwell-c1000-",
        // while that one goes on with "tarnwell-connections-". A count of 1 also shows that the
        // second server made no further folder.
        const QStringList replacements = QDir(shared).entryList({QStringLiteral("tarnwell-c%1-*").arg(::geteuid())},
                                                                QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
        ASSERT_EQ(replacements.size(), 1);
        struct stat info = {};
        // lstat() does not follow links, so a link to some private folder would fail the check for
        // a directory.
        ASSERT_EQ(::lstat(QFile::encodeName(shared + QLatin1Char('/') + replacements.first()).constData(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        EXPECT_EQ(info.st_uid, ::geteuid());
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        // Matters for the link case, where a socket created through the link would turn up here.
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        if (kind == Taken::ByAnotherUsersFolder) {
            EXPECT_TRUE(QDir(taken).isEmpty());
        }
    }
}

// The connection is kept while its server is destroyed, so the next call meets a socket whose
// other end is gone.
TEST(NamedConnection, ABrokenConnectionIsAnErrorAndStaysBroken)
{
    auto server = std::make_unique<ConnectionServer>();
    server->setHandler(QStringLiteral("callback:"), [](const QVariant &) { return QVariant(); });
    QString errorText;
    ASSERT_TRUE(server->registerName(QStringLiteral("Broken test"), errorText));
    // Declared outside the lambdas because the first one opens the connection and the second uses
    // it after the server has ended.
    std::unique_ptr<NamedConnection> connection;
    testsupport::runWhileServing([&] {
        connection = NamedConnection::lookUp(QStringLiteral("Broken test"), 5s).connection;
        ASSERT_TRUE(connection);
        QString error;
        EXPECT_TRUE(connection->send(QStringLiteral("callback:"), QStringLiteral("one"), error));
    });
    server.reset();
    // Lets events queued by the server's end be handled before the client tries again.
    QCoreApplication::processEvents();
    testsupport::runWhileServing([&] {
        QString error;
        EXPECT_FALSE(connection->send(QStringLiteral("callback:"), QStringLiteral("two"), error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_FALSE(connection->isValid());
        // Fails at the m_valid check at the start of call(), without touching the socket.
        EXPECT_FALSE(connection->send(QStringLiteral("callback:"), QStringLiteral("three"), error));
    });
}

TEST(NamedConnection, AStuckServerDoesNotHoldTheCallerPastItsTimeOut)
{
    // A server that accepts connections but never reads.
    QLocalServer stuck;
    // The system completes connections to a listening socket by itself, so the look-up succeeds on
    // this same thread with no event loop running.
    ASSERT_TRUE(stuck.listen(endpointOf(QStringLiteral("Stuck test"))));
    NamedConnection::Lookup lookup = NamedConnection::lookUp(QStringLiteral("Stuck test"), 150ms);
    ASSERT_EQ(lookup.status, NamedConnection::LookupStatus::Connected);
    QString error;
    const auto started = std::chrono::steady_clock::now();
    // So short a request fits into the socket's buffer and is written at once; the 150 ms run out
    // while waiting for the answer.
    EXPECT_FALSE(lookup.connection->send(QStringLiteral("callback:"), QStringLiteral("hello"), error));
    // Far above 150 ms to allow for a busy machine, yet enough to catch a call that ignores its
    // time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_FALSE(lookup.connection->isValid());
}

// Two clients with a connection each send one message, the second while the handler of the first
// is inside a nested event loop. The second handler must not start until the first has returned.
TEST(NamedConnection, HandlersRunOneAtATimeEvenWhenOneWaitsInsideAnEventLoop)
{
    ConnectionServer server;
    QStringList order;
    // Set on the server's thread and read by a client thread, hence atomic.
    std::atomic<bool> firstRunning{false};
    server.setHandler(QStringLiteral("first"), [&](const QVariant &) {
        order.append(QStringLiteral("first begins"));
        firstRunning = true;
        // Like a modal alert: events are served while the handler waits.
        QEventLoop nested;
        // For 200 ms the loop can take in the second client's message, which gives the server the
        // chance to run its handler too early.
        QTimer::singleShot(200, &nested, &QEventLoop::quit);
        nested.exec();
        order.append(QStringLiteral("first ends"));
        return QVariant();
    });
    server.setHandler(QStringLiteral("second"), [&](const QVariant &) {
        order.append(QStringLiteral("second"));
        return QVariant();
    });
    QString errorText;
    ASSERT_TRUE(server.registerName(QStringLiteral("One at a time"), errorText));

    QEventLoop loop;
    std::atomic<int> finished{0};
    auto client = [&](const char *selector, bool waitForFirst) {
        return std::thread([&, selector, waitForFirst] {
            auto connection = NamedConnection::lookUp(QStringLiteral("One at a time"), 5s).connection;
            // Holds the second client back until the first handler has begun; otherwise either
            // message could be the first to arrive.
            while (waitForFirst && !firstRunning)
                std::this_thread::yield();
            QString error;
            // A client that found no server still counts as finished below, so the loop ends and
            // the check of the order reports the failure.
            if (connection)
                connection->send(QString::fromLatin1(selector), QVariant(), error);
            // The increment is atomic, so exactly one of the threads sees 2. The queued call is
            // delivered by the loop's own thread, and only once the loop runs, so it is not lost
            // if the clients finish early.
            if (++finished == 2)
                QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
        });
    };
    std::thread one = client("first", false);
    std::thread two = client("second", true);
    loop.exec();
    // Both threads use local variables of this test by reference and must end before those go.
    one.join();
    two.join();
    EXPECT_EQ(order, QStringList({"first begins", "first ends", "second"}));
}
