#pragma once

#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "TWLog.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <mutex>

namespace testlog {

// Everything the program's log holds so far (the user's and the local domain's log folders).
inline QString programLog()
{
    TWLog::finishWriting();
    QString text;
    for (const bool user : {true, false}) {
        const QString folder = TWLocalPaths::logDirectory(user) + QStringLiteral("/Tarnwell");
        for (const QString &name : QDir(folder).entryList({QStringLiteral("*.log")}, QDir::Files, QDir::Name)) {
            QFile f(folder + QLatin1Char('/') + name);
            if (f.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(f.readAll());
        }
    }
    return text;
}

// Collects the lines written to the system log while it lives.
class SystemLogCapture
{
public:
    SystemLogCapture()
    {
        platform::SystemLog::setSinkForTesting([this](const QString &line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        });
    }
    ~SystemLogCapture() { platform::SystemLog::setSinkForTesting({}); }
    QStringList lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    bool contains(const QString &line) const { return lines().contains(line); }

private:
    mutable std::mutex m_mutex;
    QStringList m_lines;
};

} // namespace testlog
