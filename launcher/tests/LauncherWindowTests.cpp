/*
 * Checks the launcher from its drawing code up to whole runs of its controller, using real
 * widgets, bundle folders on disk and, where a test needs it, a D-Bus session bus. The control
 * tests draw into images and compare pixels with the palette. The controller tests share a fixture
 * that lays out four bundles, collects alert texts in a list and starts the controller only when
 * the test asks for it. The repair tests add a shell script in place of the repair tool. User
 * defaults, service hooks and the notification centre outlive a single test, so what a test puts
 * there has to be taken back or cleared.
 */
#include "Alert.h"
#include "ApplicationEndpoint.h"
#include "Bundle.h"
#include "DistributedNotificationCenter.h"
#include "LaunchList.h"
#include "LauncherAppController.h"
#include "LauncherDarkControls.h"
#include "LauncherFixtures.h"
#include "LauncherWindowController.h"
#include "NotificationCenter.h"
#include "PropertyList.h"
#include "ShortcutKeyManagerStandIn.h"
#include "TWLocalPaths.h"
#include "TWServiceHooks.h"
#include "TWShortcutKeyContainerView.h"
#include "TWShortcutKeyTableDelegate.h"
#include "TestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QStandardItemModel>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace launcher;
using launcher::testing::BundleFixture;
using launcher::testing::makeBundle;

namespace {

// The colour a palette colour gives over black, as the probes read it.
QColor over(const QColor &colour, const QColor &background = Qt::black)
{
    // Each channel is mixed as colour * alpha + background * (1 - alpha). White at alpha 0.25 over
    // black gives 0.25, about 64 of 255. The result is opaque, which lets it be compared with a
    // pixel read from an image.
    const double a = colour.alphaF();
    return QColor::fromRgbF(float(colour.redF() * a + background.redF() * (1 - a)),
                            float(colour.greenF() * a + background.greenF() * (1 - a)),
                            float(colour.blueF() * a + background.blueF() * (1 - a)));
}

// The tolerance applies to each channel by itself, not to their sum: with the default 6, (100,
// 100, 100) matches (106, 94, 100) but not (107, 100, 100). Alpha is not compared.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance;
}

std::string describe(const QColor &c)
{
    return c.name().toStdString();
}

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

} // namespace

// ---- Fading window

TEST(LauncherWindowController, FadesInFromHiddenOnlyAndClosesAtTheEndOfTheFadeOut)
{
    // The window is declared before its controller and so is destroyed after it; the controller
    // has been given the window's address.
    QWidget window;
    TWWindowController controller(&window);
    controller.showWindow();
    EXPECT_TRUE(window.isVisible());
    // Read straight after showWindow, before the test runs the event loop, so the fade has had no
    // time to move on.
    EXPECT_LT(window.windowOpacity(), 0.5); // starts from transparent
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowOpacity() == 1.0; }, 3000));

    // Shown again while visible: no fade.
    controller.showWindow();
    EXPECT_EQ(window.windowOpacity(), 1.0);

    // The close request fades out first; the window stays until the fade ends.
    window.close();
    // close() returns with the window still visible, so the request was held back and hiding is
    // left to the end of the fade.
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(controller.windowIsClosing());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 3000));
    EXPECT_EQ(window.windowOpacity(), 0.0);

    // Shown again during a fade-out: it is not closed when that fade ends.
    controller.showWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.windowOpacity() == 1.0; }, 3000));
    window.close();
    // Lets the fade-out get under way, so that the next showWindow interrupts it instead of coming
    // before it.
    QTest::qWait(50);
    controller.showWindow();
    EXPECT_FALSE(controller.windowIsClosing());
    // Twice the fade time goes past the moment at which the interrupted fade-out would have hidden
    // the window.
    QTest::qWait(2 * TWWindowController::kFadeMilliseconds);
    EXPECT_TRUE(window.isVisible());

    // Closed by other means than the close request: at once.
    window.hide();
    EXPECT_FALSE(window.isVisible());
}

TEST(LauncherWindowController, PostsDidBecomeKeyOnActivation)
{
    QWidget window;
    TWWindowController controller(&window);
    int posted = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TWWindowDidBecomeKey"), &window, [&](const platform::Notification &) { ++posted; });
    // The activation event is made by hand, so the test does not depend on a window manager giving
    // the window focus. sendEvent delivers it before returning, which is why the count can be read
    // without waiting.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(&window, &activate);
    // The observer writes to a local variable by reference, so it has to be gone before the test
    // returns.
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(posted, 1);
}

// ---- Centred cell

