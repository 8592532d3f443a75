/*
 * Tests the about window, the shared Help menu, the alerts behind the service hooks and the
 * conversion of rich text to plain text. The fixture builds a small application bundle in a
 * temporary folder and makes it the main bundle, so names and versions come from known files.
 * Tests replace hooks or observe alerts to record what would otherwise reach the desktop or wait
 * for a person. These replacements are global state, which is why the fixture resets them around
 * each of its tests.
 */
#include "Alert.h"
#include "Application.h"
#include "Bundle.h"
#include "PropertyList.h"
#include "Responder.h"
#include "TWAboutDialogController.h"
#include "TWHelpActions.h"
#include "TWHelpLinks.h"
#include "TWLocalPaths.h"
#include "TWQC.h"
#include "TWServiceHooks.h"
#include "TWServicesInterface.h"
#include "TWTroubleshootingUtils.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QTest>
#include <QTextEdit>

namespace {

// Gives each test a bundle of its own with version 4.2 and build 420. It has no icon, credits or
// suite version file, so a test that needs one adds it before loading the window.
class ServicesUiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_app = testsupport::makeTempDir(QStringLiteral("app")) + QStringLiteral("/Velmora.app");
        QDir().mkpath(m_app + QStringLiteral("/Contents/MacOS"));
        QDir().mkpath(m_app + QStringLiteral("/Contents/Resources"));
        // The three keys are the source of the name and of the "4.2 (420)" that the tests expect
        // in the version label.
        platform::PropertyList::writeFile(
            QVariantMap{{QStringLiteral("CFBundleExecutable"), QStringLiteral("Velmora")},
                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2")},
                        {QStringLiteral("CFBundleVersion"), QStringLiteral("420")}},
            m_app + QStringLiteral("/Contents/Info.plist"));
        testsupport::writeFile(m_app + QStringLiteral("/Contents/MacOS/Velmora"), "#!/bin/sh\n");
        // Set only after the files are written, because the bundle's information is read from
        // them. A test that changes Info.plist later has to set the path again.
        platform::Bundle::setMainBundlePathForTesting(m_app);
        TWServiceHooks::resetToDefaults();
    }

    void TearDown() override
    {
        // Observers and hooks set by the tests capture local lists by reference. They must be gone
        // before another test can trigger them, as those lists no longer exist then.
        platform::Alert::setPresentationObserverForTesting({});
        TWServiceHooks::resetToDefaults();
        platform::Bundle::setMainBundlePathForTesting(QString());
    }

    QString m_app;
};

} // namespace

TEST_F(ServicesUiTest, AboutWindowWithoutCreditsIsShort)
{
    QWidget *window = TWAboutDialogController::loadAboutWindow();
    // The controller is found as a child of the window, which is how a caller reaches the labels
    // when it only holds the window.
    auto *controller = window->findChild<TWAboutDialogController *>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About Velmora"));
    EXPECT_EQ(controller->appNameLabel->text(), QStringLiteral("Velmora"));
    // Without the suite version file: the suite name, two blanks and empty parentheses.
    EXPECT_EQ(controller->verLabel->text(), QStringLiteral("4.2 (420)\n\nCorvina  ()"));
    // With no credits to show, the scroll view is hidden and the window keeps the fixed short
    // height.
    EXPECT_EQ(window->height(), TWAboutDialogController::kHeightWithoutCredits);
    EXPECT_TRUE(controller->creditsScrollView->isHidden());
    window->close();
}

TEST_F(ServicesUiTest, AboutWindowShowsCreditsAndSuiteVersion)
{
    // The suite version file fills the last two places of the version text, so the blank and the
    // empty parentheses of the previous test become "2.1 (210)".
    platform::PropertyList::writeFile(QVariantMap{{QStringLiteral("TWGroupVersionString"), QStringLiteral("2.1")},
                                                  {QStringLiteral("TWGroupVersion"), QStringLiteral("210")}},
                                      m_app + QStringLiteral("/Contents/Resources/TWUpdates.plist"));
    // The sample mixes what must vanish with what must stay. The font and colour tables, the bold
    // switches and the raw line breaks give no text. The hex form and the numeric form both give
    // an e with an acute accent, the question mark being the numeric form's fallback. Escaped
    // braces stay as braces.
    testsupport::writeFile(m_app + QStringLiteral("/Contents/Resources/Credits.rtf"),
                           "{\\rtf1\\ansi{\\fonttbl\\f0 Helvetica;}{\\colortbl;\\red0\\green0\\blue0;}\n"
                           "\\f0\\b Engineering\\b0\\par\nAnn \\'e9l\\u233?ve\\tab Bo\\{b\\}\\par}");
    QWidget *window = TWAboutDialogController::loadAboutWindow();
    auto *controller = window->findChild<TWAboutDialogController *>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->verLabel->text(), QStringLiteral("4.2 (420)\n\nCorvina 2.1 (210)"));
    EXPECT_FALSE(controller->creditsScrollView->isHidden());
    // The sample has two paragraph marks but only one line break is expected, as the last mark
    // ends the text without leaving an empty line.
    EXPECT_EQ(controller->creditsTextView->toPlainText(), QStringLiteral("Engineering\nAnn \u00e9l\u00e9ve\tBo{b}"));
    EXPECT_TRUE(controller->creditsTextView->isReadOnly());
    window->close();
}

