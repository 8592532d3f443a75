#pragma once

#include <QImage>
#include <QString>
#include <QVariant>

#include <memory>

class TWGrowlBridge;

// Desktop notifications through the desktop's notification service (freedesktop Notifications on the
// session bus). A click on a notification comes back as the local notification "TWGrowlAlertClicked", a
// notification that went away unclicked (expired or closed) as "TWGrowlAlertTimedOut", each on the main thread
// with the user info {"clickContext": context}. Only signals of the service's owner are heard. "growlDisabled" in
// "com.tarnwell.global.plist" switches notifications off.
class TWGrowl
{
public:
    static TWGrowl *defaultController();

    void postGrowlNotification(const QString &title, const QString &description);
    void postGrowlNotification(const QString &title, const QString &description, const QImage &icon);
    void postGrowlNotification(const QString &title,
                               const QString &description,
                               const QImage &icon,
                               const QString &notificationName);
    // An empty context means none; the shorter forms pass the date of posting.
    void postGrowlNotification(const QString &title,
                               const QString &description,
                               const QImage &icon,
                               const QString &notificationName,
                               const QVariant &clickContext);

    // What the notification service reports back.
    void growlNotificationWasClicked(const QVariant &clickContext);
    void growlNotificationTimedOut(const QVariant &clickContext);
    QString applicationNameForGrowl() const;

    // True once the object listens to the notification service (it starts with the first post).
    bool isGrowlDelegate() const;
    static bool notificationsSwitchedOff();
    // The application's icon file, or empty.
    static QString applicationIconPath();

    static constexpr const char *kDefaultNotificationName = "TWInfoNotification";

    ~TWGrowl();

private:
    TWGrowl();
    TWGrowl(const TWGrowl &) = delete;
    TWGrowl &operator=(const TWGrowl &) = delete;

    std::unique_ptr<TWGrowlBridge> m_bridge;
};
