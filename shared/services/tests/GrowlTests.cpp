/*
 * Posts notifications through the shared TWGrowl controller, over the session bus, to a double of
 * the notification server, and follows the answers back. A test waits until the double has
 * recorded the call, lets the double emit the service's signals, and compares what the
 * notification center delivers, collected in m_posted as name and click context. Calls and signals
 * arrive only while the main thread's event loop runs, so the tests wait through helpers that run
 * it. The controller is shared by the whole program and starts listening once something is shown,
 * which is why the switched-off test has to come first.
 */
#include "Bundle.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "TWGrowl.h"
#include "TWLocalPaths.h"

#include "NotificationServerDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>

#include <thread>

namespace {

const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

class GrowlTest : public ::testing::Test
{
protected:
    // Builds an application bundle on disk once for the whole suite. The click test depends on
    // both halves: the name Notifier comes back as the sender's appName, and the icon file comes
    // back as the end of image-path.
    static void SetUpTestSuite()
    {
        const QString bundle = testsupport::makeTempDir(QStringLiteral("bundle")) + QStringLiteral("/Notifier.app");
        QDir().mkpath(bundle + QStringLiteral("/Contents/Resources"));
        platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Notifier")},
                        {QStringLiteral("CFBundleIconFile"), QStringLiteral("Notifier")}},
            bundle + QStringLiteral("/Contents/Info.plist"));
        QImage icon(4, 4, QImage::Format_RGBA8888);
        icon.fill(Qt::red);
        icon.save(bundle + QStringLiteral("/Contents/Resources/Notifier.png"));
        platform::Bundle::setMainBundlePathForTesting(bundle);
    }

    void SetUp() override
    {
        // Skipping here leaves out the test body, but gtest still calls TearDown, which therefore
        // has to work with a null m_server and an empty token list.
        if (!QDBusConnection::sessionBus().isConnected())
            GTEST_SKIP() << "no session bus (run the tests under dbus-run-session)";
        m_server = std::make_unique<testsupport::NotificationServerDouble>();
        ASSERT_TRUE(m_server->install());
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
        // Both kinds of answer go into one list, so a test can check their order and that no
        // second one came.
        for (const QString &name : {QStringLiteral("TWGrowlAlertClicked"), QStringLiteral("TWGrowlAlertTimedOut")}) {
            m_tokens << center.addObserver(name, nullptr, [this](const platform::Notification &notification) {
                m_posted << qMakePair(notification.name, notification.userInfo.value(QStringLiteral("clickContext")));
                // m_posted has no lock: the tests read it on the main thread, so the observers
                // must be called there too.
                EXPECT_TRUE(platform::MainThread::isMainThread());
            });
        }
    }

    void TearDown() override
    {
        // The observers captured this fixture, which is destroyed after the test. One left
        // registered would write into a dead object at the next post.
        for (const auto token : m_tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        // The center, the controller and this preferences file outlive the fixture. Without the
        // removal a growlDisabled value written by one test would still apply in the next.
        QFile::remove(globalPlist());
        m_server.reset();
    }

    static QString globalPlist()
    {
        return TWLocalPaths::prefsDirectory(true) + QStringLiteral("/com.tarnwell.global.plist");
    }

    // The count is the total since SetUp, not the number of new notifications: the third post of a
    // test waits for 3. The result is false if the total is not reached in time.
    bool waitForShown(qsizetype count)
    {
        return platform::MainThread::runUntil([&] { return m_server->shown().size() >= count; }, 5, 5000);
    }

    // Counts from the last time a test cleared m_posted.
    bool waitForPosted(qsizetype count)
    {
        return platform::MainThread::runUntil([&] { return m_posted.size() >= count; }, 5, 5000);
    }

    std::unique_ptr<testsupport::NotificationServerDouble> m_server;
    QList<platform::NotificationCenter::Token> m_tokens;
    QList<QPair<QString, QVariant>> m_posted;
};

} // namespace

