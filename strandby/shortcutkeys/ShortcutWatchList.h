#pragma once

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>

// The shortcut watch list "com.tarnwell.shortcutkeys.plist" in the user's Preferences folder: one file shared by
// every program of the suite with the shortcut-key pane and by the shortcut-key manager. Root: a dictionary whose
// "watchlist" holds every shortcut of every program, in the order written; every other key is kept as found.
// An entry: {"bundleid", "keycode", "modifiers" (ShortcutKeyCodes.h), "commandid" or "commandparams"}; at most one
// per program and command, the latest at the end.
//
// Every change reads the whole file, changes this program's entry and writes the whole file atomically (a new
// file renamed over the old one), so readers never see half a file. Programs do not lock the file between them:
// when two write at the same moment, the last writer wins.
namespace shortcutkeys::watchlist {

QString path();

// The root dictionary; empty when the file is missing, cannot be read or holds no dictionary.
QVariantMap read(const QString &path);
// The root's "watchlist" (empty when it holds no list).
QVariantList entries(const QVariantMap &root);

// Writes one shortcut of a program: removes the program's first entry for the command (by "commandid", or
// without an id by an equal "commandparams"), then appends the new one at the end. False with the reason when
// the file cannot be written.
bool setShortcut(const QString &path,
                 const QString &bundleIdentifier,
                 const QString &commandId,
                 const QVariantList &commandParams,
                 std::uint16_t keyCode,
                 std::uint16_t modifiers,
                 QString *error = nullptr);

// Removes the program's first entry for a command id and writes the file again, also when there was none.
bool clearShortcut(const QString &path,
                   const QString &bundleIdentifier,
                   const QString &commandId,
                   QString *error = nullptr);

} // namespace shortcutkeys::watchlist
