/*
 * Tests UserDefaults on real preference files: how values convert when read, which source wins,
 * how writes from several instances, processes and users meet in one file, and how observers hear
 * of changes. A read tries the arguments, then the per-host file, then the domain's file, then the
 * registered defaults, and takes the first that has the key. Arguments and Machine overrides hold
 * for the whole process, so the tests that set them clear them again. The other process is a probe
 * program, told by its arguments what to read or write in which domain.
 */
#include "Machine.h"
#include "MainThread.h"
#include "PropertyList.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

using platform::UserDefaults;

namespace {
// TW_PROBE_BUNDLE has to be a string literal, since it is joined to the rest of the path at
// compile time.
QString probe()
{
    return QStringLiteral(TW_PROBE_BUNDLE "/Contents/MacOS/TWDefaultsProbe");
}
} // namespace

TEST(UserDefaults, TypedReadsFollowFoundation)
{
    struct Case
    {
        QVariant value;
        bool asBool;
        qint64 asInteger;
        double asDouble;
        QString asString;
    };
    // Truth and number are read from a string separately: "YES" is true yet 0 as a number. Numbers
    // come from the leading part after any spaces, so "  007abc" gives 7, and "-12.5x" gives -12.5
    // as a double and -12, cut toward zero, as an integer. Data, arrays and a missing value give
    // false, 0 and an empty string, even data that holds the character 1.
    const Case cases[] = {
        {QVariant(true), true, 1, 1.0, QStringLiteral("1")},
        {QVariant(false), false, 0, 0.0, QStringLiteral("0")},
        {QVariant(qint64(1)), true, 1, 1.0, QStringLiteral("1")},
        {QVariant(qint64(0)), false, 0, 0.0, QStringLiteral("0")},
        {QVariant(2.75), true, 2, 2.75, QStringLiteral("2.75")},
        {QVariant(QStringLiteral("YES")), true, 0, 0.0, QStringLiteral("YES")},
        {QVariant(QStringLiteral("yes")), true, 0, 0.0, QStringLiteral("yes")},
        {QVariant(QStringLiteral("true")), true, 0, 0.0, QStringLiteral("true")},
        {QVariant(QStringLiteral("NO")), false, 0, 0.0, QStringLiteral("NO")},
        {QVariant(QStringLiteral("1")), true, 1, 1.0, QStringLiteral("1")},
        {QVariant(QStringLiteral("0")), false, 0, 0.0, QStringLiteral("0")},
        {QVariant(QStringLiteral("  007abc")), true, 7, 7.0, QStringLiteral("  007abc")},
        {QVariant(QStringLiteral("-12.5x")), true, -12, -12.5, QStringLiteral("-12.5x")},
        {QVariant(QStringLiteral("abc")), false, 0, 0.0, QStringLiteral("abc")},
        {QVariant(QByteArray("1")), false, 0, 0.0, QString()},
        {QVariant(QVariantList{1}), false, 0, 0.0, QString()},
        {QVariant(), false, 0, 0.0, QString()},
    };
    UserDefaults d(QStringLiteral("com.tarnwell.typed"));
    for (const Case &c : cases) {
        // The same key is registered again in each round, so a later registration must replace the
        // one before, as when false follows true.
        d.registerDefaults({{QStringLiteral("k"), c.value}});
        // typeName() is a null pointer for an invalid QVariant and must not be added to a
        // std::string, hence the "null" text.
        const std::string what
            = c.value.toString().toStdString() + " (" + (c.value.typeName() ? c.value.typeName() : "null") + ")";
        EXPECT_EQ(d.boolForKey(QStringLiteral("k")), c.asBool) << what;
        EXPECT_EQ(d.integerForKey(QStringLiteral("k")), c.asInteger) << what;
        EXPECT_DOUBLE_EQ(d.doubleForKey(QStringLiteral("k")), c.asDouble) << what;
        // A null and an empty QString compare equal, so this check does not tell them apart.
        EXPECT_EQ(d.stringForKey(QStringLiteral("k")), c.asString) << what;
    }
    // exact-type reads give nothing for another type
    d.registerDefaults({{QStringLiteral("k"), QStringLiteral("text")}});
    EXPECT_TRUE(d.arrayForKey(QStringLiteral("k")).isEmpty());
    EXPECT_TRUE(d.dictionaryForKey(QStringLiteral("k")).isEmpty());
    EXPECT_TRUE(d.dataForKey(QStringLiteral("k")).isEmpty());
}

