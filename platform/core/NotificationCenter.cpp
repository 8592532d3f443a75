/*
 * Keeps a list of observers and passes each posted notification to those whose name and sender
 * filters match. Posting copies the matching entries under the mutex and calls them after
 * releasing it, so an observer may add, remove or post without deadlock. Main-thread observers are
 * called through MainThread when the poster is on another thread.
 */
#include "NotificationCenter.h"

#include "MainThread.h"

#include <algorithm>
#include <memory>

namespace platform {

NotificationCenter &NotificationCenter::defaultCenter()
{
    static NotificationCenter center;
    return center;
}

NotificationCenter::Token NotificationCenter::addObserver(const QString &name,
                                                          const void *sender,
                                                          Observer observer,
                                                          Delivery delivery)
{
    std::lock_guard lock(m_mutex);
    Entry e;
    e.token = m_next++;
    e.name = name;
    e.sender = sender;
    // Copies of the entry share this one function, so its state carries over between calls and it
    // outlives its removal during a delivery.
    e.observer = std::make_shared<Observer>(std::move(observer));
    e.delivery = delivery == Delivery::Invalid ? Delivery::PostingThread : delivery;
    m_entries.push_back(std::move(e));
    return m_entries.back().token;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard lock(m_mutex);
    m_entries.erase(
        std::remove_if(m_entries.begin(), m_entries.end(), [token](const Entry &e) { return e.token == token; }),
        m_entries.end());
}

void NotificationCenter::postNotification(const Notification &notification)
{
    // Observers added during this delivery are not called for it, while one removed during it is
    // still called if it runs on the poster's thread.
    std::vector<Entry> matches;
    {
        std::lock_guard lock(m_mutex);
        for (const Entry &e : m_entries) {
            if ((e.name.isEmpty() || e.name == notification.name) && (!e.sender || e.sender == notification.sender))
                matches.push_back(e);
        }
    }
    for (const Entry &e : matches) {
        std::shared_ptr<Observer> observer = e.observer;
        if (e.delivery == Delivery::MainThread && !MainThread::isMainThread()) {
            const Token token = e.token;
            // The lambda holds its own copy of the notification but only a bare pointer to this
            // centre, which must outlive the queued call. Sender is an identity to compare and may
            // be gone by then.
            MainThread::perform(
                [this, observer, notification, token] {
                    // Skip observers removed while the notification was on its way.
                    bool stillThere = false;
                    {
                        std::lock_guard lock(m_mutex);
                        stillThere = std::any_of(
                            m_entries.begin(), m_entries.end(), [token](const Entry &x) { return x.token == token; });
                    }
                    if (stillThere)
                        (*observer)(notification);
                },
                false);
        } else {
            (*observer)(notification);
        }
    }
}

void NotificationCenter::postNotification(const QString &name, const void *sender, const QVariantMap &userInfo)
{
    postNotification(Notification{name, sender, userInfo});
}

} // namespace platform