TEST(LauncherCenteredTextCell, TitleRectangles)
{
    const QFont font = QApplication::font();
    const QFontMetricsF metrics(font);
    // Font metrics can give a fractional height. The expected title position uses it rounded up to
    // whole points.
    const double line = std::ceil(metrics.height());

    // A one-line title with the shadow in a 60-point row: centred on the system font's line height.
    const QRectF title = TWCenteredTextCell::titleRectForBounds(QRectF(10, 100, 200, 60), "Vantry", true, font);
    // With a line height of 17 the top is 100 + (60 - 17) / 2 = 121.5. The width loses 5 points,
    // and the height stays 60 because only the start of the text moves.
    EXPECT_EQ(title, QRectF(10, 100 + (60 - line) / 2, 195, 60));

    // A description that wraps is centred on its wrapped height; one taller than the row starts above it.
    const QString longText = QString("word ").repeated(60);
    // Sixty words in a width of 120 wrap to far more than 60 points of text, so half the
    // difference is negative and the top lies above the row.
    const QRectF wrapped = TWCenteredTextCell::titleRectForBounds(QRectF(0, 0, 120, 60), longText, false, font);
    EXPECT_LT(wrapped.y(), 0);
    const QRectF shortText = TWCenteredTextCell::titleRectForBounds(QRectF(0, 0, 400, 60), "One line", false, font);
    EXPECT_NEAR(shortText.y(), (60 - metrics.height()) / 2, 1.0);
    // Empty text has no height, so its top falls on the middle of the row: 60 / 2 = 30.
    EXPECT_EQ(TWCenteredTextCell::titleRectForBounds(QRectF(0, 0, 400, 60), QString(), false, font).y(), 30);

    // With a subtitle the title goes 10 points up and the subtitle 20 below the title (10 below its centred place).
    TWCenteredTextCell::Setup setup{true, "Corvina"};
    const QRectF raised = TWCenteredTextCell::textRect(QRectF(10, 100, 200, 60), "Vantry", setup, font);
    EXPECT_EQ(raised.y(), title.y() - 10);
    // If the centred title starts at 121.5, the raised one starts at 111.5 and the subtitle at
    // 131.5. The subtitle is also indented by 2 points.
    EXPECT_EQ(TWCenteredTextCell::subtitleRect(raised).topLeft(), raised.topLeft() + QPointF(2, 20));
    EXPECT_EQ(TWCenteredTextCell::expansionFrame(QRectF(0, 0, 100, 20)).width(), 115);
}

// ---- Dark controls

TEST(LauncherDarkControls, ButtonFillsAndStrokesFollowTheState)
{
    // Pairs a button state with the gradient and stroke it must be drawn in. The text in what goes
    // into the failure message, since all cases share the same expectations.
    struct Case
    {
        const char *what;
        TWBlackButtonCell::State state;
        PaletteGradient fill;
        QColor stroke;
    };
    // The normal state keeps the struct's default values; the states below change only the members
    // that set them apart.
    TWBlackButtonCell::State normal;
    TWBlackButtonCell::State pushed;
    pushed.highlighted = true;
    TWBlackButtonCell::State disabled;
    disabled.enabled = false;
    TWBlackButtonCell::State toggleOn;
    toggleOn.toggle = true;
    toggleOn.on = true;
    const Case cases[] = {
        {"normal", normal, darkpalette::normalGradient(), darkpalette::strokeColor()},
        {"pushed", pushed, darkpalette::pushedGradient(), darkpalette::strokeColor()},
        {"disabled", disabled, darkpalette::disabledNormalGradient(), darkpalette::disabledStrokeColor()},
        {"toggle on", toggleOn, darkpalette::highlightGradient(), darkpalette::strokeColor()},
    };
    for (const Case &c : cases) {
        // The format has no alpha channel and the image starts black, so translucent fills are
        // read back already mixed with black. The expected colours go through over() for the same
        // reason.
        QImage image(120, 30, QImage::Format_RGB32);
        image.fill(Qt::black);
        QPainter painter(&image);
        TWBlackButtonCell::drawRoundRectButtonInFrame(painter, QRectF(0, 0, 120, 25), c.state);
        painter.end();
        // Column 60 is the middle of the 120-pixel button, away from the rounded ends. The fill is
        // read 3 pixels inside the top and bottom edges to keep clear of the stroke, and the
        // tolerance of 14 covers the little the gradient has changed by there.
        const QRectF inset = TWBlackButtonCell::insetFrame(QRectF(0, 0, 120, 25), c.state.controlSize);
        // The fill near the top of the capsule is the gradient's first colour, near the bottom its last.
        const QColor top = image.pixelColor(60, int(inset.top() + 3));
        const QColor bottom = image.pixelColor(60, int(inset.bottom() - 3));
        EXPECT_TRUE(near(top, over(c.fill.stops.first().second), 14)) << c.what << " " << describe(top);
        EXPECT_TRUE(near(bottom, over(c.fill.stops.last().second), 14)) << c.what << " " << describe(bottom);
        // The stroke along the capsule's top edge.
        const QColor edge = image.pixelColor(60, int(inset.top() + 0.5));
        // The tolerance is wider here than for the fill, because a thin edge line can share its
        // pixel with the colours on either side.
        EXPECT_TRUE(near(edge, over(c.stroke), 40)) << c.what << " " << describe(edge);
    }
}

