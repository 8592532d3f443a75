// The pane's widgets: a shortcut captured in the table's field editor, Delete keys in the table, the warning
// without the manager.
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "ShortcutKeyManagerStandIn.h"
#include "ShortcutKeyTestSupport.h"
#include "ShortcutKeyboardLayout.h"
#include "ShortcutWatchList.h"
#include "TWShortcutKeyContainerView.h"
#include "TWShortcutKeyFieldEditor.h"
#include "TWShortcutKeyTableDelegate.h"
#include "TWShortcutKeyTableview.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>

#include <linux/input-event-codes.h>

using shortcutkeytests::watchListEntry;

namespace {

const QString paneOwner = QStringLiteral("com.tarnwell.Strandby");

// A key press as X delivers it: the native scan code is the evdev code plus 8.
void pressKey(QWidget *widget, Qt::Key key, std::uint32_t evdev, Qt::KeyboardModifiers modifiers, const QString &text)
{
    // F5, for example, is evdev code 63 and arrives with the native scan code 71. The event is
    // built by hand so that it carries this scan code next to the Qt key.
    QKeyEvent event(QEvent::KeyPress, key, modifiers, evdev + 8, 0, 0, text);
    QApplication::sendEvent(widget, &event);
}

// Gives the tests the same start: a US layout, three commands, and a watch list holding one
// shortcut, for the first command. The layout, the watch list path and the controller are shared
// by the whole process, so SetUp writes them anew instead of relying on what an earlier test left.
class ShortcutKeyPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixed, so that the texts the tests expect do not depend on the keyboard of the machine
        // they run on.
        shortcutkeys::KeyboardLayout::setCurrentForTesting(shortcutkeys::KeyboardLayout::fromNames("us"));
        const QString folder = testsupport::makeTempDir(QStringLiteral("pane"));
        m_commandList = folder + QStringLiteral("/Strandby.app/Contents/TWKeys.plist");
        const QVariantList commands{
            QVariantMap{{"id", "newProject"}, {"description", "New Project"}},
            QVariantMap{{"id", "createProject"}, {"description", "Create Project"}},
            QVariantMap{{"id", "showTemplates"}, {"description", "Show Templates"}},
        };
        ASSERT_TRUE(platform::PropertyList::writeFile(QVariantMap{{"TWKeys", commands}}, m_commandList, nullptr, true));
        // Overwrites the list an earlier test may have changed. Key code 0x2D is N in the US
        // layout, and 0x300 is Shift (0x200) plus Cmd (0x100), so the first row reads Shift+Cmd+N.
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{"watchlist", QVariantList{watchListEntry(paneOwner, "newProject", 0x2D, 0x300)}}},
            TWShortcutKeyTableDelegate::watchListPath(),
            nullptr,
            true));
        // Installed again for each test, because the one about the missing manager removes it. A
        // failed assertion here keeps the test body from running.
        ASSERT_TRUE(shortcutkeys::ManagerStandIn::install());
        TWShortcutKeyTableDelegate::sharedController()->setBundleIdentifier(paneOwner);
    }

    // The layout override would otherwise stay in force for later tests in the process.
    void TearDown() override { shortcutkeys::KeyboardLayout::resetCurrentForTesting(); }

    static QString shortcutShown(TWShortcutKeyContainerView &pane, int row)
    {
        return pane.controller()->index(row, TWShortcutKeyTableDelegate::ShortcutKeyColumn).data().toString();
    }
    static int managerRuns() { return static_cast<int>(shortcutkeys::ManagerStandIn::runs().size()); }

    QString m_commandList;
};

} // namespace

TEST_F(ShortcutKeyPane, ShowsTheCommandsAndCapturesAShortcut)
{
    TWShortcutKeyContainerView pane(m_commandList);
    pane.resize(500, 300);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    TWShortcutKeyTableview *table = pane.tableView();
    ASSERT_EQ(table->model()->rowCount(), 3);
    EXPECT_EQ(shortcutShown(pane, 0), QStringLiteral("Shift+Cmd+N"));
    EXPECT_FALSE(pane.versionAlert()->isVisibleTo(&pane));
    EXPECT_TRUE(table->isEnabled());

    // Row 1 is createProject, which has no entry in the watch list, so its editor opens empty.
    const QModelIndex cell = table->model()->index(1, TWShortcutKeyTableDelegate::ShortcutKeyColumn);
    table->setCurrentIndex(cell);
    table->edit(cell);
    TWShortcutKeyFieldEditor *editor = table->fieldEditor();
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->text().isEmpty());

    // A modifier key alone is waited past; the next key is the shortcut.
    pressKey(editor, Qt::Key_Control, KEY_LEFTCTRL, Qt::ControlModifier, QString());
    EXPECT_EQ(table->fieldEditor(), editor);
    // The scan code decides the stored key: F5 becomes key code 0x60. Ctrl (0x1000) and Alt
    // (0x800) add up to the modifiers 0x1800 that the watch list entry below must hold.
    pressKey(editor, Qt::Key_F5, KEY_F5, Qt::ControlModifier | Qt::AltModifier, QString());

    // The captured key ends the editing by itself; no further key is needed to confirm it.
    EXPECT_FALSE(table->fieldEditor());
    EXPECT_EQ(shortcutShown(pane, 1), QStringLiteral("Ctrl+Alt+F5"));
    // The change must already be in the file, not just in the table. A newly set shortcut goes to
    // the end of the list, so it is the last entry, after newProject.
    EXPECT_EQ(
        shortcutkeys::watchlist::entries(shortcutkeys::watchlist::read(TWShortcutKeyTableDelegate::watchListPath()))
            .last()
            .toMap(),
        watchListEntry(paneOwner, "createProject", 0x60, 0x1800));
    // One stored shortcut means one run of the manager. The Control press before it stored nothing
    // and so ran nothing.
    EXPECT_EQ(managerRuns(), 1);

    // Tab, Return and Escape are keys like the others: recorded, not moving on.
    const struct
    {
        Qt::Key key;
        std::uint32_t evdev;
        const char *shown;
    } keys[] = {{Qt::Key_Tab, KEY_TAB, "Shift+Cmd+Tab"},
                {Qt::Key_Return, KEY_ENTER, "Shift+Cmd+Enter"},
                {Qt::Key_Escape, KEY_ESC, "Shift+Cmd+Escape"}};
    for (const auto &k : keys) {
        SCOPED_TRACE(k.shown);
        table->setCurrentIndex(cell);
        table->edit(cell);
        ASSERT_TRUE(table->fieldEditor());
        // Pressed without a modifier, yet shown with Shift+Cmd: the editor supplies these two when
        // a key comes alone. Each pass replaces the shortcut the pass before stored in the same
        // cell.
        pressKey(table->fieldEditor(), k.key, k.evdev, Qt::NoModifier, QString());
        EXPECT_FALSE(table->fieldEditor());
        EXPECT_EQ(shortcutShown(pane, 1).toStdString(), k.shown);
        // An item view could take these keys as a move to another cell, so the current row is
        // checked as well.
        EXPECT_EQ(table->currentIndex().row(), 1);
    }
}

