// Strandby's window as a person uses it: the parameter table typed through with Tab and Return, its list, history
// and locked values, the path preview and its warning, kiosk mode, the Velmora toolbar rule, the welcome, and the
// preferences window with its locks, its closing and its Hotkeys pane.
#include "Alert.h"
#include "Bundle.h"
#include "ChoiceCells.h"
#include "Machine.h"
#include "NotificationCenter.h"
#include "PathControl.h"
#include "PrivilegedAccess.h"
#include "PropertyList.h"
#include "ShortcutKeyManagerStandIn.h"
#include "StrandbyAppDelegate.h"
#include "StrandbyParameters.h"
#include "StrandbyPreferences.h"
#include "TWAuthorization.h"
#include "TWDataController.h"
#include "TWLocalPaths.h"
#include "TWPreferenceController.h"
#include "TWServiceHooks.h"
#include "TWShortcutKeyContainerView.h"
#include "TWShortcutKeyTableDelegate.h"
#include "TWTabbedEditTableView.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QToolBar>

#include <gtest/gtest.h>

using namespace strandby;

namespace {

// Turns down each request by returning no session. Both entry points count in requests, so a test
// can tell how often authorization was asked for.
class Refusing : public platform::Authorizer
{
public:
    std::unique_ptr<platform::PrivilegedSession> authorize() override
    {
        ++requests;
        return nullptr;
    }
    std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
    {
        return authorize();
    }
    int requests = 0;
};

// Builds one parameter as it is stored in the defaults. The entries of "more" are inserted last
// and replace those of the same key, which is how Format turns its type from 0 into a list.
QVariantMap record(const QString &title, const QString &value, const QVariantMap &more = {})
{
    QVariantMap result{{param::title, title}, {param::type, qint64(0)}, {param::val, value}};
    for (auto it = more.begin(); it != more.end(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

// Gives each test four parameters, its own folders and empty defaults. Tests call start()
// themselves, so that defaults, overrides and authorizers can be put in place before the delegate
// reads them.
class StrandbyWindowTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_scratch = testsupport::makeTempDir(QStringLiteral("strandbyui"));
        const QString resources = m_scratch + QStringLiteral("/Resources");
        QDir().mkpath(resources + QStringLiteral("/Templates"));
        QFile::copy(QStringLiteral(TW_STRANDBY_SOURCE_RESOURCES "/Filename_Defaults.plist"),
                    resources + QStringLiteral("/Filename_Defaults.plist"));
        StrandbyPreferences::setResourceFolder(resources);
        // Clears what an earlier test stored. The lock keys are written as current-host values, so
        // they are removed one by one through the matching call.
        platform::UserDefaults::setPersistentDomain({}, defaults().domain());
        for (const QString &key : {keys::requireAdminPassword, keys::requireAdminPasswordForPrefs})
            defaults().removeCurrentHostObjectForKey(key);
        // No updater and no analytics question in these runs.
        platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("SUCheckAtStartup"), qint64(0)}},
                                          TWLocalPaths::prefsDirectory(true)
                                              + QStringLiteral("/com.tarnwell.global.plist"),
                                          nullptr,
                                          true);
        defaults().setObject(m_scratch + QStringLiteral("/Templates"), keys::templateLocation);
        defaults().setObject(m_scratch + QStringLiteral("/Projects"), keys::fixedProjectLocationPath);
        QDir().mkpath(m_scratch + QStringLiteral("/Projects"));
        // The rows that the tests count on: 0 Client, empty; 1 Job, locked, with the value "x" and
        // the default "J-1"; 2 Format, a list of HD and UHD; 3 Project, empty, with a history of
        // two values.
        defaults().setObject(
            QVariantList{
                record("Client", ""),
                record("Job", "x", {{param::locked, qint64(1)}, {param::defaultVal, "J-1"}}),
                record("Format", "HD", {{param::type, qint64(param::List)}, {param::defaultVal, "HD,UHD"}}),
                record("Project", "", {{param::saveHistory, true}, {param::history, QStringList{"Promo", "Film"}}})},
            keys::filenameTemplate);
        // Records the address and reports success, so that no other program is opened during a
        // run.
        TWServiceHooks::shared().openURL = [this](const QUrl &url) {
            opened << url;
            return true;
        };
        // Answers each alert without a person. The click is queued, so it comes after this
        // observer has returned; the alert is held by reference and must still exist then. The
        // answer is read at the click, so a test can change it up to that moment.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts << alert.messageText();
            QMetaObject::invokeMethod(
                qApp, [&alert, this] { alert.buttonWithReturnCode(alertAnswer)->click(); }, Qt::QueuedConnection);
        });
    }
    void TearDown() override
    {
        // The delegate goes first, while the hooks, the authorizer and the defaults it worked with
        // still stand.
        delegate.reset();
        platform::Alert::setPresentationObserverForTesting({});
        TWServiceHooks::resetToDefaults();
        platform::PrivilegedAccess::setAuthorizer(nullptr);
        platform::Machine::setOverrides({});
        // The shared controllers outlive the test, so neither an authorization nor an interface is
        // left to the next one.
        TWAuthorization::sharedController()->authEnd();
        TWDataController::sharedController()->setInterface(nullptr);
        platform::UserDefaults::setPersistentDomain({}, defaults().domain());
        for (const QString &key : {keys::requireAdminPassword, keys::requireAdminPasswordForPrefs})
            defaults().removeCurrentHostObjectForKey(key);
    }
    static platform::UserDefaults &defaults() { return platform::UserDefaults::standardUserDefaults(); }

    // Brings up the window in the order of a launch, with the defaults registered before
    // awakeFromNib. A failed ASSERT in here leaves only this helper; the calling test goes on.
    void start()
    {
        // On a second start the new delegate is constructed before the old one is destroyed, as
        // the assignment comes last.
        delegate = std::make_unique<StrandbyAppDelegate>();
        delegate->registerDefaults();
        delegate->awakeFromNib();
        ASSERT_TRUE(delegate->window());
        delegate->window()->activateWindow();
        // Key presses go to the focus widget, which exists only once the window is active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
    }
    TWTabbedEditTableView *table() const { return delegate->parameterTable(); }
    // Reads the value from the defaults and not from the table, so it shows what was really saved.
    // A row that does not exist gives an empty string.
    QString stored(int row) const
    {
        return defaults().arrayForKey(keys::filenameTemplate).value(row).toMap().value(param::val).toString();
    }
    // Waits, because after Tab or Return the table opens the next editor from a zero timer and not
    // within the key press. False means that the row was not being edited in time.
    bool editingRow(int row) const
    {
        return QTest::qWaitFor([this, row] { return table()->isEditing() && table()->currentIndex().row() == row; });
    }
    // Reaches the open editor during an edit and the table otherwise, as a real key press would.
    static void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
    }
    // Asks the delegate directly about an action name; no menu has to be opened.
    bool menuEnabled(const QString &action) const
    {
        platform::MenuItem item{action};
        return delegate->validateMenuItem(item);
    }

    QString m_scratch;
    std::unique_ptr<StrandbyAppDelegate> delegate;
    QList<QUrl> opened;
    QStringList alerts;
    // The button that the alert observer clicks.
    int alertAnswer = platform::Alert::kDefaultReturn;
};