TEST(LauncherDarkControls, MiniButtonsSitLowerAndFlatter)
{
    const QRectF frame(0, 0, 80, 22);
    const QRectF small = TWBlackButtonCell::insetFrame(frame, TWBlackButtonCell::ControlSize::Small);
    const QRectF mini = TWBlackButtonCell::insetFrame(frame, TWBlackButtonCell::ControlSize::Mini);
    // A small button loses 1.5 points on each side and 3 at the bottom: 80 x 22 becomes 77 x 19.
    // The mini one then starts at 1 and is 17 high, while the Other size keeps the full 22.
    EXPECT_EQ(small, QRectF(1.5, 0, 77, 19));
    EXPECT_EQ(mini.y(), small.y() + 1);
    EXPECT_EQ(mini.height(), small.height() - 2);
    EXPECT_EQ(TWBlackButtonCell::insetFrame(frame, TWBlackButtonCell::ControlSize::Other).height(), 22);
}

TEST(LauncherDarkControls, ScrollerUsableParts)
{
    // The heights lie on both sides of the two limits, 39.5 for the arrows and 39.5 + 22.5 = 62
    // for the knob. At 39 the arrows just fail to fit, at 50 they fit without a knob, and at 300
    // there is room for both.
    struct Case
    {
        double height;
        bool doubleMax;
        bool arrows;
        bool knob;
    };
    // Arrows of 16 points each and half the width (7.5) need 39.5 points; the knob at least 22.5 more.
    const Case cases[] = {
        {300, true, true, true},
        {300, false, true, true},
        {50, true, true, false},
        {39, true, false, false},
    };
    for (const Case &c : cases) {
        const TWBlackScroller::Parts parts = TWBlackScroller::partsFor(QRectF(0, 0, 15, c.height), c.doubleMax, 0.1, 0);
        EXPECT_EQ(parts.arrowsUsable, c.arrows) << c.height;
        EXPECT_EQ(parts.knobUsable, c.knob) << c.height;
    }
    const TWBlackScroller::Parts bottom = TWBlackScroller::partsFor(QRectF(0, 0, 15, 300), true, 0.1, 0);
    // With both arrows at the bottom they stack without a gap: at 16 points each the increment
    // arrow spans 284 to 300 and the decrement arrow 268 to 284.
    EXPECT_EQ(bottom.incrementArrow.bottom(), 300);
    EXPECT_EQ(bottom.decrementArrow.bottom(), bottom.incrementArrow.top());
    const TWBlackScroller::Parts ends = TWBlackScroller::partsFor(QRectF(0, 0, 15, 300), false, 0.1, 0);
    EXPECT_EQ(ends.decrementArrow.top(), 0);
    EXPECT_EQ(ends.incrementArrow.bottom(), 300);
}

TEST(LauncherDarkControls, ScrollerDrawsArrowsWhereTheSettingPutsThem)
{
    // Stores the setting first and creates the scroller afterwards, so the picture shows the
    // wanted variant whether the scroller reads it when created or when painted. The stored value
    // stays behind after the call.
    const auto render = [](const QString &variant) {
        platform::UserDefaults global(QStringLiteral(".GlobalPreferences"));
        if (variant.isEmpty())
            global.removeObjectForKey(QStringLiteral("AppleScrollBarVariant"));
        else
            global.setObject(variant, QStringLiteral("AppleScrollBarVariant"));
        TWBlackScroller scroller;
        scroller.setRange(0, 100);
        scroller.setPageStep(10);
        scroller.resize(15, 300);
        return scroller.grab().toImage();
    };
    // Missing setting: both arrows at the bottom, the top end cap at the top.
    const QImage doubleMax = render(QString());
    const QImage ends = render(QStringLiteral("Single"));
    const QColor arrowMark = darkpalette::arrowStroke();
    // Searches column 7, the middle of the 15-pixel scroller, for one pixel close to the arrow
    // colour. The bottom row is exclusive, so 268 to 300 covers exactly the two stacked arrows.
    const auto hasArrowMark = [&](const QImage &image, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            if (near(image.pixelColor(7, y), arrowMark, 30))
                return true;
        return false;
    };
    EXPECT_TRUE(hasArrowMark(doubleMax, 300 - 32, 300));
    EXPECT_FALSE(hasArrowMark(doubleMax, 0, 16));
    EXPECT_TRUE(hasArrowMark(ends, 0, 16));
    EXPECT_TRUE(hasArrowMark(ends, 300 - 16, 300));
    // The track in the middle of the slot, away from the knob: the track gradient at 0° over 70 % black.
    const QColor track = doubleMax.pixelColor(1, 200);
    const QColor expected
        = over(darkpalette::scrollerTrackGradient().stops.first().second, QColor::fromRgbF(0, 0, 0, 1));
    EXPECT_TRUE(near(track, expected, 20)) << describe(track) << " " << describe(expected);
    // Holds because the "Single" picture was rendered last; swapping the two render calls would
    // leave the setting missing here.
    EXPECT_EQ(TWBlackScroller::readArrowPosition(), QStringLiteral("Single"));
}

