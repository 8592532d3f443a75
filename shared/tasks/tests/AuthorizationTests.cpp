#include "LogCapture.h"
#include "Machine.h"
#include "MainThread.h"
#include "PrivilegedAccess.h"
#include "SystemTools.h"
#include "TWAuthorization.h"
#include "TWLocalPaths.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <unistd.h>

using platform::SystemTools;

namespace {

bool waitUntil(const std::function<bool()> &done)
{
    return platform::MainThread::runUntil(done, 10, 10000);
}

// Records the privileged tools instead of running them.
class RecordingTools
{
public:
    RecordingTools()
    {
        m_file = testsupport::makeTempDir(QStringLiteral("record")) + QStringLiteral("/calls");
        for (const char *tool : {"/bin/rm", "/bin/mv", "/bin/cp", "/bin/mkdir"}) {
            const QString name = QString::fromLatin1(tool);
            SystemTools::setEntry(name, [this, name](const QStringList &args) -> std::optional<SystemTools::Command> {
                QStringList shellArgs{
                    QStringLiteral("-c"), QStringLiteral("echo \"$0 $*\" >> \"%1\"").arg(m_file), name};
                shellArgs += args;
                return SystemTools::Command{QStringLiteral("/bin/sh"), shellArgs};
            });
        }
    }
    ~RecordingTools() { SystemTools::resetTable(); }
    QByteArray calls() const { return testsupport::readFile(m_file); }

private:
    QString m_file;
};

// An authorizer that counts its requests and refuses or hands out a recording session.
class FakeAuthorizer : public platform::Authorizer
{
public:
    explicit FakeAuthorizer(bool grant)
        : m_grant(grant)
    {}

    struct Session : platform::PrivilegedSession
    {
        explicit Session(FakeAuthorizer *owner)
            : owner(owner)
        {}
        int run(const QString &program, const QStringList &arguments, bool wait) override
        {
            owner->runs << (QStringList{program} + arguments).join(QLatin1Char(' ')) + (wait ? " (wait)" : "");
            return 0;
        }
        FakeAuthorizer *owner;
    };

    std::unique_ptr<platform::PrivilegedSession> authorize() override
    {
        ++requests;
        return m_grant ? std::make_unique<Session>(this) : nullptr;
    }
    std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
    {
        ++requests;
        return m_grant ? std::make_unique<Session>(this) : nullptr;
    }

    int requests = 0;
    QStringList runs;

private:
    bool m_grant = false;
};

// Runs a test as an ordinary user with a given authorizer.
class AsUser
{
public:
    explicit AsUser(std::shared_ptr<platform::Authorizer> authorizer)
    {
        platform::Machine::Overrides o;
        o.isRoot = [] { return false; };
        platform::Machine::setOverrides(o);
        platform::PrivilegedAccess::setAuthorizer(std::move(authorizer));
        TWAuthorization::sharedController()->authEnd();
    }
    ~AsUser()
    {
        TWAuthorization::sharedController()->authEnd();
        platform::PrivilegedAccess::setAuthorizer(nullptr);
        platform::Machine::resetOverrides();
    }
};

TEST(AuthorizationTest, TheSystemFolderGuardRefusesAndRunsNothing)
{
    RecordingTools tools;
    testlog::SystemLogCapture syslog;
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("guard"));
    const QString linkToSystem = dir + QStringLiteral("/usr-link");
    ASSERT_EQ(::symlink("/usr", linkToSystem.toLocal8Bit().constData()), 0);
    const QStringList refused = {
        QStringLiteral("/"),
        QStringLiteral("ab"),
        TWLocalPaths::applicationDirectory(false),
        TWLocalPaths::libraryDirectory(true),
        QStringLiteral("/usr/local/share"),                             // below a system tree
        TWLocalPaths::libraryDirectory(true) + QStringLiteral("/x/.."), // ".." normalised away
        linkToSystem,                                                   // a link into a system tree
    };
    for (const QString &path : refused) {
        EXPECT_FALSE(auth->authRemoveFile(path)) << path.toStdString();
        EXPECT_TRUE(
            syslog.contains(QStringLiteral("Unable to delete path %1 because it is a system directory.").arg(path)))
            << path.toStdString();
        EXPECT_FALSE(auth->authTrashFile(path)) << path.toStdString();
        EXPECT_TRUE(
            syslog.contains(QStringLiteral("Unable to trash path %1 because it is a system directory.").arg(path)));
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink()) {
            EXPECT_FALSE(auth->authMoveFile(path, dir + QStringLiteral("/moved"))) << path.toStdString();
            EXPECT_TRUE(
                syslog.contains(QStringLiteral("Unable to move path %1 because it is a system directory.").arg(path)));
        }
    }
    EXPECT_FALSE(auth->authTrashFolderContents(QStringLiteral("/usr")));
    EXPECT_FALSE(auth->authMoveFolderContents(QStringLiteral("/usr"), dir));
    // Nothing ran.
    platform::MainThread::runUntil([] { return false; }, 10, 200);
    EXPECT_TRUE(tools.calls().isEmpty()) << tools.calls().toStdString();

    // An ordinary folder inside the user's Documents folder is removed with the tool (run directly as root).
    if (::geteuid() != 0)
        return;
    const QString inDocuments = TWLocalPaths::documentDirectory(true) + QStringLiteral("/Project");
    QDir().mkpath(inDocuments);
    EXPECT_TRUE(auth->authRemoveFile(inDocuments));
    EXPECT_TRUE(waitUntil([&] { return tools.calls().contains("/bin/rm -Rdf " + inDocuments.toUtf8()); }));
}

