/*
 * Sends each line to syslog or, while one is set, to the test sink instead. One mutex guards the
 * sink and the ident, and the sink runs with it held, so a sink must not call back into this
 * class.
 */
#include "SystemLog.h"

#include <QCoreApplication>

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace platform {

namespace {
std::mutex g_logMutex;
std::function<void(const QString &)> g_sink;
QByteArray g_ident;
} // namespace

void SystemLog::write(const QString &text)
{
    std::lock_guard lock(g_logMutex);
    if (g_sink) {
        g_sink(text);
        return;
    }
    // openlog keeps the pointer, not the text, so the ident lives in a global that stays unchanged
    // once set.
    if (g_ident.isEmpty()) {
        g_ident = QCoreApplication::applicationName().toUtf8();
        if (g_ident.isEmpty())
            g_ident = "tarnwell";
        ::openlog(g_ident.constData(), LOG_PID, LOG_USER);
    }
    ::syslog(LOG_NOTICE, "%s", text.toUtf8().constData());
}

void SystemLog::writeWithStandardError(const QString &text)
{
    write(text);
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
}

void SystemLog::setSinkForTesting(std::function<void(const QString &)> sink)
{
    std::lock_guard lock(g_logMutex);
    g_sink = std::move(sink);
}

} // namespace platform
