#pragma once

// A test with the editor double installed as the Apple event channel, a folder of its own and the system log's lines
// captured.

#include "SystemLog.h"
#include "TWFinalCutProDouble.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>
#include <mutex>

class EditorDoubleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = testsupport::makeTempDir(QStringLiteral("editor"));
        editor = TWFinalCutProDouble::install();
        platform::SystemLog::setSinkForTesting([this](const QString &line) {
            std::lock_guard lock(m_logMutex);
            m_systemLog.append(line);
        });
    }
    void TearDown() override
    {
        platform::SystemLog::setSinkForTesting({});
        TWFinalCutProDouble::uninstall();
    }

    QStringList systemLog()
    {
        std::lock_guard lock(m_logMutex);
        return m_systemLog;
    }
    void clearLog()
    {
        std::lock_guard lock(m_logMutex);
        m_systemLog.clear();
    }

    QString folder;
    std::shared_ptr<TWFinalCutProDouble> editor;

private:
    std::mutex m_logMutex;
    QStringList m_systemLog;
};
