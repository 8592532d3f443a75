#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

namespace platform {
class UserDefaults;
}

namespace tolvane {

// One row of the application table: what the check box writes and what the row shows.
struct TWApp
{
    QString title;
    QString icon; // image resource name
    QString bindingName;
    int selected = 0;
    QString subtitle;

    // A row whose selection is the integer value of its key in the defaults (when a key is given).
    static TWApp appWithTitle(const QString &title,
                              const QString &icon,
                              const QString &bindingName,
                              const platform::UserDefaults &defaults);
};

// The five supported applications, in the table's order.
QList<TWApp> populateSupportedApps(const platform::UserDefaults &defaults);

// What is watched and the agent that watches it: the rows, the folder list, and the launch agent of TolvaneHelper,
// installed while anything is watched and removed when nothing is. Every change is written at once into the
// settings file and announced with "TWTolvaneConfigUpdate". The agent changes are serialised by one re-entrant
// lock, so a toggle may run on a thread of its own.
class AgentControl
{
public:
    // bundlePath: Tolvane's bundle (".../Tolvane.app"); the helper lies at a fixed place inside it.
    AgentControl(platform::UserDefaults &defaults, QString bundlePath);

    QList<TWApp> rows() const;
    QStringList folderArray() const;
    void setSubtitle(const QString &title, const QString &subtitle);

    // Flips a row's selection, writes its key, and runs the toggle (the caller picks the thread).
    void flipRow(int row);
    // Appends a folder not yet listed and runs the toggle; false when it was listed.
    bool addWatchFolder(const QString &path);
    // Adds each dropped path that exists and is a folder, in the drop order.
    void acceptDrop(const QStringList &paths);
    // Removes the folder at the index (nothing for an index outside the list) and runs the toggle.
    void removeFolder(int index);

    // Saves the folder list, installs the agent when something is watched and the helper is not running, removes
    // it when nothing is, and posts "TWTolvaneConfigUpdate".
    void toggleUpdaterWatcher();
    // False (with the error logged) when the helper's path cannot be formed or the job cannot be written.
    bool startUpdaterWatcher();
    // Removes the agent and returns once the helper has ended (or after a time-out of 10 s).
    void stopUpdaterWatcher();
    // Stop, then start whatever is watched; no notification is posted.
    bool relaunchHelper();
    // At start-up: when the running version differs from the last one, the agent is removed and the version
    // stored; true when it did so.
    bool checkVersion(const QString &runningVersion);

    QString helperProgramPath() const;

    // Called with the errors that a window shows as a sheet (title, text).
    std::function<void(const QString &, const QString &)> onError;

private:
    platform::UserDefaults &m_defaults;
    QString m_bundlePath;
    QList<TWApp> m_rows;
    QStringList m_folders;
    mutable std::recursive_mutex m_lock;
};

// The mail settings that need code.
namespace mail {
// The password item of a sender address ("Tolvane - <address>", kind "Email password", account the address).
QString passwordItemLabel(const QString &from);
// Stores the password under the sender address unchanged (nothing without a sender). A new item trusts the helper
// inside the bundle.
bool changePassword(const QString &from, const QString &password, const QString &bundlePath);
// The host of a preset of the preset pop-up (1 Gmail, 2 Hotmail, 3 Yahoo!, 4 iCloud); empty for any other index.
QString presetHost(int index);
// Applies a preset: server, log-in and TLS on, the port removed; false (nothing changed) for other indexes.
bool applyEmailPreset(platform::UserDefaults &defaults, int index);
// The ports the test mail tries: the sender's own list, with "emailPort" first when above 0 and not in it.
QList<int> testMailPorts(qint64 emailPort, const QList<int> &defaultPorts);
// Moves a legacy encrypted "emailPassword" into the keychain item of the sender (padding removed) and removes the
// key; nothing without a sender. True when moved.
bool moveLegacyPassword(platform::UserDefaults &defaults, const QString &resourcesFolder);
// Whether the reminder to set up mail is due: no server while e-mail or text notices need one.
bool emailSetupRequired(const platform::UserDefaults &defaults);
} // namespace mail

// The application bundles under a folder (folders that are not packages searched too, links followed once). A
// link leading back into the local Applications folder, or to a folder holding it, is refused with a warning.
QStringList applicationsInFolder(const QString &folder, const QString &localApplications);

} // namespace tolvane
