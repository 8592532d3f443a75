/*
 * Runs the panels and settings actions through real widgets and checks the results both on screen
 * and on disk. Alerts and file panels never wait for a user: hooks installed by the fixture and
 * its helpers record them and answer at once. Stored values are read back by flushing the
 * preferences, converting the property list with the external plistutil program and parsing the
 * XML, so a value held only in memory does not count. The tests share one preferences object,
 * which is why the fixture clears its domain before and after each of them.
 */
#include "Alert.h"
#include "FilePanels.h"
#include "KellicotPreferences.h"
#include "KellicotPreferencesWindow.h"
#include "KellicotSettingsActions.h"
#include "MetadataFieldsView.h"
#include "PathControl.h"
#include "PropertyList.h"
#include "TWChecksumValidatorController.h"
#include "TWQC.h"
#include "TWVerificationFailureController.h"
#include "TWVolume.h"
#include "TableView.h"
#include "TransferController.h"
#include "UserDefaults.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using kellicot::KellicotPreferences;
using kellicot::TransferController;

namespace {

// The alert hook captures this object and fills its lists, so it has to be removed before the
// fixture goes away.
class PanelsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The domain is emptied before the defaults are registered. A value left behind by an
        // aborted run would otherwise be on disk when a test expects the key to be unset.
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(KellicotPreferences::kDomain));
        KellicotPreferences::shared().registerDefaults();
        // Each alert is recorded first and then answered by clicking the button whose return code
        // equals answer. If no button has that code nothing is clicked, and the alert is still in
        // the lists.
        platform::Alert::setPresentationObserverForTesting([this](platform::Alert &alert) {
            alerts.append(alert.messageText());
            alertParents.append(alert.sheetParent());
            if (QAbstractButton *button = alert.buttonWithReturnCode(answer))
                button->click();
        });
    }
    void TearDown() override
    {
        // The observer points at this fixture, and a panel runner may point at a string list local
        // to the test body, which is already gone here. Both are replaced by empty functions so
        // that nothing later calls into them.
        platform::Alert::setPresentationObserverForTesting({});
        platform::SavePanel::setRunnerForTesting({});
        platform::UserDefaults::removePersistentDomainForName(QString::fromLatin1(KellicotPreferences::kDomain));
    }

    // Answers the next panels with the paths (OK), or cancels them when none are given.
    static void answerPanels(const QStringList &paths, QStringList *allowedTypes = nullptr)
    {
        // The paths are captured by value, but allowedTypes is a bare pointer and must outlive the
        // runner's use. The runner stays installed until it is replaced, so one call can answer
        // several panels in a row.
        platform::SavePanel::setRunnerForTesting([paths, allowedTypes](platform::SavePanel &panel) {
            if (allowedTypes)
                *allowedTypes = panel.allowedFileTypes();
            if (paths.isEmpty())
                return platform::SavePanel::kCancelButton;
            panel.setChosenPathsForTesting(paths);
            return platform::SavePanel::kOKButton;
        });
    }

    // The value is invalid when the key is absent from the file, and equally when there is no file
    // to convert or its output cannot be parsed. Checks that nothing was written rely on this.
    static QVariant storedValue(const QString &key)
    {
        // Read back by an independent reader of property lists.
        KellicotPreferences::shared().defaults().synchronize();
        const QString path = platform::UserDefaults::pathForDomain(QString::fromLatin1(KellicotPreferences::kDomain));
        QProcess plistutil;
        plistutil.start(QStringLiteral("plistutil"),
                        {QStringLiteral("-i"), path, QStringLiteral("-f"), QStringLiteral("xml")});
        // waitForFinished is also false when the program could not be started, so a missing
        // plistutil ends here instead of parsing empty output.
        if (!plistutil.waitForFinished(10000) || plistutil.exitCode() != 0)
            return {};
        const std::optional<QVariant> root = platform::PropertyList::fromData(plistutil.readAllStandardOutput());
        return root ? root->toMap().value(key) : QVariant();
    }

    // Return code of the button to click on the next alert. Tests change it between steps: 1
    // confirms, 0 cancels.
    int answer = 1;
    // In order of presentation; the entry at the same index in alertParents belongs to the same
    // alert.
    QStringList alerts;
    QList<QWidget *> alertParents;
};

