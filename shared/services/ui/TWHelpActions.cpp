/*
 * Builds the shared part of a Help menu and carries out what its items do. Page and manual items
 * pass an address to the openURL service hook, and log items go to the troubleshooting utilities.
 * The usage data item reads and rewrites one key of a property list on disk. No switch state is
 * kept in memory, so the file is read again whenever the menu asks for it.
 */
#include "TWHelpActions.h"

#include "Application.h"
#include "PropertyList.h"
#include "TWHelpLinks.h"
#include "TWQC.h"
#include "TWServiceHooks.h"
#include "TWTroubleshootingUtils.h"
#include "UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

namespace {

// Without an openURL hook the request is dropped silently, so a program that installs no hooks can
// still call these actions.
void open(const QUrl &url)
{
    const TWServiceHooks &hooks = TWServiceHooks::shared();
    if (hooks.openURL)
        hooks.openURL(url);
}

// A missing or unreadable file, or one whose top level is not a map, gives an empty map, so
// callers need no error path.
QVariantMap readQCPlist()
{
    const std::optional<QVariant> value = platform::PropertyList::readFile(TWQC::qcPlistPath());
    return value && value->typeId() == QMetaType::QVariantMap ? value->toMap() : QVariantMap();
}

} // namespace

void TWHelpActions::helpUserManual()
{
    const QString manual = TWHelpLinks::userManualPath();
    if (QFileInfo::exists(manual))
        open(QUrl::fromLocalFile(manual));
}

void TWHelpActions::helpCorvinaHome()
{
    open(TWHelpLinks::suiteHomePage());
}

void TWHelpActions::helpSupport()
{
    open(TWHelpLinks::supportPage());
}

void TWHelpActions::helpTWHome()
{
    open(TWHelpLinks::makerHomePage());
}

void TWHelpActions::helpReportBug()
{
    open(TWHelpLinks::reportBugPage());
}

void TWHelpActions::helpSuggestFeature()
{
    open(TWHelpLinks::suggestFeaturePage());
}

// A missing key counts as off, and so does a stored number other than 1.
bool TWHelpActions::analyticsEnabled()
{
    const QVariant value = readQCPlist().value(QStringLiteral("logQC"));
    return value.isValid() && platform::UserDefaults::integerValue(value) == 1;
}

// The whole map is read and written back with one key replaced, so other values in the file
// survive. The folder is made first because it may not exist yet.
void TWHelpActions::prefsToggleQCLogging(bool on)
{
    QVariantMap values = readQCPlist();
    values.insert(QStringLiteral("logQC"), on);
    QDir().mkpath(QFileInfo(TWQC::qcPlistPath()).absolutePath());
    platform::PropertyList::writeFile(values, TWQC::qcPlistPath());
}

void TWHelpActions::installInto(platform::HelpMenu &menu, const Options &options)
{
    using platform::HelpMenu;
    // The names are copied into locals because the item callbacks capture them by value and run
    // long after the caller's options may be gone.
    const QString logName = options.logName;
    // With only logName set, the task log item and the gathering fall back to that same name.
    const QString taskLogName = options.taskLogName.isEmpty() ? options.logName : options.taskLogName;
    const QStringList gatherNames = options.gatherNames.isEmpty() ? QStringList{options.logName} : options.gatherNames;
    const bool agentLog = options.taskLogIsAgentLog;

    menu.addItem(HelpMenu::kUserManual, QStringLiteral("User Manual"), [] { helpUserManual(); });
    menu.addItem(HelpMenu::kSuiteHome, QStringLiteral("Corvina Home Page"), [] { helpCorvinaHome(); });
    if (options.support)
        menu.addItem(HelpMenu::kSupport, QStringLiteral("Support"), [] { helpSupport(); });
    menu.addItem(HelpMenu::kMakerHome, QStringLiteral("Tarnwell Home Page"), [] { helpTWHome(); });
    menu.addSeparator();
    menu.addItem(HelpMenu::kReportBug, QStringLiteral("Report a Problem…"), [] { helpReportBug(); });
    menu.addItem(HelpMenu::kSuggestFeature, QStringLiteral("Suggest a Feature…"), [] { helpSuggestFeature(); });
    menu.addSeparator();
    menu.addItem(
        HelpMenu::kViewLog, QStringLiteral("View Log"), [logName] { TWTroubleshootingUtils::viewLogForApp(logName); });
    menu.addItem(HelpMenu::kViewTaskLog,
                 agentLog ? QStringLiteral("View Agent Log") : QStringLiteral("View Task Log"),
                 [taskLogName, agentLog] {
                     if (agentLog)
                         TWTroubleshootingUtils::viewLogForApp(taskLogName);
                     else
                         TWTroubleshootingUtils::viewTaskLogForApp(taskLogName);
                 });
    menu.addItem(HelpMenu::kGatherLogs, QStringLiteral("Gather Logs"), [gatherNames] {
        TWTroubleshootingUtils::gatherLogsForAppsWithNames(gatherNames);
    });
    if (options.analytics) {
        menu.addSeparator();
        // The first callback is the action and the second gives the check state. Both read the
        // file afresh, so the action flips what is stored and not what the menu last displayed.
        menu.addItem(
            HelpMenu::kToggleAnalytics,
            QStringLiteral("Send Anonymous Usage Data"),
            [] { prefsToggleQCLogging(!analyticsEnabled()); },
            [] { return analyticsEnabled(); });
    }
}
