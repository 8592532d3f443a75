#pragma once

#include <QHash>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QWidget;

namespace platform {
class Alert;
}

// An object told when an alert ends: it answers did-end actions by name, each receiving the alert, the button's
// code and the caller's context.
class TWAlertDelegate
{
public:
    using DidEnd = std::function<void(platform::Alert *alert, long returnCode, void *contextInfo)>;

    virtual ~TWAlertDelegate() = default;
    bool respondsToSelector(const QString &selector) const;
    void performDidEnd(const QString &selector, platform::Alert *alert, long returnCode, void *contextInfo);

protected:
    void addDidEndSelector(const QString &selector, DidEnd handler);

private:
    QHash<QString, DidEnd> m_selectors;
};

// Alerts with a message, an informative text and up to three buttons, shown on the main thread as a sheet on
// a window (or a window of their own) from any thread. Every form but the two longest waits and answers the
// code of the pressed button: 1 default, 0 alternate, -1 other.
class TWAlert : public TWAlertDelegate, public std::enable_shared_from_this<TWAlert>
{
public:
    static inline const QString kDefaultDidEndSelector = QStringLiteral("alertDidEnd:returnCode:contextInfo:");

    TWAlert();
    ~TWAlert() override;
    TWAlert(const TWAlert &) = delete;
    TWAlert &operator=(const TWAlert &) = delete;

    static std::shared_ptr<TWAlert> create();

    // One button with the standard OK title.
    static long alertSheetWithMessageText(const QString &messageText,
                                          const QString &informativeText,
                                          QWidget *parentWindow);
    // The block argument is not used: the call always waits.
    static long alertSheetWithMessageText(const QString &messageText,
                                          const QString &defaultButton,
                                          const QString &alternateButton,
                                          const QString &otherButton,
                                          const QString &informativeText,
                                          QWidget *parentWindow,
                                          bool block);
    // The delegate, selector and block arguments are not used: the call waits and answers the code.
    static long alertSheetWithMessageText(const QString &messageText,
                                          const QString &defaultButton,
                                          const QString &alternateButton,
                                          const QString &otherButton,
                                          const QString &informativeText,
                                          QWidget *parentWindow,
                                          TWAlertDelegate *delegate,
                                          const QString &didEndSelector,
                                          bool block);
    static long alertSheetWithMessageText(const QString &messageText,
                                          const QString &defaultButton,
                                          const QString &alternateButton,
                                          const QString &otherButton,
                                          const QString &informativeText,
                                          QWidget *parentWindow,
                                          TWAlertDelegate *delegate,
                                          const QString &didEndSelector,
                                          bool block,
                                          std::shared_ptr<TWAlert> alertObject);
    // The worker: honours every argument. With block false it answers -1 at once and the alert ends through the
    // delegate's selector.
    static long alertSheetWithMessageText(const QString &messageText,
                                          const QString &defaultButton,
                                          const QString &alternateButton,
                                          const QString &otherButton,
                                          const QString &informativeText,
                                          QWidget *parentWindow,
                                          TWAlertDelegate *delegate,
                                          const QString &didEndSelector,
                                          bool block,
                                          std::shared_ptr<TWAlert> alertObject,
                                          const QString &suppressionBinding);
    // Answers 1 by itself once intervalSeconds have passed, unless a button was pressed first.
    static long timedAlertSheetWithMessageText(const QString &messageText,
                                               const QString &defaultButton,
                                               const QString &alternateButton,
                                               const QString &otherButton,
                                               const QString &informativeText,
                                               QWidget *parentWindow,
                                               int intervalSeconds);

    // Builds and begins the alert from a hand-off record (main thread).
    void alertSheetWithDictionary(const QVariantMap &record);
    // The default did-end action: stores the code, then marks the alert ended.
    void alertDidEnd(platform::Alert *alert, long returnCode, void *contextInfo);
    // The timed form's timer thread body.
    void defaultReturnAfterTimeInterval(int intervalSeconds);

    QWidget *parentWindow() const { return m_parentWindow; }
    void setParentWindow(QWidget *window) { m_parentWindow = window; }
    TWAlertDelegate *delegate() const { return m_delegate; }
    void setDelegate(TWAlertDelegate *delegate) { m_delegate = delegate; }
    bool alertEnded() const { return m_alertEnded.load(); }
    void setAlertEnded(bool ended) { m_alertEnded.store(ended); }
    long returnCode() const { return m_returnCode.load(); }
    void setReturnCode(long code) { m_returnCode.store(code); }
    std::shared_ptr<platform::Alert> alert() const;
    void setAlert(std::shared_ptr<platform::Alert> alert);

private:
    QPointer<QWidget> m_parentWindow;
    TWAlertDelegate *m_delegate = nullptr;
    QString m_didEndSelector;
    std::atomic<bool> m_alertEnded{false};
    std::atomic<long> m_returnCode{0};
    mutable std::mutex m_alertMutex;
    std::shared_ptr<platform::Alert> m_alert;
};