std::shared_ptr<TWVolume> volumeWithFailures(int count)
{
    auto volume = TWVolume::volumeWithName(
        QStringLiteral("CARD_A"), QStringLiteral("/nonexistent/CARD_A"), 0, KellicotPreferences::shared());
    for (int index = 0; index < count; ++index) {
        // The list under destChecksums holds a plain bb while destChecksum carries the index, so a
        // bb1 shown by the panel can only have come from destChecksum.
        volume->addFailedFile({{QStringLiteral("failedFile"), QStringLiteral("/dest/CLIP%1.MXF").arg(index)},
                               {QStringLiteral("sourceChecksum"), QStringLiteral("aa%1").arg(index)},
                               {QStringLiteral("destChecksums"), QStringList{QStringLiteral("bb")}},
                               {QStringLiteral("destChecksum"), QStringLiteral("bb%1").arg(index)}});
    }
    return volume;
}

} // namespace

TEST_F(PanelsTest, FailurePanelListsEachFailureAndRestartsOnlyWhenAsked)
{
    // The panel keeps a pointer to the controller, so the controller is declared first and
    // destroyed last.
    TransferController controller(nullptr, KellicotPreferences::shared());
    kellicot::TWVerificationFailureController panel(&controller);
    const auto volume = volumeWithFailures(2);
    // A status other than waiting is needed here: after the cancelled alert it must be unchanged,
    // and after the restart it must have become waiting.
    volume->setStatus(TWVolume::kStatusVerifying);
    panel.showVerificationFailureForVolume(volume);
    EXPECT_TRUE(panel.windowVerFailed()->isVisible());
    EXPECT_EQ(panel.verFailedLabel()->text(),
              QStringLiteral("Verification failed on the volume CARD_A. The failed files are listed below."));
    // Rows follow the order in which the failures were added. Column 0 is the file, column 1 the
    // source digest and column 2 the destination digest.
    QAbstractItemModel *model = panel.verFailedTableView()->model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("/dest/CLIP0.MXF"));
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("/dest/CLIP1.MXF"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("aa1"));
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("bb1"));

    // Cancel: nothing changes.
    answer = 0;
    panel.restartTransfer();
    // The whole list is compared, so this also proves that exactly one alert was shown.
    ASSERT_EQ(alerts, QStringList{QStringLiteral("Are you sure you wish to restart the transfer?")});
    EXPECT_EQ(alertParents.first(), panel.windowVerFailed());
    EXPECT_EQ(volume->status(), TWVolume::kStatusVerifying);
    EXPECT_TRUE(panel.windowVerFailed()->isVisible());

    // Restart: the volume is cancelled and queued again (its one destination is not enabled, so it waits; an
    // empty list would mean the default destination, and a copy job of its own would race this check), the
    // panel closes.
    answer = 1;
    // The record comes from the same helper the preferences use, so it has the usual keys; only
    // the selected flag is overwritten.
    QVariantMap disabled = KellicotPreferences::destinationRecords({QStringLiteral("/dest")}).first().toMap();
    disabled.insert(QStringLiteral("selected"), 0);
    // The disabled destination has to be in place before the volume is added and restarted, or the
    // volume could be queued against another list.
    controller.setDestinationList({disabled});
    controller.addVolume(volume);
    panel.restartTransfer();
    EXPECT_FALSE(panel.windowVerFailed()->isVisible());
    EXPECT_EQ(volume->status(), TWVolume::kStatusWaiting);
    // Gives any background work up to ten seconds to end before the panel and controller are
    // destroyed.
    EXPECT_TRUE(controller.waitForIdle(10000));
}

