/*
 * Runs the Perrimot executable as a process of its own on two small bundles in a temporary folder,
 * a 2.0 to install and a 1.0 to replace. Each pass prepares the bundles and a recorder that plays
 * the task server, waits for the process to end, then compares the installed bundle with the
 * source and looks at the recorded messages and the marker file.
 */
#include "ConnectionRecorder.h"
#include "PerrimotFixtures.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

using platform::ConnectionRecorder;
using namespace perrimottest;

// Perrimot started as the updater starts it: the new application is in place and, unless silent, started (its
// executable writes a marker); silent runs report to the task server instead.
TEST(PerrimotProgram, InstallsAndRelaunchesOrReportsAsTheUpdaterAsks)
{
    for (const bool silent : {true, false}) {
        SCOPED_TRACE(silent ? "silent" : "with its window");
        // A new recorder for each pass, registered before Perrimot starts, so that no early
        // message is missed and the messages of the silent pass can't show up in the pass with a
        // window.
        ConnectionRecorder server(serverProtocol);
        QString errorText;
        ASSERT_TRUE(server.registerName(QStringLiteral("TWFallowenClientCallback"), errorText))
            << errorText.toStdString();
        const QString root = testsupport::makeTempDir(QStringLiteral("perrimot-program"));
        const QString marker = root + QStringLiteral("/started");
        const QString source = root + QStringLiteral("/Volume/Fixture.app");
        const QString destination = root + QStringLiteral("/Applications/Fixture.app");
        makeBundle(source, QStringLiteral("2.0"), "#!/bin/sh\necho started > '" + QFile::encodeName(marker) + "'\n");
        // The executable is a shell script, so its owner needs the right to read it as well as to
        // run it.
        QFile::setPermissions(source + QStringLiteral("/Contents/MacOS/Fixture"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Version and content differ from the source, so the checks on the destination fail if
        // nothing was replaced.
        makeBundle(destination, QStringLiteral("1.0"), "old");

        QProcess perrimot;
        perrimot.setProcessChannelMode(QProcess::ForwardedChannels);
        perrimot.start(QStringLiteral(PERRIMOT_EXECUTABLE),
                       {QStringLiteral("-source"),
                        source,
                        QStringLiteral("-destination"),
                        destination,
                        QStringLiteral("-silent"),
                        silent ? QStringLiteral("YES") : QStringLiteral("NO")});
        ASSERT_TRUE(perrimot.waitForStarted());
        // The task server is served here while Perrimot runs.
        EXPECT_TRUE(QTest::qWaitFor([&] { return perrimot.state() == QProcess::NotRunning; }, 60000));
        EXPECT_EQ(perrimot.exitStatus(), QProcess::NormalExit);

        EXPECT_EQ(versionOf(destination), QStringLiteral("2.0"));
        EXPECT_EQ(testsupport::readFile(destination + QStringLiteral("/Contents/MacOS/Fixture")),
                  testsupport::readFile(source + QStringLiteral("/Contents/MacOS/Fixture")));
        if (silent) {
            QStringList selectors;
            for (const ConnectionRecorder::Message &message : server.messages())
                selectors << message.selector;
            EXPECT_EQ(selectors,
                      (QStringList{QStringLiteral("incrementRemoteProgress"),
                                   QStringLiteral("incrementRemoteProgress"),
                                   QStringLiteral("postFinishedTask")}));
            EXPECT_FALSE(QFile::exists(marker));
        } else {
            // The started application runs by itself and may write its marker after Perrimot has
            // ended, hence the wait.
            EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 10000));
            EXPECT_TRUE(server.messages().isEmpty());
        }
    }
}
