// Kellicot's cells and main window: the status cell's and centred cell's geometry, the toolbar's faces, the Dock
// badge as the launcher entry's progress, and the volume table's values with a listed card.
#include "FilePanels.h"
#include "KellicotAppDelegate.h"
#include "KellicotCenteredTextCell.h"
#include "KellicotPreferences.h"
#include "LauncherEntry.h"
#include "TWImageTextCell.h"
#include "TWProgressIndicatorCell.h"
#include "TransferWindow.h"
#include "UserDefaults.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QPushButton>

namespace {

// A controller for the window with the mounted volumes given under one volume root, automatic transfer off, no done
// flag checks and no post actions.
kellicot::AppController::Hooks windowHooks(const QStringList &mounted, const QString &volumeRoot)
{
    kellicot::AppController::Hooks hooks;
    hooks.mountedVolumes = [mounted] { return mounted; };
    hooks.volumeRoots = [volumeRoot] { return QStringList{volumeRoot}; };
    hooks.kellicotEnabled = [] { return false; };
    hooks.doneFlagCheck = [](const std::shared_ptr<TWVolume> &) {};
    hooks.transfer.performPostActions = [](const std::shared_ptr<TWVolume> &) {};
    return hooks;
}

void startUp(kellicot::AppController &controller, kellicot::TransferWindow &window)
{
    controller.init();
    window.setController(&controller);
    controller.awakeFromNib({});
}

TEST(KellicotCells, StatusCellRectangles)
{
    TWProgressIndicatorCell cell;
    const QRectF frame(10, 20, 300, 40);

    // Neither progress nor subtitle: the text is lowered by half the height minus the font's x-height.
    const double xHeight = QFontMetricsF(cell.font()).xHeight();
    TWProgressIndicatorCell::Layout plain = cell.layout(frame);
    EXPECT_DOUBLE_EQ(plain.textFrame.y(), 20 + 20 - xHeight);
    EXPECT_DOUBLE_EQ(plain.textFrame.height(), 40 - (20 - xHeight));
    EXPECT_TRUE(plain.progressFrame.isEmpty());

    // Progress without subtitle: the full height from y + 3, 75 in, 80 narrower.
    cell.setProgress(0.5);
    const TWProgressIndicatorCell::Layout bar = cell.layout(frame);
    EXPECT_EQ(bar.textFrame, frame);
    EXPECT_EQ(bar.progressFrame, QRectF(85, 23, 220, 40));

    // With a subtitle: 14 shorter, the subtitle right-aligned 8 before the right edge, grey, white when highlighted.
    cell.setSubtitle(QStringLiteral("3 minutes remaining"));
    const TWProgressIndicatorCell::Layout both = cell.layout(frame);
    EXPECT_EQ(both.progressFrame, QRectF(85, 23, 220, 26));
    const QFontMetricsF metrics(platform::TableCell::labelFont(platform::TableCell::kSmallSystemFontSize));
    EXPECT_DOUBLE_EQ(both.subtitleRect.x() + metrics.horizontalAdvance(cell.subtitle()), 10 + 300 - 8);
    EXPECT_DOUBLE_EQ(both.subtitleRect.y(), 20 + 40 + 13 - 2 * metrics.height());
    EXPECT_EQ(both.subtitleRect.height(), 14);
    EXPECT_EQ(both.subtitleColor, QColor(Qt::gray));
    cell.setHighlighted(true);
    EXPECT_EQ(cell.layout(frame).subtitleColor, QColor(Qt::white));
}

TEST(KellicotCells, CentredCellStartsItsTextHalfTheSpareHeightDown)
{
    EXPECT_DOUBLE_EQ(kellicot::TWCenteredTextCell::centredTop(0, 30, 1, 14), 8);
    EXPECT_DOUBLE_EQ(kellicot::TWCenteredTextCell::centredTop(100, 40, 2, 14), 106);
    kellicot::TWCenteredTextCell cell;
    EXPECT_EQ(cell.lineCount(), 0);
    const QRectF rect = cell.titleRectForBounds(QRectF(0, 0, 80, 30));
    EXPECT_EQ(cell.lineCount(), 1);
    EXPECT_DOUBLE_EQ(rect.y(), (30 - QFontMetricsF(cell.font()).height()) / 2);
    EXPECT_TRUE(cell.expansionFrameWithFrame(QRectF(0, 0, 80, 30)).isEmpty());
}

TEST(KellicotWindow, ToolbarFacesBadgeAndVolumeRows)
{
    platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
    platform::UserDefaults defaults(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
    kellicot::KellicotPreferences preferences(defaults);
    const QString root = testsupport::makeTempDir(QStringLiteral("kwin"));
    const QString card = root + QStringLiteral("/A001");
    QDir().mkpath(card + QStringLiteral("/PRIVATE/AVCHD"));

    kellicot::TransferWindow window;
    kellicot::AppController controller(&window, preferences, windowHooks({card}, root));
    startUp(controller, window);

    platform::TableView &table = *window.tableView();
    ASSERT_EQ(table.numberOfRows(), 1);
    EXPECT_EQ(window.objectValue(table, QStringLiteral("colName"), 0).toString(), QStringLiteral("A001"));
    EXPECT_EQ(window.objectValue(table, QStringLiteral("colStatus"), 0).toString(), QStringLiteral("Waiting"));
    EXPECT_EQ(window.objectValue(table, QStringLiteral("colDestination"), 0).toString(), QStringLiteral("All"));
    EXPECT_EQ(table.columnWidth(table.columnWithIdentifier(QStringLiteral("TWMetaDay"))), 70);
    EXPECT_GE(table.columnWithIdentifier(QStringLiteral("TWMetaReel")), 0);
    EXPECT_LT(table.columnWithIdentifier(QStringLiteral("TWMetaTimestamp")), 0);
    EXPECT_FALSE(window.toolbarTransferItem()->isEnabled());

    table.selectRowIndexes({0}, false);
    EXPECT_TRUE(window.toolbarTransferItem()->isEnabled());
    EXPECT_EQ(window.toolbarTransferItem()->text(), QStringLiteral("Transfer"));
    controller.dataArray().first()->setStatus(TWVolume::kStatusCopying);
    controller.updateToolbarForTableSelection();
    EXPECT_EQ(window.toolbarTransferItem()->text(), QStringLiteral(" Cancel "));
    EXPECT_FALSE(window.toolbarEraseItem()->isEnabled());

    window.setDockBadge(QStringLiteral("42%"));
    EXPECT_DOUBLE_EQ(platform::LauncherEntry::lastProperties().value(QStringLiteral("progress")).toDouble(), 0.42);
    EXPECT_TRUE(platform::LauncherEntry::lastProperties().value(QStringLiteral("progress-visible")).toBool());
    window.setDockBadge(QString());
    EXPECT_FALSE(platform::LauncherEntry::lastProperties().value(QStringLiteral("progress-visible")).toBool());
    controller.dataArray().first()->setStatus(TWVolume::kStatusWaiting);
}

// Where cards go is set in the window: the destination table shows each destination with its check box, icon, path
// and size line (none for a drive that cannot be read), adds through the open panel (a folder listed once),
// removes the selected rows and stores every change at once; the project name and the Final Cut Pro project are
// stored as typed or chosen and kept among the recent ones; the metadata editor's path preview follows the columns.
TEST(KellicotWindow, DestinationsAndProjectAreSetInTheWindow)
{
    platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(kellicot::KellicotPreferences::kDomain));
    kellicot::KellicotPreferences &preferences = kellicot::KellicotPreferences::shared();
    preferences.defaults().synchronize();
    const QString root = testsupport::makeTempDir(QStringLiteral("kdest"));
    const QString first = root + QStringLiteral("/Drive A");
    const QString offline = root + QStringLiteral("/offline/Drive B");
    const QString added = root + QStringLiteral("/Drive C");
    QDir().mkpath(first);
    QDir().mkpath(added);
    preferences.setDestinationList(kellicot::KellicotPreferences::destinationRecords({first, offline}));

    kellicot::TransferWindow window;
    int previews = 0;
    window.pathPreviewUpdater = [&previews] { ++previews; };
    kellicot::AppController controller(&window, preferences, windowHooks({}, root + QStringLiteral("/media")));
    startUp(controller, window);

    platform::TableView &table = *window.destinationTableView();
    ASSERT_EQ(table.numberOfRows(), 2);
    EXPECT_EQ(window.objectValue(table, QStringLiteral("colSelected"), 0).toInt(), 1);
    EXPECT_EQ(window.objectValue(table, QStringLiteral("colName"), 1).toString(), offline);
    auto *nameCell = static_cast<TWImageTextCell *>(table.cellForColumn(QStringLiteral("colName")));
    window.willDisplayCell(table, *nameCell, QStringLiteral("colName"), 0);
    EXPECT_TRUE(nameCell->subtitle().startsWith(QStringLiteral("Size: "))) << nameCell->subtitle().toStdString();
    EXPECT_TRUE(nameCell->subtitle().contains(QStringLiteral(", Free: ")));
    EXPECT_FALSE(nameCell->image().isNull());
    window.willDisplayCell(table, *nameCell, QStringLiteral("colName"), 1);
    EXPECT_TRUE(nameCell->subtitle().isEmpty()) << "an offline drive has no size line";

    // Add: the panel's folders, one already listed.
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        panel.setChosenPathsForTesting({added, first});
        return platform::SavePanel::kOKButton;
    });
    window.addDestinationButton()->click();
    platform::SavePanel::setRunnerForTesting({});
    ASSERT_EQ(table.numberOfRows(), 3);
    EXPECT_EQ(preferences.destinationList().value(2).toMap().value(QStringLiteral("path")).toString(), added);

    // The check box: stored at once, and the volumes' destination choices follow.
    window.setObjectValue(table, 0, QStringLiteral("colSelected"), 1);
    EXPECT_EQ(preferences.destinationList().value(1).toMap().value(QStringLiteral("selected")).toInt(), 0);
    EXPECT_EQ(controller.destinationChoices(), (QStringList{first, added}));

    // Remove the selected row.
    table.selectRowIndexes({1}, false);
    window.removeDestinationButton()->click();
    EXPECT_EQ(table.numberOfRows(), 2);
    EXPECT_EQ(preferences.destinationList().size(), 2);
    EXPECT_TRUE(table.selectedRowIndexes().isEmpty());

    // The project name as typed, kept among the recent ones; the Final Cut Pro project as chosen.
    window.projectName()->setCurrentText(QStringLiteral("Wedding"));
    emit window.projectName()->lineEdit()->editingFinished();
    EXPECT_EQ(preferences.projectName(), QStringLiteral("Wedding"));
    EXPECT_EQ(preferences.defaults().stringArrayForKey(QStringLiteral("recentProjects")).value(0),
              QStringLiteral("Wedding"));
    const QString show = root + QStringLiteral("/Show.fcp");
    platform::SavePanel::setRunnerForTesting([&](platform::SavePanel &panel) {
        panel.setChosenPathsForTesting({show});
        return platform::SavePanel::kOKButton;
    });
    window.browseProjectButton()->click();
    platform::SavePanel::setRunnerForTesting({});
    EXPECT_EQ(window.projectPath()->currentText(), show);
    EXPECT_EQ(preferences.defaults().stringForKey(QStringLiteral("fcpProjectPath")), show);
    EXPECT_EQ(preferences.defaults().stringArrayForKey(QStringLiteral("recentProjectPaths")), QStringList{show});

    // The path preview follows a change of the columns (a field added or removed changes the folder pattern).
    const int before = previews;
    window.populateMetadataColumns();
    EXPECT_EQ(previews, before + 1);
}