TEST(LauncherDarkControls, EvenRowsAreStripedAndEnterPostsOnce)
{
    // Odd rows have no stripe. In the cases tried, an even row loses its stripe only when both
    // flags are set: row 2 is plain with true and true, but striped with true and false.
    EXPECT_TRUE(TWAlternateBlackTableView::rowIsStriped(0, false, true));
    EXPECT_FALSE(TWAlternateBlackTableView::rowIsStriped(1, false, true));
    EXPECT_TRUE(TWAlternateBlackTableView::rowIsStriped(4, false, true));
    EXPECT_FALSE(TWAlternateBlackTableView::rowIsStriped(2, true, true));
    EXPECT_TRUE(TWAlternateBlackTableView::rowIsStriped(2, true, false));

    QStandardItemModel model(5, 1);
    TWAlternateBlackTableView table;
    table.setModel(&model);
    table.setSelectionBehavior(QAbstractItemView::SelectRows);
    table.verticalHeader()->setDefaultSectionSize(30);
    table.setStyleSheet(QStringLiteral("QTableView { background: black; }"));
    table.resize(200, 200);
    table.show();
    table.selectRow(1);
    // Grabbing the viewport leaves the headers out, so y = 0 is the top of row 0. With rows of 30
    // pixels, y = 2 lies at the start of row 0's gradient and y = 45 in the middle of row 1.
    const QImage image = table.viewport()->grab().toImage();
    const QColor striped = image.pixelColor(100, 2);
    const QColor plain = image.pixelColor(100, 30 + 15);
    const QColor stripeTop = over(darkpalette::rowStripeGradient().stops.first().second);
    EXPECT_TRUE(near(striped, stripeTop, 12)) << describe(striped) << " " << describe(stripeTop);
    EXPECT_FALSE(near(plain, stripeTop, 12)) << describe(plain);

    int entered = 0;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("TWEnterPressed"), nullptr, [&](const platform::Notification &) { ++entered; });
    // Return and the keypad's Enter arrive as different key codes. Each has to post once, which
    // makes two; the Down key afterwards must move the selection and leave the count alone.
    QTest::keyClick(&table, Qt::Key_Return);
    QTest::keyClick(&table, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(entered, 2);
    EXPECT_EQ(table.currentIndex().row(), 1); // Return does not move the selection
    QTest::keyClick(&table, Qt::Key_Down);
    EXPECT_EQ(table.currentIndex().row(), 2);
    EXPECT_EQ(entered, 2);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// The controls side by side as the launcher draws them: buttons normal, pushed, disabled and mini, and the scroller
// with both arrow settings. With TW_LAUNCHER_SHOTS set the picture is written there to be looked at.
TEST(LauncherDarkControls, Gallery)
{
    QWidget gallery;
    gallery.setStyleSheet(QStringLiteral("background: #1b1b1c;"));
    gallery.resize(420, 240);
    // Configures the button before asking for its size hint, because the control size can change
    // the height. The gallery is the parent and deletes the button.
    const auto button = [&](const QString &title, int y, auto configure) {
        auto *b = new TWBlackButton(title, &gallery);
        configure(*b);
        b->setGeometry(20, y, 160, b->sizeHint().height());
        return b;
    };
    button("Normal", 20, [](TWBlackButton &) {});
    // setDown draws the button as pressed without a mouse event, and it stays so until changed.
    TWBlackButton *pushed = button("Pushed", 60, [](TWBlackButton &b) { b.setDown(true); });
    button("Disabled", 100, [](TWBlackButton &b) { b.setEnabled(false); });
    button("Mini", 140, [](TWBlackButton &b) { b.setControlSize(TWBlackButtonCell::ControlSize::Mini); });
    platform::UserDefaults global(QStringLiteral(".GlobalPreferences"));
    global.removeObjectForKey(QStringLiteral("AppleScrollBarVariant"));
    auto *doubleMax = new TWBlackScroller(&gallery);
    doubleMax->setRange(0, 100);
    doubleMax->setPageStep(20);
    doubleMax->setGeometry(240, 20, 15, 200);
    gallery.show();
    // Taken while the setting is still missing. The strip with the first scroller is copied from
    // this picture later, so the grab has to come before the setting changes.
    const QImage first = gallery.grab().toImage();
    global.setObject(QStringLiteral("Single"), QStringLiteral("AppleScrollBarVariant"));
    auto *single = new TWBlackScroller(&gallery);
    single->setRange(0, 100);
    single->setPageStep(20);
    single->setGeometry(300, 20, 15, 200);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    single->show();
    // Hidden so that the second grab cannot repaint it under the new setting; its earlier pixels
    // are pasted in below.
    doubleMax->hide();
    QImage image = gallery.grab().toImage();
    // Both scrollers in one picture: the first as drawn with the setting missing.
    {
        QPainter painter(&image);
        painter.drawImage(QRect(240, 20, 15, 200), first, QRect(240, 20, 15, 200));
    }
    // Removed again so that later tests do not inherit the "Single" setting.
    global.removeObjectForKey(QStringLiteral("AppleScrollBarVariant"));
    if (const QString dir = qEnvironmentVariable("TW_LAUNCHER_SHOTS"); !dir.isEmpty())
        image.save(dir + QStringLiteral("/launcher-controls.png"));

    // Pushed is lighter than normal, disabled darker; both scrollers carry arrow marks where their setting says.
    const auto gray = [&](int x, int y) { return qGray(image.pixel(x, y)); };
    // The buttons start at x = 20, so column 40 is past the rounded end. Five pixels below the top
    // the fill is still in the upper part of its gradient, at the same depth in each button
    // compared.
    const int normalFill = gray(40, 20 + 5);
    EXPECT_GT(gray(40, pushed->y() + 5), normalFill);
    EXPECT_LT(gray(40, 100 + 5), normalFill);
    const QColor arrow = darkpalette::arrowStroke();
    const auto marked = [&](int x, int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            if (near(image.pixelColor(x, y), arrow, 30))
                return true;
        return false;
    };
    // Columns 247 and 307 are the middles of the scrollers at 240 and 300. Both run from y = 20 to
    // 220, so rows 20 to 36 hold a top arrow, 188 to 220 two stacked ones and 204 to 220 a single
    // bottom one.
    EXPECT_FALSE(marked(247, 20, 36));
    EXPECT_TRUE(marked(247, 220 - 32, 220));
    EXPECT_TRUE(marked(307, 20, 36));
    EXPECT_TRUE(marked(307, 220 - 16, 220));
}

// ---- The controller

namespace {

// Gives each test a fresh folder of bundles and an empty alert list. The controller is not created
// in SetUp: a test calls start() after it has prepared the files or settings the controller should
// find.
class Controller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        TWServiceHooks::resetToDefaults();
        apps = testsupport::makeTempDir(QStringLiteral("apps"));
        makeBundle(apps + "/Tarnwell/Corvina/Vantry.app", {"Vantry", "com.tarnwell.Vantry", "Corvina", "Checks"});
        makeBundle(apps + "/Tarnwell/Corvina/Quillon.app", {"Quillon", "com.tarnwell.Quillon", "Corvina", "Renames"});
        makeBundle(apps + "/Fallowen/Brenmoor.app", {"Brenmoor", "com.tarnwell.Brenmoor", "Fallowen", "Repairs"});
        // Shares its title with the Corvina build but has another identifier and group, which
        // gives the list a pair of duplicate titles.
        makeBundle(apps + "/Legacy/Vantry.app", {"Vantry", "com.tarnwell.VantryOld", "Legacy", "Old"});
        // Records the alert as "message | informative text" and clicks the button that matches
        // answer, so no person is needed to close it. If the alert has no such button, nothing is
        // clicked.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts << alert.messageText() + QStringLiteral(" | ") + alert.informativeText();
            if (auto *button = alert.buttonWithReturnCode(answer))
                button->click();
        });
        // Alerts that go through the service hook join the same list in the same format, so a test
        // sees both kinds in the order they appeared.
        TWServiceHooks::shared().modalAlert
            = [this](const QString &m, const QString &i) { alerts << m + QStringLiteral(" | ") + i; };
        // A setting stored by an earlier test would otherwise decide the list here; the sorting
        // test, for one, ends with the sort by group stored.
        for (const QString &key :
             {prefs::kHiddenGroups, prefs::kSortType, prefs::kShowGroupName, prefs::kQuitAfterLaunching})
            defaults().removeObjectForKey(key);
    }
    void TearDown() override
    {
        // The controller goes first, while the hooks and the observer it may still use are in
        // place. The observer and the alert hook capture this fixture, so both are cleared before
        // it is destroyed.
        controller.reset();
        platform::Alert::setPresentationObserverForTesting({});
        TWServiceHooks::resetToDefaults();
    }

    // The folder has to be set before awakeFromNib so that the test bundles are the ones listed.
    // Waiting for the workers at the end lets callers read the rows and menus at once. It may be
    // called again after controller.reset().
    void start()
    {
        controller = std::make_unique<AppController>();
        controller->setApplicationsFolderForTesting(apps);
        controller->registerDefaults();
        controller->awakeFromNib();
        controller->waitForWorkers();
    }

    // Returns the rows in the order shown, each as title and group, such as "Quillon/Corvina". The
    // group is what tells the two Vantry rows apart.
    QStringList rows() const
    {
        QStringList out;
        for (const auto &app : controller->tableModel()->apps())
            out << app->title + QStringLiteral("/") + app->groupName;
        return out;
    }

    // Looks the action up by its exact text on each call, so tests hold no pointer to an action
    // across a rebuild of the menu. The result is nullptr if there is no such entry, and callers
    // use it unchecked.
    QAction *item(QMenu *menu, const QString &title) const
    {
        for (QAction *action : menu->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }

    QString apps;
    QStringList alerts;
    // The return code of the button to click. It is read when an alert appears, so a test can
    // change it between two alerts.
    int answer = platform::Alert::kDefaultReturn;
    std::unique_ptr<AppController> controller;
};

} // namespace

