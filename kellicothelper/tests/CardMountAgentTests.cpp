// The card mount agent's runs, with the mounted volumes and their dates set through the disk information's seam
// and a clock of the test's own.
#include "CardMountAgent.h"

#include "DiskInfo.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTimeZone>

using kellicothelper::CardMountAgent;

namespace {

const QString kDomain = QStringLiteral("com.tarnwell.Kellicot");

// Runs the agent against a simulated machine. The environment's functions and the volume source
// read the fixture's members at call time, so a test changes the machine by assigning m_now,
// m_mounted, m_running or m_bundle, and reads the outcome from m_started.
class CardMountAgentTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The preferences are stored outside the fixture, so values left by an earlier test would
        // otherwise steer this one.
        platform::UserDefaults::removePersistentDomainForName(kDomain);
        m_root = testsupport::makeTempDir(QStringLiteral("volumes"));
        m_now = QDateTime(QDate(2026, 12, 17), QTime(10, 0), QTimeZone::utc());
        m_bundle = testsupport::makeTempDir(QStringLiteral("apps")) + QStringLiteral("/Kellicot.app");
        m_environment.now = [this] { return m_now; };
        // Pausing moves the test's clock instead of waiting, so the agent's 2 s pause still adds
        // to the ages it measures.
        m_environment.sleep = [this](int seconds) { m_now = m_now.addSecs(seconds); };
        m_environment.isRunning = [this](const QString &identifier) { return m_running && identifier == kDomain; };
        m_environment.start = [this](const QString &program, const QStringList &arguments) {
            // Program and arguments are joined into one string, so each start adds exactly one
            // entry.
            m_started << program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '));
            return true;
        };
        m_environment.applicationPath = [this] { return m_bundle; };
        platform::DiskInfo::setVolumeSource({[this] { return m_mounted.keys(); },
                                             [this](const QString &path) -> std::optional<QDateTime> {
                                                 // A path that is not in the map gives an invalid
                                                 // date, which is reported as no date, just like a
                                                 // volume mounted without one.
                                                 const QDateTime date = m_mounted.value(path);
                                                 return date.isValid() ? std::optional<QDateTime>(date) : std::nullopt;
                                             }});
    }
    // The volume source holds functions that point into this fixture, so it must be reset before
    // the fixture is destroyed.
    void TearDown() override { platform::DiskInfo::resetVolumeSource(); }

    // A mounted volume: an AVCHD card (or a plain drive) whose mount happened the given seconds before now (an
    // invalid date for none).
    QString mount(const QString &name, int secondsAgo, bool card = true)
    {
        const QString path = m_root + QLatin1Char('/') + name;
        // Only the mount list and the dates are simulated. The folders are really created, because
        // the card's type is judged from the path alone.
        QDir().mkpath(path + (card ? QStringLiteral("/PRIVATE/AVCHD/BDMV/STREAM") : QStringLiteral("/Documents")));
        // The date is fixed relative to the clock at this moment, so later clock changes make the
        // volume older.
        m_mounted.insert(path, secondsAgo < 0 ? QDateTime() : m_now.addSecs(-secondsAgo));
        return path;
    }
    QVariantMap preferences() const { return platform::UserDefaults::persistentDomainForName(kDomain); }

    CardMountAgent::Environment m_environment;
    QString m_root;
    QString m_bundle;
    QDateTime m_now;
    // The map keeps its paths sorted, so volumes are listed by name and not in the order they were
    // mounted.
    QMap<QString, QDateTime> m_mounted;
    bool m_running = false;
    QStringList m_started;
};

TEST_F(CardMountAgentTest, TheLoginRunNotesTheTimeAndDrivesAndKeepsKellicotsOwnKeys)
{
    // Keys that the login run does not write, set beforehand to show that its writes are merged
    // into the file.
    platform::UserDefaults::setPersistentDomain({{QStringLiteral("projectName"), QStringLiteral("Shoot")},
                                                 {QStringLiteral("ignoredVolumes"), QStringList{QStringLiteral("X")}}},
                                                kDomain);
    const QString a = mount(QStringLiteral("CARD_A"), 500);
    const QString b = mount(QStringLiteral("DRIVE"), 400, false);
    EXPECT_EQ(CardMountAgent::run({QStringLiteral("-psn_0"), QStringLiteral("-setup")}, m_environment), 0);
    const QVariantMap values = preferences();
    // The login run does not pause, so the clock still shows the time that was stored.
    EXPECT_EQ(values.value(QStringLiteral("lastStartup")).toDateTime(), m_now);
    // The plain drive is listed as well, since the login run does not check for cards. The order
    // is that of the sorted paths.
    EXPECT_EQ(values.value(QStringLiteral("mountedDrives")).toStringList(), (QStringList{a, b}));
    EXPECT_EQ(values.value(QStringLiteral("projectName")).toString(), QStringLiteral("Shoot"));
    EXPECT_EQ(values.value(QStringLiteral("ignoredVolumes")).toStringList(), QStringList{QStringLiteral("X")});
    EXPECT_TRUE(values.contains(QStringLiteral("launch")));
    EXPECT_TRUE(values.contains(QStringLiteral("exit")));
    EXPECT_TRUE(m_started.isEmpty());
}