TEST_F(PanelsTest, ValidatorListsDroppedFoldersAndComparesThemOnItsOwnThread)
{
    QTemporaryDir folder;
    const QString card = folder.filePath(QStringLiteral("card"));
    QDir().mkpath(card + QStringLiteral("/CONTENTS"));
    QFile clip(card + QStringLiteral("/CONTENTS/A.MXF"));
    ASSERT_TRUE(clip.open(QIODevice::WriteOnly));
    clip.write("abc");
    // Closing flushes the buffered bytes; the validator opens the file by itself and would
    // otherwise read it empty.
    clip.close();
    QFile list(card + QStringLiteral("/checksums.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    // The first digest is the MD5 of the three bytes abc. Its line names A.MXF without CONTENTS,
    // so the look-up by relative path fails and the one by bare name has to find it. B.MXF is
    // listed but never created, which produces the result with an empty digest.
    list.write("900150983cd24fb0d6963f7d28e17f72\tA.MXF\n0cc175b9c0f1b6a831c399e269772661\tB.MXF\n");
    list.close();

    kellicot::TWChecksumValidatorController validator;
    platform::TableView &folders = *validator.folderTableView();
    EXPECT_EQ(validator.numberOfRows(folders), 0);
    // A folder with a file is refused; the same folder twice is listed twice.
    EXPECT_FALSE(validator.validateDrop(folders, {card, clip.fileName()}, -1, platform::DropOperation::On));
    // The folder itself is acceptable, as the next check shows; it is refused here because the
    // target is the results table.
    EXPECT_FALSE(validator.validateDrop(*validator.resultsTableView(), {card}, -1, platform::DropOperation::On));
    EXPECT_TRUE(validator.validateDrop(folders, {card}, -1, platform::DropOperation::On));
    EXPECT_TRUE(validator.acceptDrop(folders, {card}, -1, platform::DropOperation::On));
    EXPECT_TRUE(validator.acceptDrop(folders, {card}, -1, platform::DropOperation::On));
    // An empty drop is refused and must leave the two folders already listed as they are.
    EXPECT_FALSE(validator.acceptDrop(folders, {}, -1, platform::DropOperation::On));
    EXPECT_EQ(validator.sourceFolders(), (QStringList{card, card}));
    EXPECT_EQ(folders.model()->rowCount(), 2);

    validator.compareAction(0);
    validator.waitForComparison();
    // The end of the worker thread does not by itself mean the results have arrived, so events are
    // processed until they have. Each listing of the card gives two results, the clip and the
    // missing B.MXF, and the card is listed twice: 2 x 2 = 4.
    ASSERT_TRUE(QTest::qWaitFor([&] { return validator.results().size() == 4; }, 10000));
    QAbstractItemModel *results = validator.resultsTableView()->model();
    // Files that exist come before listed entries without one, so the clip is row 0 and B.MXF row
    // 1. The missing entry's path is the folder joined with the listed name, hence no CONTENTS in
    // it.
    EXPECT_EQ(results->index(0, 0).data().toString(), card + QStringLiteral("/CONTENTS/A.MXF"));
    // Column 1 is the digest computed now and column 2 the listed one; equal values mean the clip
    // matched.
    EXPECT_EQ(results->index(0, 1).data().toString(), results->index(0, 2).data().toString());
    EXPECT_EQ(results->index(1, 0).data().toString(), card + QStringLiteral("/B.MXF"));
    EXPECT_TRUE(results->index(1, 1).data().toString().isEmpty());
    EXPECT_EQ(results->index(1, 2).data().toString(), QStringLiteral("0cc175b9c0f1b6a831c399e269772661"));
}

TEST_F(PanelsTest, DestinationsProjectsAndArchiveAreStoredWhereOtherToolsReadThem)
{
    QTemporaryDir folder;
    TransferController controller(nullptr, KellicotPreferences::shared());
    controller.setDestinationList(KellicotPreferences::shared().destinationList());
    QMainWindow window;
    window.show();
    int reloads = 0;
    const QString a = folder.filePath(QStringLiteral("A"));
    const QString b = folder.filePath(QStringLiteral("B"));
    // The path of the destination already in the list, used below as the duplicate. The call to
    // first() requires the default list not to be empty.
    const QString listed = controller.destinationList().first().toMap().value(QStringLiteral("path")).toString();

    // A cancelled panel must leave the list alone, so the reload callback is not run.
    answerPanels({});
    kellicot::settings::browseMediaDestination(&window, controller, [&] { ++reloads; });
    EXPECT_EQ(reloads, 0);
    // The known path sits between two new ones. It must be skipped without ending the loop over
    // the rest: 1 destination + 2 new = 3, with one reload for the whole choice.
    answerPanels({a, listed, b});
    kellicot::settings::browseMediaDestination(&window, controller, [&] { ++reloads; });
    EXPECT_EQ(reloads, 1);
    ASSERT_EQ(controller.destinationList().size(), 3);
    const QVariantList stored = storedValue(QStringLiteral("destinationList")).toList();
    ASSERT_EQ(stored.size(), 3);
    // New destinations are appended in the order chosen, behind the existing one at index 0.
    EXPECT_EQ(stored[1].toMap().value(QStringLiteral("path")).toString(), a);
    EXPECT_EQ(stored[2].toMap().value(QStringLiteral("path")).toString(), b);

    platform::TableView destinations;
    // Reads the controller's list on every call and keeps no copy, so a reload after a removal
    // shows the new rows.
    struct Source : platform::TableDataSource
    {
        TransferController *controller = nullptr;
        int numberOfRows(platform::TableView &) override { return int(controller->destinationList().size()); }
        QVariant objectValue(platform::TableView &, const QString &, int row) override
        {
            // value() gives an invalid variant for a row past the end, so a request for a row that
            // has just been removed yields an empty cell.
            return controller->destinationList().value(row).toMap().value(QStringLiteral("path"));
        }
    } source;
    source.controller = &controller;
    destinations.addTableColumn(QStringLiteral("path"), QStringLiteral("Path"));
    destinations.setDataSource(&source);
    // Nothing is selected yet, so nothing may be removed.
    kellicot::settings::removeDestination(destinations, controller, [&] { destinations.reloadData(); });
    EXPECT_EQ(controller.destinationList().size(), 3);
    // The rows are not adjacent on purpose. Once row 0 is gone the last path has moved from index
    // 2 to 1, so removal has to allow for the shift; only the middle path may remain.
    destinations.selectRowIndexes({0, 2}, false);
    kellicot::settings::removeDestination(destinations, controller, [&] { destinations.reloadData(); });
    EXPECT_TRUE(destinations.selectedRowIndexes().isEmpty());
    ASSERT_EQ(storedValue(QStringLiteral("destinationList")).toList().size(), 1);
    EXPECT_EQ(storedValue(QStringLiteral("destinationList")).toList()[0].toMap().value(QStringLiteral("path")), a);

    // Project names: an empty name changes nothing; new ones go in front.
    QComboBox projectName;
    // setCurrentText on a box that is not editable can only pick an existing item, so free text
    // needs this.
    projectName.setEditable(true);
    kellicot::settings::changeProject(&projectName);
    EXPECT_FALSE(storedValue(QStringLiteral("recentProjects")).isValid());
    // The list goes from Feature to Promo, Feature. The second Feature is already known, so it is
    // neither added again nor moved to the front.
    for (const char *name : {"Feature", "Promo", "Feature"}) {
        projectName.setCurrentText(QString::fromLatin1(name));
        kellicot::settings::changeProject(&projectName);
    }
    EXPECT_EQ(storedValue(QStringLiteral("recentProjects")).toStringList(), (QStringList{"Promo", "Feature"}));
    EXPECT_EQ(projectName.count(), 2);

    // The project browse offers "fcp" files and files of type 'FCPF'.
    QStringList types;
    const QString project = folder.filePath(QStringLiteral("Edit.fcp"));
    QComboBox projectPath;
    projectPath.setEditable(true);
    // The list of types is passed along so that the runner can copy the panel's filter before it
    // answers.
    answerPanels({project}, &types);
    kellicot::settings::browseProject(&window, &projectPath);
    EXPECT_EQ(types, (QStringList{"fcp", "'FCPF'"}));
    EXPECT_EQ(projectPath.currentText(), project);
    // One choice is stored twice, as the current project path and as an entry of the recent paths.
    EXPECT_EQ(storedValue(QStringLiteral("fcpProjectPath")).toString(), project);
    EXPECT_EQ(storedValue(QStringLiteral("recentProjectPaths")).toStringList(), QStringList{project});

    answerPanels({folder.path()});
    kellicot::settings::prefsBrowseArchiveFolder(&window);
    EXPECT_EQ(storedValue(QStringLiteral("archiveDirectory")).toString(), folder.path());

    kellicot::settings::prefsToggleQCLogging(true);
    // This setting lives in a property list of its own at qcPlistPath(), so storedValue, which
    // reads the preferences domain, cannot be used.
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"),
                    {QStringLiteral("-i"), TWQC::qcPlistPath(), QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    // The raw XML is searched, including the line break and tab plistutil writes between a key of
    // the top dictionary and its value.
    EXPECT_TRUE(plistutil.readAllStandardOutput().contains("<key>logQC</key>\n\t<true/>"));
}

TEST_F(PanelsTest, MetadataColumnsAndTheEditorsPreview)
{
    QMainWindow window;
    platform::TableView volumes;
    volumes.addTableColumn(QStringLiteral("name"), QStringLiteral("Volume"), 100);
    volumes.addTableColumn(QStringLiteral("status"), QStringLiteral("Status"), 200);
    // Only the columns matter in this test, so the table has no rows.
    struct Empty : platform::TableDataSource
    {
        int numberOfRows(platform::TableView &) override { return 0; }
        QVariant objectValue(platform::TableView &, const QString &, int) override { return {}; }
    } empty;
    volumes.setDataSource(&empty);
    // The editor's constructor needs populate, and populate needs the editor. The pointer is
    // captured by reference, so calls made after it is set below see the editor, while earlier
    // ones see null.
    kellicot::MetadataFieldsView *editorPointer = nullptr;
    const auto populate = [&] {
        kellicot::settings::populateMetadataColumns(
            volumes, [] { return new platform::TableCell; }, editorPointer);
    };
    kellicot::MetadataFieldsView editor(KellicotPreferences::shared(), &window, populate);
    editorPointer = &editor;
    window.show();
    // Read before the columns are added, because adding them takes width from this column. As the
    // last column it may have been stretched beyond the 200 asked for.
    const int statusWidth = volumes.columnWidth(1);
    populate();
    // The defaults show Day and Reel (Timestamp is hidden).
    ASSERT_EQ(volumes.numberOfColumns(), 4);
    EXPECT_EQ(volumes.columnIdentifier(2), QStringLiteral("TWMetaDay"));
    EXPECT_EQ(volumes.columnIdentifier(3), QStringLiteral("TWMetaReel"));
    // The status column was last and wider than 120: it gave 70 to the first new column, once.
    EXPECT_EQ(volumes.columnWidth(1), statusWidth > 120 ? statusWidth - 70 : statusWidth);
    EXPECT_EQ(volumes.columnWidth(2), 70); // the last one fills the rest of the table
    EXPECT_TRUE(volumes.isColumnEditable(QStringLiteral("TWMetaDay")));

    // Adding a field in the editor adds its column; the preview names the fields used in the path.
    editor.resize(600, 300);
    editor.show();
    QPushButton *add = editor.findChild<QPushButton *>(QStringLiteral("add"));
    ASSERT_TRUE(add);
    add->click();
    EXPECT_EQ(volumes.columnIdentifier(4), QStringLiteral("TWMetaUntitled"));
    // Adding the field populated the columns a second time, and that must not take another 70 from
    // the status column.
    EXPECT_EQ(volumes.columnWidth(1), statusWidth > 120 ? statusWidth - 70 : statusWidth);
    // The path has its own choice of fields: Timestamp is in it although its column is hidden, and
    // the new Untitled field is not.
    EXPECT_EQ(editor.previewPathControl()->componentTitles(), (QStringList{"Day", "Reel", "Timestamp"}));
    // The preview sits at the container's right edge, the label 10 points to its left.
    const QRect control = editor.previewPathControl()->geometry();
    // QRect::right() is left + width - 1, so an item flush with a container 300 wide reports 299.
    // For the same reason the label's edge needs + 1 before the gap of 10: a label whose right()
    // is 189 stands before a control that starts at 200.
    EXPECT_EQ(control.right(), editor.previewPathContainer()->width() - 1);
    EXPECT_EQ(editor.previewPathLabel()->geometry().right() + 1 + 10, control.left());

    // A duplicate title alerts on the main window; a default value with ";" is refused.
    editor.tableView()->model()->setData(editor.tableView()->model()->index(3, 0), QStringLiteral("Day"));
    // value() returns an empty string when no alert was shown, so a missing alert fails the check
    // instead of stopping the program.
    EXPECT_EQ(alerts.value(0), QStringLiteral("This metadata field already exists"));
    editor.tableView()->model()->setData(editor.tableView()->model()->index(3, 2), QStringLiteral("a;b"));
    EXPECT_EQ(alerts.value(1), QStringLiteral("Invalid metadata value"));
    EXPECT_EQ(alertParents.value(1), &window);
    // The volume table's metadata cells refuse the same values.
    EXPECT_FALSE(kellicot::settings::acceptMetadataValue(QStringLiteral("say \"x\""), &window));
    EXPECT_EQ(alerts.value(2), QStringLiteral("Invalid metadata value"));
    EXPECT_TRUE(kellicot::settings::acceptMetadataValue(QStringLiteral("A002"), &window));
    // Three refusals gave three alerts; the accepted value A002 must not have added one.
    EXPECT_EQ(alerts.size(), 3);
}

// The preferences window stores each change at once where other tools read it, writes nothing merely by opening,
// and follows a value another writer changes.
TEST_F(PanelsTest, PreferencesWindowStoresEachChangeAndFollowsOtherWriters)
{
    QMainWindow mainWindow;
    int populated = 0;
    int resets = 0;
    kellicot::KellicotPreferencesWindow preferences(
        KellicotPreferences::shared(), &mainWindow, [&] { ++populated; }, [&] { ++resets; });
    preferences.showWindow();
    EXPECT_EQ(preferences.objectName(), QStringLiteral("windowPrefs"));

    // The cast yields null when the key has no control or one of another kind.
    const auto check = [&](const char *key) {
        return qobject_cast<QCheckBox *>(preferences.controlForKey(QString::fromLatin1(key)));
    };
    ASSERT_TRUE(check("writeDoneFlag") && check("actionArchive") && check("actionEject"));
    // Registered defaults show; an unset key reads off; nothing was written by opening the window.
    EXPECT_TRUE(check("writeDoneFlag")->isChecked());
    EXPECT_TRUE(check("verifyFileChecksums")->isChecked());
    EXPECT_FALSE(check("actionArchive")->isChecked());
    // The window shows these settings from the registered defaults, which are not part of the
    // stored file. Only a change made by the user may put the key there.
    EXPECT_FALSE(storedValue(QStringLiteral("checksumFormat")).isValid());
    EXPECT_FALSE(storedValue(QStringLiteral("writeDoneFlag")).isValid());

    // The box was on, so the click stores 0; the next one was off and stores 1.
    check("writeDoneFlag")->click();
    check("actionArchive")->click();
    auto *checksum = qobject_cast<QComboBox *>(preferences.controlForKey(QStringLiteral("checksumFormat")));
    auto *threads = qobject_cast<QSpinBox *>(preferences.controlForKey(QStringLiteral("concurrentThreads")));
    ASSERT_TRUE(checksum && threads);
    EXPECT_EQ(threads->value(), 1);
    // The index itself is the stored value, so the order of the items in this box is part of the
    // format.
    checksum->setCurrentIndex(1);
    threads->setValue(3);
    const QList<std::pair<const char *, int>> stored{
        {"writeDoneFlag", 0}, {"actionArchive", 1}, {"checksumFormat", 1}, {"concurrentThreads", 3}};
    for (const auto &[key, value] : stored) {
        const QVariant read = storedValue(QString::fromLatin1(key));
        // Validity is checked separately because toLongLong() on an invalid variant is 0, which
        // would pass for writeDoneFlag even if nothing had been stored.
        EXPECT_TRUE(read.isValid()) << key;
        EXPECT_EQ(read.toLongLong(), value) << key;
    }
    EXPECT_EQ(KellicotPreferences::shared().defaults().integerForKey(QStringLiteral("checksumFormat")), 1);

    // Another writer's change shows at once.
    KellicotPreferences::shared().defaults().setInteger(1, QStringLiteral("actionEject"));
    EXPECT_TRUE(check("actionEject")->isChecked());

    // The archive folder's browse button and the analytics box.
    QTemporaryDir folder;
    answerPanels({folder.path()});
    QPushButton *browse = preferences.findChild<QPushButton *>(QStringLiteral("prefsBrowseArchiveFolder"));
    ASSERT_TRUE(browse);
    browse->click();
    EXPECT_EQ(storedValue(QStringLiteral("archiveDirectory")).toString(), folder.path());
    // The label shows the platform's separators, while the stored path keeps the form the panel
    // returned.
    EXPECT_EQ(preferences.archiveDirectoryLabel()->text(), QDir::toNativeSeparators(folder.path()));
    // Read before the click, because the file must then hold the opposite of whatever the setting
    // was.
    const bool analytics = preferences.qcLoggingCheck()->isChecked();
    preferences.qcLoggingCheck()->click();
    QProcess plistutil;
    plistutil.start(QStringLiteral("plistutil"),
                    {QStringLiteral("-i"), TWQC::qcPlistPath(), QStringLiteral("-f"), QStringLiteral("xml")});
    ASSERT_TRUE(plistutil.waitForFinished(10000));
    EXPECT_TRUE(plistutil.readAllStandardOutput().contains(analytics ? "<key>logQC</key>\n\t<false/>"
                                                                     : "<key>logQC</key>\n\t<true/>"));

    // The metadata fields editor is the third tab; reset of ignored volumes answers on the preferences window.
    preferences.showWindow(kellicot::KellicotPreferencesWindow::kMetadataTab);
    EXPECT_EQ(preferences.tabView()->currentWidget(), preferences.metadataFieldsView());
    QPushButton *reset = preferences.findChild<QPushButton *>(QStringLiteral("resetIgnoredVolumes"));
    ASSERT_TRUE(reset);
    reset->click();
    EXPECT_EQ(resets, 1);
    // Index 0 also shows that none of the earlier steps in this test raised an alert.
    EXPECT_EQ(alerts.value(0), QStringLiteral("Ignored volumes successfully reset"));
    EXPECT_EQ(alertParents.value(0), &preferences);
}
