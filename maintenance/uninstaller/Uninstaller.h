#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace uninstaller {

// One application of the suite, or one the suite shares with the maker's other products.
struct SuiteApplication
{
    QString processName;
    QString bundleIdentifier;
    QString path; // below the local Applications folder
};

// The suite's eleven applications, and the updater and the launcher it shares with other products.
const QList<SuiteApplication> &suiteApplications();
const QList<SuiteApplication> &sharedApplications();

// Removes the suite: stops its programs, takes its launch agents away and moves its applications, support
// folders, caches, preference files, manual and installer receipts to the Trash; with shared items also the
// updater, the launcher, the shared resources and the suite-wide preference file. Runs on a thread of its
// own and touches no window. Items that are missing or guarded are skipped; items that exist but cannot be
// moved are remembered for the closing alert.
class Uninstaller
{
public:
    struct Settings
    {
        // Moves one path to the Trash with this user's rights (the file manager's trash).
        std::function<bool(const QString &path)> trash;
        // Moves one path to the Trash with administrator rights, when this user may not delete it.
        std::function<bool(const QString &path)> authTrash;
    };

    Uninstaller();
    explicit Uninstaller(Settings settings);

    void beginUninstall(bool removeShared);

    // Moves one path to the Trash unless it is guarded (an application in a "Release" build folder, a path
    // in a "/Structure/Applications/" tree, an item already in the Trash). True when the path was moved or
    // was left alone on purpose; false when it exists and could not be moved.
    bool trashFile(const QString &path);

    QStringList itemsNotRemoved() const { return m_notRemoved; }

    // The closing alert's texts.
    static QString completionMessage() { return QStringLiteral("Uninstall complete"); }
    static QString completionInformativeText(const QStringList &itemsNotRemoved);

private:
    void stopProcesses(const QStringList &bundles);

    Settings m_settings;
    QStringList m_notRemoved;
};

} // namespace uninstaller