// A menu item of a smaller window stays disabled until its panel's entry is set; a second start hands over only the
// path after "-kellicotVolume".
TEST(KellicotWindow, PanelItemsFollowTheirEntriesAndTheHandOverTakesTheVolumePath)
{
    kellicot::KellicotAppDelegate delegate;
    for (const char *action : {"showPreferences", "showChecksumValidator", "showMetadataEditor"}) {
        platform::MenuItem item;
        item.action = QString::fromLatin1(action);
        delegate.validateMenuItem(item);
        EXPECT_FALSE(item.enabled) << action;
    }
    int opened = 0;
    delegate.panels().showChecksumValidator = [&] { ++opened; };
    platform::MenuItem item;
    item.action = QStringLiteral("showChecksumValidator");
    delegate.validateMenuItem(item);
    EXPECT_TRUE(item.enabled);
    EXPECT_TRUE(delegate.performAction(item.action));
    EXPECT_EQ(opened, 1);

    using D = kellicot::KellicotAppDelegate;
    EXPECT_EQ(D::handOverArguments({QStringLiteral("k"), QStringLiteral("-kellicotVolume"), QStringLiteral("/m/CARD")}),
              QStringList{QStringLiteral("/m/CARD")});
    EXPECT_TRUE(D::handOverArguments({QStringLiteral("k"), QStringLiteral("-kellicotVolume")}).isEmpty());
    EXPECT_TRUE(D::handOverArguments({QStringLiteral("k"), QStringLiteral("/m/CARD")}).isEmpty());
}

} // namespace