TEST_F(Controller, ListsHidesAndSorts)
{
    start();
    // The two Vantry rows tie on the title, and the Legacy one is expected first.
    EXPECT_EQ(rows(), (QStringList{"Brenmoor/Fallowen", "Quillon/Corvina", "Vantry/Legacy", "Vantry/Corvina"}));
    // The duplicate titles both carry their group as subtitle.
    for (const auto &app : controller->tableModel()->apps())
        EXPECT_EQ(subtitleFor(*app, false).isEmpty(), app->title != "Vantry");

    QStringList hideItems;
    for (QAction *a : controller->hideMenu()->actions())
        hideItems << a->text();
    EXPECT_EQ(hideItems, (QStringList{"Fallowen", "Legacy", "Corvina"}));

    // Triggering the entry toggles the group. The first time removes Quillon and one Vantry,
    // leaving two rows; the second brings back all four. The list is rebuilt by workers, so each
    // trigger needs a wait before the rows are read.
    item(controller->hideMenu(), "Corvina")->trigger();
    controller->waitForWorkers();
    EXPECT_EQ(rows(), (QStringList{"Brenmoor/Fallowen", "Vantry/Legacy"}));
    EXPECT_TRUE(item(controller->hideMenu(), "Corvina")->isChecked());
    EXPECT_EQ(defaults().stringArrayForKey(prefs::kHiddenGroups), QStringList{"Corvina"});
    item(controller->hideMenu(), "Corvina")->trigger();
    controller->waitForWorkers();
    EXPECT_EQ(rows().size(), 4);
    EXPECT_EQ(controller->hideMenu()->actions().size(), 3); // each group once, however many builds

    item(controller->sortMenu(), "By Group")->trigger();
    controller->waitForWorkers();
    // Groups come in alphabetical order and titles are sorted within each group, so the two
    // Corvina rows lead and the Vantry rows no longer stand together.
    EXPECT_EQ(rows(), (QStringList{"Quillon/Corvina", "Vantry/Corvina", "Brenmoor/Fallowen", "Vantry/Legacy"}));
    EXPECT_EQ(defaults().integerForKey(prefs::kSortType), 1);
    EXPECT_FALSE(item(controller->sortMenu(), "By Title")->isChecked());

    // At the next start the stored sort shows in the menu.
    controller.reset();
    // SetUp does not run again here, so the new controller finds the stored sort type, and
    // registering the defaults must not override it.
    start();
    EXPECT_TRUE(item(controller->sortMenu(), "By Group")->isChecked());
    EXPECT_FALSE(item(controller->sortMenu(), "By Title")->isChecked());
}