// Runs a table of situations through the mount job, each with the volume expected to be started or
// none. The cases share one fixture, so the loop restores everything a case may change except the
// clock, which moves on by 2 s with each pause; mount dates are relative to it and stay right.
TEST_F(CardMountAgentTest, AMountRunStartsKellicotOnlyForAFreshCardNobodyTakes)
{
    struct Case
    {
        const char *name;
        // Called inside the loop after the reset, not while the table is built.
        std::function<void()> arrange;
        QString started; // the volume Kellicot is started with; empty for none
    };
    const QString latest = m_root + QStringLiteral("/CARD_B");
    const Case cases[] = {
        {"a fresh card", [&] { mount(QStringLiteral("CARD_B"), 5); }, latest},
        {"two cards 10 s apart: the later mount, whichever started the run",
         [&] {
             // After the pause the cards are 5 s and 15 s old, both recent enough, so only the
             // later date decides.
             mount(QStringLiteral("CARD_B"), 3);
             mount(QStringLiteral("CARD_A"), 13);
         },
         latest},
        {"a mount 30 s after login",
         [&] {
             mount(QStringLiteral("CARD_B"), 1);
             // 30 s is below the 60 s limit, so the run ends before it pauses or looks at volumes.
             platform::UserDefaults::setPersistentDomain({{QStringLiteral("lastStartup"), m_now.addSecs(-30)}},
                                                         kDomain);
         },
         QString()},
        {"a login long ago",
         [&] {
             mount(QStringLiteral("CARD_B"), 1);
             // 3600 s is well past the 60 s limit, so the stored login no longer matters.
             platform::UserDefaults::setPersistentDomain({{QStringLiteral("lastStartup"), m_now.addSecs(-3600)}},
                                                         kDomain);
         },
         latest},
        {"not a card", [&] { mount(QStringLiteral("DRIVE"), 5, false); }, QString()},
        {"a card mounted long ago", [&] { mount(QStringLiteral("CARD_B"), 200); }, QString()},
        {"a volume without a date is never chosen",
         [&] {
             mount(QStringLiteral("CARD_B"), -1);
             // The dated card is the only candidate, and at 302 s after the pause it is over the
             // 120 s limit, so nothing starts.
             mount(QStringLiteral("CARD_A"), 300);
         },
         QString()},
        {"nothing mounted", [] {}, QString()},
        {"an ignored card",
         [&] {
             mount(QStringLiteral("CARD_B"), 5);
             platform::UserDefaults::setPersistentDomain(
                 {{QStringLiteral("ignoredVolumes"), QStringList{QStringLiteral("CARD_B")}}}, kDomain);
         },
         QString()},
        {"Kellicot running",
         [&] {
             mount(QStringLiteral("CARD_B"), 5);
             m_running = true;
         },
         QString()},
        {"no application path",
         [&] {
             mount(QStringLiteral("CARD_B"), 5);
             m_bundle.clear();
         },
         QString()},
    };
    // Kept because the last case clears m_bundle, and each case must begin with the full path.
    const QString bundle = m_bundle;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A stored login time or ignored name from one case would otherwise stop the next.
        platform::UserDefaults::removePersistentDomainForName(kDomain);
        m_mounted.clear();
        m_started.clear();
        m_running = false;
        m_bundle = bundle;
        c.arrange();
        // Without "-setup" the run takes the mount job.
        EXPECT_EQ(CardMountAgent::run({}, m_environment), 0);
        const QStringList expected
            = c.started.isEmpty()
                  ? QStringList()
                  : QStringList{m_bundle + QStringLiteral("/Contents/MacOS/Kellicot -kellicotVolume ") + c.started};
        EXPECT_EQ(m_started, expected);
        // Every run records its end, the early ones too.
        EXPECT_TRUE(preferences().contains(QStringLiteral("exit")));
    }
}

// The agent as launchd runs it: its working directory is the bundle, and the stand-in Kellicot there records its
// arguments.
TEST_F(CardMountAgentTest, TheProgramStartsTheBundlesKellicotFromItsWorkingDirectory)
{
    const QString card = mount(QStringLiteral("CARD_B"), 0);
    // The default environment uses the real clock, so the date from the fixture's fixed clock is
    // replaced by the current time.
    m_mounted[card] = QDateTime::currentDateTime();
    const QString record = m_root + QStringLiteral("/arguments.txt");
    const QString kellicot = m_bundle + QStringLiteral("/Contents/MacOS/Kellicot");
    ASSERT_TRUE(
        testsupport::writeFile(kellicot, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + QFile::encodeName(record) + "\"\n"));
    // The script needs the execute permission to be started as a program.
    QFile::setPermissions(kellicot, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    CardMountAgent::Environment environment = CardMountAgent::defaultEnvironment();
    environment.sleep = [](int) {};
    // A Kellicot that happens to run on the test machine must not end the run early.
    environment.isRunning = [](const QString &) { return false; };
    // The start as the agent makes it, then waited for here so that the record can be read.
    environment.start = [](const QString &program, const QStringList &arguments) {
        return testsupport::run(program, arguments).exitCode == 0;
    };
    const QString previous = QDir::currentPath();
    // The default environment takes the bundle's path from the working directory. That belongs to
    // the whole process, so it is put back after the run.
    ASSERT_TRUE(QDir::setCurrent(m_bundle));
    EXPECT_EQ(CardMountAgent::run({}, environment), 0);
    QDir::setCurrent(previous);
    // One line per argument shows that the flag and the path arrived separately.
    EXPECT_EQ(QString::fromUtf8(testsupport::readFile(record)),
              QStringLiteral("-kellicotVolume\n") + card + QLatin1Char('\n'));
}

} // namespace
