#pragma once

#include <QWidget>

class QLabel;
class TWShortcutKeyTableDelegate;
class TWShortcutKeyTableview;

// The shortcut-key pane as a host program shows it: a widget to put into a preferences pane or a window of its
// own. It lists the commands of the program's command list (a dictionary whose "TWKeys" holds commands with "id"
// and "description") with their shortcuts from the shared watch list "com.tarnwell.shortcutkeys.plist";
// double-clicking a shortcut captures a new key combination, Delete clears it. Each change is written to the
// watch list at once (the entries carry the main bundle's identifier), posted as "TWShortcutKeysReload" on the
// session bus, and the shortcut-key manager is run with "-setup" (at most 10 seconds). Without the manager the
// pane shows a warning above a disabled table.
//
//     auto *pane = new TWShortcutKeyContainerView(QStringLiteral("Contents/TWKeys.plist"));   // Strandby
//     auto *pane = new TWShortcutKeyContainerView(QStringLiteral("Contents/Resources/TWKeys.plist"));   // launcher
//     hotkeysPage->layout()->addWidget(pane);
//
// commandListPath is relative to the main bundle's folder (platform::Bundle::mainBundle()), or absolute. Every
// pane of a process shares one controller (TWShortcutKeyTableDelegate::sharedController()), so the last pane
// made names the command list. Main thread only.
class TWShortcutKeyContainerView : public QWidget
{
    Q_OBJECT

public:
    explicit TWShortcutKeyContainerView(const QString &commandListPath, QWidget *parent = nullptr);

    TWShortcutKeyTableDelegate *controller() const;
    TWShortcutKeyTableview *tableView() const { return m_table; }
    // The warning shown when the shortcut-key manager is missing.
    QLabel *versionAlert() const { return m_versionAlert; }

private:
    TWShortcutKeyTableview *m_table = nullptr;
    QLabel *m_versionAlert = nullptr;
};
