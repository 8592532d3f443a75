/*
 * Shows alerts from any thread and turns the asynchronous end of a sheet into a return value. The
 * static overloads funnel into the longest one, which prepares an instance, packs the texts into a
 * record and has the main thread build and begin the platform alert from it. When the alert ends,
 * its callback runs a named action on the delegate; the default action stores the code and raises
 * the ended flag. The waiting caller looks only at that flag, and the timed form raises it from a
 * thread of its own. Flag and code are atomics, and a mutex guards the alert pointer.
 */
#include "TWAlert.h"

#include "Alert.h"
#include "Format.h"
#include "MainThread.h"
#include "Sheet.h"
#include "SystemLog.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <thread>

namespace {
// These keys are the contract between the overload that fills the record and
// alertSheetWithDictionary, which reads it. A missing key means that the caller passed a null
// string.
const QString kMessageText = QStringLiteral("messageText");
const QString kDefaultButtonTitle = QStringLiteral("defaultButtonTitle");
const QString kAlternateButtonTitle = QStringLiteral("alternateButtonTitle");
const QString kOtherButtonTitle = QStringLiteral("otherButtonTitle");
const QString kInformativeText = QStringLiteral("informativeText");
const QString kDidEndSelector = QStringLiteral("didEndSelector");
const QString kSuppressionBinding = QStringLiteral("suppressionBinding");

// Waiting: the main thread keeps dispatching events every 10 ms; other threads sleep 200 ms between looks.
constexpr int kMainThreadPollMs = 10;
constexpr int kWorkerPollMs = 200;
} // namespace

bool TWAlertDelegate::respondsToSelector(const QString &selector) const
{
    // Tells only whether the name is registered; a name stored with an empty handler counts too.
    return m_selectors.contains(selector);
}

void TWAlertDelegate::performDidEnd(const QString &selector, platform::Alert *alert, long returnCode, void *contextInfo)
{
    // An unknown name or an empty handler is passed over silently; calling an empty std::function
    // would throw. The handler runs from its place in the hash, so it must not register selectors
    // on the same delegate.
    const auto it = m_selectors.constFind(selector);
    if (it != m_selectors.constEnd() && it.value())
        it.value()(alert, returnCode, contextInfo);
}

void TWAlertDelegate::addDidEndSelector(const QString &selector, DidEnd handler)
{
    // A second handler under the same name replaces the first.
    m_selectors.insert(selector, std::move(handler));
}

TWAlert::TWAlert()
{
    // Capturing the bare this is enough, as the handler lives in this object's own hash and goes
    // with it. A shared pointer here would keep the instance alive forever, and none exists yet
    // during construction.
    addDidEndSelector(kDefaultDidEndSelector, [this](platform::Alert *alert, long returnCode, void *contextInfo) {
        alertDidEnd(alert, returnCode, contextInfo);
    });
}

TWAlert::~TWAlert()
{
    m_delegate = nullptr;
    m_parentWindow = nullptr;
    std::shared_ptr<platform::Alert> alert;
    {
        // Only the move happens under the lock, so the platform alert is never destroyed while the
        // mutex is held.
        std::lock_guard lock(m_alertMutex);
        alert = std::move(m_alert);
    }
    // The platform alert belongs to the main thread.
    if (alert && !platform::MainThread::isMainThread())
        platform::MainThread::perform([alert]() mutable { alert.reset(); }, false);
}

std::shared_ptr<TWAlert> TWAlert::create()
{
    // Instances have to be owned by a shared_ptr: alertSheetWithDictionary calls shared_from_this,
    // which throws std::bad_weak_ptr otherwise.
    return std::make_shared<TWAlert>();
}

std::shared_ptr<platform::Alert> TWAlert::alert() const
{
    // The copy taken under the lock keeps the alert alive for the caller even if setAlert replaces
    // it meanwhile.
    std::lock_guard lock(m_alertMutex);
    return m_alert;
}

void TWAlert::setAlert(std::shared_ptr<platform::Alert> alert)
{
    // Declared outside the locked block so that the previous alert is released after the mutex is
    // free. Passing null simply clears the member.
    std::shared_ptr<platform::Alert> old;
    {
        std::lock_guard lock(m_alertMutex);
        old = std::move(m_alert);
        m_alert = std::move(alert);
    }
    // old goes away here, on the caller's thread (the main thread in every use of this class).
}

long TWAlert::alertSheetWithMessageText(const QString &messageText,
                                        const QString &informativeText,
                                        QWidget *parentWindow)
{
    // The null titles for the second and third button never enter the record and reach the
    // platform alert as null strings.
    return alertSheetWithMessageText(
        messageText, platform::Alert::standardOKTitle(), QString(), QString(), informativeText, parentWindow, true);
}