TEST(UserDefaults, ArgumentsThenFileThenRegistered)
{
    UserDefaults d(QStringLiteral("com.tarnwell.order"));
    // Three keys with one starting value: a stays as registered, b is also written to the file,
    // and c is written and given as an argument too.
    d.registerDefaults({{QStringLiteral("a"), QStringLiteral("registered")},
                        {QStringLiteral("b"), QStringLiteral("registered")},
                        {QStringLiteral("c"), QStringLiteral("registered")}});
    // The value comes first and the key second, the reverse of the pairs in the map above.
    ASSERT_TRUE(d.setObject(QStringLiteral("file"), QStringLiteral("b")));
    ASSERT_TRUE(d.setObject(QStringLiteral("file"), QStringLiteral("c")));
    // A word with one dash is a key and the next word its value. "--ignored" must be passed over
    // alone: if it took "-n" as its value, n would be lost and read as 0.
    UserDefaults::setArguments({QStringLiteral("-c"),
                                QStringLiteral("argument"),
                                QStringLiteral("--ignored"),
                                QStringLiteral("-n"),
                                QStringLiteral("5")});
    EXPECT_EQ(d.stringForKey(QStringLiteral("a")), QStringLiteral("registered"));
    EXPECT_EQ(d.stringForKey(QStringLiteral("b")), QStringLiteral("file"));
    EXPECT_EQ(d.stringForKey(QStringLiteral("c")), QStringLiteral("argument"));
    // The argument is the text "5", turned into a number by the same rules as any other string.
    EXPECT_EQ(d.integerForKey(QStringLiteral("n")), 5);
    // An empty list clears the arguments, which uncovers the file's value for c again.
    UserDefaults::setArguments({});
    EXPECT_EQ(d.stringForKey(QStringLiteral("c")), QStringLiteral("file"));
    ASSERT_TRUE(d.removeObjectForKey(QStringLiteral("c")));
    EXPECT_EQ(d.stringForKey(QStringLiteral("c")), QStringLiteral("registered"));
    // the file holds only what was written
    const QVariantMap file = UserDefaults::persistentDomainForName(QStringLiteral("com.tarnwell.order"));
    // a was only ever registered and c was removed, so b alone is left in the file.
    EXPECT_EQ(file.keys(), QStringList{QStringLiteral("b")});
}