TEST_F(Controller, ManualsMenuListsThePdfFiles)
{
    const QString manuals = TWLocalPaths::localDocumentationDirectory() + "/Tarnwell";
    QDir().mkpath(manuals);
    // The three files cover a lower-case extension, an upper-case one and a file that is no PDF.
    // They exist before start() so that the menu is built with them; the titles lose their
    // extension.
    testsupport::writeFile(manuals + "/Vantry Manual.pdf", "%PDF");
    testsupport::writeFile(manuals + "/Quillon Manual.PDF", "%PDF");
    testsupport::writeFile(manuals + "/Read Me.txt", "text");
    start();
    QStringList titles;
    for (QAction *a : controller->manualsMenu()->actions())
        titles << a->text();
    // Sorted first, so the test does not depend on the order in which the folder is read.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Quillon Manual", "Vantry Manual"}));
    // This folder lies outside the temporary one made in SetUp, so the test removes it itself.
    QDir(manuals).removeRecursively();
}

TEST_F(Controller, LaunchingADeletedApplicationShowsTheAlertAndStays)
{
    start();
    QStringList opened;
    // Reports success without starting anything. That opened stays empty shows the missing bundle
    // is noticed before the hook is reached.
    TWServiceHooks::shared().openApplication = [&](const QString &path, const QStringList &) {
        opened << path;
        return true;
    };
    // Deleted only after start(), so the list still has its row. Brenmoor sorts first by title and
    // is therefore row 0.
    QDir(apps + "/Fallowen/Brenmoor.app").removeRecursively();
    controller->table()->selectRow(0);
    controller->launchApp();
    controller->waitForWorkers();
    EXPECT_EQ(alerts, QStringList{"Brenmoor cannot be launched. | The application could not be found."});
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(controller->mainWindow()->isVisible());

    // No selection: Return does nothing.
    controller->table()->clearSelection();
    // The same notification the table posts for Return, sent without a key event.
    platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWEnterPressed"));
    controller->waitForWorkers();
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(Controller, HidesAfterLaunchAndReturnsWhenTheLaunchedProgramQuits)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    start();
    // The fake editor: a second connection that owns the launched program's bus name while it "runs".
    QDBusConnection editor = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "launcher-test-editor");
    const QString busName = platform::ApplicationEndpoint::busName("com.tarnwell.Quillon");
    // Launching Quillon here means taking its bus name, and the hook reports success only if the
    // name was obtained.
    TWServiceHooks::shared().openApplication
        = [&](const QString &, const QStringList &) { return editor.registerService(busName); };
    controller->table()->selectRow(1); // Quillon
    ASSERT_EQ(controller->tableModel()->apps()[1]->title, "Quillon");
    platform::NotificationCenter::defaultCenter().postNotification(QStringLiteral("TWEnterPressed"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isLauncherHidden(); }, 5000));
    EXPECT_EQ(controller->launchedIdentifier(), "com.tarnwell.Quillon");
    EXPECT_FALSE(controller->applicationShouldTerminateAfterLastWindowClosed()); // hidden is not closed

    // Giving up the bus name is how the launcher learns that the program has quit, so this brings
    // its window back.
    editor.unregisterService(busName);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->mainWindow()->isVisible(); }, 5000));
    EXPECT_FALSE(controller->isLauncherHidden());
    QDBusConnection::disconnectFromBus("launcher-test-editor");
}

