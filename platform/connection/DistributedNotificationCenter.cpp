/*
 * Carries notices between programs as signals on the D-Bus session bus. Posting packs the user
 * information, sends one signal and waits for the bus to answer a later call. Observing creates a
 * receiver object on the calling thread, which unpacks each matching signal and calls the
 * observer. The center's mutex guards the token table, while a separate mutex for each observer
 * covers its calls and its removal. Removal takes these locks one after the other, not nested.
 */
#include "DistributedNotificationCenter.h"

#include "PropertyList.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QPointer>

namespace platform {

namespace {

// What an observer shares with the object that receives its notices: removing the observer switches it
// off under the lock that a call holds, so no call starts after removeObserver() returns.
struct ObserverState
{
    // Recursive because an observer that removes itself locks it again on the thread that already
    // holds it for the call.
    std::recursive_mutex mutex;
    bool active = true;
    DistributedNotificationCenter::Observer observer;
};

QString noBus()
{
    return QStringLiteral("The session bus is not available");
}

// A call answered by the bus itself: every message this connection sent before it has been handled by the
// bus when the answer comes (a posted notice is on its way to observers, a new match is in force).
bool syncWithBus(QDBusConnection &bus, QString *error)
{
    // The bus handles the messages of one connection in order, so this answer cannot overtake the
    // earlier ones. The wait is limited to 10000 milliseconds.
    const QDBusMessage answer = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                                        QStringLiteral("/org/freedesktop/DBus"),
                                                                        QStringLiteral("org.freedesktop.DBus"),
                                                                        QStringLiteral("GetId")),
                                         QDBus::Block,
                                         10000);
    if (answer.type() == QDBusMessage::ReplyMessage)
        return true;
    if (error)
        *error = answer.errorMessage();
    return false;
}

// Argument matches of an observer: the name, then the object; a null text matches anything.
QStringList argumentMatch(const QString &name, const QString &object)
{
    // A caller's empty text may be non-null, so it is replaced by a null one. Name
    // "TWShortcutKeysReload" with an empty object restricts the first argument and leaves the
    // second open.
    return {name.isEmpty() ? QString() : name, object.isEmpty() ? QString() : object};
}

} // namespace

// Receives the bus's signals for one observer, on the observer's thread.
class DistributedNotificationReceiver : public QObject
{
    Q_OBJECT

public:
    explicit DistributedNotificationReceiver(std::shared_ptr<ObserverState> state)
        : m_state(std::move(state))
    {}

public slots:
    void notification(const QString &name, const QString &object, const QByteArray &userInfo)
    {
        DistributedNotification notice{name, object, {}};
        // Empty bytes mean that the poster gave no user information, and the observer gets an
        // empty map. Bytes that do not decode to a map drop the notice.
        if (!userInfo.isEmpty()) {
            const std::optional<QVariant> info = PropertyList::fromData(userInfo);
            if (!info || info->userType() != QMetaType::QVariantMap)
                return;
            notice.userInfo = info->toMap();
        }
        // Held for the whole call of the observer, which is what makes removeObserver() on another
        // thread wait for it.
        const std::lock_guard lock(m_state->mutex);
        if (m_state->active)
            m_state->observer(notice);
    }

private:
    std::shared_ptr<ObserverState> m_state;
};

struct DistributedNotificationCenter::Entry
{
    // Name and object are kept because disconnecting has to repeat the match that was used to
    // connect.
    QString name;
    QString object;
    std::shared_ptr<ObserverState> state;
    QPointer<DistributedNotificationReceiver> receiver;
};