// Runs first: the service must not even be listened to while notifications are switched off.
TEST_F(GrowlTest, SwitchedOffNothingIsShown)
{
    QDir().mkpath(TWLocalPaths::prefsDirectory(true));
    // A boolean, a digit string, a word and a number other than 1 must all read as switched off.
    // Four posts go out here and none may reach the double.
    for (const QVariant &off :
         {QVariant(true), QVariant(QStringLiteral("1")), QVariant(QStringLiteral("yes")), QVariant(qint64(2))}) {
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("growlDisabled"), off}}, globalPlist()));
        TWGrowl::defaultController()->postGrowlNotification(QStringLiteral("Title"), QStringLiteral("Text"));
    }
    // There is no event to wait for when nothing should happen, so the loop runs for a while to
    // let a wrongly sent call arrive. Checked at once, the list would be empty in any case.
    platform::MainThread::pumpEvents(200);
    EXPECT_TRUE(m_server->shown().isEmpty());
    EXPECT_FALSE(TWGrowl::defaultController()->isGrowlDelegate());

    // These values are only read back, without a post, so the controller does not begin to listen
    // here.
    for (const QVariant &on : {QVariant(false), QVariant(QStringLiteral("no")), QVariant(QStringLiteral("0"))}) {
        ASSERT_TRUE(
            platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("growlDisabled"), on}}, globalPlist()));
        EXPECT_FALSE(TWGrowl::notificationsSwitchedOff()) << qPrintable(on.toString());
    }
}

TEST_F(GrowlTest, ClickAndTimeOutComeBackWithTheirContext)
{
    TWGrowl *growl = TWGrowl::defaultController();
    growl->postGrowlNotification(QStringLiteral("Transfer finished"),
                                 QStringLiteral("3 files copied"),
                                 QImage(),
                                 QStringLiteral("TWTransferNotification"),
                                 QStringLiteral("card-1"));
    ASSERT_TRUE(waitForShown(1));
    // Copied, because the list grows with the later posts while this id is needed until the end of
    // the test.
    const testsupport::NotificationServerDouble::Shown first = m_server->shown().first();
    EXPECT_EQ(first.appName, QStringLiteral("Notifier"));
    EXPECT_EQ(first.summary, QStringLiteral("Transfer finished"));
    EXPECT_EQ(first.body, QStringLiteral("3 files copied"));
    // In the notification protocol a click on the notification itself is reported as the action
    // "default", so it has to be offered for a click to come back.
    EXPECT_TRUE(first.actions.contains(QStringLiteral("default")));
    EXPECT_EQ(first.hints.value(QStringLiteral("x-tarnwell-notification-name")).toString(),
              QStringLiteral("TWTransferNotification"));
    // Without an icon of its own the notification carries the application's.
    EXPECT_TRUE(first.hints.value(QStringLiteral("image-path")).toString().endsWith(QStringLiteral("/Notifier.png")));
    EXPECT_TRUE(growl->isGrowlDelegate());

    // Another program on the bus sends the service's click for that notification: nobody listens to it. (Its
    // signal reaches the bus before the service's own, which the call to the bus in between makes sure of.)
    {
        QDBusConnection impostor
            = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("impostor"));
        QDBusMessage click = QDBusMessage::createSignal(kPath, kInterface, QStringLiteral("ActionInvoked"));
        click.setArguments({first.id, QStringLiteral("default")});
        impostor.send(click);
        impostor.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus"));
        QDBusConnection::disconnectFromBus(QStringLiteral("impostor"));
    }
    // The marker's answer is sent after the false click. When it arrives as the sole entry, the
    // click has been passed over, and no fixed waiting time is needed to show it.
    growl->postGrowlNotification(QStringLiteral("Marker"), QString(), QImage(), QString(), QStringLiteral("marker"));
    ASSERT_TRUE(waitForShown(2));
    m_server->emitSignal(QStringLiteral("NotificationClosed"), {m_server->shown().last().id, uint(1)});
    ASSERT_TRUE(waitForPosted(1));
    EXPECT_EQ(m_posted,
              (QList<QPair<QString, QVariant>>{
                  qMakePair(QStringLiteral("TWGrowlAlertTimedOut"), QVariant(QStringLiteral("marker")))}));
    // Emptied so that the counts below start again: the click is 1, the three closings are 2 to 4.
    m_posted.clear();

    // The false click must not have used up card-1: the genuine one still finds its context.
    m_server->emitSignal(QStringLiteral("ActionInvoked"), {first.id, QStringLiteral("default")});
    ASSERT_TRUE(waitForPosted(1));
    EXPECT_EQ(m_posted.first(), qMakePair(QStringLiteral("TWGrowlAlertClicked"), QVariant(QStringLiteral("card-1"))));
    // The service closes a clicked notification: that is not a second answer.
    m_server->emitSignal(QStringLiteral("NotificationClosed"), {first.id, uint(2)});
    platform::MainThread::pumpEvents(100);
    EXPECT_EQ(m_posted.size(), 1);

    // Posted without a notification name, which must fall back to TWInfoNotification, and with a
    // number as context instead of a string.
    growl->postGrowlNotification(QStringLiteral("Render done"), QStringLiteral("ok"), QImage(), QString(), qint64(7));
    ASSERT_TRUE(waitForShown(3));
    const testsupport::NotificationServerDouble::Shown second = m_server->shown().last();
    EXPECT_EQ(second.hints.value(QStringLiteral("x-tarnwell-notification-name")).toString(),
              QStringLiteral("TWInfoNotification"));
    // Every way of going away unclicked is reported with the context: expired (1), dismissed by the person
    // (2), closed by a program (3).
    qint64 context = 7;
    // Reason 1 closes the notification already shown with context 7. Reasons 2 and 3 first post
    // their own, with contexts 8 and 9. For reason 2 that makes 2 + 2 = 4 shown and 2 + 1 = 3
    // answers.
    for (const uint reason : {1u, 2u, 3u}) {
        if (reason > 1) {
            growl->postGrowlNotification(
                QStringLiteral("Render done"), QStringLiteral("ok"), QImage(), QString(), ++context);
            ASSERT_TRUE(waitForShown(qsizetype(reason) + 2));
        }
        m_server->emitSignal(QStringLiteral("NotificationClosed"), {m_server->shown().last().id, reason});
        ASSERT_TRUE(waitForPosted(qsizetype(reason) + 1)) << reason;
        EXPECT_EQ(m_posted.last(), qMakePair(QStringLiteral("TWGrowlAlertTimedOut"), QVariant(context))) << reason;
    }
    // Once it has come back, a notification's later signals are not reported again.
    m_server->emitSignal(QStringLiteral("ActionInvoked"), {first.id, QStringLiteral("default")});
    m_server->emitSignal(QStringLiteral("NotificationClosed"), {second.id, uint(1)});
    platform::MainThread::pumpEvents(100);
    EXPECT_EQ(m_posted.size(), 4);
}

