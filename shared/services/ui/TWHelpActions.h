#pragma once

#include <QString>
#include <QStringList>

namespace platform {
class HelpMenu;
}

// The help-menu actions every application shares: its log and task log, gathering logs, problem report and
// feature request pages, the user manual, the support and maker pages and the usage analytics switch.
class TWHelpActions
{
public:
    struct Options
    {
        QString logName;                // the program whose log "View Log" opens
        QString taskLogName;            // the task log ("View Task Log"); an agent's own log for some programs
        QStringList gatherNames;        // the programs whose logs are gathered, the zip named after the first
        bool taskLogIsAgentLog = false; // the task log item opens an agent's log instead
        bool support = true;
        bool analytics = true;
    };

    // Adds the shared items to an application's Help menu.
    static void installInto(platform::HelpMenu &menu, const Options &options);

    static void helpUserManual();
    static void helpCorvinaHome();
    static void helpSupport();
    static void helpTWHome();
    static void helpReportBug();
    static void helpSuggestFeature();

    // The analytics switch as the check item shows it ("logQC" of "com.tarnwell.qc.plist" equal to 1), and
    // its action: writes the new state as "logQC".
    static bool analyticsEnabled();
    static void prefsToggleQCLogging(bool on);
};