TEST(UserDefaults, PerHostFileComesBetweenArgumentsAndTheDomainFile)
{
    platform::Machine::Overrides overrides;
    // A fixed identifier makes the name of the per-host file known in advance: the domain, a dot,
    // the identifier and ".plist", in a ByHost folder beside the domain's file.
    overrides.machineIdentifier = [] { return QStringLiteral("0123456789abcdef0123456789abcdef"); };
    platform::Machine::setOverrides(overrides);
    UserDefaults d(QStringLiteral("com.tarnwell.hosted"));
    EXPECT_EQ(d.currentHostFilePath(),
              QFileInfo(d.filePath()).absolutePath()
                  + QStringLiteral("/ByHost/com.tarnwell.hosted.0123456789abcdef0123456789abcdef.plist"));
    d.registerDefaults({{QStringLiteral("k"), QStringLiteral("registered")}});
    ASSERT_TRUE(d.setObject(QStringLiteral("any host"), QStringLiteral("k")));
    // ordinary writes never create the per-host file
    EXPECT_FALSE(QFile::exists(d.currentHostFilePath()));
    // This read looks at the per-host file alone: k has a value in the domain's file and a
    // registered one, and still nothing valid comes back.
    EXPECT_FALSE(d.currentHostObjectForKey(QStringLiteral("k")).isValid());
    ASSERT_TRUE(d.setCurrentHostObject(QStringLiteral("this host"), QStringLiteral("k")));
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("this host"));
    EXPECT_EQ(d.dictionaryRepresentation().value(QStringLiteral("k")).toString(), QStringLiteral("this host"));
    // persistentDomain shows the domain's own file, without the per-host value that
    // dictionaryRepresentation has just merged over it.
    EXPECT_EQ(d.persistentDomain().value(QStringLiteral("k")).toString(), QStringLiteral("any host"));
    UserDefaults::setArguments({QStringLiteral("-k"), QStringLiteral("argument")});
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("argument"));
    UserDefaults::setArguments({});
    // another instance (another program) sees the per-host value; removing it uncovers the domain's file
    UserDefaults other(QStringLiteral("com.tarnwell.hosted"));
    EXPECT_EQ(other.currentHostObjectForKey(QStringLiteral("k")).toString(), QStringLiteral("this host"));
    // An invalid QVariant as the value removes the key from the per-host file.
    ASSERT_TRUE(other.setCurrentHostObject(QVariant(), QStringLiteral("k")));
    // The removal went through other, so d must not go on answering with the value it read
    // earlier.
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("any host"));
    // another computer's file is not read
    platform::Machine::resetOverrides();
    // The real identifier names the file written next, so it must not be empty.
    EXPECT_FALSE(platform::Machine::machineIdentifier().isEmpty());
    ASSERT_TRUE(other.setCurrentHostObject(QStringLiteral("elsewhere"), QStringLiteral("k")));
    overrides.machineIdentifier = [] { return QStringLiteral("another-machine"); };
    platform::Machine::setOverrides(overrides);
    // d was built under the first identifier and has to find the per-host file by the present one
    // at each read. No file exists for "another-machine", so the domain's file answers.
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("any host"));
    platform::Machine::resetOverrides();
    // With the real identifier back, the value written under it shows again, which proves it was
    // kept and only passed over in between.
    EXPECT_EQ(d.stringForKey(QStringLiteral("k")), QStringLiteral("elsewhere"));
}

TEST(UserDefaults, WritesMergeKeyByKeyAndSeeOtherWriters)
{
    UserDefaults first(QStringLiteral("com.tarnwell.shared"));
    UserDefaults second(QStringLiteral("com.tarnwell.shared"));
    EXPECT_TRUE(first.stringForKey(QStringLiteral("x")).isEmpty()); // caches the empty file
    ASSERT_TRUE(first.setObject(QStringLiteral("1"), QStringLiteral("x")));
    // second has not read x, so it must merge y into what the file holds now. Writing out just its
    // own view would drop the x that first has saved.
    ASSERT_TRUE(second.setObject(QStringLiteral("2"), QStringLiteral("y")));
    // first read the file before y was in it, so its cached copy has to give way to the newer
    // file.
    EXPECT_EQ(first.stringForKey(QStringLiteral("y")), QStringLiteral("2"));
    EXPECT_EQ(second.stringForKey(QStringLiteral("x")), QStringLiteral("1"));
    // a file replaced behind our back is read again
    QVariantMap outside{{QStringLiteral("x"), QStringLiteral("outside")}};
    ASSERT_TRUE(platform::PropertyList::writeFile(outside, first.filePath()));
    EXPECT_EQ(first.stringForKey(QStringLiteral("x")), QStringLiteral("outside"));
    // The outside file has no y, so the value known from the earlier file must go, not be merged
    // with the new content.
    EXPECT_TRUE(first.stringForKey(QStringLiteral("y")).isEmpty());
}

TEST(UserDefaults, AnotherProcessReadsWhatOneWrote)
{
    // The probe writes into its own domain (its bundle identifier); this process reads it.
    auto r = testsupport::run(probe(),
                              {QStringLiteral("write"),
                               QStringLiteral("-"),
                               QStringLiteral("greeting"),
                               QStringLiteral("hello from the probe")});
    // Stops here on a failed run, since the checks after it would only report the missing value
    // and not the probe's own message.
    ASSERT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    UserDefaults probeDomain(QStringLiteral("com.tarnwell.TWDefaultsProbe"));
    EXPECT_EQ(probeDomain.stringForKey(QStringLiteral("greeting")), QStringLiteral("hello from the probe"));
    EXPECT_TRUE(QFile::exists(UserDefaults::pathForDomain(QStringLiteral("com.tarnwell.TWDefaultsProbe"))));

    // and the other way round
    UserDefaults global(QStringLiteral("com.tarnwell.global"));
    ASSERT_TRUE(global.setInteger(1, QStringLiteral("disable-logging")));
    r = testsupport::run(
        probe(), {QStringLiteral("read"), QStringLiteral("com.tarnwell.global"), QStringLiteral("disable-logging")});
    EXPECT_EQ(r.exitCode, 0);
    // The probe prints the stored integer as text; trimming takes off the line end.
    EXPECT_EQ(r.standardOutput.trimmed(), QByteArray("1"));
}

