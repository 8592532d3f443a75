/*
 * Drives the uninstaller's two windows and runs the removal on a thread of its own, so the windows
 * keep responding. awakeFromNib() has to come first, because it builds the widgets the other
 * methods use. From there uninstall() starts the thread, beginUninstall() does the work on it, and
 * endProgress() is called back on the GUI thread to show the result and quit. The check box is
 * read before the thread starts and the list of leftovers is passed by value, so the two threads
 * share no widget or list.
 */
#include "UninstallerAppController.h"

#include "TWAlert.h"
#include "Uninstaller.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace uninstaller {

AppController::AppController() = default;

AppController::~AppController()
{
    // Destroying a std::thread that is still joinable ends the program abruptly, and the thread's
    // function uses this object, so it is joined before anything is taken down.
    if (m_remover.joinable())
        m_remover.join();
    // The windows have no parent that would delete them. If awakeFromNib() never ran, the pointers
    // are null and delete does nothing.
    delete m_windowMain;
    delete m_windowProgress;
}

void AppController::awakeFromNib()
{
    m_windowMain = new QWidget;
    m_windowMain->setObjectName(QStringLiteral("windowMain"));
    m_windowMain->setWindowTitle(QStringLiteral("Corvina Uninstaller"));
    auto *layout = new QVBoxLayout(m_windowMain);
    auto *text = new QLabel(QStringLiteral("This will remove Corvina and its support files from this computer. "
                                           "The items will be placed in your Trash."),
                            m_windowMain);
    text->setWordWrap(true);
    m_removeSharedCheck = new QCheckBox(
        QStringLiteral("Also remove the items shared with other Tarnwell products (Tarnwell Software Update, "
                       "Tarnwell App Launcher, shared resources and preferences)"),
        m_windowMain);
    m_removeSharedCheck->setObjectName(QStringLiteral("removeSharedCheck"));
    auto *buttons = new QHBoxLayout;
    auto *cancelButton = new QPushButton(QStringLiteral("Cancel"), m_windowMain);
    auto *uninstallButton = new QPushButton(QStringLiteral("Uninstall"), m_windowMain);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    uninstallButton->setObjectName(QStringLiteral("uninstallButton"));
    uninstallButton->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(cancelButton);
    buttons->addWidget(uninstallButton);
    layout->addWidget(text);
    layout->addWidget(m_removeSharedCheck);
    layout->addLayout(buttons);
    m_windowMain->resize(520, 160);
    // The window is the context object of both connections, so they end with it.
    QObject::connect(uninstallButton, &QPushButton::clicked, m_windowMain, [this] { uninstall(); });
    QObject::connect(cancelButton, &QPushButton::clicked, m_windowMain, [this] { cancel(); });

    // CustomizeWindowHint with just the title hint leaves out the close button, so the window
    // can't be closed by a click while the removal runs.
    m_windowProgress = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    m_windowProgress->setObjectName(QStringLiteral("windowProgress"));
    m_windowProgress->setWindowTitle(QStringLiteral("Corvina Uninstaller"));
    auto *progressLayout = new QVBoxLayout(m_windowProgress);
    progressLayout->addWidget(new QLabel(QStringLiteral("Uninstalling Corvina..."), m_windowProgress));
    m_progressBar = new QProgressBar(m_windowProgress);
    // Equal limits make the bar show activity without a percentage, as no progress is reported by
    // the removal.
    m_progressBar->setRange(0, 0);
    m_progressBar->setTextVisible(false);
    progressLayout->addWidget(m_progressBar);
    m_windowProgress->setFixedSize(420, 90);
}

void AppController::applicationDidFinishLaunching()
{
    m_windowMain->show();
    m_windowMain->raise();
    m_windowMain->activateWindow();
}

void AppController::uninstall()
{
    // The thread stays joinable even after its work is done, until it is joined, so a second call
    // does nothing. Without this check the assignment below would replace a joinable thread, which
    // terminates the program.
    if (m_remover.joinable())
        return;
    const bool removeShared = m_removeSharedCheck->isChecked();
    m_windowProgress->show();
    m_windowMain->hide();
    m_remover = std::thread([this, removeShared] { beginUninstall(removeShared); });
}

// The Cancel button sits in the main window, which uninstall() hides, so a click on it comes
// before any removal has started.
void AppController::cancel()
{
    terminate();
}

// Must run on the removal thread: a blocking queued call from the GUI thread to itself would wait
// forever. The call returns once endProgress() has finished, so this thread lives until then.
void AppController::beginUninstall(bool removeShared)
{
    Uninstaller remover;
    remover.beginUninstall(removeShared);
    const QStringList notRemoved = remover.itemsNotRemoved();
    QMetaObject::invokeMethod(
        qApp, [this, notRemoved] { endProgress(notRemoved); }, Qt::BlockingQueuedConnection);
}

// Runs on the GUI thread while the removal thread waits for it. The title is the same whether or
// not items were left over; only the informative text differs.
void AppController::endProgress(const QStringList &itemsNotRemoved)
{
    m_windowProgress->hide();
    TWAlert::alertSheetWithMessageText(
        Uninstaller::completionMessage(), Uninstaller::completionInformativeText(itemsNotRemoved), nullptr);
    terminate();
}

void AppController::terminate()
{
    // Without a shared application object, Qt's own quit() ends the event loop instead.
    if (platform::Application *application = platform::Application::sharedApplication())
        application->terminate();
    else
        QCoreApplication::quit();
}

} // namespace uninstaller
