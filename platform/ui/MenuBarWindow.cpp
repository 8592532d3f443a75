/*
 * Builds a small window of centred labels once, in the constructor, and passes dropped files on to
 * the application. A drag is accepted on entry when its data yields file paths; the drop reads the
 * paths again and hands them over in one call.
 */
#include "MenuBarWindow.h"

#include "Application.h"
#include "ViewDrags.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

namespace platform {

MenuBarWindow::MenuBarWindow(QWidget *parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("TWMenuBarWindow"));
    // Closing only hides the window, so pointers to it stay valid and it can be shown again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    const QString name = QApplication::applicationDisplayName();
    setWindowTitle(name);
    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(24, 16, 24, 20);
    auto *icon = new QLabel(central);
    icon->setObjectName(QStringLiteral("menuBarWindowIcon"));
    icon->setAlignment(Qt::AlignCenter);
    const QIcon appIcon = QApplication::windowIcon();
    // Without an application icon the label stays empty.
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(64, 64));
    auto *title = new QLabel(name, central);
    title->setObjectName(QStringLiteral("menuBarWindowName"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    // Scaled from the label's own font: 10 points become 13.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    auto *version = new QLabel(QApplication::applicationVersion(), central);
    version->setObjectName(QStringLiteral("menuBarWindowVersion"));
    version->setAlignment(Qt::AlignCenter);
    // Disabling the label draws it in the palette's dimmed text colour.
    version->setEnabled(false);
    layout->addStretch(1);
    layout->addWidget(icon);
    layout->addWidget(title);
    layout->addWidget(version);
    layout->addStretch(1);
    setCentralWidget(central);
    resize(360, 220);
    setAcceptDrops(true);
    // The action takes the same path as the window's close button, close event included.
    Responder::addAction(QStringLiteral("performClose"), [this] { close(); });
}

void MenuBarWindow::dragEnterEvent(QDragEnterEvent *event)
{
    if (!viewdrags::filePaths(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MenuBarWindow::dropEvent(QDropEvent *event)
{
    const QStringList paths = viewdrags::filePaths(event->mimeData());
    Application *application = Application::sharedApplication();
    if (paths.isEmpty() || !application)
        return;
    event->acceptProposedAction();
    application->openFiles(paths);
}

} // namespace platform