TEST_F(StrandbyWindowTest, TabAndReturnWalkTheValuesPassingLockedOnes)
{
    start();
    platform::NotificationCenter::defaultCenter().postNotification(notifications::editFirstParameter);
    ASSERT_TRUE(editingRow(0)) << "the first value is ready for typing";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ACME"));
    // Tab on row 0 aims at row 1. Job is locked there and cannot be edited, so editRowFrom steps
    // on to row 2.
    key(Qt::Key_Tab);
    ASSERT_TRUE(editingRow(2)) << "the locked row is passed over";
    EXPECT_EQ(stored(0), "ACME");
    // The list opens its choices; Escape closes them and its editing stays.
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    // Sent to the popup and not to the focus widget, so that it closes the choices and does not
    // end the edit.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_TRUE(editingRow(2));
    key(Qt::Key_Tab);
    ASSERT_TRUE(editingRow(3));
    // With four rows the next one is (3 + 1) % 4 = 0.
    key(Qt::Key_Tab);
    ASSERT_TRUE(editingRow(0)) << "Tab on the last row wraps";
    // Backwards the row is (0 - 1 + 4) % 4 = 3.
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(editingRow(3)) << "back-tab from the first row goes to the last";
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Spot"));
    // Return does not wrap: row 4 does not exist, so no further editor opens and the table takes
    // the focus itself.
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !table()->isEditing(); })) << "Return on the last row ends editing";
    EXPECT_TRUE(table()->hasFocus());
    EXPECT_EQ(stored(3), "Spot");
    // A Tab while nothing is edited opens the selected row's value.
    key(Qt::Key_Tab);
    // Row 3 is still the selected one and opens itself, not the row after it.
    EXPECT_TRUE(editingRow(3));
}

