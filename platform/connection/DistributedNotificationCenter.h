#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace platform {

struct DistributedNotification
{
    QString name;
    QString object; // what the poster named as the notice's object; empty for none
    QVariantMap userInfo;
};

// Notices between the programs of one user ("TWTolvaneConfigUpdate" from Tolvane to its agent,
// "TWShortcutKeysReload", "TWCVTBrenmoorComplete"…): the stand-in for the desktop's distributed notification
// centre.
//
// On the wire, each notice is one D-Bus signal on the session bus: path objectPath(), interface
// interfaceName(), member signalName(), arguments (s name, s object, ay userInfo) with the user information
// as a binary property list (empty when there is none). Any program of the user can post and observe it,
// outside programs too (dbus-send, dbus-monitor).
//
// Users are kept apart by the session bus itself: it admits only the user it belongs to (and root), so the
// programs of another user on the same machine neither receive these notices nor post them to this user.
//
// Threads: post from any thread. An observer is called on the thread that added it, which must run a Qt
// event loop (the main thread, or a QThread in exec()), one notice at a time, in the order one poster posted
// them; notices of different posters come in the order the bus delivers them.
class DistributedNotificationCenter
{
public:
    using Observer = std::function<void(const DistributedNotification &)>;
    using Token = std::uint64_t;

    static DistributedNotificationCenter &defaultCenter();

    static QString objectPath() { return QStringLiteral("/com/tarnwell/DistributedNotifications"); }
    static QString interfaceName() { return QStringLiteral("com.tarnwell.DistributedNotifications"); }
    static QString signalName() { return QStringLiteral("Notification"); }

    // Posts a notice to every observer of its name in the user's programs, this one included. The user
    // information holds property-list values (PropertyList). Returns once the bus holds the notice, so a
    // program may end right after posting; false with the reason when there is no session bus or the user
    // information cannot be carried.
    bool postNotificationName(const QString &name,
                              const QString &object = QString(),
                              const QVariantMap &userInfo = {},
                              QString *error = nullptr);

    // Observes the notices of a name (an empty name: every notice), from any poster (an empty object) or only
    // those posted with that object. Notices posted after this returns reach the observer. A notice whose
    // user information cannot be read is not delivered. 0 with the reason when there is no session bus.
    Token addObserver(const QString &name, const QString &object, Observer observer, QString *error = nullptr);

    // Once this returns, the observer is not called again; a call running on another thread is waited for.
    // An observer may remove itself.
    void removeObserver(Token token);

private:
    struct Entry;
    std::mutex m_mutex;
    std::unordered_map<Token, std::shared_ptr<Entry>> m_entries;
    Token m_next = 1;
};

} // namespace platform
