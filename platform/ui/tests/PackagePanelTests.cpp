#include "FilePanels.h"
#include "FileTypes.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMainWindow>
#include <QTest>

namespace {

using platform::FileTypes;
using platform::OpenPanel;

// A folder holding what panels meet: template bundles, an application bundle, a folder laid out as a bundle,
// plain folders, a movie.
QString makeLibrary()
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("packages"));
    testsupport::writeFile(dir + QStringLiteral("/Edit.sbt/Files/Footage/readme.txt"), "x");
    testsupport::writeFile(dir + QStringLiteral("/Edit.sbt/Settings.plist"), "x");
    testsupport::writeFile(dir + QStringLiteral("/COLOUR.SBT/Files/x"), "x");
    testsupport::writeFile(dir + QStringLiteral("/Tool.app/Contents/MacOS/Tool"), "x");
    testsupport::writeFile(dir + QStringLiteral("/Laid Out/Contents/Info.plist"), "x");
    testsupport::writeFile(dir + QStringLiteral("/Plain/inside.mov"), "x");
    testsupport::writeFile(dir + QStringLiteral("/clip.mov"), "x");
    testsupport::writeFile(dir + QStringLiteral("/file.sbt"), "x"); // a file with a package's extension
    return dir;
}

// The view the dialog shows (its list or its detail view).
QAbstractItemView *shownView(QFileDialog *dialog)
{
    for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
        const QString name = view->objectName();
        if ((name == QLatin1String("listView") || name == QLatin1String("treeView")) && view->isVisible())
            return view;
    }
    return nullptr;
}

// The index of a listed path, asked for afresh before each use (the listing grows while it loads).
QModelIndex indexOf(QFileDialog *dialog, const QString &path)
{
    auto *proxy = dialog->proxyModel();
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    return proxy->mapFromSource(files->index(path));
}

QStringList listed(QFileDialog *dialog, const QString &folder)
{
    auto *proxy = dialog->proxyModel();
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    const QModelIndex parent = proxy->mapFromSource(files->index(folder));
    QStringList names;
    for (int row = 0; row < proxy->rowCount(parent); ++row)
        names << proxy->index(row, 0, parent).data().toString();
    names.sort();
    return names;
}

// A double-click as the window system sends it: a click, then the second press as a double-click.
void doubleClick(QFileDialog *dialog, const QString &path)
{
    QAbstractItemView *view = shownView(dialog);
    view->scrollTo(indexOf(dialog, path));
    const QPoint point = view->visualRect(indexOf(dialog, path)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, point);
}

} // namespace

// Packages by registered extension (any case) or by their bundle layout; files and plain folders are not.
TEST(PackageTest, FoldersWithRegisteredExtensionsAreOneItem)
{
    const QString dir = makeLibrary();
    // The registry lasts as long as the process: a fresh extension each time the test runs.
    static int runs = 0;
    const QString extension = QStringLiteral("tpl%1").arg(++runs);
    const QString custom = dir + QStringLiteral("/Custom.") + extension;
    testsupport::writeFile(custom + QStringLiteral("/x"), "x");
    EXPECT_FALSE(FileTypes::isPackageAtPath(custom));
    FileTypes::registerPackageExtension(QLatin1Char('.') + extension.toUpper());
    EXPECT_TRUE(FileTypes::packageExtensions().contains(extension));
    EXPECT_TRUE(FileTypes::isPackageAtPath(custom));
    const std::pair<const char *, bool> cases[] = {
        {"Edit.sbt", true},
        {"COLOUR.SBT", true},
        {"Tool.app", true},
        {"Laid Out", true},
        {"Plain", false},
        {"clip.mov", false},
        {"file.sbt", false},
        {"missing.sbt", false},
    };
    for (const auto &[name, package] : cases)
        EXPECT_EQ(FileTypes::isPackageAtPath(dir + QLatin1Char('/') + QLatin1String(name)), package) << name;
}

// What an open panel takes as chosen, by its settings: a package is chosen as a file is, a plain folder only
// where folders can be.
TEST(PackageTest, APanelChoosesPackagesAsFilesAndFoldersAsFolders)
{
    const QString dir = makeLibrary();
    struct Case
    {
        bool files;
        bool folders;
        QStringList types;
        QStringList choosable;
    };
    const QList<Case> cases{
        {true, true, {"sbt", "mov"}, {"COLOUR.SBT", "Edit.sbt", "Plain", "clip.mov", "file.sbt"}},
        {true, false, {"sbt"}, {"COLOUR.SBT", "Edit.sbt", "file.sbt"}},
        {false, true, {}, {"Plain"}},
        {true, true, {}, {"COLOUR.SBT", "Edit.sbt", "Laid Out", "Plain", "Tool.app", "clip.mov", "file.sbt"}},
    };
    const QStringList names = QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const Case &c : cases) {
        OpenPanel panel;
        panel.setCanChooseFiles(c.files);
        panel.setCanChooseDirectories(c.folders);
        panel.setAllowedFileTypes(c.types);
        QStringList choosable;
        for (const QString &name : names) {
            if (panel.canChoosePath(dir + QLatin1Char('/') + name))
                choosable << name;
        }
        EXPECT_EQ(choosable, c.choosable) << c.files << c.folders << c.types.join(',').toStdString();
    }
}