TEST(AuthorizationTest, AsRootToolsRunDirectly)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TWAuthorization *auth = TWAuthorization::sharedController();
    EXPECT_TRUE(auth->isAuthorized());
    EXPECT_TRUE(auth->authStart());
    const QString dir = testsupport::makeTempDir(QStringLiteral("root"));
    const QString made = dir + QStringLiteral("/a/b");
    EXPECT_TRUE(auth->authCreateDir(made));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo(made).isDir(); }));
    testsupport::writeFile(dir + QStringLiteral("/file"), "one");
    EXPECT_TRUE(auth->authCopyFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/copy")));
    EXPECT_TRUE(waitUntil([&] { return QFileInfo::exists(dir + QStringLiteral("/copy")); }));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/touched")}, false), 0);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/touched")));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/no/such/tool"), {}), -2);
    EXPECT_FALSE(auth->authMoveFile(QString(), dir));
    EXPECT_FALSE(auth->authMoveFile(dir + QStringLiteral("/absent"), dir + QStringLiteral("/x")));

    // The privileged move never replaces an existing item.
    testsupport::writeFile(dir + QStringLiteral("/keep"), "kept");
    EXPECT_TRUE(auth->authMoveFile(dir + QStringLiteral("/file"), dir + QStringLiteral("/keep")));
    platform::MainThread::runUntil([] { return false; }, 10, 300);
    EXPECT_EQ(testsupport::readFile(dir + QStringLiteral("/keep")), QByteArray("kept"));
}

TEST(AuthorizationTest, TrashingATakenNameAddsTheDate)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the move directly";
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("trash"));
    const QString files = TWLocalPaths::trashDirectory() + QStringLiteral("/files");
    const QString tag = QFileInfo(dir).fileName().section(QLatin1Char('-'), -1); // names of this run only
    const QString clip = QStringLiteral("Clip") + tag;
    const QString folder = QStringLiteral("Folder") + tag;
    // Three of one name within a second: the original name, the dated name, then the dated name numbered.
    for (int i = 0; i < 3; ++i) {
        testsupport::writeFile(dir + QLatin1Char('/') + clip + QStringLiteral(".mov"), QByteArray::number(i));
        ASSERT_TRUE(auth->authTrashFile(dir + QLatin1Char('/') + clip + QStringLiteral(".mov")));
        ASSERT_TRUE(
            waitUntil([&] { return !QFileInfo::exists(dir + QLatin1Char('/') + clip + QStringLiteral(".mov")); }));
    }
    QDir().mkpath(dir + QLatin1Char('/') + folder);
    QDir().mkpath(files + QLatin1Char('/') + folder);
    ASSERT_TRUE(auth->authTrashFile(dir + QLatin1Char('/') + folder));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(dir + QLatin1Char('/') + folder); }));

    const QStringList names = QDir(files).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    EXPECT_TRUE(names.contains(clip + QStringLiteral(".mov")));
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^%1_\\d{14}( \\d+)?\\.mov$").arg(clip))).size(), 2)
        << names.join(',').toStdString();
    EXPECT_EQ(names.filter(QRegularExpression(QStringLiteral("^%1_\\d{14}\\.$").arg(folder))).size(), 1)
        << names.join(',').toStdString();
    const QByteArray info = testsupport::readFile(TWLocalPaths::trashDirectory() + QStringLiteral("/info/") + clip
                                                  + QStringLiteral(".mov.trashinfo"));
    EXPECT_TRUE(info.startsWith("[Trash Info]\nPath=")) << info.toStdString();
}

