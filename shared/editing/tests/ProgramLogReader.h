#pragma once

// The lines the program's log gets during a test: start() opens a fresh generation and notes where it ends;
// newTexts() gives the texts (after "<date> - ") written since.

#include "TWLog.h"
#include "TestSupport.h"

#include <QRegularExpression>
#include <QStringList>

class ProgramLogReader
{
public:
    void start(const QString &appName)
    {
        TWLog::sharedController()->setAppName(appName);
        TWLog::createNewLog();
        m_skipLines = lines().size();
    }

    static QStringList lines()
    {
        TWLog::finishWriting();
        const QStringList logs = TWLog::availableLogs();
        if (logs.isEmpty())
            return {};
        QStringList result = QString::fromUtf8(testsupport::readFile(logs.first())).split(QLatin1Char('\n'));
        if (!result.isEmpty() && result.last().isEmpty())
            result.removeLast();
        return result;
    }

    QStringList newTexts() const
    {
        static const QRegularExpression prefix(
            QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} [+-]\\d{4} - "));
        QStringList texts;
        const QStringList all = lines();
        for (qsizetype i = m_skipLines; i < all.size(); ++i) {
            QString line = all[i];
            texts.append(line.remove(prefix));
        }
        return texts;
    }

private:
    qsizetype m_skipLines = 0;
};