TEST_F(GrowlTest, AnIconOfItsOwnTravelsAsImageData)
{
    QImage icon(3, 2, QImage::Format_RGBA8888);
    icon.fill(Qt::blue);
    // Posted from a worker thread: the call reaches the bus from the main thread.
    std::thread worker([icon] {
        TWGrowl::defaultController()->postGrowlNotification(QStringLiteral("T"), QStringLiteral("D"), icon);
    });
    // The main loop stands still during the join, so posting must return without waiting for the
    // main thread. The call goes out when waitForShown runs the loop.
    worker.join();
    ASSERT_TRUE(waitForShown(1));
    const testsupport::NotificationServerDouble::Shown shown = m_server->shown().first();
    EXPECT_FALSE(shown.hints.contains(QStringLiteral("image-path")));
    ASSERT_TRUE(shown.hints.contains(QStringLiteral("image-data")));
    const QDBusArgument image = shown.hints.value(QStringLiteral("image-data")).value<QDBusArgument>();
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0;
    int channels = 0;
    QByteArray pixels;
    image.beginStructure();
    // The fields are read in the order the protocol gives the image structure; another order would
    // not match the types in the message.
    image >> width >> height >> rowStride >> hasAlpha >> bitsPerSample >> channels >> pixels;
    image.endStructure();
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    EXPECT_TRUE(hasAlpha);
    EXPECT_EQ(bitsPerSample, 8);
    EXPECT_EQ(channels, 4);
    // Compared with the stride, as rows may be padded. Unpadded, 3 pixels of 4 bytes give a stride
    // of 12 and 24 bytes in all.
    EXPECT_EQ(pixels.size(), rowStride * height);
    // The first pixel is opaque blue in the order red, green, blue, alpha. The length is given
    // because the literal begins with zero bytes, where a plain C string would end.
    EXPECT_EQ(pixels.left(4), QByteArray("\x00\x00\xff\xff", 4));
}

// Calls the two callbacks directly, without the bus. An invalid context means that the poster
// wants no answer.
TEST_F(GrowlTest, ACallbackWithoutContextPostsNothing)
{
    TWGrowl::defaultController()->growlNotificationWasClicked(QVariant());
    TWGrowl::defaultController()->growlNotificationTimedOut(QVariant());
    EXPECT_TRUE(m_posted.isEmpty());
}

#include "GrowlTests.moc"