TEST_F(StrandbyWindowTest, CellsFollowTheKindOfParameterAndDeleteReverts)
{
    start();
    // The data source picks the cell for each row; null, as for Client below, leaves the choice to
    // the column.
    auto *list = dynamic_cast<platform::ComboBoxCell *>(table()->dataSource()->dataCell(*table(), "val", 2));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->items(), (QStringList{"HD", "UHD"}));
    EXPECT_FALSE(list->isEditable()) << "a list is a choice only";
    auto *history = dynamic_cast<platform::ComboBoxCell *>(table()->dataSource()->dataCell(*table(), "val", 3));
    ASSERT_TRUE(history);
    EXPECT_EQ(history->items(), (QStringList{"Promo", "Film"}));
    EXPECT_TRUE(history->isEditable());
    EXPECT_EQ(table()->dataSource()->dataCell(*table(), "val", 0), nullptr) << "free text: the column's cell";
    platform::TableCell probe;
    // willDisplayCell changes the cell it is handed, so a bare cell is enough to read the state of
    // row 1.
    table()->dataSource()->willDisplayCell(*table(), probe, "val", 1);
    EXPECT_FALSE(probe.isEnabled()) << "a locked value is grey";
    EXPECT_FALSE(table()->dataSource()->shouldEditTableColumn(*table(), "val", 1));

    // The delete keys revert the selected row, locked or not.
    table()->setFocus();
    table()->selectRowIndexes({1}, false);
    // Goes to the table with no editor open, so the key acts on the row and not on a text. The
    // stored "x" gives way to the default "J-1".
    QTest::keyClick(table(), Qt::Key_Delete);
    EXPECT_EQ(stored(1), "J-1");
}

TEST_F(StrandbyWindowTest, CreateWhileEditingUsesTheTypedValueAndThePreviewWarns)
{
    // Keeps the welcome alert out of this launch.
    defaults().setBool(false, keys::firstRun);
    start();
    delegate->applicationDidFinishLaunching();
    // Any question of the launch has gone: the window is in front again.
    delegate->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(delegate->window()));
    // Nothing was posted here: the launch itself opens the first value.
    ASSERT_TRUE(editingRow(0));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ACME"));
    // Ends the edit from code, with no Tab or Return, and must still save the typed text.
    delegate->finishEditing();
    EXPECT_FALSE(table()->isEditing());
    EXPECT_EQ(stored(0), "ACME");
    // Job adds its default "J-1" and not its stored "x". The empty Project adds nothing, not even
    // a separator.
    EXPECT_EQ(delegate->previewPathControl()->path(), "/ACME_J-1_HD") << "a locked value is its default";
    EXPECT_TRUE(delegate->warningImage()->isHidden());
    // Opens the row directly, without walking there from row 0.
    table()->editRowFrom(3, true);
    ASSERT_TRUE(editingRow(3));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Promo"));
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !table()->isEditing(); }));
    EXPECT_EQ(stored(3), "Promo");
    EXPECT_EQ(delegate->previewPathControl()->path(), "/ACME_J-1_HD_Promo");
    EXPECT_TRUE(delegate->warningImage()->isHidden());
    // The folder appears on disk without the window being told; the warning is checked only after
    // one more edit has ended.
    QDir().mkpath(m_scratch + "/Projects/ACME_J-1_HD_Promo");
    key(Qt::Key_Tab); // nothing edited: opens the selected row
    ASSERT_TRUE(editingRow(3));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" "));
    key(Qt::Key_Backspace);
    key(Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !table()->isEditing(); }));
    EXPECT_FALSE(delegate->warningImage()->isHidden()) << "the project exists at the fixed location";

    // No value contributes: the preview shows "/" and warns, as the fixed folder itself exists.
    defaults().setObject(QVariantList{record("Client", "")}, keys::filenameTemplate);
    // The defaults were replaced directly, past the table, so the reload has to be asked for.
    platform::NotificationCenter::defaultCenter().postNotification(notifications::reloadFilenameParams);
    EXPECT_EQ(delegate->previewPathControl()->path(), "/");
    EXPECT_EQ(delegate->previewPathControl()->componentTitles(), QStringList{"/"});
    EXPECT_FALSE(delegate->warningImage()->isHidden());
}