TEST_F(ShortcutKeyPane, FieldEditorTakesEveryKeyItself)
{
    QWidget window;
    auto *editor = new TWShortcutKeyFieldEditor(&window);
    // Gives Tab somewhere to go. Without a second widget that takes the focus, the focus check
    // below would prove nothing.
    auto *next = new QLineEdit(&window);
    next->move(0, 40);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    editor->setFocus();

    QList<QVariantMap> posted;
    // The editor stands alone here, with no table, so its notifications are the way to see what it
    // captured.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TWShortcutKeyChanged"), nullptr, [&](const platform::Notification &n) {
            posted << n.userInfo;
        });
    // The first two presses carry text that a plain line edit could insert. The field must still
    // be empty afterwards.
    pressKey(editor, Qt::Key_Tab, KEY_TAB, Qt::NoModifier, QStringLiteral("\t"));
    pressKey(editor, Qt::Key_A, KEY_A, Qt::NoModifier, QStringLiteral("a"));
    pressKey(editor, Qt::Key_Q, KEY_Q, Qt::ControlModifier, QString());
    // The observer writes to the local list by reference, so it must be gone before that list is.
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_TRUE(editor->text().isEmpty());
    EXPECT_TRUE(editor->hasFocus()); // Tab did not move on
    // No input method or compose table sees a key first, so a dead key reaches the editor as a key.
    EXPECT_FALSE(editor->inputMethodQuery(Qt::ImEnabled).toBool());
    ASSERT_EQ(posted.size(), 3);
    // Tab and A came without modifiers and get Shift and Cmd. Q came with Ctrl and keeps just
    // that: the default pair is not added to modifiers that were really held.
    const struct
    {
        qint64 keyCode;
        bool shift, ctrl, opt, cmd;
    } expected[]
        = {{0x30, true, false, false, true}, {0x00, true, false, false, true}, {0x0C, false, true, false, false}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(posted[i].value("keycode").toLongLong(), expected[i].keyCode);
        EXPECT_EQ(posted[i].value("shift").toBool(), expected[i].shift);
        EXPECT_EQ(posted[i].value("ctrl").toBool(), expected[i].ctrl);
        EXPECT_EQ(posted[i].value("opt").toBool(), expected[i].opt);
        EXPECT_EQ(posted[i].value("cmd").toBool(), expected[i].cmd);
    }
}

TEST_F(ShortcutKeyPane, DeleteKeysClearTheSelectedShortcut)
{
    const struct
    {
        const char *what;
        Qt::Key key;
        bool clears;
    } cases[] = {{"Backspace", Qt::Key_Backspace, true},
                 {"forward Delete", Qt::Key_Delete, true},
                 {"another key", Qt::Key_X, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written again for each case, since the case before may have cleared the entry, and
        // before the pane is made, so that the pane starts with a shortcut to clear.
        ASSERT_TRUE(platform::PropertyList::writeFile(
            QVariantMap{{"watchlist", QVariantList{watchListEntry(paneOwner, "newProject", 0x2D, 0x300)}}},
            TWShortcutKeyTableDelegate::watchListPath()));
        TWShortcutKeyContainerView pane(m_commandList);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        pane.tableView()->selectRow(0);
        QTest::keyClick(pane.tableView(), c.key);
        EXPECT_EQ(shortcutShown(pane, 0).isEmpty(), c.clears);
        // The list held a single entry, so clearing it leaves the file's list empty. After X both
        // the table and the file must keep the shortcut.
        EXPECT_EQ(
            shortcutkeys::watchlist::entries(shortcutkeys::watchlist::read(TWShortcutKeyTableDelegate::watchListPath()))
                .isEmpty(),
            c.clears);
    }
}

TEST_F(ShortcutKeyPane, WithoutTheManagerTheWarningShowsAboveADisabledTable)
{
    // Must come before the pane is made, because its constructor reads whether the table is
    // enabled.
    shortcutkeys::ManagerStandIn::remove();
    TWShortcutKeyContainerView pane(m_commandList);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    EXPECT_TRUE(pane.versionAlert()->isVisible());
    EXPECT_FALSE(pane.tableView()->isEnabled());
    // The commands stay listed even though none can be edited.
    EXPECT_EQ(pane.tableView()->model()->rowCount(), 3);
}