// The About window shows the bundle's icon, name and version, stands centred on the window in front and
// closes with Escape.
TEST_F(ServicesUiTest, AboutWindowIsCentredShowsTheIconAndClosesWithEscape)
{
    QFile::copy(QStringLiteral(TW_VELMORA_ICON), m_app + QStringLiteral("/Contents/Resources/Velmora.svg"));
    QVariantMap info = platform::PropertyList::readFile(m_app + QStringLiteral("/Contents/Info.plist"))->toMap();
    info.insert(QStringLiteral("CFBundleIconFile"), QStringLiteral("Velmora.svg"));
    platform::PropertyList::writeFile(info, m_app + QStringLiteral("/Contents/Info.plist"));
    platform::Bundle::setMainBundlePathForTesting(m_app); // read the new Info.plist

    // A window with a known place and size gives the centring something to be measured against.
    QWidget front;
    front.setGeometry(60, 40, 600, 500);
    front.show();
    // Held in a guarded pointer because the window may delete itself on closing, and the last
    // check has to notice that instead of touching a dead object.
    QPointer<QWidget> window = TWAboutDialogController::loadAboutWindow();
    auto *controller = window->findChild<TWAboutDialogController *>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->appNameLabel->text(), QStringLiteral("Velmora"));
    EXPECT_TRUE(controller->verLabel->text().startsWith(QStringLiteral("4.2 (420)")));
    EXPECT_FALSE(controller->appIconView->pixmap().isNull());

    TWAboutDialogController::showAboutWindow(window, &front);
    // Frame rectangles are compared on both sides, so title bars and borders count in the same way
    // for the two windows.
    const QPoint offset = window->frameGeometry().center() - front.frameGeometry().center();
    EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y(); // within a few pixels
    // The key press is sent only once the window is active. Without the wait the test would depend
    // on how fast the window system reacts.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_Escape);
    // Either outcome counts as closed: the pointer has become null, or the window still exists but
    // is hidden. The wait ends after five seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window || !window->isVisible(); }, 5000));
}

