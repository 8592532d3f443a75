// A host of the shortcut-key pane: a window with the pane on the command list of its own bundle
// ("Contents/Resources/TWKeys.plist"), as the launcher carries it. "--screenshot <file>" saves the screen once the
// window shows and quits; without it the window stays for trying the pane.
#include "Bundle.h"
#include "TWShortcutKeyContainerView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Shortcut Keys"));
    if (const QString icon = platform::Bundle::mainBundle().iconPath(); !icon.isEmpty())
        QApplication::setWindowIcon(QIcon(icon));
    const QStringList args = QApplication::arguments();
    const qsizetype at = args.indexOf(QStringLiteral("--screenshot"));
    const QString shot = at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Hotkeys"));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new TWShortcutKeyContainerView(QStringLiteral("Contents/Resources/TWKeys.plist")));
    window.resize(620, 300);
    window.move(40, 40);
    window.show();
    window.activateWindow();

    if (!shot.isEmpty()) {
        QTimer::singleShot(700, [&] {
            QGuiApplication::primaryScreen()->grabWindow(0).save(shot);
            QApplication::quit();
        });
    }
    return QApplication::exec();
}
