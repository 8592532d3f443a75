/*
 * Drives the table view and its badge, image-text and image-check cells, and checks geometry,
 * colours, key routing and mouse clicks. The fixture builds a one-column table with a badge cell.
 * ListSource is data source, action responder and key hook in one object and records what reaches
 * it, so a test can send events and read the lists back. Geometry tests ask a cell for its
 * computed layout, while painting tests read pixels. Key tests set the data source before they add
 * watch keys, because addWatchKeys takes the watch delegate from it.
 */
#include "Colors.h"
#include "KeyCodes.h"
#include "NotificationCenter.h"
#include "Responder.h"
#include "SystemLog.h"
#include "TWImageCheckCell.h"
#include "TWImageTextCell.h"
#include "TWTableBadgeCell.h"
#include "TWTableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <cmath>

namespace {

// A transfer-list-like source: one badge column whose cells are configured row by row.
class ListSource : public platform::TableDataSource, public platform::Responder, public TWTableViewKeyDelegate
{
public:
    ListSource()
    {
        // Actions only note their own name. A name not added here, such as "missingAction", is
        // what makes keyDown log and move on.
        addAction(QStringLiteral("deleteRows"), [this] { actions << QStringLiteral("deleteRows"); });
        addAction(QStringLiteral("nudge"), [this] { actions << QStringLiteral("nudge"); });
    }
    int numberOfRows(platform::TableView &) override { return static_cast<int>(names.size()); }
    QVariant objectValue(platform::TableView &, const QString &, int row) override { return names.at(row); }
    void setObjectValue(platform::TableView &, const QVariant &value, const QString &, int row) override
    {
        names[row] = value.toString();
    }
    void willDisplayCell(platform::TableView &, platform::TableCell &cell, const QString &, int row) override
    {
        // A row is added again on each repaint, so tests look for a row in this list and do not
        // count entries.
        displayed << row;
        if (auto *badge = dynamic_cast<TWTableBadgeCell *>(&cell)) {
            badge->setHasBadge(true);
            badge->setBadgeCount(static_cast<std::uint64_t>(row + 3));
        }
    }
    bool tableViewKeyDown(TWTableView &, QKeyEvent *event) override
    {
        // Recorded before answering, so the list shows that the hook ran whichever answer is set.
        hookKeys << platform::keyCharacter(*event);
        return hookAnswer;
    }
    bool tableViewKeyUp(TWTableView &, QKeyEvent *) override { return hookAnswer; }

    QStringList names{QStringLiteral("Card A"), QStringLiteral("Card B"), QStringLiteral("Card C")};
    QList<int> displayed;
    QStringList actions;
    QList<char16_t> hookKeys;
    // Used for key down and key up alike: true claims the key, false leaves it to the table.
    bool hookAnswer = false;
};

QImage solidImage(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(color);
    return image;
}

class TableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table = std::make_unique<TWTableView>();
        cell = new TWTableBadgeCell(table.get());
        table->addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 240, cell);
        table->setRowHeightPixels(20);
        table->resize(260, 120);
    }
    void TearDown() override { platform::SystemLog::setSinkForTesting({}); }

    std::unique_ptr<TWTableView> table;
    // The same cell that was given to the column, so a test can configure it and ask for its
    // layout while the table draws with it.
    TWTableBadgeCell *cell = nullptr;
};

