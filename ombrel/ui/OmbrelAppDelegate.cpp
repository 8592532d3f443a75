/*
 * Ties the application's events and menu commands to one window and one controller, both owned
 * here. Menu items carry an action name; the constructor registers what most of those names run,
 * and the save commands go on to the controller. Startup prepares the services and menus before
 * the controller wakes and the window shows, and the later launch step loads the QC part with the
 * same window.
 */
#include "OmbrelAppDelegate.h"

#include "OmbrelController.h"
#include "OmbrelWindow.h"
#include "TWAboutDialogController.h"
#include "TWBugReporter.h"
#include "TWHelpActions.h"
#include "TWLog.h"
#include "TWQC.h"
#include "TWServicesInterface.h"
#include "TWSoftwareUpdate.h"

#include <QMenu>
#include <QMenuBar>

namespace ombrel {

OmbrelAppDelegate::OmbrelAppDelegate()
    : m_window(std::make_unique<OmbrelWindow>())
    , m_controller(std::make_unique<OmbrelController>(*m_window))
{
    // The two refer to each other: the controller was built on the window, and the window gets a
    // non-owning pointer back.
    m_window->setController(m_controller.get());
    addAction(QStringLiteral("showAboutDialog"), [] { TWAboutDialogController::showAboutDialog(); });
    addAction(QStringLiteral("terminate"), [] {
        if (platform::Application *app = platform::Application::sharedApplication())
            app->terminate();
    });
    addAction(QStringLiteral("saveDest"), [this] { m_controller->saveDest(); });
    addAction(QStringLiteral("saveDestAs"), [this] { m_controller->saveDestAs(); });
}

OmbrelAppDelegate::~OmbrelAppDelegate()
{
    // The controller holds on to the window it was built with, so it is destroyed first.
    m_controller.reset();
    m_window.reset();
}

void OmbrelAppDelegate::startBugReporter()
{
    TWBugReporter::startBugReporter();
}

void OmbrelAppDelegate::createLog()
{
    TWLog::createNewLog();
}

void OmbrelAppDelegate::awakeFromNib()
{
    // Without an application object the services and menus are skipped, but the controller and
    // window still start.
    if (platform::Application *app = platform::Application::sharedApplication()) {
        TWServicesInterface::install();
        TWHelpActions::Options options;
        options.logName = QString::fromLatin1(kAppName);
        options.taskLogName = QString::fromLatin1(kAppName);
        options.gatherNames = {QString::fromLatin1(kAppName)};
        TWHelpActions::installInto(app->helpMenu(), options);
        // The builder is set before the menu is installed for the window, so that the installation
        // can use it.
        app->setMainMenuBuilder([](QMenuBar &bar) { buildMainMenu(bar); });
        app->installMainMenu(*m_window);
    }
    m_controller->awakeFromNib();
    m_window->show();
    TWSoftwareUpdate::automaticallyCheckForUpdates();
}

void OmbrelAppDelegate::buildMainMenu(QMenuBar &bar)
{
    QMenu *app = bar.addMenu(QStringLiteral("Ombrel"));
    platform::Application::addMenuItem(app, QStringLiteral("About Ombrel"), QStringLiteral("showAboutDialog"));
    app->addSeparator();
    platform::Application::addMenuItem(
        app, QStringLiteral("Quit Ombrel"), QStringLiteral("terminate"), QKeySequence::Quit);
    QMenu *file = bar.addMenu(QStringLiteral("File"));
    platform::Application::addMenuItem(file, QStringLiteral("Save"), QStringLiteral("saveDest"), QKeySequence::Save);
    platform::Application::addMenuItem(
        file, QStringLiteral("Save As..."), QStringLiteral("saveDestAs"), QKeySequence::SaveAs);
}

bool OmbrelAppDelegate::validateMenuItem(platform::MenuItem &item)
{
    // Both save commands follow the same condition; other items keep their enabled state.
    if (item.action == QLatin1String("saveDest") || item.action == QLatin1String("saveDestAs"))
        item.enabled = m_controller->canSaveDest();
    return true;
}

void OmbrelAppDelegate::applicationDidFinishLaunching()
{
    m_controller->applicationDidFinishLaunching();
    if (TWQC *qc = TWQC::sharedController())
        qc->loadQC(m_window.get());
}

// Files come as one batch: two of them are a source and a destination, whatever the sides held before.
void OmbrelAppDelegate::openFiles(const QStringList &paths)
{
    m_controller->openFiles(paths);
}

void OmbrelAppDelegate::applicationWillTerminate()
{
    TWBugReporter::stopBugReporter();
}

} // namespace ombrel