TEST_F(StrandbyWindowTest, KioskModeAndTheVelmoraToolbarRule)
{
    // Set before start(), so that the window comes up in kiosk mode.
    defaults().setBool(true, keys::kioskMode);
    start();
    const QStringList locked{"showPreferences", "importTemplate", "clearHistory", "restoreDefaultTemplates"};
    EXPECT_FALSE(delegate->toolbar()->actions().contains(delegate->templatesItem()));
    for (const QString &action : locked)
        EXPECT_FALSE(menuEnabled(action)) << action.toStdString();
    // Called directly, past the greyed menu item: kiosk mode must hold here too.
    delegate->showPreferences();
    EXPECT_EQ(delegate->preferences(), nullptr);

    delegate->toggleKioskMode(); // reads YES: leaves kiosk mode
    // Leaving kiosk mode puts the item back in its own place, second in the toolbar, and not at
    // the end.
    EXPECT_EQ(delegate->toolbar()->actions().indexOf(delegate->templatesItem()), 1);
    for (const QString &action : locked)
        EXPECT_TRUE(menuEnabled(action)) << action.toStdString();
    // Kiosk mode is already off, so this call finds the item in the toolbar and must not insert
    // another.
    delegate->disableKioskMode();
    EXPECT_EQ(delegate->toolbar()->actions().count(delegate->templatesItem()), 1) << "never twice";
    const QString last = delegate->toolbar()->actions().last()->text();
    EXPECT_EQ(last, "Corvina") << "without Velmora the last item stays";

    // With Velmora installed the last toolbar item goes.
    const QString velmora = TWLocalPaths::applicationDirectory(true) + "/Velmora.app/Contents";
    QDir().mkpath(velmora + "/MacOS");
    // The pretend application consists of its folders and this Info.plist; no executable is
    // written.
    platform::PropertyList::writeFile(
        QVariantMap{{"CFBundleIdentifier", "com.tarnwell.Velmora"}, {"CFBundleExecutable", "Velmora"}},
        velmora + "/Info.plist");
    defaults().setBool(false, keys::kioskMode);
    // A new delegate builds its toolbar afresh, now with Velmora in place.
    start();
    EXPECT_NE(delegate->toolbar()->actions().last()->text(), "Corvina");
    EXPECT_TRUE(delegate->toolbar()->actions().contains(delegate->templatesItem()));
    // TearDown does not touch the applications folder, and a Velmora left there would change the
    // toolbar in later tests.
    QDir(TWLocalPaths::applicationDirectory(true) + "/Velmora.app").removeRecursively();
}

TEST_F(StrandbyWindowTest, WelcomeOnceAndItsUserManual)
{
    const QString manual = StrandbyPreferences::resourceFolder() + "/Strandby User Manual.pdf";
    // The manual has to lie in the resource folder, as the alert's button is expected to open
    // exactly this file.
    testsupport::writeFile(manual, "%PDF-1.4");
    start();
    // The observer reads this at the click, so setting it after start() is early enough.
    alertAnswer = platform::Alert::kAlternateReturn; // "User Manual"
    delegate->applicationDidFinishLaunching();
    ASSERT_EQ(alerts, QStringList{"Welcome to Strandby"});
    EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(manual)});
    EXPECT_FALSE(defaults().boolForKey(keys::firstRun));
    // The first launch has stored firstRun as false, so a second one on the same delegate adds no
    // alert.
    delegate->applicationDidFinishLaunching();
    EXPECT_EQ(alerts.size(), 1) << "shown once";
}