TEST_F(TableTest, ShowsABadgeCellInEveryRow)
{
    ListSource source;
    table->setDataSource(&source);
    table->show();
    // Grabbing renders the viewport, and that drawing is what calls willDisplayCell for the
    // visible rows.
    const QImage shot = table->viewport()->grab().toImage();
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE(source.displayed.contains(row)) << row;
    // Unfocused and unselected: the lozenge is filled grey; its middle is neither the background nor white.
    const QRect rowRect = table->frameOfCellAtColumn(0, 0);
    // The cell keeps the count of whichever row was drawn last. The counts are 3, 4 and 5, all
    // single digits, so the layout also fits the badge in row 0.
    const TWTableBadgeCell::BadgeLayout layout = cell->badgeLayout(QRectF(rowRect));
    // Two pixels in from the left end at half height lies inside the lozenge but before the
    // digits.
    const QColor middle
        = shot.pixelColor(static_cast<int>(layout.shape.x() + 2), static_cast<int>(layout.shape.center().y()));
    // A point in the same row, right of the short title and left of the badge.
    const QColor background = shot.pixelColor(rowRect.x() + 100, rowRect.y() + 15);
    EXPECT_NE(middle, background);
    // White has a lightness of 255, so a value below 230 rules it out.
    EXPECT_LT(middle.lightness(), 230);
}

// A short count gets a fixed width, while a long one makes the badge grow with its text.
TEST_F(TableTest, BadgeWidthFollowsTheCount)
{
    const QRectF frame(0, 0, 200, 20);
    cell->setBadgeCount(7);
    auto narrow = cell->badgeLayout(frame);
    EXPECT_DOUBLE_EQ(narrow.badgeWidth, 20.0);
    EXPECT_DOUBLE_EQ(narrow.textX - narrow.badgeX, 6.0);
    // In a frame 200 wide, a margin of 5 and a badge of 20 put the left edge at 175.
    EXPECT_DOUBLE_EQ(narrow.badgeX, 200.0 - 5.0 - 20.0);
    cell->setBadgeCount(1234);
    auto wide = cell->badgeLayout(frame);
    EXPECT_DOUBLE_EQ(wide.badgeWidth, wide.textWidth + 6.0);
    // Of the 6 added to the text width, 4 lie to its left and so 2 to its right.
    EXPECT_DOUBLE_EQ(wide.textX - wide.badgeX, 4.0);
}