TEST(UserDefaults, ConcurrentWritersFromManyProcessesLoseNothing)
{
    const QString domain = QStringLiteral("com.tarnwell.concurrent");
    std::vector<std::unique_ptr<QProcess>> processes;
    constexpr int kWriters = 12;
    // All the writers are started before any is waited for, so that their reads and writes of the
    // one file overlap. Each has a key of its own, so an update lost to another writer shows up as
    // a missing key.
    for (int i = 0; i < kWriters; ++i) {
        // A QProcess can be neither copied nor moved, so the vector holds pointers to them.
        auto p = std::make_unique<QProcess>();
        p->start(probe(), {QStringLiteral("writeint"), domain, QStringLiteral("key%1").arg(i), QString::number(i)});
        processes.push_back(std::move(p));
    }
    for (auto &p : processes) {
        ASSERT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0);
    }
    const QVariantMap file = UserDefaults::persistentDomainForName(domain);
    ASSERT_EQ(file.size(), kWriters);
    for (int i = 0; i < kWriters; ++i) {
        // The type is checked as well as the value, because toLongLong would also turn a stored
        // string such as "7" into 7.
        EXPECT_EQ(file.value(QStringLiteral("key%1").arg(i)).typeId(), QMetaType::LongLong);
        EXPECT_EQ(file.value(QStringLiteral("key%1").arg(i)).toLongLong(), i);
    }
}

