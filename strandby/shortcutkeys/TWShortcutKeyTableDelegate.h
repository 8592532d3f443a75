#pragma once

#include "ShortcutKeyCodes.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <memory>
#include <optional>

namespace platform {
struct Notification;
}
namespace shortcutkeys {
class KeyboardLayout;
}

// The shortcut-key pane's controller, one per process (sharedController()): it lists the commands the program
// declares in its command list, shows the shortcut each one has in the shared watch list (ShortcutWatchList.h),
// writes a captured shortcut or clears one, then posts "TWShortcutKeysReload" on the session bus and runs the
// shortcut-key manager with "-setup" for at most 10 seconds.
//
// It is the table model of every pane of the process (columns "description" and "shortcutkey"), Qt Widgets-free:
// the pane's views (TWShortcutKeyContainerView) tell it the selected row, and its field editor posts
// "TWShortcutKeyChanged" {"keycode", "shift", "ctrl", "opt", "cmd"}; the table posts "TWShortcutKeyCleared".
//
// Where things are: the command list is a path inside the program's bundle (setCommandListPath); the entries
// are written under the main bundle's identifier; the manager is "Tarnwell/Shared Resources/TWShortcutKeyManager"
// in the local domain's Application Support folder. Key texts come from the current keyboard layout
// (ShortcutKeyboardLayout.h).
//
// Main thread only. Created on first use, never destroyed.
class TWShortcutKeyTableDelegate : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { DescriptionColumn = 0, ShortcutKeyColumn = 1, ColumnCount = 2 };

    static TWShortcutKeyTableDelegate *sharedController();

    // The command list: a path inside the main bundle's folder ("Contents/TWKeys.plist" for Strandby,
    // "Contents/Resources/TWKeys.plist" for the launcher), or an absolute path. Takes effect at the next
    // populateKeyData().
    void setCommandListPath(const QString &path);
    // The command list's absolute path.
    QString commandListPath() const;

    // The entries' owner: the main bundle's identifier unless set (tests, and a program without a bundle).
    void setBundleIdentifier(const QString &bundleIdentifier);
    QString bundleIdentifier() const;

    // The icon shown in the "description" column at 16 × 16; the main bundle's icon, else the program's
    // window icon, unless set.
    void setApplicationIcon(const QIcon &icon);

    // Observes the two local notifications (once) and loads the commands.
    void awakeFromNib();
    // Loads the commands and their shortcuts again, and tells whether the manager exists.
    void populateKeyData();

    // The commands, each with "id", "description" and, when it has a shortcut, "keyname".
    const QVariantList &dataArray() const { return m_dataArray; }
    // False when the manager is missing: the views disable the table and show versionAlertText().
    bool isTableEnabled() const { return m_tableEnabled; }
    QString versionAlertText() const;

    // The row the views have selected, -1 for none.
    void setSelectedRow(int row) { m_selectedRow = row; }
    int selectedRow() const { return m_selectedRow; }

    // "TWShortcutKeyChanged": stores the key for the selected command, then ends the editing. When the watch list
    // cannot be written the row keeps the shortcut it had (the failure is logged).
    void keyChanged(const platform::Notification &notification);
    // "TWShortcutKeyCleared" and the clear action: removes the selected command's shortcut, reloads, runs the
    // manager (a table without selection only reloads and runs the manager).
    void keyCleared();
    void clearShortcutKey() { keyCleared(); }

    // Writes one shortcut of this program to the watch list (by command id, or without one by parameters),
    // posts "TWShortcutKeysReload" and runs the manager. False (logged) when the watch list could not be written.
    bool setKeyboardShortcutWithID(const QString &commandId,
                                   const QVariantList &params,
                                   std::uint16_t keyCode,
                                   bool shift,
                                   bool cmd,
                                   bool opt,
                                   bool ctrl);

    // The display name of a key with modifiers: "Ctrl+", "Shift+", "Alt+", "Cmd+" in that order, then the key's
    // text, upper-cased when it is one character ("Shift+Cmd+A").
    QString nameForKeyCode(std::uint16_t keyCode, std::uint16_t modifiers) const;
    // The key's text in the current layout, one of the 24 key names ("Space", "Return", "Up Arrow" …), or a
    // null string (logged) when there is no layout or no translation.
    QString stringForKeyCode(std::uint16_t keyCode, std::uint16_t modifierFlags) const;

    static QString managerPath();
    static QString watchListPath();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

signals:
    // The views end the editing of the shortcut cell.
    void editingShouldEnd();
    // The manager appeared or went: the views enable or disable the table and show or hide the warning.
    void tableEnabledChanged(bool enabled);

private:
    explicit TWShortcutKeyTableDelegate(QObject *parent = nullptr);

    void runManager() const;
    void postReload() const;

    QVariantList m_dataArray;
    QString m_commandListPath;
    std::optional<QString> m_bundleIdentifier;
    mutable std::optional<QIcon> m_icon;
    std::shared_ptr<const shortcutkeys::KeyboardLayout> m_layoutInUse; // while the list is loaded
    bool m_tableEnabled = true;
    bool m_awake = false;
    int m_selectedRow = -1;
};