TEST_F(StrandbyWindowTest, PreferencesLockTheirMenuItemAndRefusedAuthorizationKeepsALock)
{
    // Authorization is then asked for whichever account runs the tests.
    platform::Machine::setOverrides({.isRoot = [] { return false; }});
    auto refusing = std::make_shared<Refusing>();
    platform::PrivilegedAccess::setAuthorizer(refusing);
    defaults().setCurrentHostObject(qint64(1), keys::requireAdminPassword);
    // The start-up lock asks first: here it is granted by a second authorizer.
    class Granting : public platform::Authorizer
    {
    public:
        struct Session : platform::PrivilegedSession
        {
            int perform(const QStringList &) override { return 0; }
        };
        std::unique_ptr<platform::PrivilegedSession> authorize() override { return std::make_unique<Session>(); }
        std::unique_ptr<platform::PrivilegedSession> authorizeWithCredentials(const QString &, const QString &) override
        {
            return authorize();
        }
    };
    // Replaces the refusing authorizer before start(), so the lock at start-up is granted and the
    // refusing one still counts 0 requests.
    platform::PrivilegedAccess::setAuthorizer(std::make_shared<Granting>());
    start();
    // From here on each request is refused.
    platform::PrivilegedAccess::setAuthorizer(refusing);

    QStringList posted;
    auto &center = platform::NotificationCenter::defaultCenter();
    const auto token = center.addObserver(notifications::reloadFilenameParams, nullptr, [&](const auto &) {
        posted << notifications::reloadFilenameParams;
    });
    delegate->showPreferences();
    TWPreferenceController *prefs = delegate->preferences();
    ASSERT_TRUE(prefs);
    EXPECT_FALSE(menuEnabled("showPreferences")) << "greyed while open";
    EXPECT_EQ(prefs->currentPane(), 0);
    QCheckBox *lock = prefs->lockBox(keys::requireAdminPassword);
    ASSERT_TRUE(lock->isChecked());
    // A click flips the box by itself, so finding it checked afterwards means that the refusal put
    // it back.
    lock->click();
    EXPECT_TRUE(lock->isChecked()) << "refused: the box stays on";
    EXPECT_EQ(defaults().currentHostObjectForKey(keys::requireAdminPassword), QVariant(qint64(1)));
    // One request for one click: putting the box back does not ask again.
    EXPECT_EQ(refusing->requests, 1);

    // Closing reloads the New Project table and gives the menu item back.
    prefs->window()->close();
    // The menu item is free as soon as the window has closed; the controller itself may go a
    // little later, which is why its end is waited for. The pointer prefs must not be used after
    // that.
    EXPECT_TRUE(menuEnabled("showPreferences"));
    EXPECT_FALSE(posted.isEmpty());
    EXPECT_TRUE(QTest::qWaitFor([this] { return delegate->preferences() == nullptr; }));
    // The observer writes to a local list, so it is removed before the test ends.
    center.removeObserver(token);

    // Locked preferences and a refusal: the window stays closed.
    defaults().setCurrentHostObject(qint64(1), keys::requireAdminPasswordForPrefs);
    delegate->showPreferences();
    EXPECT_EQ(delegate->preferences(), nullptr);
    // One request from the lock box and one from opening the locked preferences.
    EXPECT_EQ(refusing->requests, 2);
}

} // namespace