// Driving the panel: a template bundle is listed as one item, a double-click chooses it instead of entering it,
// a plain folder is entered by a double-click and chosen with a bundle from one selection.
TEST(PackageTest, ThePanelChoosesAPackageAsOneItemAndNeverEntersIt)
{
    const QString dir = makeLibrary();
    QMainWindow window;
    window.resize(800, 600);
    window.show();

    OpenPanel panel;
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(true);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes({QStringLiteral("sbt")});
    panel.setDirectoryURL(dir);
    int answer = -5;
    panel.beginSheetModalForWindow(&window, [&](int code) { answer = code; });
    QFileDialog *dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    // Packages and files of other types are not listed; plain folders are.
    const QStringList expected{"COLOUR.SBT", "Edit.sbt", "Plain", "file.sbt"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir) == expected; }, 10000))
        << listed(dialog, dir).join(',').toStdString();
    ASSERT_TRUE(shownView(dialog));

    // A plain folder is entered by a double-click.
    doubleClick(dialog, dir + QStringLiteral("/Plain"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return dialog->directory().absolutePath() == dir + QStringLiteral("/Plain"); }, 5000));
    EXPECT_EQ(answer, -5);
    dialog->setDirectory(dir);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir) == expected; }, 10000));

    // A bundle is chosen by a double-click, whole.
    doubleClick(dialog, dir + QStringLiteral("/Edit.sbt"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -5; }, 5000));
    EXPECT_EQ(answer, OpenPanel::kOKButton);
    EXPECT_EQ(panel.URLs(), QStringList{dir + QStringLiteral("/Edit.sbt")});

    // A folder and a bundle selected together are both chosen by the panel's button.
    answer = -5;
    panel.beginSheetModalForWindow(&window, [&](int code) { answer = code; });
    dialog = panel.dialog();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir) == expected; }, 10000));
    QItemSelectionModel *selection = shownView(dialog)->selectionModel();
    selection->select(indexOf(dialog, dir + QStringLiteral("/Plain")),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->select(indexOf(dialog, dir + QStringLiteral("/COLOUR.SBT")),
                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(answer, OpenPanel::kOKButton);
    QStringList chosen = panel.URLs();
    chosen.sort();
    EXPECT_EQ(chosen, (QStringList{dir + QStringLiteral("/COLOUR.SBT"), dir + QStringLiteral("/Plain")}));
}

// Where only template files can be chosen, confirming a plain folder enters it, and Return on a bundle chooses it.
TEST(PackageTest, AFilesOnlyPanelEntersFoldersAndTakesBundlesOnReturn)
{
    const QString dir = makeLibrary();
    QMainWindow window;
    window.show();
    OpenPanel panel;
    panel.setAllowedFileTypes({QStringLiteral("sbt")});
    panel.setDirectoryURL(dir);
    int answer = -5;
    panel.beginSheetModalForWindow(&window, [&](int code) { answer = code; });
    QFileDialog *dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    const QStringList expected{"COLOUR.SBT", "Edit.sbt", "Plain", "file.sbt"};
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir) == expected; }, 10000))
        << listed(dialog, dir).join(',').toStdString();
    QAbstractItemView *view = shownView(dialog);
    ASSERT_TRUE(view);
    view->selectionModel()->setCurrentIndex(indexOf(dialog, dir + QStringLiteral("/Plain")),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    static_cast<QDialog *>(dialog)->accept();
    EXPECT_EQ(answer, -5);
    EXPECT_EQ(dialog->directory().absolutePath(), dir + QStringLiteral("/Plain"));

    dialog->setDirectory(dir);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed(dialog, dir) == expected; }, 10000));
    view->setFocus();
    view->selectionModel()->setCurrentIndex(indexOf(dialog, dir + QStringLiteral("/Edit.sbt")),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(view, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer != -5; }, 5000));
    EXPECT_EQ(answer, OpenPanel::kOKButton);
    EXPECT_EQ(panel.URLs(), QStringList{dir + QStringLiteral("/Edit.sbt")});
}