long TWAlert::alertSheetWithMessageText(const QString &messageText,
                                        const QString &defaultButton,
                                        const QString &alternateButton,
                                        const QString &otherButton,
                                        const QString &informativeText,
                                        QWidget *parentWindow,
                                        bool block)
{
    Q_UNUSED(block); // the call waits whatever it says
    // The null delegate, selector and instance make the worker create a fresh instance that serves
    // as its own delegate.
    return alertSheetWithMessageText(messageText,
                                     defaultButton,
                                     alternateButton,
                                     otherButton,
                                     informativeText,
                                     parentWindow,
                                     nullptr,
                                     QString(),
                                     true,
                                     nullptr);
}

long TWAlert::alertSheetWithMessageText(const QString &messageText,
                                        const QString &defaultButton,
                                        const QString &alternateButton,
                                        const QString &otherButton,
                                        const QString &informativeText,
                                        QWidget *parentWindow,
                                        TWAlertDelegate *delegate,
                                        const QString &didEndSelector,
                                        bool block)
{
    // Callers pass themselves and act on the returned code: the instance stays its own delegate and the call
    // waits.
    Q_UNUSED(delegate);
    Q_UNUSED(didEndSelector);
    Q_UNUSED(block);
    // With a null delegate the default action runs, and that is what raises the flag the wait
    // depends on.
    return alertSheetWithMessageText(messageText,
                                     defaultButton,
                                     alternateButton,
                                     otherButton,
                                     informativeText,
                                     parentWindow,
                                     nullptr,
                                     QString(),
                                     true,
                                     nullptr);
}

long TWAlert::alertSheetWithMessageText(const QString &messageText,
                                        const QString &defaultButton,
                                        const QString &alternateButton,
                                        const QString &otherButton,
                                        const QString &informativeText,
                                        QWidget *parentWindow,
                                        TWAlertDelegate *delegate,
                                        const QString &didEndSelector,
                                        bool block,
                                        std::shared_ptr<TWAlert> alertObject)
{
    // The null suppression key means that no checkbox is shown.
    return alertSheetWithMessageText(messageText,
                                     defaultButton,
                                     alternateButton,
                                     otherButton,
                                     informativeText,
                                     parentWindow,
                                     delegate,
                                     didEndSelector,
                                     block,
                                     std::move(alertObject),
                                     QString());
}

long TWAlert::alertSheetWithMessageText(const QString &messageText,
                                        const QString &defaultButton,
                                        const QString &alternateButton,
                                        const QString &otherButton,
                                        const QString &informativeText,
                                        QWidget *parentWindow,
                                        TWAlertDelegate *delegate,
                                        const QString &didEndSelector,
                                        bool block,
                                        std::shared_ptr<TWAlert> alertObject,
                                        const QString &suppressionBinding)
{
    // A caller hands in its own instance when something else must reach it as well, as the timer
    // thread does in the timed form.
    std::shared_ptr<TWAlert> instance = alertObject ? std::move(alertObject) : create();

    instance->setDelegate(delegate);
    // Lowers the flag left by an earlier run, or the wait below would end at once for a reused
    // instance.
    instance->setAlertEnded(false);
    // A delegate passed without a selector must itself answer to the default name, or the check
    // below turns the call away.
    const QString selector = didEndSelector.isEmpty() ? kDefaultDidEndSelector : didEndSelector;
    // The delegate is a bare pointer, so an instance that points at itself forms no ownership
    // cycle.
    if (!delegate)
        instance->setDelegate(instance.get());
    if (!instance->delegate()->respondsToSelector(selector)) {
        platform::SystemLog::write(
            platform::format(QStringLiteral("Alert error: delegate does not respond to selector %@"), selector));
        // No alert has been shown at this point. The value equals the code of the other button, so
        // the log entry is what tells the two apart.
        return -1;
    }
    instance->m_didEndSelector = selector;

    QVariantMap record;
    // The test is for null, not for empty: an empty string is a value and goes into the record.
    if (!messageText.isNull())
        record.insert(kMessageText, messageText);
    if (!defaultButton.isNull())
        record.insert(kDefaultButtonTitle, defaultButton);
    if (!alternateButton.isNull())
        record.insert(kAlternateButtonTitle, alternateButton);
    if (!otherButton.isNull())
        record.insert(kOtherButtonTitle, otherButton);
    if (!informativeText.isNull())
        record.insert(kInformativeText, informativeText);
    record.insert(kDidEndSelector, selector);
    if (!suppressionBinding.isNull())
        record.insert(kSuppressionBinding, suppressionBinding);

    // A QPointer turns null if the window is destroyed before the main thread gets to the block.
    QPointer<QWidget> window = parentWindow;
    // The block captures locals by reference, so this call must not return before it has run; the
    // final true asks for that. Looking for an attached sheet and attaching the new one in the
    // same block keeps both on the main thread.
    platform::MainThread::perform(
        [&] {
            // A window that already carries a sheet gets none: the alert then stands alone.
            QWidget *parent = window && !platform::Sheet::hasAttachedSheet(window) ? window.data() : nullptr;
            // Must come first: alertSheetWithDictionary takes its window from this member.
            instance->setParentWindow(parent);
            instance->alertSheetWithDictionary(record);
        },
        true);

    // The alert may still be up here, so -1 is no button code. The callback's own reference keeps
    // the instance alive after this one goes.
    if (!block)
        return -1;

    // The main thread cannot just sleep, since the button press that ends the wait arrives through
    // its own event loop. With a foreign delegate the wait ends only once something calls
    // setAlertEnded(true).
    const bool onMainThread = platform::MainThread::isMainThread();
    platform::MainThread::runUntil([&] { return instance->alertEnded(); },
                                   onMainThread ? kMainThreadPollMs : kWorkerPollMs);

    // After a timeout the alert is still on screen, so it is taken down here. Clearing the pointer
    // in the same block lets go of the platform alert on the main thread.
    platform::MainThread::perform(
        [&] {
            if (std::shared_ptr<platform::Alert> shown = instance->alert())
                shown->orderOut();
            instance->setAlert(nullptr);
        },
        true);
    return instance->returnCode();
}

