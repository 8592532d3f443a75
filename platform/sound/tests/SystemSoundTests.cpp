#include "SystemSound.h"

#include "MainThread.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <thread>

// Both named sounds exist, and a sound started from any thread reports its end once, on the main thread: here,
// where the tests have no sound output, at once.
TEST(SystemSound, SoundsEndOnTheMainThread)
{
    for (const QString &name : {QStringLiteral("Glass"), QStringLiteral("Sosumi")}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(QFileInfo(platform::SystemSound::pathForSound(name)).isFile());
        int finished = 0;
        bool onMain = false;
        std::thread([&] {
            EXPECT_TRUE(platform::SystemSound::play(name, [&] {
                ++finished;
                onMain = platform::MainThread::isMainThread();
            }));
        }).join();
        EXPECT_TRUE(platform::MainThread::runUntil([&] { return finished > 0; }, 10, 35000));
        platform::MainThread::runUntil([] { return false; }, 10, 200);
        EXPECT_EQ(finished, 1);
        EXPECT_TRUE(onMain);
    }
    EXPECT_FALSE(platform::SystemSound::play(QStringLiteral("NoSuchSound"), [] { FAIL() << "no sound, no end"; }));
}