TEST_F(TableTest, NarrowCellReservesNoBadgeButStillPlacesASpinner)
{
    QImage canvas(200, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    cell->setHasBadge(true);
    cell->setBadgeCount(5);
    cell->drawInteriorWithFrame(painter, QRectF(0, 0, 60, 20), table.get());
    // In a frame 60 wide the badge would span x 35 to 55, so x 50 would be coloured if it were
    // drawn.
    EXPECT_EQ(canvas.pixelColor(50, 7), QColor(Qt::white)); // nothing drawn at the badge's place
    QWidget spinner;
    cell->setProgressSpinner(&spinner);
    cell->drawInteriorWithFrame(painter, QRectF(0, 0, 60, 20), table.get());
    // Drawing the cell moves the spinner, created without a parent, into the table's viewport.
    EXPECT_EQ(spinner.parentWidget(), table->viewport());
    EXPECT_EQ(spinner.geometry().x(), 60 - 5 - 20);
    // The spinner is a local and dies with this test body, whereas the fixture's cell lives on a
    // little longer; the cell has to let go of it first.
    cell->setProgressSpinner(nullptr);
}

// Disabled outranks error, and error outranks the ordinary colour. Both flags start set and are
// cleared in that order, so each rule shows in turn.
TEST_F(TableTest, TitleColourRules)
{
    cell->setHasError(true);
    cell->setDisabled(true);
    EXPECT_EQ(cell->titleColor(), platform::Colors::grayColor());
    cell->setDisabled(false);
    EXPECT_EQ(cell->titleColor(), QColor(Qt::red));
    cell->setHasError(false);
    EXPECT_EQ(cell->titleColor(), platform::Colors::controlTextColor());
}

TEST_F(TableTest, SettingTheSameImageAgainChangesNothing)
{
    const QImage icon = solidImage(32, 32, Qt::blue);
    cell->setImage(icon);
    // A QImage's cache key changes when its content is replaced or modified, so an equal key means
    // the second call did not rebuild the stored image.
    const qint64 key = cell->image().cacheKey();
    cell->setImage(icon);
    EXPECT_EQ(cell->image().cacheKey(), key);
}

// NoHooks is no TWTableViewKeyDelegate, so keyDelegate() gives null and keyDown consults the watch
// list first: a sent action keeps the key from the table, and an unmatched key still reaches it.
TEST_F(TableTest, WatchedKeysReachTheWatchDelegate)
{
    // A delegate without key hooks.
    struct NoHooks : platform::TableDataSource, platform::Responder
    {
        NoHooks()
        {
            addAction(QStringLiteral("nudge"), [this] { ++nudges; });
        }
        int numberOfRows(platform::TableView &) override { return 3; }
        QVariant objectValue(platform::TableView &, const QString &, int row) override { return row; }
        int nudges = 0;
    } plain;
    table->setDataSource(&plain);
    table->show();
    table->setFocus();
    // The middle of three rows, so that both Down and Up would visibly move the selection.
    table->selectRowIndexes({1}, false);
    table->addWatchKeys({platform::KeyCode::DownArrow}, QStringLiteral("nudge"));
    EXPECT_EQ(table->watchDelegate(), &plain);
    QTest::keyClick(table.get(), Qt::Key_Down);
    EXPECT_EQ(plain.nudges, 1);
    EXPECT_EQ(table->selectedRow(), 1); // the arrow no longer moves the selection
    QTest::keyClick(table.get(), Qt::Key_Up);
    EXPECT_EQ(table->selectedRow(), 0); // an unwatched key does
}

TEST_F(TableTest, FirstMissingActionIsLoggedOnceAndTheNextEntryIsSent)
{
    ListSource source;
    table->setDataSource(&source);
    table->show();
    table->setFocus();
    QStringList lines;
    platform::SystemLog::setSinkForTesting([&](const QString &line) { lines << line; });
    table->addWatchKeys({platform::KeyCode::Delete}, QStringLiteral("missingAction"));
    // Two codes add two entries, making three. The first key matches "missingAction", which is
    // logged, and then "deleteRows", which is sent.
    table->addWatchKeys({platform::KeyCode::Delete, platform::KeyCode::ForwardDelete}, QStringLiteral("deleteRows"));
    EXPECT_EQ(table->watchKeys().size(), 3);
    // Qt's Backspace key arrives as KeyCode::Delete, as the check of hookKeys below confirms.
    QTest::keyClick(table.get(), Qt::Key_Backspace);
    EXPECT_EQ(lines, QStringList{QStringLiteral("Selector missingAction doesn't exist")});
    EXPECT_EQ(source.actions, QStringList{QStringLiteral("deleteRows")});
    // The delegate's hook saw the key first, whatever it answered.
    EXPECT_EQ(source.hookKeys, QList<char16_t>{platform::KeyCode::Delete});
    QTest::keyClick(table.get(), Qt::Key_Delete);
    EXPECT_EQ(source.actions.size(), 2);
}

// A hook that answers true only keeps the key from the table: keyDown still walks the watch list,
// so the action is sent while row 1 stays selected.
TEST_F(TableTest, HookHandlingAKeyStillFiresItsWatchedAction)
{
    ListSource source;
    source.hookAnswer = true;
    table->setDataSource(&source);
    table->show();
    table->setFocus();
    table->selectRowIndexes({1}, false);
    table->addWatchKeys({platform::KeyCode::DownArrow}, QStringLiteral("deleteRows"));
    QTest::keyClick(table.get(), Qt::Key_Down);
    EXPECT_EQ(source.actions, QStringList{QStringLiteral("deleteRows")});
    EXPECT_EQ(table->selectedRow(), 1);
    source.hookAnswer = false;
    QTest::keyClick(table.get(), Qt::Key_Up); // left by the hook and not watched: the table moves
    EXPECT_EQ(table->selectedRow(), 0);
}

// Watches "x" and then types it into a cell's editor. Neither the action list nor the hook's list
// may receive anything.
TEST_F(TableTest, KeysTypedWhileEditingNeverReachTheWatchList)
{
    ListSource source;
    table->setDataSource(&source);
    table->setColumnEditable(QStringLiteral("name"), true);
    table->show();
    // The lower-case code is the character that Key_X types without Shift, so it would match if
    // the key got as far as the list.
    table->addWatchKeys({QChar(u'x').unicode()}, QStringLiteral("deleteRows"));
    table->editColumn(0, 0);
    ASSERT_TRUE(table->isEditing());
    auto *editor = table->viewport()->findChild<QLineEdit *>();
    // Asserted because the key click below needs an existing widget.
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_X);
    EXPECT_TRUE(source.actions.isEmpty());
    EXPECT_TRUE(source.hookKeys.isEmpty());
}

