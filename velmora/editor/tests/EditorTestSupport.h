#pragma once

#include <QStringList>

#include <functional>

// What the movie document's tests share: answering alerts, waiting on the main thread.
namespace editortest {

// The alerts shown so far: their message and informative texts, in order.
struct AlertLog
{
    QStringList messages;
    QStringList informative;
};

// Records every alert into the log and presses the button with the code (the default button when the
// alert has none with that code). The log must outlive the alerts.
void answerAlerts(AlertLog &log, int code);

// Keeps the main thread's events flowing until done answers true; false after the time-out.
bool waitFor(const std::function<bool()> &done, int timeoutMs = 60000);

} // namespace editortest