TEST(UserDefaults, AnUnwritableFolderIsReported)
{
    // Permission bits do not hold root back, so the write would succeed and there would be no
    // failure to report.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root can write anywhere";
    // The name "x" serves only to find the folder in which domains keep their files; nothing is
    // written under it.
    const QString prefs = UserDefaults::pathForDomain(QStringLiteral("x"));
    // The folder has to exist before its permissions can be cut down.
    QDir().mkpath(QFileInfo(prefs).absolutePath());
    // The owner can still list and enter the folder but can create nothing in it, neither a lock
    // nor a new file.
    QFile::setPermissions(QFileInfo(prefs).absolutePath(), QFile::ReadOwner | QFile::ExeOwner);
    UserDefaults d(QStringLiteral("com.tarnwell.readonly"));
    EXPECT_FALSE(d.setObject(QStringLiteral("v"), QStringLiteral("k")));
    // Write permission is given back so that later writes in the folder, and its removal, can
    // work.
    QFile::setPermissions(QFileInfo(prefs).absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A program run as root for a user writes that user's preferences. Another user's links on the way (at
// "~/.config", at its "tarnwell" folder or at "ByHost") are never followed, so root makes no folder, lock or file
// where they point; in a tree without links, what root makes is the user's.
TEST(UserDefaults, AsRootNothingIsMadeThroughTheLinksInAUsersTree)
{
    // Switching to another user is not possible everywhere; whyNot then carries the reason into
    // the skip message.
    QString whyNot;
    const std::optional<testsupport::OtherUser> user = testsupport::otherUser(&whyNot);
    if (!user)
        GTEST_SKIP() << whyNot.toStdString();
    testsupport::ScopedEnvironment environment;
    const auto ownerOf = [](const QString &path) {
        struct stat st
        {
        };
        // lstat looks at the entry itself, so a link would show its own owner and not that of its
        // target. A missing entry gives uid_t(-1), which does not match the user.
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_uid : uid_t(-1);
    };
    struct Case
    {
        const char *what;
        const char *link; // below the home; empty: no link at all
        bool perHost;
    };
    const Case cases[] = {
        {"a link at ~/.config", ".config", false},
        {"a link at ~/.config/tarnwell", ".config/tarnwell", false},
        {"a link at ByHost", ".config/tarnwell/ByHost", true},
        {"no link", "", false},
        {"no link, per host", "", true},
    };
    for (const Case &c : cases) {
        const QString shared = testsupport::makeSharedDir(QStringLiteral("defaults-home"));
        const QString home = shared + QStringLiteral("/home");
        const QString elsewhere = shared + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(home) && QDir().mkpath(elsewhere));
        // Only home is handed to the user; elsewhere stays with root, and the user merely points a
        // link at it.
        ASSERT_EQ(::chown(QFile::encodeName(home).constData(), user->uid, user->gid), 0);
        const QString link = QLatin1String(c.link);
        if (!link.isEmpty()) {
            // The user makes the folders above the link and the link itself.
            const QStringList parts = link.split(QLatin1Char('/'));
            // Makes the parents one by one from the top, leaving out the last part, which becomes
            // the link. For ".config/tarnwell/ByHost" that is ".config" and then
            // ".config/tarnwell"; for ".config" alone the loop does nothing.
            for (qsizetype i = 1; i < parts.size(); ++i)
                ASSERT_EQ(
                    testsupport::run(QStringLiteral("setpriv"),
                                     user->command(QStringLiteral("/bin/mkdir"),
                                                   {home + QLatin1Char('/') + parts.mid(0, i).join(QLatin1Char('/'))}))
                        .exitCode,
                    0);
            ASSERT_EQ(testsupport::run(QStringLiteral("setpriv"),
                                       user->command(QStringLiteral("/bin/ln"),
                                                     {QStringLiteral("-s"), elsewhere, home + QLatin1Char('/') + link}))
                          .exitCode,
                      0)
                << c.what;
        }
        // Set before the instance is made, so that its paths lead into this round's home.
        environment.set("XDG_CONFIG_HOME", home + QStringLiteral("/.config"));
        UserDefaults defaults(QStringLiteral("com.tarnwell.LinkProbe"));
        const bool written = c.perHost ? defaults.setCurrentHostObject(QStringLiteral("v"), QStringLiteral("k"))
                                       : defaults.setObject(QStringLiteral("v"), QStringLiteral("k"));
        // Checked whether or not the write succeeded, because a refused write could still have
        // left a folder or a lock behind.
        EXPECT_TRUE(QDir(elsewhere).isEmpty()) << c.what << ": root made something where the link points";
        if (!link.isEmpty()) {
            EXPECT_FALSE(written) << c.what;
            // After a refusal there is no file whose owner or content could be checked.
            continue;
        }
        EXPECT_TRUE(written) << c.what;
        // The per-host cases have their file in ByHost, so the folder and the lock looked at below
        // are the ones there.
        const QString file = c.perHost ? defaults.currentHostFilePath() : defaults.filePath();
        const QString folder = QFileInfo(file).path();
        // The lock lies beside the file it guards, under the file's name with a dot before it and
        // ".lock" after it, and is still there once the write is done.
        for (const QString &made :
             {home + QStringLiteral("/.config"),
              folder,
              file,
              folder + QStringLiteral("/.") + QFileInfo(file).fileName() + QStringLiteral(".lock")})
            EXPECT_EQ(ownerOf(made), user->uid) << c.what << ": " << made.toStdString();
        // Reads back through the call that matches the write, so a per-host value is looked for in
        // the per-host file.
        EXPECT_EQ(c.perHost ? defaults.currentHostObjectForKey(QStringLiteral("k"))
                            : defaults.objectForKey(QStringLiteral("k")),
                  QVariant(QStringLiteral("v")))
            << c.what;
    }
}

TEST(UserDefaults, ObserversHearChangesFromThisProcessAndFromAnother)
{
    const QString domain = QStringLiteral("com.tarnwell.TWDefaultsProbe");
    UserDefaults defaults(domain);
    defaults.registerDefaults({{QStringLiteral("printColorLabels"), 0}});
    // Both observers append to this one list, so its size counts all the notices so far and last()
    // is the newest. The sizes checked below run on from step to step, from 1 to 8.
    QList<std::pair<QString, QVariant>> heard;
    const UserDefaults::ObserverToken title
        = defaults.addObserver(QStringLiteral("projectTitle"), [&](const QString &key, const QVariant &value) {
              heard.append({key, value});
          });
    const UserDefaults::ObserverToken labels
        = defaults.addObserver(QStringLiteral("printColorLabels"), [&](const QString &key, const QVariant &value) {
              heard.append({key, value});
          });

    // Writes on the main thread are heard before they return; a write that changes nothing is not heard.
    ASSERT_TRUE(defaults.setObject(QStringLiteral("Reel 1"), QStringLiteral("projectTitle")));
    ASSERT_EQ(heard.size(), 1);
    EXPECT_EQ(heard.last().first, QStringLiteral("projectTitle"));
    EXPECT_EQ(heard.last().second.toString(), QStringLiteral("Reel 1"));
    ASSERT_TRUE(defaults.setObject(QStringLiteral("Reel 1"), QStringLiteral("projectTitle")));
    EXPECT_EQ(heard.size(), 1);
    // This puts a 0 in the file where there was no entry, but the value a reader gets is 0 before
    // and after, and that is what decides whether observers are told.
    ASSERT_TRUE(defaults.setInteger(0, QStringLiteral("printColorLabels")));
    EXPECT_EQ(heard.size(), 1) << "the registered default was 0 already";

    // Another instance of the domain in this process.
    UserDefaults other(domain);
    // other has no observers; those added to defaults must hear its write too, before it returns.
    ASSERT_TRUE(other.setInteger(1, QStringLiteral("printColorLabels")));
    ASSERT_EQ(heard.size(), 2);
    EXPECT_EQ(heard.last().first, QStringLiteral("printColorLabels"));
    EXPECT_EQ(heard.last().second.toLongLong(), 1);

    // Removing a value falls back to the registered default, or to none.
    ASSERT_TRUE(other.removeObjectForKey(QStringLiteral("printColorLabels")));
    ASSERT_EQ(heard.size(), 3);
    EXPECT_EQ(heard.last().second.toLongLong(), 0);
    ASSERT_TRUE(defaults.removeObjectForKey(QStringLiteral("projectTitle")));
    ASSERT_EQ(heard.size(), 4);
    // projectTitle has no registered default, so its observer gets an invalid value.
    EXPECT_FALSE(heard.last().second.isValid());

    // The per-host file comes before the domain's file: writing and removing there is heard too.
    ASSERT_TRUE(other.setCurrentHostObject(QStringLiteral("Reel H"), QStringLiteral("projectTitle")));
    ASSERT_EQ(heard.size(), 5);
    EXPECT_EQ(heard.last().second.toString(), QStringLiteral("Reel H"));
    ASSERT_TRUE(other.removeCurrentHostObjectForKey(QStringLiteral("projectTitle")));
    ASSERT_EQ(heard.size(), 6);
    // With the per-host value gone there is nothing below it, as projectTitle was removed from the
    // domain's file earlier.
    EXPECT_FALSE(heard.last().second.isValid());

    // Another process replaces the file: heard once the event loop sees the folder change.
    auto r = testsupport::run(
        probe(), {QStringLiteral("write"), domain, QStringLiteral("projectTitle"), QStringLiteral("Reel 2")});
    ASSERT_EQ(r.exitCode, 0) << r.standardError.toStdString();
    // Waits for the seventh notice for a limited time; the size is asserted again below because
    // last() must not be used on the strength of an EXPECT.
    EXPECT_TRUE(platform::MainThread::runUntil([&] { return heard.size() == 7; }, 5, 10000));
    ASSERT_EQ(heard.size(), 7);
    EXPECT_EQ(heard.last().second.toString(), QStringLiteral("Reel 2"));

    // A removed observer hears nothing more; the other still hears its key.
    defaults.removeObserver(title);
    ASSERT_TRUE(defaults.setObject(QStringLiteral("Reel 3"), QStringLiteral("projectTitle")));
    // The value had fallen back to the registered 0, so 1 is a real change and is heard. It alone
    // takes the count from 7 to 8, since nobody is told of "Reel 3".
    ASSERT_TRUE(defaults.setInteger(1, QStringLiteral("printColorLabels")));
    ASSERT_EQ(heard.size(), 8);
    EXPECT_EQ(heard.last().first, QStringLiteral("printColorLabels"));
    // heard is declared after defaults and so destroyed before it; with this observer gone too, no
    // callback is left that could reach a dead list.
    defaults.removeObserver(labels);
}
