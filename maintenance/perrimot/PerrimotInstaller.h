#pragma once

#include <QString>

#include <chrono>
#include <functional>

namespace perrimot {

// What the updater hands over on the command line ("-source <path> -destination <path> [-mountpath <path>]
// [-silent YES]").
struct InstallArguments
{
    QString source;      // the new application, usually on the mounted disk image
    QString destination; // the installed application it replaces
    QString mountPath;   // the disk image to detach at the end; may be empty
    bool silent = false; // no window and no relaunch; progress goes to the updater's task server

    static InstallArguments fromUserDefaults();
};

// What the installation needs of the program's window; every call waits until the main thread has done it.
class InstallerDelegate
{
public:
    virtual ~InstallerDelegate() = default;
    virtual void updateStatusText(const QString &text) = 0;
    virtual void showAlert(const QString &message, const QString &informative) = 0; // modal, waits for OK
    virtual bool openApplication(const QString &bundlePath) = 0;
    virtual void hideMainWindow() = 0;
};

// Puts a downloaded update in place: waits for the updater to quit and ends what is left of it, copies the new
// application beside the old one under a hidden name, checks the copy, swaps it in (the old one set aside and
// then trashed, or put back when the swap fails), registers and touches it, relaunches it unless silent and
// detaches the disk image. In silent runs the task server gets two steps of progress, the error text of any
// failure, and the end of the task. Runs on a thread of its own; it never asks the user anything.
class Installer
{
public:
    struct Settings
    {
        std::chrono::milliseconds updaterGrace{3000};      // for the updater to quit on its own
        std::chrono::milliseconds afterCopy{2000};         // before the second step of progress
        std::chrono::milliseconds afterProgress{1000};     // after it
        std::chrono::milliseconds beforeTermination{1000}; // after the end of task, for the server to take it
        QString updaterBundle;                             // empty: the maker's updater in the Applications folder
        // Copies the new application to the hidden path beside the destination (the file manager's copy).
        std::function<bool(const QString &source, const QString &copy)> copyItem;
    };

    Installer(InstallArguments arguments, InstallerDelegate &delegate);
    Installer(InstallArguments arguments, InstallerDelegate &delegate, Settings settings);

    // The whole run, up to (not including) the program's termination.
    void beginUpdate();

    static constexpr const char *kUnableToInstall = "Unable to install";
    static constexpr const char *kSourceMissing = "Source file does not exist.";
    static constexpr const char *kCopyFailed = "The installer was unable to copy the file to its destination.";

private:
    void install();
    bool installCopy();
    void fail(const QString &message, const QString &informative, bool showAlert);
    void pause(std::chrono::milliseconds duration) const;

    InstallArguments m_arguments;
    InstallerDelegate &m_delegate;
    Settings m_settings;
};

// Whether the copy holds the same files with the same sizes as the source, and an Info.plist that names the
// source's bundle identifier.
bool isFaithfulCopy(const QString &source, const QString &copy, QString *reason);

} // namespace perrimot