// Starts from rows 0 and 1 selected both times, then clicks row 2, which is outside the selection,
// and row 0, which is inside it. Either way just the clicked row may remain.
TEST_F(TableTest, RightClickSelectsExactlyTheClickedRow)
{
    ListSource source;
    table->setDataSource(&source);
    // Needed for the starting selection of two rows.
    table->setAllowsMultipleSelection(true);
    QMenu menu;
    table->setMenu(&menu);
    table->show();
    table->selectRowIndexes({0, 1}, false);
    const QRect row2 = table->frameOfCellAtColumn(0, 2);
    EXPECT_EQ(table->menuForEvent(row2.center()), &menu);
    EXPECT_EQ(table->selectedRowIndexes(), QList<int>{2});
    const QRect row0 = table->frameOfCellAtColumn(0, 0);
    table->selectRowIndexes({0, 1}, false);
    table->menuForEvent(row0.center());
    EXPECT_EQ(table->selectedRowIndexes(), QList<int>{0});
}

TEST_F(TableTest, ClickOnTheSecondImagePostsOnlyWhenReleasedInside)
{
    ListSource source;
    table->setDataSource(&source);
    cell->setImage(solidImage(16, 16, Qt::darkGreen));
    cell->setImage2(solidImage(14, 14, Qt::red));
    table->show();
    int clicks = 0;
    // The token identifies this observer for removal at the end. The default centre outlives the
    // test, and the lambda refers to the local clicks.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        TWTableBadgeCell::kBadgeClickedNotification, nullptr, [&](const platform::Notification &) { ++clicks; });
    const QRect frame = table->frameOfCellAtColumn(0, 1);
    // The cell computes the hit area from a frame, so the frame passed in must be that of the row
    // to be clicked.
    const QPoint inside = cell->image2HitArea(QRectF(frame)).center().toPoint();
    const QPoint outside(frame.x() + 20, frame.y() + 10);
    QWidget *viewport = table->viewport();

    QTest::mousePress(viewport, Qt::LeftButton, {}, inside);
    EXPECT_TRUE(cell->iconClicked());
    // Dragging off the image clears the pressed state while the mouse button is still down.
    QTest::mouseMove(viewport, outside);
    EXPECT_FALSE(cell->iconClicked());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, outside);
    // Delivers anything queued before the count is checked; without it, zero would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 0);

    QTest::mousePress(viewport, Qt::LeftButton, {}, inside);
    QTest::mouseMove(viewport, outside);
    // Coming back inside with the button still held arms the image again, so this release counts
    // as a click.
    QTest::mouseMove(viewport, inside);
    EXPECT_TRUE(cell->iconClicked());
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, inside);
    EXPECT_EQ(clicks, 0); // queued: observers run after the press is over
    QCoreApplication::processEvents();
    EXPECT_EQ(clicks, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Follows one cell through four states: image only, short subtitle, subtitle too long for its
// room, and an image corner set by hand.
TEST(ImageTextCellTest, GeometryOfImageTitleAndSubtitle)
{
    TWImageTextCell cell;
    const QRectF frame(0, 0, 300, 40);
    cell.setImage(solidImage(32, 32, Qt::blue));
    auto layout = cell.interiorLayout(frame);
    EXPECT_DOUBLE_EQ(layout.titleFrame.y(), 10.0);
    // The title starts at 10 in a frame 40 high and reaches its bottom edge, hence 30.
    EXPECT_DOUBLE_EQ(layout.titleFrame.height(), 30.0);
    EXPECT_DOUBLE_EQ(layout.titleFrame.x(), 39.0);
    // Centres the image vertically: half of 40 + 32 is 36, less 32 gives 4 above it and 4 below.
    EXPECT_DOUBLE_EQ(layout.imageRect.y(), std::ceil((40.0 + 32.0) / 2.0) - 32.0);

    cell.setSubtitle(QStringLiteral("short"));
    layout = cell.interiorLayout(frame);
    EXPECT_EQ(layout.subtitleShown, QStringLiteral("short"));
    // With a subtitle to make room for, the title moves from 10 up to the top of the frame.
    EXPECT_DOUBLE_EQ(layout.titleFrame.y(), 0.0);

    // A subtitle twice as wide as the room keeps about half its characters and ends in "...".
    const QFontMetricsF metrics(platform::TableCell::labelFont(platform::TableCell::kSmallSystemFontSize));
    // 300 - 39 - 50 leaves 211, so the loop below builds a text at least 422 wide.
    const double room = frame.width() - 39.0 - 50.0;
    QString longText;
    while (metrics.horizontalAdvance(longText) < 2.0 * room)
        longText += QStringLiteral("abcdefghij");
    cell.setSubtitle(longText);
    layout = cell.interiorLayout(frame);
    ASSERT_TRUE(layout.subtitleShown.endsWith(QStringLiteral("...")));
    const double kept = layout.subtitleShown.size() - 3;
    // The tolerance covers the width of the dots and the last ten letters, which may overshoot
    // twice the room.
    EXPECT_NEAR(kept / longText.size(), 0.5, 0.08);

    EXPECT_FALSE(cell.hasImageCorner());
    // A negative x still counts as a corner having been set, and y 5 then replaces the centred 4.
    cell.setImageCorner(QPointF(-1, 5));
    EXPECT_TRUE(cell.hasImageCorner());
    EXPECT_DOUBLE_EQ(cell.interiorLayout(frame).imageRect.y(), 5.0);
}

// The canvas starts white and two opposite corners are read, so a fill that stopped short of
// either edge would show.
TEST(ImageTextCellTest, BackgroundColourFillsTheWholeFrame)
{
    TWImageTextCell cell(QStringLiteral("Title"));
    cell.setBgColor(QColor(200, 30, 30));
    QImage canvas(100, 20, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // No view is passed: the cell has to be able to draw its title and ground without a table.
    cell.drawInteriorWithFrame(painter, QRectF(0, 0, 100, 20), nullptr);
    painter.end();
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(200, 30, 30));
    EXPECT_EQ(canvas.pixelColor(99, 19), QColor(200, 30, 30));
}

// Each subtitle lifts the title by half the font's pixel size: with a size of 12, y goes from 0 to
// -6 and then to -12. The subtitle colour is grey until the cell is selected, then white.
TEST(ImageCheckCellTest, SubtitlesMoveTheTitleUp)
{
    TWImageCheckCell cell;
    const QRectF frame(0, 0, 300, 44);
    // Taken from the cell, so the expected offsets hold for whatever font size the cell uses.
    const double ps = cell.font().pixelSize();
    EXPECT_DOUBLE_EQ(cell.titleLayout(frame).title.y(), 0.0);
    EXPECT_DOUBLE_EQ(cell.titleLayout(frame).title.x(), 30.0);
    cell.setSubtitle(QStringLiteral("one"));
    EXPECT_DOUBLE_EQ(cell.titleLayout(frame).title.y(), -ps / 2.0);
    cell.setSubtitle2(QStringLiteral("two"));
    EXPECT_DOUBLE_EQ(cell.titleLayout(frame).title.y(), -ps);
    EXPECT_EQ(cell.subtitleColor(), platform::Colors::grayColor());
    cell.setIsSelected(true);
    EXPECT_EQ(cell.subtitleColor(), QColor(Qt::white));
}

} // namespace
