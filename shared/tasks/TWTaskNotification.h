#pragma once

#include <QString>

// Reports from a program that runs as a task of another program (the task server) back to that server:
// one step of progress, the end of the task, an error, or a disconnect. The server publishes its callback
// object as a named connection, "TWFallowenClientCallback" or else "TWMRWClientCallback"; every call looks
// it up afresh, sends one message and lets go of it. A missing server costs nothing; a server that does not
// answer costs at most the reply time-out (10 seconds), after which the failure is logged and the caller
// goes on. Callable from any thread; each call blocks for the message and a 15-millisecond pause.
//
// Messages and their argument:
//   incrementRemoteProgress, postFinishedTask, postDisconnect       none
//   postError:forApp:          [error, process name]    fallback postError:          error
//   postErrorString:userInfo:  [text, {"appName": name}] fallback postErrorString:    text
// where an error is the map {"domain", "code", "description", "failureReason"}.
class TWTaskNotification
{
public:
    struct Error
    {
        QString domain;
        long long code = 0;
        QString description;
        QString failureReason;
    };

    TWTaskNotification() = delete;

    static void postIncrementProgress();
    static void postTaskFinished();
    static void postTaskError(const Error &error);
    static void postTaskErrorString(const QString &text);
    static void postDisconnect();
};
