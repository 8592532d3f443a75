/*
 * Presses alert buttons from a timer and runs the main thread's events while a condition is
 * awaited, so a test can drive a document with no user present.
 */
#include "EditorTestSupport.h"

#include "Alert.h"
#include "MainThread.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>

namespace editortest {

void answerAlerts(AlertLog &log, int code)
{
    platform::Alert::setPresentationObserverForTesting([&log, code](platform::Alert &alert) {
        log.messages << alert.messageText();
        log.informative << alert.informativeText();
        QPointer<QAbstractButton> button = alert.buttonWithReturnCode(code);
        if (!button)
            button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn);
        // The click comes after the observer has returned; the guarded pointer makes it a no-op if
        // the button is gone by then.
        QTimer::singleShot(10, [button] {
            if (button)
                button->click();
        });
    });
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return platform::MainThread::runUntil(done, 10, timeoutMs);
}

} // namespace editortest