TEST_F(Controller, ShortcutPaneReadsTheLaunchersCommandList)
{
    // The launcher's bundle as built, with its command list.
    const QString bundle = testsupport::buildDir() + "/Applications/Tarnwell App Launcher.app";
    ASSERT_TRUE(QFileInfo::exists(bundle + "/Contents/Resources/TWKeys.plist")) << "build launcher_app first";
    platform::Bundle::setMainBundlePathForTesting(bundle);
    ASSERT_TRUE(shortcutkeys::ManagerStandIn::install());
    start();
    QWidget *window = controller->showShortcutKeys();
    auto *pane = window->findChild<TWShortcutKeyContainerView *>();
    ASSERT_NE(pane, nullptr);
    QStringList ids;
    for (const QVariant &command : pane->controller()->dataArray())
        ids << command.toMap().value("id").toString();
    EXPECT_EQ(ids, (QStringList{"showLauncher", "runBrenmoor"}));
    EXPECT_TRUE(pane->controller()->isTableEnabled());
    shortcutkeys::ManagerStandIn::remove();
    platform::Bundle::setMainBundlePathForTesting(QString());
}

// ---- The repair run

namespace {

// Puts a shell script where the Brenmoor executable belongs, so that a repair run starts a real
// process with predictable behaviour. The script records its arguments and process id in the work
// folder, where the tests read them.
class Repair : public Controller
{
protected:
    void SetUp() override
    {
        Controller::SetUp();
        work = testsupport::makeTempDir(QStringLiteral("repair"));
        // The MacOS folder already exists because the base SetUp has made the bundle, so that call
        // has to come first.
        const QString exe = apps + "/Fallowen/Brenmoor.app/Contents/MacOS/Brenmoor";
        // The script has two ways to go. With "post" it sends the completion notification after
        // 0.2 seconds and exits; with another value it loops until it is ended from outside.
        testsupport::writeFile(exe,
                               "#!/bin/sh\n"
                               "echo \"$@\" > \"$LAUNCHER_TEST_DIR/args\"\n"
                               "echo $$ > \"$LAUNCHER_TEST_DIR/pid\"\n"
                               "if [ \"$LAUNCHER_TEST_BRENMOOR\" = post ]; then\n"
                               "  sleep 0.2; \"$LAUNCHER_TEST_PROBE\" post TWCVTBrenmoorComplete -; exit 0\n"
                               "fi\n"
                               "while true; do sleep 0.1; done\n");
        // A newly written file is not executable. These flags amount to mode 0755.
        QFile::setPermissions(exe,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                  | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                  | QFileDevice::ExeOther);
        // The script reads its folder and the probe's path from the environment it inherits, so
        // they are set before a run begins.
        qputenv("LAUNCHER_TEST_DIR", work.toUtf8());
        qputenv("LAUNCHER_TEST_PROBE",
                (testsupport::buildDir() + "/platform/connection/testing/tw_notification_probe").toUtf8());
    }

    bool toolRunning() const
    {
        const QByteArray pid = testsupport::readFile(work + "/pid").trimmed();
        // Signal 0 delivers nothing and only tests whether the process exists. A missing or empty
        // pid file counts as not running, while a process that has ended but has not been waited
        // for still counts as existing.
        return !pid.isEmpty() && ::kill(pid.toInt(), 0) == 0;
    }

    QString work;
};

// Both constants use the "message | informative text" form in which the fixture records alerts.
const QString kConfirm = QStringLiteral("Warning | ") + repair::confirmationText();
const QString kComplete = QStringLiteral("Brenmoor complete | You can now relaunch your editing applications.");

} // namespace

TEST_F(Repair, CompletionNoticeGivesOneAlertAndTheLateTimerNothing)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the repair tool runs with administrator rights: as root in this test";
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    // Chosen before the run, because the script looks at the variable only once, as it starts.
    qputenv("LAUNCHER_TEST_BRENMOOR", "post");
    start();
    // The notice comes after about 0.2 seconds, far inside the 2500 ms wait. The 3000 ms pause at
    // the end then carries the test past the timer.
    controller->setRepairWaitForTesting(2500);
    controller->runBrenmoor();
    EXPECT_TRUE(controller->isRepairSheetShown());
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, 10000)) << alerts.join('\n').toStdString();
    EXPECT_EQ(alerts, (QStringList{kConfirm, kComplete}));
    // The tool gets -fix as its only argument; the line break comes from the script's echo.
    EXPECT_EQ(testsupport::readFile(work + "/args"), QByteArray("-fix\n"));
    EXPECT_FALSE(controller->isRepairSheetShown());
    QTest::qWait(3000); // the 60-second timer, shortened, fires after the notice
    EXPECT_EQ(alerts.size(), 2);
}

