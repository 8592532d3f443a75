#pragma once

// Test helpers for code that works with administrator rights, or as root on a user's behalf.

#include "Machine.h"
#include "PrivilegedAccess.h"
#include "TWAuthorization.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <pwd.h>
#include <unistd.h>

namespace privtest {

// An authorizer that grants or refuses. It counts how often the right was asked for, and keeps each request
// a granted session was given (its fields joined by blanks) instead of performing it.
class FakeAuthorizer : public platform::Authorizer
{
public:
    explicit FakeAuthorizer(bool grant)
        : m_grant(grant)
    {}

    struct Session : platform::PrivilegedSession
    {
        explicit Session(QStringList *runs)
            : runs(runs)
        {}
        int perform(const QStringList &request) override
        {
            *runs << request.join(QLatin1Char(' '));
            return 0;
        }
        QStringList *runs;
    };

    std::unique_ptr<platform::PrivilegedSession> authorize() override
    {
        ++requests;
        return m_grant ? std::make_unique<Session>(&runs) : nullptr;
    }
    std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
    {
        return authorize();
    }

    int requests = 0;
    QStringList runs;

private:
    bool m_grant = false;
};

// The requests kept, each without the list of guarded folders that follows its paths.
inline QStringList withoutGuard(const QStringList &runs)
{
    QStringList out;
    for (const QString &run : runs)
        out << run.section(QStringLiteral(" guard "), 0, 0);
    return out;
}

// The process as an ordinary user (the tests run as root), whose rights come from the authorizer given.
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
    AsUser(const AsUser &) = delete;
    AsUser &operator=(const AsUser &) = delete;
};

// The account "nobody", for files that belong to a user; none when this process cannot give files away.
inline const struct passwd *nobody(QString *whyNot)
{
    if (::geteuid() != 0) {
        *whyNot = QStringLiteral("giving files to another user needs root");
        return nullptr;
    }
    const struct passwd *account = ::getpwnam("nobody");
    if (!account)
        *whyNot = QStringLiteral("there is no user \"nobody\"");
    return account;
}

// Running as root (as the process is) with "nobody" at the console, whose home is the folder given (made
// nobody's).
class NobodyAtTheConsole
{
public:
    NobodyAtTheConsole(const struct passwd &account, const QString &home)
        : m_account(account)
        , m_home(home)
    {
        giveToUser(home);
        platform::Machine::Overrides machine;
        machine.consoleUser = [] { return std::optional<QString>(QStringLiteral("nobody")); };
        machine.homeOfUser = [home](const QString &) { return home; };
        platform::Machine::setOverrides(machine);
    }
    ~NobodyAtTheConsole() { platform::Machine::resetOverrides(); }
    NobodyAtTheConsole(const NobodyAtTheConsole &) = delete;
    NobodyAtTheConsole &operator=(const NobodyAtTheConsole &) = delete;

    // Gives an item (a link itself, not what it points to) to the user.
    void giveToUser(const QString &path) const
    {
        ::lchown(QFile::encodeName(path).constData(), m_account.pw_uid, m_account.pw_gid);
    }
    // Gives every folder from the one given up to the home to the user.
    void giveFoldersToUser(QString folder) const
    {
        for (; folder.startsWith(m_home + QLatin1Char('/')); folder = folder.section(QLatin1Char('/'), 0, -2))
            giveToUser(folder);
    }
    uid_t uid() const { return m_account.pw_uid; }

private:
    struct passwd m_account;
    QString m_home;
};

} // namespace privtest