TEST(AuthorizationTest, ARefusedAuthorizationFailsAndAsksAgainNextTime)
{
    auto refusing = std::make_shared<FakeAuthorizer>(false);
    AsUser user(refusing);
    TWAuthorization *auth = TWAuthorization::sharedController();
    EXPECT_FALSE(auth->isAuthorized());
    const QString dir = testsupport::makeTempDir(QStringLiteral("refused"));
    testsupport::writeFile(dir + QStringLiteral("/f"), "x");
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/f")}), -1);
    EXPECT_FALSE(auth->authRemoveFile(dir + QStringLiteral("/f")));
    EXPECT_EQ(refusing->requests, 2); // the second operation asked again
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/f")));
    // A missing tool is refused before anything is asked.
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/no/such/tool"), {}), -2);
    EXPECT_EQ(refusing->requests, 2);

    testlog::SystemLogCapture syslog;
    EXPECT_FALSE(auth->authStartWithUser(QStringLiteral("someone"), QStringLiteral("wrong")));
    EXPECT_TRUE(syslog.contains(QStringLiteral("Authorization failed. Invalid username or password")));
    EXPECT_TRUE(testlog::programLog().contains(QStringLiteral("Authorization failed. Invalid username or password")));

    // Without a dialog nothing is asked at all.
    auth->setHasGUI(false);
    EXPECT_FALSE(auth->authStart());
    EXPECT_TRUE(syslog.contains(QStringLiteral("Unable to authorize")));
    EXPECT_FALSE(auth->canAuthorize());
    auth->setHasGUI(true);
}

TEST(AuthorizationTest, AGrantedAuthorizationIsAskedOnceAndKept)
{
    auto granting = std::make_shared<FakeAuthorizer>(true);
    AsUser user(granting);
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("granted"));
    testsupport::writeFile(dir + QStringLiteral("/f"), "x");
    EXPECT_TRUE(auth->authRemoveFile(dir + QStringLiteral("/f")));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/sbin/chown"), {QStringLiteral("root:wheel"), dir}, false), 0);
    EXPECT_EQ(granting->requests, 1);
    ASSERT_EQ(granting->runs.size(), 2);
    // The tools go through the tool table before they reach the helper.
    EXPECT_TRUE(granting->runs[0].endsWith(QStringLiteral("rm -Rdf ") + dir + QStringLiteral("/f")))
        << granting->runs[0].toStdString();
    EXPECT_TRUE(granting->runs[1].endsWith(QStringLiteral("chown root:root ") + dir + QStringLiteral(" (wait)")))
        << granting->runs[1].toStdString();
}

TEST(AuthorizationTest, TheHelperServesAnOrdinaryUserEndToEnd)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting the helper without a launcher needs root";
    AsUser user(std::make_shared<platform::HelperAuthorizer>(QStringList()));
    TWAuthorization *auth = TWAuthorization::sharedController();
    const QString dir = testsupport::makeTempDir(QStringLiteral("helper"));
    EXPECT_EQ(auth->authExecTask(QStringLiteral("/usr/bin/touch"), {dir + QStringLiteral("/made")}, false), 0);
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/made")));
    EXPECT_TRUE(auth->isAuthorized());
    EXPECT_TRUE(auth->authRemoveFile(dir + QStringLiteral("/made")));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(dir + QStringLiteral("/made")); }));
    auth->authEnd();
    EXPECT_FALSE(auth->isAuthorized());
}

} // namespace