TEST_F(Repair, SilentToolIsReportedUnconfirmedAndCancelEndsIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the repair tool runs with administrator rights: as root in this test";
    qputenv("LAUNCHER_TEST_BRENMOOR", "silent");
    start();
    // A silent tool lets the full 700 ms pass. The alert still speaks of 60 seconds, as its text
    // does not follow the shortened wait.
    controller->setRepairWaitForTesting(700);
    controller->runBrenmoor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, 10000));
    EXPECT_EQ(alerts.last(),
              "Unable to confirm that Brenmoor has finished | Brenmoor did not report its completion within 60 "
              "seconds. Wait until it has finished before relaunching your editing applications.");
    // Running out of time only reports; the tool itself is left to go on working.
    EXPECT_TRUE(toolRunning());

    // A second run, cancelled: the tool is ended, the sheet closes, and no alert follows.
    alerts.clear();
    controller->runBrenmoor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolRunning(); }, 5000));
    controller->cancelBrenmoor();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toolRunning(); }, 5000));
    EXPECT_FALSE(controller->isRepairSheetShown());
    // Longer than the 700 ms wait, so a timer left over from the cancelled run would have added
    // its alert by now.
    QTest::qWait(1000);
    EXPECT_EQ(alerts, QStringList{kConfirm});
}

// The wait belongs to its run: the timer of a run that ended on the tool's notice does not end the next run.
TEST_F(Repair, AnEarlierRunsTimerDoesNotEndALaterRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "the repair tool runs with administrator rights: as root in this test";
    if (!QDBusConnection::sessionBus().isConnected())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    qputenv("LAUNCHER_TEST_BRENMOOR", "post");
    start();
    // The first run ends on the notice after about 0.2 seconds, which leaves most of its 3000 ms
    // timer still to run when the second begins.
    controller->setRepairWaitForTesting(3000);
    controller->runBrenmoor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return alerts.size() == 2; }, 10000));
    EXPECT_EQ(alerts.last(), kComplete);
    qputenv("LAUNCHER_TEST_BRENMOOR", "silent");
    // The second run gets a long wait of its own, so if it ended during the pause below, the first
    // run's timer would be the cause.
    controller->setRepairWaitForTesting(60000);
    controller->runBrenmoor();
    ASSERT_TRUE(QTest::qWaitFor([&] { return toolRunning(); }, 5000));
    QTest::qWait(3500); // past the first run's timer
    EXPECT_TRUE(controller->isRepairSheetShown());
    EXPECT_FALSE(controller->repairEnded());
    // Two alerts from the first run, its confirmation and its completion, plus one from the
    // second.
    EXPECT_EQ(alerts.size(), 3); // the second confirmation only
    controller->cancelBrenmoor();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !toolRunning(); }, 5000));
}

TEST_F(Repair, RefusedOrBlockedRunsStartNothing)
{
    // Neither part of this test gets as far as starting the tool, so it does not ask for root as
    // the other repair tests do.
    start();
    answer = platform::Alert::kAlternateReturn; // the person chooses Cancel
    controller->runBrenmoor();
    EXPECT_EQ(alerts, QStringList{kConfirm});
    // The script writes its pid file when it starts, so the missing file shows that it never ran.
    EXPECT_FALSE(QFileInfo::exists(work + "/pid"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        GTEST_SKIP() << "needs a session bus (run under dbus-run-session)";
    // Two editors run, started in the other order than the identifier list names them.
    const QString installed = TWLocalPaths::applicationDirectory(false);
    // The empty group and description and Marker::None give a plain bundle with no launcher
    // marker, as another maker's application would have.
    makeBundle(installed + "/Motion.app", {"Motion", "com.apple.motion", {}, {}, BundleFixture::Marker::None});
    makeBundle(installed + "/Final Cut Pro.app",
               {"Final Cut Pro", "com.apple.FinalCutPro", {}, {}, BundleFixture::Marker::None});
    QDBusConnection editors = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "launcher-test-editors");
    // Owning a program's bus name makes it count as running. One connection can own several names,
    // so a single one plays all three editors.
    ASSERT_TRUE(editors.registerService(platform::ApplicationEndpoint::busName("com.apple.motion")));
    ASSERT_TRUE(editors.registerService(platform::ApplicationEndpoint::busName("com.apple.FinalCutPro")));
    ASSERT_TRUE(editors.registerService(platform::ApplicationEndpoint::busName("com.apple.color"))); // not installed
    alerts.clear();
    answer = platform::Alert::kDefaultReturn;
    controller->runBrenmoor();
    // The confirmation is not in the list, so running editors are checked before the question is
    // asked. The third editor owns its name but has no bundle, and it does not appear in the text.
    EXPECT_EQ(alerts,
              QStringList{"Unable to begin Brenmoor | Please close the following applications before "
                          "continuing: \n\nFinal Cut Pro\nMotion"});
    // Dropping the connection releases all three names at once. The two bundles lie outside the
    // temporary folder and are removed one by one.
    QDBusConnection::disconnectFromBus("launcher-test-editors");
    QDir(installed + "/Motion.app").removeRecursively();
    QDir(installed + "/Final Cut Pro.app").removeRecursively();
}