namespace {

bool connectReceiver(QDBusConnection &bus, const QString &name, const QString &object, QObject *receiver, bool on)
{
    using Connect = bool (QDBusConnection::*)(const QString &,
                                              const QString &,
                                              const QString &,
                                              const QString &,
                                              const QStringList &,
                                              const QString &,
                                              QObject *,
                                              const char *);
    // The cast picks the overload that takes argument matches. One function serves both
    // directions, so connecting and disconnecting pass identical arguments.
    const Connect method = on ? Connect(&QDBusConnection::connect) : Connect(&QDBusConnection::disconnect);
    // The empty service name accepts any sender; "ssay" stands for two strings and a byte array,
    // the arguments of the slot.
    return (bus.*method)(QString(),
                         DistributedNotificationCenter::objectPath(),
                         DistributedNotificationCenter::interfaceName(),
                         DistributedNotificationCenter::signalName(),
                         argumentMatch(name, object),
                         QStringLiteral("ssay"),
                         receiver,
                         SLOT(notification(QString, QString, QByteArray)));
}

} // namespace

DistributedNotificationCenter &DistributedNotificationCenter::defaultCenter()
{
    // Built on first use; C++ makes this initialisation safe when several threads arrive together.
    static DistributedNotificationCenter center;
    return center;
}

bool DistributedNotificationCenter::postNotificationName(const QString &name,
                                                         const QString &object,
                                                         const QVariantMap &userInfo,
                                                         QString *error)
{
    QByteArray info;
    if (!userInfo.isEmpty()) {
        // Packed before the bus is touched, so information that cannot be carried fails without
        // sending anything.
        const std::optional<QByteArray> bytes = PropertyList::toBinary(userInfo, error);
        if (!bytes)
            return false;
        info = *bytes;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = noBus();
        return false;
    }
    QDBusMessage notice = QDBusMessage::createSignal(objectPath(), interfaceName(), signalName());
    notice << name << object << info;
    if (!bus.send(notice)) {
        if (error)
            *error = bus.lastError().message();
        return false;
    }
    // send() only queues the signal. Without this round trip, a program that ends right away could
    // lose it.
    return syncWithBus(bus, error);
}

DistributedNotificationCenter::Token DistributedNotificationCenter::addObserver(const QString &name,
                                                                                const QString &object,
                                                                                Observer observer,
                                                                                QString *error)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (error)
            *error = noBus();
        return 0;
    }
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->object = object;
    entry->state = std::make_shared<ObserverState>();
    entry->state->observer = std::move(observer);
    // Made on the calling thread, so the bus delivers its signals there.
    entry->receiver = new DistributedNotificationReceiver(entry->state);
    // The match is requested first and confirmed by the round trip, so a notice posted after the
    // return finds it in force.
    if (!connectReceiver(bus, name, object, entry->receiver, true) || !syncWithBus(bus, error)) {
        // connectReceiver() writes no error text, so an empty one is filled from the bus
        // connection.
        if (error && error->isEmpty())
            *error = bus.lastError().message();
        // Undoes the match in case the connection succeeded and the round trip failed.
        connectReceiver(bus, name, object, entry->receiver, false);
        delete entry->receiver.data();
        return 0;
    }
    const std::lock_guard lock(m_mutex);
    // Tokens count up from 1, which leaves 0 free to report failure.
    const Token token = m_next++;
    m_entries.emplace(token, std::move(entry));
    return token;
}

void DistributedNotificationCenter::removeObserver(Token token)
{
    std::shared_ptr<Entry> entry;
    {
        // This lock ends before the observer's own is taken. Otherwise a running observer that
        // adds or removes another would wait for m_mutex while this thread waits for that
        // observer.
        const std::lock_guard lock(m_mutex);
        const auto it = m_entries.find(token);
        // An unknown token, or one already removed, does nothing; of two threads removing the same
        // token, one finds the entry.
        if (it == m_entries.end())
            return;
        entry = std::move(it->second);
        m_entries.erase(it);
    }
    {
        // Waits for a call running on another thread. A signal already queued for the receiver
        // then finds `active` false and is dropped.
        const std::lock_guard lock(entry->state->mutex);
        entry->state->active = false;
    }
    if (!entry->receiver)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    connectReceiver(bus, entry->name, entry->object, entry->receiver, false);
    // Deleted on its own thread once any call of it has returned (an observer may remove itself).
    entry->receiver->deleteLater();
}

} // namespace platform

#include "DistributedNotificationCenter.moc"
