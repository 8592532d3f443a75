#include "TolvaneHelperAppDelegate.h"

#include "FileIcons.h"
#include "TWAlert.h"
#include "TWBugReporter.h"
#include "TolvaneHelperController.h"

#include <QWidget>

namespace tolvanehelper {

TolvaneHelperAppDelegate::TolvaneHelperAppDelegate() = default;
TolvaneHelperAppDelegate::~TolvaneHelperAppDelegate() = default;

void TolvaneHelperAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void TolvaneHelperAppDelegate::applicationDidFinishLaunching()
{
    AgentEnvironment environment = defaultEnvironment();
    environment.timedAlert = [](const QString &message,
                                const QString &defaultButton,
                                const QString &alternateButton,
                                const QString &informative,
                                int intervalSeconds) {
        return TWAlert::timedAlertSheetWithMessageText(
            message, defaultButton, alternateButton, QString(), informative, nullptr, intervalSeconds);
    };
    environment.folderIcon
        = [](const QString &folder) { return platform::FileIcons::iconForFile(folder).pixmap(128).toImage(); };
    m_controller = std::make_unique<AppController>(std::move(environment));
    m_controller->start();
    m_controller->setup();
}

void TolvaneHelperAppDelegate::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace tolvanehelper
