/*
 * Supplies the windowed versions of the service hooks and the steps around an application's start,
 * and opens documents for the programs. Services call the hooks without knowing about widgets, and
 * the interface work of the modal alert and of opening addresses is passed to the main thread
 * before its result is used. The shell hooks are separate from the service hooks and have to be
 * set before the shell's main routine runs.
 */
#include "TWServicesInterface.h"

#include "Alert.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "TWAlert.h"
#include "TWLog.h"
#include "TWServiceHooks.h"

#include <QApplication>
#include <QDesktopServices>
#include <QWidget>

namespace {

// The application's main window as the main thread sees it, or none.
QWidget *mainWindow()
{
    // The active window is asked for through the main thread because widgets belong to it. The
    // local is captured by reference and returned at once, so the call must have finished by then.
    // The result is null when no window of the application is active.
    QWidget *window = nullptr;
    platform::MainThread::perform([&window] { window = QApplication::activeWindow(); }, true);
    return window;
}

} // namespace

void TWServicesInterface::install()
{
    // Four hooks are replaced here and the other fields of the shared object stay as they were.
    TWServiceHooks &hooks = TWServiceHooks::shared();
    hooks.alertSheet = [](const QString &message, const QString &informative) {
        TWAlert::alertSheetWithMessageText(message, informative, mainWindow());
    };
    hooks.modalAlert = [](const QString &message, const QString &informative) {
        platform::MainThread::perform(
            [&] {
                platform::Alert alert(message, QString(), QString(), QString(), informative);
                alert.runModal();
            },
            true);
    };
    // The parent arrives as an untyped pointer, so the caller must have converted it from a
    // QWidget pointer and not from a derived class with another address. Null is accepted as no
    // parent. The answer is the alert's return code as an int.
    hooks.question = [](const QString &message,
                        const QString &defaultButton,
                        const QString &alternateButton,
                        const QString &otherButton,
                        const QString &informative,
                        void *parentWindow) {
        return static_cast<int>(TWAlert::alertSheetWithMessageText(message,
                                                                   defaultButton,
                                                                   alternateButton,
                                                                   otherButton,
                                                                   informative,
                                                                   static_cast<QWidget *>(parentWindow),
                                                                   true));
    };
    hooks.openURL = [](const QUrl &url) {
        // Stays false unless the desktop accepts the address, and that result goes back to the
        // service.
        bool opened = false;
        platform::MainThread::perform([&] { opened = QDesktopServices::openUrl(url); }, true);
        return opened;
    };
}

void TWServicesInterface::installApplicationHooks()
{
    platform::Application::ShellHooks hooks;
    hooks.createLog = [] { TWLog::createNewLog(); };
    hooks.willTerminate = [] { TWLog::willTerminate(); };
    platform::Application::setShellHooks(std::move(hooks));
}

int TWServicesInterface::applicationMain(int &argc,
                                         char **argv,
                                         const platform::Application::DelegateFactory &makeDelegate)
{
    // Comes first because the shell's main routine returns only when the program is done.
    installApplicationHooks();
    return platform::Application::main(argc, argv, makeDelegate);
}

QStringList TWServicesInterface::chooseDocumentsToOpen(const QString &message, const QStringList &fileTypes)
{
    platform::OpenPanel panel;
    panel.setTitle(QStringLiteral("Open"));
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setCanCreateDirectories(false);
    panel.setAllowsMultipleSelection(true);
    panel.setMessage(message);
    panel.setAllowedFileTypes(fileTypes);
    // An answer other than OK gives an empty list, so callers can loop over the result without
    // asking whether the panel was cancelled.
    if (panel.runModal() != platform::SavePanel::kOKButton)
        return {};
    return panel.URLs();
}

bool TWServicesInterface::openDocument(const QString &path)
{
    QString error;
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    if (controller.openDocumentWithContentsOfURL(path, true, &error))
        return true;
    // Logged before the alert is presented, so the log has the reason even while the alert is
    // still open.
    TWLog::appendLog(QStringLiteral("Error opening file: %@"), error);
    controller.presentOpenError(path, error);
    return false;
}
