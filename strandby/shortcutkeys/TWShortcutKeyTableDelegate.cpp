/*
 * Table model of a program's commands and their shortcuts, which also records the changes the user
 * makes. populateKeyData() takes the rows from the command list file and fills in the shortcut
 * names from the shared watch list. After awakeFromNib() has registered the observers, a captured
 * or cleared key arrives as a notification and applies to the row in m_selectedRow. The change
 * goes to the watch list file first, then a reload notification is posted and the manager program
 * is run. Both m_dataArray and m_selectedRow are replaced together whenever the rows are loaded
 * again.
 */
#include "TWShortcutKeyTableDelegate.h"

#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "ShortcutKeyboardLayout.h"
#include "ShortcutWatchList.h"
#include "SystemLog.h"
#include "TWLocalPaths.h"
#include "TWTaskEx.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <array>
#include <mutex>

namespace {

// Keys of a row's dictionary. "id" links the row to the "commandid" of a watch list entry, while
// "keyname" holds finished display text, such as "Ctrl+A", that this class puts in.
const QString idKey = QStringLiteral("id");
const QString descriptionKey = QStringLiteral("description");
const QString keyNameKey = QStringLiteral("keyname");

constexpr double managerTimeoutSeconds = 10;

// The name is the untranslated source text: QT_TRANSLATE_NOOP only marks it for the translation
// tools, and stringForKeyCode() translates it when it is needed. Several characters may share one
// name, as 0xF700 and 0x1E both do for "Up Arrow".
struct NamedCharacter
{
    char16_t character = 0;
    const char *name = nullptr;
};

// Keys shown by name rather than by the character they give.
constexpr std::array namedCharacters{
    NamedCharacter{0xF700, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Up Arrow")},
    NamedCharacter{0x1E, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Up Arrow")},
    NamedCharacter{0xF701, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Down Arrow")},
    NamedCharacter{0x1F, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Down Arrow")},
    NamedCharacter{0xF702, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Left Arrow")},
    NamedCharacter{0x1C, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Left Arrow")},
    NamedCharacter{0xF703, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Right Arrow")},
    NamedCharacter{0x1D, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Right Arrow")},
    NamedCharacter{0xF729, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Home")},
    NamedCharacter{0x01, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Home")},
    NamedCharacter{0xF72B, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "End")},
    NamedCharacter{0x04, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "End")},
    NamedCharacter{0xF72C, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Page Up")},
    NamedCharacter{0x0B, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Page Up")},
    NamedCharacter{0xF72D, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Page Down")},
    NamedCharacter{0x0C, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Page Down")},
    NamedCharacter{0x03, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Return")},
    NamedCharacter{0x09, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Tab")},
    NamedCharacter{0x19, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Backtab")},
    NamedCharacter{0x0D, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Enter")},
    NamedCharacter{0x08, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Backspace")},
    NamedCharacter{0x7F, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Delete")},
    NamedCharacter{0x1B, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Escape")},
    NamedCharacter{0x20, QT_TRANSLATE_NOOP("TWShortcutKeyTableDelegate", "Space")},
};

// Gives null for a character without a name, such as 'a', and the caller then shows the character
// itself.
const char *nameOfCharacter(char16_t character)
{
    for (const NamedCharacter &entry : namedCharacters) {
        if (entry.character == character)
            return entry.name;
    }
    return nullptr;
}

QString displayName(const TWShortcutKeyTableDelegate &controller, std::uint16_t keyCode, std::uint16_t modifiers)
{
    const QString name = controller.nameForKeyCode(keyCode, modifiers);
    return name.isEmpty() ? TWShortcutKeyTableDelegate::tr("Unknown") : name;
}

} // namespace

// Built on the first call and not deleted here. call_once makes sure that simultaneous first calls
// still create one object, which as a QObject belongs to the thread of the call that created it.
TWShortcutKeyTableDelegate *TWShortcutKeyTableDelegate::sharedController()
{
    static std::once_flag once;
    static TWShortcutKeyTableDelegate *controller = nullptr;
    std::call_once(once, [] { controller = new TWShortcutKeyTableDelegate(); });
    return controller;
}

TWShortcutKeyTableDelegate::TWShortcutKeyTableDelegate(QObject *parent)
    : QAbstractTableModel(parent)
{}

// Only stores the path; the rows follow at the next populateKeyData().
void TWShortcutKeyTableDelegate::setCommandListPath(const QString &path)
{
    m_commandListPath = path;
}

// A relative path is resolved against the main bundle at each call: "keys.plist" with the bundle
// at /opt/app gives /opt/app/keys.plist. An empty path is returned as it is, since joining it
// would name the bundle's folder instead of no file.
QString TWShortcutKeyTableDelegate::commandListPath() const
{
    if (m_commandListPath.isEmpty() || QDir::isAbsolutePath(m_commandListPath))
        return m_commandListPath;
    return QDir(platform::Bundle::mainBundle().bundlePath()).filePath(m_commandListPath);
}

void TWShortcutKeyTableDelegate::setBundleIdentifier(const QString &bundleIdentifier)
{
    m_bundleIdentifier = bundleIdentifier;
}

// An identifier that has been set is used even if it is empty; the main bundle's is the default
// only while none is set. It decides which watch list entries are shown and under which owner new
// ones are written.
QString TWShortcutKeyTableDelegate::bundleIdentifier() const
{
    return m_bundleIdentifier ? *m_bundleIdentifier : platform::Bundle::mainBundle().bundleIdentifier();
}

void TWShortcutKeyTableDelegate::setApplicationIcon(const QIcon &icon)
{
    m_icon = icon;
}

QString TWShortcutKeyTableDelegate::versionAlertText() const
{
    return tr("The shortcut key manager is not installed, so keyboard shortcuts cannot be set. Please reinstall "
              "this software.");
}

// Whether a file exists at this path decides both whether shortcuts can be edited and whether
// runManager() starts anything.
QString TWShortcutKeyTableDelegate::managerPath()
{
    return TWLocalPaths::appSupportDirectory(false) + QStringLiteral("/Tarnwell/Shared Resources/TWShortcutKeyManager");
}

QString TWShortcutKeyTableDelegate::watchListPath()
{
    return shortcutkeys::watchlist::path();
}

void TWShortcutKeyTableDelegate::awakeFromNib()
{
    // The observers are added on the first call only. With a second pair, each captured key would
    // be written, announced and passed to the manager twice. Later calls still load the rows
    // again.
    if (!m_awake) {
        m_awake = true;
        platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
        // The callbacks capture this object, so it must live as long as they can be called.
        center.addObserver(QStringLiteral("TWShortcutKeyChanged"),
                           nullptr,
                           [this](const platform::Notification &notification) { keyChanged(notification); });
        center.addObserver(
            QStringLiteral("TWShortcutKeyCleared"), nullptr, [this](const platform::Notification &) { keyCleared(); });
    }
    populateKeyData();
}

// The command list decides which rows exist and their order; the watch list only adds shortcut
// names to them. A missing or unreadable command list therefore gives an empty table, whatever
// shortcuts are stored.
void TWShortcutKeyTableDelegate::populateKeyData()
{
    // Checked at each load, so a manager installed or removed in the meantime is noticed; the
    // signal goes out only when the answer changes.
    const bool enabled = QFileInfo::exists(managerPath());
    if (enabled != m_tableEnabled) {
        m_tableEnabled = enabled;
        emit tableEnabledChanged(enabled);
    }

    QVariantList commands;
    const std::optional<QVariant> list = platform::PropertyList::readFile(commandListPath());
    if (list && list->typeId() == QMetaType::QVariantMap) {
        const QVariant keys = list->toMap().value(QStringLiteral("TWKeys"));
        if (keys.typeId() == QMetaType::QVariantList) {
            for (const QVariant &command : keys.toList()) {
                // Dropping everything that is not a dictionary here lets the loops below treat
                // each command as a map without testing again.
                if (command.typeId() == QMetaType::QVariantMap)
                    commands.append(command);
            }
        }
    }

    // One layout for every key text of the list (reading the X server's keymap takes a round trip).
    m_layoutInUse = shortcutkeys::KeyboardLayout::current();
    const QString owner = bundleIdentifier();
    const QVariantList entries = shortcutkeys::watchlist::entries(shortcutkeys::watchlist::read(watchListPath()));
    for (const QVariant &value : entries) {
        const QVariantMap entry = value.toMap();
        // Skips the entries of other programs and those stored by parameters, which have no id to
        // match a row with.
        if (entry.value(QStringLiteral("bundleid")).toString() != owner || !entry.contains(QStringLiteral("commandid")))
            continue;
        const QString commandId = entry.value(QStringLiteral("commandid")).toString();
        for (QVariant &command : commands) {
            // toMap() gives a copy, so the changed map has to be assigned back to the command. If
            // the watch list holds two entries for one id, the later one overwrites the name,
            // which fits its rule that the latest stands at the end.
            QVariantMap map = command.toMap();
            if (map.value(idKey).toString() != commandId)
                continue;
            const auto keyCode = static_cast<std::uint16_t>(entry.value(QStringLiteral("keycode")).toULongLong());
            const auto modifiers = static_cast<std::uint16_t>(entry.value(QStringLiteral("modifiers")).toULongLong());
            map.insert(keyNameKey, displayName(*this, keyCode, modifiers));
            command = map;
            break;
        }
    }

    // Releasing the layout makes later key names ask for the current one again, so they follow a
    // layout the user has switched to since.
    m_layoutInUse.reset();

    // A reset clears the views' selections.
    beginResetModel();
    // Rows and selection must change between beginResetModel() and endResetModel(), so that views
    // do not see a new row count early. With the selection at -1, keyChanged() and keyCleared()
    // change no command until a row is selected again.
    m_dataArray = commands;
    m_selectedRow = -1;
    endResetModel();
}

// Puts the new name into the row first and takes it back if the file cannot be written, so the
// table does not show a shortcut that was not stored. For key code 0x00 with Shift and Command on
// a US layout, the row gets "Shift+Cmd+A" and the file gets modifiers 0x300.
void TWShortcutKeyTableDelegate::keyChanged(const platform::Notification &notification)
{
    const std::optional<shortcutkeys::ShortcutKeyPress> press
        = shortcutkeys::ShortcutKeyPress::fromUserInfo(notification.userInfo);
    if (press && m_selectedRow >= 0 && m_selectedRow < m_dataArray.size()) {
        // Copied so that the update, the rollback and the signal below all address the same row.
        const int row = m_selectedRow;
        const QVariantMap before = m_dataArray.at(row).toMap();
        QVariantMap command = before;
        command.insert(keyNameKey, displayName(*this, press->keyCode, press->modifiers()));
        m_dataArray[row] = command;
        // Mind the order of the four flags: here it is shift, cmd, opt, ctrl, while modifierBits()
        // takes shift, ctrl, opt, cmd. They are all bool, so the compiler does not notice a swap.
        if (!setKeyboardShortcutWithID(command.value(idKey).toString(),
                                       QVariantList(),
                                       press->keyCode,
                                       press->shift,
                                       press->cmd,
                                       press->opt,
                                       press->ctrl))
            m_dataArray[row] = before;
        const QModelIndex changed = index(row, ShortcutKeyColumn);
        emit dataChanged(changed, changed);
    }
    // Sent also when the press was unusable or no row was selected, so that the editor is told to
    // finish in those cases too.
    emit editingShouldEnd();
}

// Unlike keyChanged(), this changes the row only after the file has been written, so a failure
// needs no rollback and the old name stays. Without a selected row no entry is removed and no
// reload is posted, but the manager still runs.
void TWShortcutKeyTableDelegate::keyCleared()
{
    if (m_selectedRow >= 0 && m_selectedRow < m_dataArray.size()) {
        QVariantMap command = m_dataArray.at(m_selectedRow).toMap();
        QString error;
        if (shortcutkeys::watchlist::clearShortcut(
                watchListPath(), bundleIdentifier(), command.value(idKey).toString(), &error)) {
            command.remove(keyNameKey);
            m_dataArray[m_selectedRow] = command;
        } else {
            platform::SystemLog::write(QStringLiteral("Unable to write the shortcut watch list: ") + error);
        }
        postReload();
    }
    // The emptiness test is needed because an empty table would ask for row -1 as the last row.
    if (!m_dataArray.isEmpty())
        emit dataChanged(index(0, 0), index(static_cast<int>(m_dataArray.size()) - 1, ColumnCount - 1));
    runManager();
}

// The return value speaks only of the file: the notification and the manager run follow even after
// a failed write. The write has to come before both, so that whoever reads the list in response
// finds the new entry. A null commandId makes the watch list match by params instead.
bool TWShortcutKeyTableDelegate::setKeyboardShortcutWithID(const QString &commandId,
                                                           const QVariantList &params,
                                                           std::uint16_t keyCode,
                                                           bool shift,
                                                           bool cmd,
                                                           bool opt,
                                                           bool ctrl)
{
    QString error;
    const bool written = shortcutkeys::watchlist::setShortcut(watchListPath(),
                                                              bundleIdentifier(),
                                                              commandId,
                                                              params,
                                                              keyCode,
                                                              shortcutkeys::modifierBits(shift, ctrl, opt, cmd),
                                                              &error);
    if (!written)
        platform::SystemLog::write(QStringLiteral("Unable to write the shortcut watch list: ") + error);
    postReload();
    runManager();
    return written;
}

// The prefixes have a fixed order, whatever the order of the bits: 0x1300 (control, shift and
// command) with the A key of a US layout gives "Ctrl+Shift+Cmd+A".
QString TWShortcutKeyTableDelegate::nameForKeyCode(std::uint16_t keyCode, std::uint16_t modifiers) const
{
    QString name;
    if (modifiers & shortcutkeys::ControlBit)
        name += QStringLiteral("Ctrl+");
    if (modifiers & shortcutkeys::ShiftBit)
        name += QStringLiteral("Shift+");
    if (modifiers & shortcutkeys::OptionBit)
        name += QStringLiteral("Alt+");
    if (modifiers & shortcutkeys::CommandBit)
        name += QStringLiteral("Cmd+");
    // Asks for the key without modifiers, as the prefixes already name them. With Shift passed on,
    // the 1 key of a US layout would read "Shift+!" instead of "Shift+1".
    const QString key = stringForKeyCode(keyCode, 0);
    // Only a single character is put in upper case; names such as "Up Arrow" or "F5" keep their
    // spelling.
    name += key.size() == 1 ? key.toUpper() : key;
    return name;
}

// Uses the layout held during populateKeyData(), or fetches the current one when called at other
// times. Each way of failing writes its own log line and returns an empty string, so callers need
// to test only for that.
QString TWShortcutKeyTableDelegate::stringForKeyCode(std::uint16_t keyCode, std::uint16_t modifierFlags) const
{
    const std::shared_ptr<const shortcutkeys::KeyboardLayout> layout
        = m_layoutInUse ? m_layoutInUse : shortcutkeys::KeyboardLayout::current();
    if (!layout) {
        platform::SystemLog::write(QStringLiteral("Couldn't find a suitable keyboard layout from which to translate"));
        return QString();
    }
    QString error;
    const std::optional<QString> characters = layout->charactersForKeyCode(keyCode, modifierFlags, &error);
    if (!characters) {
        platform::SystemLog::write(
            QStringLiteral("There was an xkbcommon error translating from the '%1' key code to a human readable "
                           "string: %2")
                .arg(keyCode)
                .arg(error));
        return QString();
    }
    if (characters->isEmpty()) {
        platform::SystemLog::write(QStringLiteral("Couldn't find a translation for the '%1' key code").arg(keyCode));
        return QString();
    }
    // The first character is enough for the lookup: the control characters and the space come
    // alone, while a key name such as "F5" starts with a letter the table does not hold and is
    // returned unchanged. The emptiness test above makes at(0) valid.
    if (const char *name = nameOfCharacter(characters->at(0).unicode()))
        return QCoreApplication::translate("TWShortcutKeyTableDelegate", name);
    return *characters;
}

// The notification carries no details of the change, so a receiver has to read the watch list for
// them. A failure is logged and otherwise ignored, as the shortcut is already in the file by then.
void TWShortcutKeyTableDelegate::postReload() const
{
    QString error;
    if (!platform::DistributedNotificationCenter::defaultCenter().postNotificationName(
            QStringLiteral("TWShortcutKeysReload"), QString(), {}, &error))
        platform::SystemLog::write(QStringLiteral("Unable to post TWShortcutKeysReload: ") + error);
}

// Tests for the manager again, because it may have gone since the table was loaded. The outcome of
// the run is not passed on, so callers cannot tell from here whether the manager succeeded.
void TWShortcutKeyTableDelegate::runManager() const
{
    const QString path = managerPath();
    if (!QFileInfo::exists(path)) {
        platform::SystemLog::write(QStringLiteral("Unable to setup shortcut keys - shortcut key manager doesn't "
                                                  "exist. Please reinstall this software."));
        return;
    }
    TWTaskEx::runTask(path, {QStringLiteral("-setup")}, managerTimeoutSeconds);
}

// A valid parent is a cell, and cells of a flat table have no children, so both counts must be 0
// for it; otherwise a tree view would find the whole table again beneath each row.
int TWShortcutKeyTableDelegate::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_dataArray.size());
}

int TWShortcutKeyTableDelegate::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Roles and columns not handled here give an invalid QVariant, which views take as nothing to
// show; a command without "keyname" gets a blank shortcut cell in the same way.
QVariant TWShortcutKeyTableDelegate::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_dataArray.size())
        return QVariant();
    const QVariantMap command = m_dataArray.at(index.row()).toMap();
    if (role == Qt::DisplayRole) {
        if (index.column() == DescriptionColumn)
            return command.value(descriptionKey);
        if (index.column() == ShortcutKeyColumn)
            return command.value(keyNameKey);
    }
    if (role == Qt::DecorationRole && index.column() == DescriptionColumn) {
        // Looked up at the first request and then kept for all rows. An icon set earlier through
        // setApplicationIcon() prevents the lookup; a bundle without an icon path falls back to
        // the application's window icon.
        if (!m_icon) {
            const QString iconPath = platform::Bundle::mainBundle().iconPath();
            m_icon = iconPath.isEmpty() ? QGuiApplication::windowIcon() : QIcon(iconPath);
        }
        return *m_icon;
    }
    return QVariant();
}

QVariant TWShortcutKeyTableDelegate::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    if (section == DescriptionColumn)
        return tr("Command");
    if (section == ShortcutKeyColumn)
        return tr("Shortcut");
    return QVariant();
}

// Only the shortcut column can be edited, and only while populateKeyData() last found the manager
// in place. Rows remain selectable either way, so the commands can still be browsed.
Qt::ItemFlags TWShortcutKeyTableDelegate::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (index.column() == ShortcutKeyColumn && m_tableEnabled)
        flags |= Qt::ItemIsEditable;
    return flags;
}
