/*
 * Sends desktop notifications over the session bus and turns the service's answers back into local
 * notifications. A post checks the global switch, fills in the name and icon, then hops to the
 * main thread, where the bridge connects to the service's signals and makes an asynchronous Notify
 * call. The id in the reply links a later click or closing to the caller's click context, which
 * the bridge hands to the controller for posting. The id table has no lock, so it must stay on the
 * main thread.
 */
#include "TWGrowl.h"

#include "Bundle.h"
#include "MainThread.h"
#include "NotificationCenter.h"
#include "TWLocalPaths.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QObject>

#include <mutex>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// The "image-data" hint: width, height, row stride, alpha, bits per sample, channels, pixels.
struct NotificationImage
{
    // The defaults describe 8-bit RGBA, the format show converts an icon to, so show fills in just
    // the size, the stride and the pixels.
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray pixels;
};

// The service reads the structure by position, so the order here is part of the protocol: three
// ints, a bool, two ints and a byte array. Moving a member changes the signature.
QDBusArgument &operator<<(QDBusArgument &argument, const NotificationImage &image)
{
    argument.beginStructure();
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.pixels;
    argument.endStructure();
    return argument;
}

// Must read in the order operator<< writes. The bridge receives no images, but
// qDBusRegisterMetaType needs both operators to compile.
const QDBusArgument &operator>>(const QDBusArgument &argument, NotificationImage &image)
{
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample
        >> image.channels >> image.pixels;
    argument.endStructure();
    return argument;
}

} // namespace

// The macro specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(NotificationImage)

// Listens on the session bus for the service's answers; lives on the main thread.
class TWGrowlBridge : public QObject
{
    Q_OBJECT

public:
    // The owner holds this bridge in a unique_ptr and so outlives it, which is why a plain back
    // pointer is enough.
    explicit TWGrowlBridge(TWGrowl *owner)
        : m_owner(owner)
    {}

    bool isListening() const { return m_listening; }

    void listen()
    {
        // Each post calls listen before show; without this guard each post would connect the slots
        // once more.
        if (m_listening)
            return;
        // Only the notification service's own signals count: naming the service makes the bus deliver the
        // signals of whoever owns its name, not those any other program sends on the same path.
        QDBusConnection bus = QDBusConnection::sessionBus();
        // The slots are named by text and matched at run time: their parameter types must fit the
        // D-Bus types of the signal, or the connection is not made.
        bus.connect(
            kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this, SLOT(actionInvoked(uint, QString)));
        bus.connect(kService,
                    kPath,
                    kInterface,
                    QStringLiteral("NotificationClosed"),
                    this,
                    SLOT(notificationClosed(uint, uint)));
        m_listening = true;
    }

    void show(const QString &appName,
              const QString &title,
              const QString &description,
              const QString &iconPath,
              const QImage &icon,
              const QString &notificationName,
              const QVariant &clickContext)
    {
        QVariantMap hints;
        // The hint has to be a byte; a plain int would travel as another D-Bus type. 1 is normal
        // urgency.
        hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(1));
        hints.insert(QStringLiteral("x-tarnwell-notification-name"), notificationName);
        if (!icon.isNull()) {
            // RGBA8888 keeps the bytes in the order red, green, blue, alpha on any machine,
            // matching the four channels announced. An icon of 32 by 32 pixels gives a stride of
            // 128 and 4096 bytes of pixels.
            const QImage rgba = icon.convertToFormat(QImage::Format_RGBA8888);
            NotificationImage image;
            image.width = rgba.width();
            image.height = rgba.height();
            image.rowStride = static_cast<int>(rgba.bytesPerLine());
            image.pixels = QByteArray(reinterpret_cast<const char *>(rgba.constBits()), rgba.sizeInBytes());
            hints.insert(QStringLiteral("image-data"), QVariant::fromValue(image));
        } else if (!iconPath.isEmpty()) {
            hints.insert(QStringLiteral("image-path"), iconPath);
        }

        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
        // Id 0 asks for a new notification instead of replacing one, the empty text is the icon
        // argument, and -1 leaves the expiry to the service. Actions are pairs of key and label;
        // "default" stands for a click on the notification itself, and actionInvoked waits for
        // that key.
        call << appName << uint(0) << QString() << title << description << QStringList{QStringLiteral("default"), title}
             << hints << int(-1);
        auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
        // The id is known only once the service has answered, so the context is filed here. After
        // an error, or without a context, nothing is stored and later signals for that
        // notification are ignored.
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, clickContext](QDBusPendingCallWatcher *w) {
            const QDBusPendingReply<uint> reply = *w;
            if (!reply.isError() && clickContext.isValid())
                m_contexts.insert(reply.value(), clickContext);
            w->deleteLater();
        });
    }

public slots:
    void actionInvoked(uint id, const QString &actionKey)
    {
        // The service's signals can concern other programs' notifications too, so an id that is
        // not in the table is passed over.
        if (actionKey != QLatin1String("default") || !m_contexts.contains(id))
            return;
        m_owner->growlNotificationWasClicked(m_contexts.take(id));
    }

    // Went away unclicked, for whatever reason (expired, dismissed by the person, closed by a program): a
    // click has already taken the notification's context, so it is not reported twice.
    void notificationClosed(uint id, uint reason)
    {
        (void)reason;
        if (!m_contexts.contains(id))
            return;
        m_owner->growlNotificationTimedOut(m_contexts.take(id));
    }