namespace {

// The lock is asked once and refused, which must leave the delegate without a window.
TEST_F(StrandbyWindowTest, RefusedStartUpLockEndsTheProgramWithoutItsWindow)
{
    platform::Machine::setOverrides({.isRoot = [] { return false; }});
    auto refusing = std::make_shared<Refusing>();
    platform::PrivilegedAccess::setAuthorizer(refusing);
    defaults().setCurrentHostObject(qint64(1), keys::requireAdminPassword);
    // Done by hand and not with start(), which insists on a window.
    delegate = std::make_unique<StrandbyAppDelegate>();
    delegate->registerDefaults();
    delegate->awakeFromNib();
    EXPECT_EQ(refusing->requests, 1);
    EXPECT_EQ(delegate->window(), nullptr);
    // Launching goes on after the refusal and has to cope with the missing window. The first-run
    // flag was not cleared here, so a welcome would otherwise be due.
    delegate->applicationDidFinishLaunching();
    EXPECT_TRUE(alerts.isEmpty()) << "no welcome either";
}

TEST_F(StrandbyWindowTest, PreferencesShowTheStoredDateFormatOrCustom)
{
    defaults().setBool(false, keys::firstRun);
    start();
    // The stored format, the entry expected in the popup and whether the free text field shows.
    // Ordinary entries are compared by their tooltip and the last one, Custom, by its text.
    struct Case
    {
        const char *stored;
        QString selected;
        bool customShown;
    };
    // The first format belongs to one of the ten fixed entries. The second matches none of them,
    // so it selects Custom, and the field carries the stored string unchanged.
    const Case cases[] = {
        {"%d-%b-%Y", "dd-M-yyyy", false},
        {"%Y%m%d", "Custom", true},
    };
    for (const Case &c : cases) {
        // Stored before the window opens, so each pass gets a new window that reads the format on
        // opening.
        defaults().setObject(QString::fromLatin1(c.stored), keys::dateFormat);
        delegate->showPreferences();
        TWPreferenceController *prefs = delegate->preferences();
        ASSERT_TRUE(prefs);
        QComboBox *popUp = prefs->dateFormatPopUp();
        EXPECT_EQ(popUp->count(), 11);
        const QString shown = popUp->currentIndex() == popUp->count() - 1
                                  ? popUp->currentText()
                                  : popUp->itemData(popUp->currentIndex(), Qt::ToolTipRole).toString();
        EXPECT_EQ(shown, c.selected) << c.stored;
        // isHidden tells the field's own state, also while its pane is not the one shown;
        // isVisible would depend on the pane as well.
        EXPECT_EQ(!prefs->dateFormatText()->isHidden(), c.customShown) << c.stored;
        if (c.customShown)
            EXPECT_EQ(prefs->dateFormatText()->text(), c.stored);
        prefs->window()->close();
        // The next pass needs a new controller, so the old one has to be gone first.
        ASSERT_TRUE(QTest::qWaitFor([this] { return delegate->preferences() == nullptr; }));
    }
}

} // namespace

namespace {

// The Hotkeys pane lists the commands the bundle carries and hands a shortcut to the manager.
TEST_F(StrandbyWindowTest, HotkeysPaneListsStrandbysCommandsAndRunsTheManager)
{
    // The commands are read from the main bundle, so the built Strandby bundle takes that place
    // before the window opens.
    platform::Bundle::setMainBundlePathForTesting(QStringLiteral(TW_STRANDBY_BUNDLE));
    ASSERT_TRUE(shortcutkeys::ManagerStandIn::install());
    defaults().setBool(false, keys::firstRun);
    start();
    delegate->showPreferences();
    TWPreferenceController *prefs = delegate->preferences();
    ASSERT_TRUE(prefs);
    prefs->toolbarHotkeys();
    auto *pane = qobject_cast<TWShortcutKeyContainerView *>(prefs->hotkeysView());
    // The header gives the pane as a plain QWidget; the cast proves that it is the shortcut view.
    ASSERT_TRUE(pane);
    TWShortcutKeyTableDelegate *keys = pane->controller();
    QStringList ids;
    for (const QVariant &command : keys->dataArray())
        ids << command.toMap().value("id").toString();
    // Compared as a list, so the order of the commands counts too.
    EXPECT_EQ(ids, (QStringList{"showStrandby", "newProject", "createProject", "showTemplates"}));
    EXPECT_TRUE(keys->isTableEnabled());
    // Key code 0x00 is a valid key and must not be taken for a missing one.
    EXPECT_TRUE(keys->setKeyboardShortcutWithID("newProject", {}, 0x00, true, true, false, false));
    // The run is waited for, and the watch list is read only after it.
    EXPECT_TRUE(QTest::qWaitFor([] { return shortcutkeys::ManagerStandIn::runs() == QStringList{"-setup"}; }));
    const auto watchList = platform::PropertyList::readFile(TWShortcutKeyTableDelegate::watchListPath());
    ASSERT_TRUE(watchList);
    // A missing list or entry gives an empty map here, so the comparisons below fail without a
    // crash.
    const QVariantMap entry = watchList->toMap().value("watchlist").toList().value(0).toMap();
    EXPECT_EQ(entry.value("bundleid"), "com.tarnwell.Strandby");
    EXPECT_EQ(entry.value("commandid"), "newProject");
    // 0x300 has two bits set, 0x100 and 0x200, as two of the four flags were true.
    EXPECT_EQ(entry.value("modifiers").toInt(), 0x300);
    prefs->window()->close();
    // TearDown does not undo the manager or the bundle path, so the test puts both back itself.
    shortcutkeys::ManagerStandIn::remove();
    platform::Bundle::setMainBundlePathForTesting(QString());
}

} // namespace