long TWAlert::timedAlertSheetWithMessageText(const QString &messageText,
                                             const QString &defaultButton,
                                             const QString &alternateButton,
                                             const QString &otherButton,
                                             const QString &informativeText,
                                             QWidget *parentWindow,
                                             int intervalSeconds)
{
    // Made here so that the timer thread and the waiting call share one flag and code. The thread
    // starts before the alert is built, so the interval runs from the call and not from the moment
    // the sheet appears.
    std::shared_ptr<TWAlert> instance = create();
    // The timer thread keeps the instance alive until it has run to its end.
    std::thread([instance, intervalSeconds] { instance->defaultReturnAfterTimeInterval(intervalSeconds); }).detach();
    return alertSheetWithMessageText(messageText,
                                     defaultButton,
                                     alternateButton,
                                     otherButton,
                                     informativeText,
                                     parentWindow,
                                     nullptr,
                                     QString(),
                                     true,
                                     instance,
                                     QString());
}

void TWAlert::alertSheetWithDictionary(const QVariantMap &record)
{
    // An absent key gives a null string, so a button title that was left out stays null. The two
    // texts below get a non-null replacement instead.
    auto valueOf = [&](const QString &key) { return record.contains(key) ? record.value(key).toString() : QString(); };
    const QString message = record.contains(kMessageText) ? valueOf(kMessageText) : QStringLiteral("");
    const QString informative = record.contains(kInformativeText) ? valueOf(kInformativeText) : QStringLiteral("");
    auto alert = std::make_shared<platform::Alert>(
        message, valueOf(kDefaultButtonTitle), valueOf(kAlternateButtonTitle), valueOf(kOtherButtonTitle), informative);
    // Stored before the sheet begins, so the waiting call can find the alert and take it down.
    setAlert(alert);

    // The stored setting only presets the checkbox; it does not keep the alert from being shown,
    // which is left to the caller.
    if (record.contains(kSuppressionBinding)) {
        const QString key = valueOf(kSuppressionBinding);
        alert->setShowsSuppressionButton(true);
        QCheckBox *box = alert->suppressionButton();
        // Set before the signal is connected, so presetting the box does not write the value back.
        // Later toggles are stored at once, whichever button ends the alert.
        box->setChecked(platform::UserDefaults::standardUserDefaults().boolForKey(key));
        QObject::connect(box, &QCheckBox::toggled, box, [key](bool checked) {
            platform::UserDefaults::standardUserDefaults().setBool(checked, key);
        });
    }

    // Null when no window was given, when it already carried a sheet, or when it has since been
    // destroyed; the alert then stands alone.
    QWidget *parent = m_parentWindow;
    if (parent) {
        parent->raise();
        parent->activateWindow();
    }

    // The alert keeps the instance (its delegate's home) alive until it ends.
    std::shared_ptr<TWAlert> self = shared_from_this();
    // Read now, so a later setDelegate does not change who is told. The instance is held by self,
    // but a foreign delegate is not held at all and has to outlive the alert.
    TWAlertDelegate *delegate = m_delegate;
    const QString selector = valueOf(kDidEndSelector);
    // A bare pointer, because a shared one inside the alert's own callback would make the alert
    // hold itself.
    platform::Alert *shown = alert.get();
    alert->beginSheetModalForWindow(parent, [self, delegate, selector, shown](int code) {
        if (delegate)
            delegate->performDidEnd(selector, shown, code, nullptr);
    });
}

void TWAlert::alertDidEnd(platform::Alert *alert, long returnCode, void *contextInfo)
{
    Q_UNUSED(alert);
    Q_UNUSED(contextInfo);
    // The code first: a waiter that sees the flag reads the right code.
    setReturnCode(returnCode);
    // Both stores use the default sequentially consistent order, so no thread can see the flag
    // without the code.
    setAlertEnded(true);
}

void TWAlert::defaultReturnAfterTimeInterval(int intervalSeconds)
{
    // A negative interval counts as 0 and ends the wait without a pause.
    std::this_thread::sleep_for(std::chrono::seconds(qMax(0, intervalSeconds)));
    // 1 is the code of the default button, so a timeout reads like a press on it. This runs on the
    // timer thread and touches only the atomics; the waiting call takes the alert down on the main
    // thread.
    setReturnCode(1);
    setAlertEnded(true);
}