TEST_F(ServicesUiTest, HelpMenuActionsGoThroughTheServices)
{
    QStringList opened;
    // The recording hook returns true as if the address had been opened, so no browser or viewer
    // starts during the test.
    TWServiceHooks::shared().openURL = [&opened](const QUrl &url) {
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    };
    QStringList alerts;
    TWServiceHooks::shared().modalAlert = [&alerts](const QString &message, const QString &) { alerts << message; };

    platform::HelpMenu menu;
    // The values follow the order of the fields in Options: log name, task log name, gathered
    // names, then agent log, support and analytics all switched on.
    TWHelpActions::installInto(menu,
                               {QStringLiteral("Kellicot"),
                                QStringLiteral("KellicotHelper"),
                                {QStringLiteral("Kellicot"), QStringLiteral("KellicotHelper")},
                                true,
                                true,
                                true});
    // Only real items are expected in the list; the separators that installInto adds between the
    // groups do not appear in it.
    EXPECT_EQ(menu.itemActions(),
              (QStringList{platform::HelpMenu::kUserManual,
                           platform::HelpMenu::kSuiteHome,
                           platform::HelpMenu::kSupport,
                           platform::HelpMenu::kMakerHome,
                           platform::HelpMenu::kReportBug,
                           platform::HelpMenu::kSuggestFeature,
                           platform::HelpMenu::kViewLog,
                           platform::HelpMenu::kViewTaskLog,
                           platform::HelpMenu::kGatherLogs,
                           platform::HelpMenu::kToggleAnalytics}));

    // A missing manual opens nothing; an existing one opens.
    EXPECT_TRUE(menu.performAction(platform::HelpMenu::kUserManual));
    // The action itself succeeded, since the item exists and ran, yet the hook was not called
    // because there was no manual on disk.
    EXPECT_TRUE(opened.isEmpty());
    ASSERT_TRUE(testsupport::writeFile(TWHelpLinks::userManualPath(), "%PDF"));
    menu.performAction(platform::HelpMenu::kUserManual);
    menu.performAction(platform::HelpMenu::kReportBug);
    // The list holds exactly two addresses, which also proves that the first attempt left nothing
    // behind. The version in the second is the 4.2 from the fixture's Info.plist.
    EXPECT_EQ(opened,
              (QStringList{QUrl::fromLocalFile(TWHelpLinks::userManualPath()).toString(QUrl::FullyEncoded),
                           QStringLiteral("http://support.tarnwell.com/corvina/bugreport?app=corvina&version=4.2")}));

    // The agent's log stands in for the task log.
    const QString agentLog = TWLocalPaths::logDirectory(true) + QStringLiteral("/Tarnwell/KellicotHelper.1.log");
    // Only the helper's log is created. The task log item therefore finds a file, while the View
    // Log item below finds none for the main program and raises an alert.
    ASSERT_TRUE(testsupport::writeFile(agentLog, "x"));
    opened.clear();
    menu.performAction(platform::HelpMenu::kViewTaskLog);
    EXPECT_EQ(opened, QStringList{QUrl::fromLocalFile(agentLog).toString(QUrl::FullyEncoded)});
    menu.performAction(platform::HelpMenu::kViewLog);
    EXPECT_EQ(alerts, QStringList{QStringLiteral("No log found")});

    // The analytics item writes "logQC" and shows its state.
    QFile::remove(TWQC::qcPlistPath());
    platform::MenuItem item;
    item.action = platform::HelpMenu::kToggleAnalytics;
    // Validation copies the item's current state into the menu item. With the file removed the
    // switch reads as off, but the item is still checkable.
    menu.validateMenuItem(item);
    EXPECT_TRUE(item.checkable);
    EXPECT_FALSE(item.checked);
    menu.performAction(platform::HelpMenu::kToggleAnalytics);
    // The value is stored as a boolean, and analyticsEnabled must read that true as 1.
    EXPECT_EQ(platform::PropertyList::readFile(TWQC::qcPlistPath())->toMap().value(QStringLiteral("logQC")),
              QVariant(true));
    // The item holds a copy of the state, so it has to be validated again after the action to show
    // the change.
    menu.validateMenuItem(item);
    EXPECT_TRUE(item.checked);
    menu.performAction(platform::HelpMenu::kToggleAnalytics);
    EXPECT_FALSE(TWHelpActions::analyticsEnabled());
}

TEST_F(ServicesUiTest, ServiceAlertsAppearAsAlerts)
{
    // The fixture has reset the hooks, so the windowed ones must be installed before a service can
    // raise a visible alert.
    TWServicesInterface::install();
    QStringList shown;
    // The observer records both texts of the alert and presses its default button. Without that
    // press the modal alert would wait for a person and the test would hang.
    platform::Alert::setPresentationObserverForTesting([&shown](platform::Alert &alert) {
        shown << alert.messageText() + QLatin1Char('|') + alert.informativeText();
        if (QAbstractButton *button = alert.buttonWithReturnCode(platform::Alert::kDefaultReturn))
            button->click();
    });
    EXPECT_FALSE(TWTroubleshootingUtils::gatherLogsForAppWithName(QStringLiteral("Nobody")));
    EXPECT_EQ(shown, QStringList{QStringLiteral("No logs found|There were no logs available to gather.")});

    shown.clear();
    const int answer = TWServiceHooks::shared().question(QStringLiteral("Help improve"),
                                                         QStringLiteral("Allow"),
                                                         QStringLiteral("More Info"),
                                                         QStringLiteral("Don't Allow"),
                                                         QStringLiteral("info"),
                                                         nullptr);
    // The default button was pressed, so the question hook gives 1.
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(shown, QStringList{QStringLiteral("Help improve|info")});
}

TEST(Rtf, TextOfRichText)
{
    // In the third case the control word uc2 announces two fallback characters after each numeric
    // character, so X and Y are skipped and b is kept. The second case drops a starred group as a
    // whole, and empty input gives empty text.
    const QList<QPair<QByteArray, QString>> cases = {
        {"{\\rtf1 Hello\\par World}", QStringLiteral("Hello\nWorld")},
        {"{\\rtf1{\\*\\generator Writer;}Plain}", QStringLiteral("Plain")},
        {"{\\rtf1\\uc2 a\\u8364 XYb}", QStringLiteral("a\u20acb")},
        {"{\\rtf1 \\ldblquote q\\rdblquote\\~x}", QStringLiteral("\u201cq\u201d\u00a0x")},
        {"", QString()},
    };
    // Prints the source text on a mismatch, since all cases share one assertion.
    for (const auto &c : cases)
        EXPECT_EQ(TWAboutDialogController::plainTextFromRtf(c.first), c.second) << c.first.constData();
}