private:
    TWGrowl *m_owner = nullptr;
    bool m_listening = false;
    // Notification id to click context; an entry lives from a successful Notify reply to the click
    // or closing of that notification.
    QHash<uint, QVariant> m_contexts;
};

namespace {

void postBack(const QString &name, const QVariant &clickContext)
{
    // show files no invalid context, but the two methods that call this are public and may be
    // handed one; then nothing is posted.
    if (!clickContext.isValid())
        return;
    const QVariantMap userInfo{{QStringLiteral("clickContext"), clickContext}};
    platform::MainThread::perform(
        [name, userInfo] { platform::NotificationCenter::defaultCenter().postNotification(name, nullptr, userInfo); },
        true);
}

} // namespace

TWGrowl *TWGrowl::defaultController()
{
    static std::once_flag once;
    static TWGrowl *instance = nullptr;
    std::call_once(once, [] {
        // Must come before the first post: without the registration D-Bus cannot marshal the image
        // inside the hints map.
        qDBusRegisterMetaType<NotificationImage>();
        // Never destroyed: notifications may come back until the process ends.
        static TWGrowl growl;
        instance = &growl;
    });
    return instance;
}

TWGrowl::TWGrowl()
    : m_bridge(std::make_unique<TWGrowlBridge>(this))
{
    // The first caller may be on another thread, and the bridge would then belong to that one,
    // while its slots have to run beside the main event loop. An object can be moved only from its
    // own thread, so this is done right after creation.
    if (QCoreApplication *app = QCoreApplication::instance())
        m_bridge->moveToThread(app->thread());
}

// Defined here because the header only forward-declares the bridge, and unique_ptr needs the
// complete type to delete it.
TWGrowl::~TWGrowl() = default;

bool TWGrowl::notificationsSwitchedOff()
{
    const QVariant value = TWLocalPaths::globalSwitches().value(QStringLiteral("growlDisabled"));
    if (!value.isValid())
        return false;
    // Text is judged by its first character after trimming: "YES", "true" and "1" switch
    // notifications off, while "NO", "0" and "05" do not, since nothing after a leading zero is
    // looked at.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text.isEmpty())
            return false;
        const QChar first = text.at(0);
        return first == QLatin1Char('Y') || first == QLatin1Char('y') || first == QLatin1Char('T')
               || first == QLatin1Char('t') || (first >= QLatin1Char('1') && first <= QLatin1Char('9'));
    }
    return platform::UserDefaults::boolValue(value);
}

QString TWGrowl::applicationIconPath()
{
    return platform::Bundle::mainBundle().iconPath();
}

QString TWGrowl::applicationNameForGrowl() const
{
    const platform::Bundle &bundle = platform::Bundle::mainBundle();
    const QString displayName = bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleDisplayName")).toString();
    if (!displayName.isEmpty())
        return displayName;
    return bundle.objectForInfoDictionaryKey(QStringLiteral("CFBundleExecutable")).toString();
}

bool TWGrowl::isGrowlDelegate() const
{
    return m_bridge->isListening();
}

void TWGrowl::postGrowlNotification(const QString &title, const QString &description)
{
    postGrowlNotification(title, description, QImage());
}

void TWGrowl::postGrowlNotification(const QString &title, const QString &description, const QImage &icon)
{
    postGrowlNotification(title, description, icon, QString());
}

void TWGrowl::postGrowlNotification(const QString &title,
                                    const QString &description,
                                    const QImage &icon,
                                    const QString &notificationName)
{
    // The time is a valid context, so clicks and closings of these posts are reported too; an
    // invalid one would suppress them.
    postGrowlNotification(title, description, icon, notificationName, QDateTime::currentDateTimeUtc());
}

void TWGrowl::postGrowlNotification(const QString &title,
                                    const QString &description,
                                    const QImage &icon,
                                    const QString &notificationName,
                                    const QVariant &clickContext)
{
    if (notificationsSwitchedOff())
        return;
    const QString name = notificationName.isEmpty() ? QString::fromLatin1(kDefaultNotificationName) : notificationName;
    const QString appName = applicationNameForGrowl();
    // The bundle's icon stands in when no image was given; show prefers the image to the path.
    const QString iconPath = icon.isNull() ? applicationIconPath() : QString();
    TWGrowlBridge *bridge = m_bridge.get();
    // The bus answers arrive on the main thread, so the call is made there.
    platform::MainThread::perform(
        [bridge, appName, title, description, iconPath, icon, name, clickContext] {
            bridge->listen();
            bridge->show(appName, title, description, iconPath, icon, name, clickContext);
        },
        false);
}

void TWGrowl::growlNotificationWasClicked(const QVariant &clickContext)
{
    postBack(QStringLiteral("TWGrowlAlertClicked"), clickContext);
}

void TWGrowl::growlNotificationTimedOut(const QVariant &clickContext)
{
    postBack(QStringLiteral("TWGrowlAlertTimedOut"), clickContext);
}

#include "TWGrowl.moc"
