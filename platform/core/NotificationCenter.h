#pragma once

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace platform {

struct Notification
{
    QString name;
    const void *sender = nullptr; // identity of the object that posted it, or none
    QVariantMap userInfo;
};

// The process's local notification centre. Observers are called on the poster's thread, or, when they ask
// for it, on the main thread (queued when posted elsewhere).
class NotificationCenter
{
public:
    using Observer = std::function<void(const Notification &)>;
    using Token = std::uint64_t;
    enum class Delivery { Invalid = 0, PostingThread, MainThread };

    static NotificationCenter &defaultCenter();

    // An empty name observes every notification; a null sender observes every sender.
    Token addObserver(const QString &name,
                      const void *sender,
                      Observer observer,
                      Delivery delivery = Delivery::PostingThread);
    void removeObserver(Token token);

    void postNotification(const Notification &notification);
    void postNotification(const QString &name, const void *sender = nullptr, const QVariantMap &userInfo = {});

private:
    struct Entry
    {
        Token token = 0;
        QString name;
        const void *sender = nullptr;
        std::shared_ptr<Observer> observer;
        Delivery delivery = Delivery::PostingThread;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
    Token m_next = 1;
};

} // namespace platform
