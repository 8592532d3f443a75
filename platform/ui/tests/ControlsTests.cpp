/*
 * Drives the platform widgets as a program would and checks the result both through their own
 * calls and through the Qt objects beneath them. Most cases build real windows, so a QApplication
 * has to exist before they run. Tables and outlines hold no data here: they ask a small in-memory
 * source, which answers from its members, and the table's source also notes edits, sorts, clicks
 * and moves for the test to read back. Sources and delegates are declared ahead of the views that
 * point at them, so they are destroyed later. Asynchronous directory loading is the one thing that
 * has to be waited for.
 */
#include "Controls.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "OutlineView.h"
#include "PathControl.h"
#include "ProgressSheet.h"
#include "Sheet.h"
#include "TableView.h"
#include "TestSupport.h"
#include "TokenField.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <sys/xattr.h>

namespace {

TEST(SheetTest, AWindowCarriesOneSheetAtATime)
{
    QMainWindow window;
    window.resize(400, 300);
    window.show();
    QWidget first;
    QWidget second;
    EXPECT_TRUE(platform::Sheet::beginSheet(&first, &window));
    EXPECT_EQ(platform::Sheet::attachedSheet(&window), &first);
    EXPECT_EQ(first.windowModality(), Qt::WindowModal);
    // A second sheet is refused rather than stacked: the call returns false and the widget stays
    // hidden.
    EXPECT_FALSE(platform::Sheet::beginSheet(&second, &window));
    EXPECT_FALSE(second.isVisible());
    platform::Sheet::endSheet(&first);
    // The window is free as soon as the first sheet ends. The refused sheet was not queued, so it
    // has to be begun again.
    EXPECT_FALSE(platform::Sheet::hasAttachedSheet(&window));
    EXPECT_TRUE(platform::Sheet::beginSheet(&second, &window));
    platform::Sheet::endSheet(&second);
    // Both widgets live on the stack, while a Qt parent deletes its children. Taking them out of
    // any parent leaves their destruction to the scope alone.
    first.setParent(nullptr);
    second.setParent(nullptr);
}

TEST(ProgressSheetTest, IndeterminateThenDeterminateAndCancel)
{
    QMainWindow window;
    window.resize(400, 300);
    window.show();
    platform::ProgressSheet progress;
    int cancels = 0;
    progress.setCancelHandler([&] { ++cancels; });
    progress.show(&window);
    EXPECT_TRUE(progress.isVisible());
    EXPECT_EQ(platform::Sheet::attachedSheet(&window), progress.window());
    // No maximum has been set yet, and that is what makes the progress indeterminate.
    EXPECT_TRUE(progress.isIndeterminate());
    auto *bar = progress.window()->findChild<QProgressBar *>();
    EXPECT_EQ(bar->maximum(), 0); // busy indicator

    progress.setLabel(QStringLiteral("Saving..."));
    // Setting a maximum is what ends the busy state. 50 of 200 is a quarter, and the check
    // compares it with a quarter of the bar's own maximum, so the integer scale used inside the
    // bar can change without breaking the test.
    progress.setMaxValue(200.0);
    progress.setValue(50.0);
    EXPECT_FALSE(progress.isIndeterminate());
    EXPECT_EQ(bar->value(), bar->maximum() / 4);
    EXPECT_EQ(progress.label(), QStringLiteral("Saving..."));
    // The detail line shows only while it holds text.
    auto *detail = progress.window()->findChild<QLabel *>(QStringLiteral("TWProgressSheetDetail"));
    // The label is found by its object name, so renaming it in the sheet fails here, before the
    // pointer is used.
    ASSERT_NE(detail, nullptr);
    // isVisible() is true only when the ancestors are visible as well, so these checks mean
    // something only while the sheet is up.
    EXPECT_FALSE(detail->isVisible());
    progress.setDetailText(QStringLiteral("00:01:05 remaining"));
    EXPECT_TRUE(detail->isVisible());
    EXPECT_EQ(progress.detailText(), QStringLiteral("00:01:05 remaining"));
    progress.setDetailText(QString());
    EXPECT_FALSE(detail->isVisible());

    // The click is delivered synchronously, so the handler has already run when the count is read.
    QTest::mouseClick(progress.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, 1);
    EXPECT_TRUE(progress.isVisible()); // the operation decides when to end it
    progress.end();
    EXPECT_FALSE(progress.isVisible());
    EXPECT_FALSE(platform::Sheet::hasAttachedSheet(&window));
}

TEST(FilePanelTest, FileTypePopUpNarrowsTheRunningPanel)
{
    QMainWindow window;
    window.resize(700, 500);
    window.show();
    // Declared before the panel, so it is destroyed after it; the panel borrows the view and does
    // not own it.
    platform::FileTypePopUp accessory;
    accessory.addItem(QStringLiteral("Final Cut Pro Markers"), {QStringLiteral("xml")});
    accessory.addItem(QStringLiteral("Tab-separated Text"), {QStringLiteral("txt"), QStringLiteral("tab")});
    platform::SavePanel panel;
    panel.setAllowedFileTypes({QStringLiteral("xml")});
    panel.setNameFieldStringValue(QStringLiteral("Chapters.xml"));
    panel.setAccessoryView(accessory.view());
    int answer = -5;
    // Returns while the panel is still open; the answer arrives later through the handler. That is
    // why the dialog can be inspected and changed below.
    panel.beginSheetModalForWindow(&window, [&](int code) { answer = code; });
    QFileDialog *dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isAncestorOf(accessory.view()));
    EXPECT_EQ(platform::SavePanel::panelForWindow(dialog), &panel);

    // The program's action (here the default one) narrows the panel to the chosen item's types.
    accessory.selectItemAtIndex(1);
    platform::FileTypePopUp::changePanelFileType(&panel, accessory.fileTypesOfSelectedItem());
    EXPECT_EQ(panel.allowedExtensions(), (QStringList{QStringLiteral("txt"), QStringLiteral("tab")}));
    // The filter's pattern is a bare *, so Qt's own name filter hides nothing; the label just
    // tells the user the types. Narrowing the list is left to the panel's own rule.
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("txt, tab (*)")});
    // The name follows the first of the new types: Chapters.xml becomes Chapters.txt, not
    // Chapters.tab.
    EXPECT_EQ(panel.nameFieldStringValue(), QStringLiteral("Chapters.txt"));

    // Rejecting the dialog stands for the user's Cancel and calls the handler before it returns.
    dialog->reject();
    EXPECT_EQ(answer, platform::SavePanel::kCancelButton);
    // The accessory survives the panel, for the next one.
    EXPECT_FALSE(accessory.view()->parent());
}

TEST(FilePanelTest, TypeNamesStandForTheirExtensionsAndFoldersCanBeChosenInNumbers)
{
    platform::OpenPanel panel;
    // Three spellings of a type are mixed: a bare extension, a four-character HFS type in single
    // quotes, and a uniform type identifier. They are flattened into one list of extensions that
    // keeps the given order and drops repeats, so "mov" comes first and appears once.
    panel.setAllowedFileTypes({QStringLiteral("mov"), QStringLiteral("'MooV'"), QStringLiteral("public.movie")});
    const QStringList extensions = panel.allowedExtensions();
    EXPECT_EQ(extensions.first(), QStringLiteral("mov"));
    // Neither "qt" nor "mp4" was passed in, so both must come from expanding the type names.
    EXPECT_TRUE(extensions.contains(QStringLiteral("qt")));
    EXPECT_TRUE(extensions.contains(QStringLiteral("mp4")));
    EXPECT_EQ(extensions.count(QStringLiteral("mov")), 1);

    platform::OpenPanel folders;
    folders.setCanChooseFiles(false);
    folders.setCanChooseDirectories(true);
    folders.setAllowsMultipleSelection(true);
    folders.setCanCreateDirectories(true);
    QMainWindow window;
    window.show();
    // An empty handler is allowed; the reject at the end then has nobody to tell.
    folders.beginSheetModalForWindow(&window, {});
    QFileDialog *dialog = folders.dialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly)); // "New Folder" stays available
    // Qt's Directory mode picks a single folder by itself, so multiple selection has to be set on
    // the dialog's inner list. That list is found by the object name Qt gives it; if it is absent,
    // as with a native dialog, the flag stays false and the test fails.
    bool extended = false;
    for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
        if (view->objectName() == QLatin1String("listView"))
            extended = view->selectionMode() == QAbstractItemView::ExtendedSelection;
    }
    EXPECT_TRUE(extended);
    dialog->reject();
}

// An open panel lists folders and the files its one rule for file types admits: by extension, and a file
// without one by the HFS type it carries.
TEST(FilePanelTest, ThePanelListsTheFilesOfItsTypes)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("panel"));
    // One file for each outcome: a.mov and c.fcpxml match by extension, b.TXT has an extension
    // that is not allowed, Typed has none but receives an HFS type below, and Plain has neither
    // and must stay out.
    for (const char *name : {"a.mov", "b.TXT", "c.fcpxml", "Typed", "Plain"})
        testsupport::writeFile(dir + QLatin1Char('/') + QString::fromLatin1(name), "x");
    QDir(dir).mkdir(QStringLiteral("Sub"));
    // Finder info is a 32-byte record whose first four bytes are the file type. The initializer
    // sets the rest to zero.
    char info[32] = {'M', 'o', 'o', 'V'};
    // Not every file system takes user attributes. The result is kept so that the expected list
    // can leave Typed out where the call fails, instead of failing the test.
    const bool attributes = ::setxattr(QFile::encodeName(dir + QStringLiteral("/Typed")).constData(),
                                       "user.com.apple.FinderInfo",
                                       info,
                                       sizeof info,
                                       0)
                            == 0;
    platform::OpenPanel panel;
    panel.setAllowedFileTypes(
        {QStringLiteral("mov"), QStringLiteral("'MooV'"), QStringLiteral("com.apple.finalcutpro.xml")});
    panel.setDirectoryURL(dir);
    QMainWindow window;
    window.show();
    panel.beginSheetModalForWindow(&window, {});
    QFileDialog *dialog = panel.dialog();
    ASSERT_TRUE(dialog);
    // The panel filters through a proxy placed over the dialog's file system model. Both are
    // needed below: the source model finds the folder, the proxy tells which rows are left.
    QAbstractProxyModel *proxy = dialog->proxyModel();
    ASSERT_TRUE(proxy);
    auto *files = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
    ASSERT_TRUE(files);
    // Maps the folder afresh on each call, because the model is still loading and earlier indexes
    // may no longer hold. Names are sorted so that the view's order does not matter.
    auto listed = [&] {
        QStringList names;
        const QModelIndex folder = proxy->mapFromSource(files->index(dir));
        for (int row = 0; row < proxy->rowCount(folder); ++row)
            names << proxy->index(row, 0, folder).data().toString();
        names.sort();
        return names;
    };
    QStringList expected{QStringLiteral("Sub"), QStringLiteral("a.mov"), QStringLiteral("c.fcpxml")};
    if (attributes)
        expected << QStringLiteral("Typed");
    // Sorted the same way as the listing, by character code, which puts capitals first: Sub,
    // Typed, a.mov, c.fcpxml.
    expected.sort();
    // QFileSystemModel reads directories on another thread, so a check made at once could see an
    // empty folder. This polls for up to ten seconds and prints the last listing on failure.
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed() == expected; }, 10000)) << listed().join(' ').toStdString();
    dialog->reject();
}

// Icons come by type, one per type, without reading the file: a folder, a volume and files by their name.
TEST(FileIconsTest, IconsByTypeWithoutReadingTheFile)
{
    const QString dir = testsupport::makeTempDir(QStringLiteral("icons"));
    const QString movie = dir + QStringLiteral("/a.mov");
    const QString other = dir + QStringLiteral("/b.MOV");
    const QString locked = dir + QStringLiteral("/c.mov");
    // The content opens like a PNG, so a lookup that read the bytes would not answer with a movie
    // type.
    testsupport::writeFile(movie, "\x89PNG\r\n\x1a\n not a movie at all");
    testsupport::writeFile(other, "x");
    testsupport::writeFile(locked, "x");
    // With no permissions left, an ordinary user cannot open the file; its type and icon must
    // still be found.
    QFile::setPermissions(locked, QFileDevice::Permissions());
    struct Case
    {
        QString path;
        QString type;
    };
    // The capital .MOV shows that case does not matter, and missing.txt is never created, so its
    // type can come from the name alone.
    const Case cases[] = {
        {movie, QStringLiteral("video/quicktime")}, // by its name, whatever it holds
        {other, QStringLiteral("video/quicktime")},
        {locked, QStringLiteral("video/quicktime")},
        {dir, QStringLiteral("inode/directory")},
        {QStringLiteral("/"), QStringLiteral("inode/mount-point")},
        {dir + QStringLiteral("/missing.txt"), QStringLiteral("text/plain")},
    };
    for (const Case &c : cases) {
        // Adds the path to any failure in this round; without it the loop would not show which
        // case broke.
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(platform::FileIcons::typeForFile(c.path), c.type);
        EXPECT_FALSE(platform::FileIcons::iconForFile(c.path).isNull());
    }
    // Copies of one QIcon share a cache key, while icons built separately do not. Equal keys
    // therefore prove that one icon is kept for the type, not just that two look alike.
    EXPECT_EQ(platform::FileIcons::iconForFile(movie).cacheKey(), platform::FileIcons::iconForFile(locked).cacheKey());
    EXPECT_NE(platform::FileIcons::iconForFile(movie).cacheKey(), platform::FileIcons::iconForFile(dir).cacheKey());
}

// A table source that keeps file paths, takes drops and notes what the table asked.
class FileListSource : public platform::TableDataSource
{
public:
    int numberOfRows(platform::TableView &) override { return static_cast<int>(paths.size()); }
    // Any column other than "name" answers with the row number. The row must lie below
    // numberOfRows, as the path is looked up by it.
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        return column == QLatin1String("name") ? QFileInfo(paths.at(row)).fileName() : QVariant(row);
    }
    // Notes the edit as text, such as "name:1=c.mov", and leaves the paths alone. The drag check
    // relies on that: row 1 is still /m/b.mov afterwards.
    void setObjectValue(platform::TableView &, const QVariant &value, const QString &column, int row) override
    {
        edits << QStringLiteral("%1:%2=%3").arg(column).arg(row).arg(value.toString());
    }
    // Refuses row 0 whatever the column, so a test can tell the source's veto from a column that
    // is not editable.
    bool shouldEditTableColumn(platform::TableView &, const QString &, int row) override { return row != 0; }
    // Stores what the table reports now and ignores the list passed in, so the table must have
    // updated its own descriptors before making this call.
    void sortDescriptorsDidChange(platform::TableView &table, const QList<platform::SortDescriptor> &) override
    {
        sorts << table.sortDescriptors();
    }
    // Keeps the order of the rows and does not remove repeats; a row given twice would yield its
    // path twice.
    QStringList filePathsForRows(platform::TableView &, const QList<int> &rows) override
    {
        QStringList list;
        for (int row : rows)
            list << paths.at(row);
        return list;
    }
    // Takes drops between rows only, and at least one path is needed. The target row is not
    // examined.
    bool validateDrop(platform::TableView &,
                      const QStringList &dropped,
                      int,
                      platform::DropOperation operation) override
    {
        return operation == platform::DropOperation::Above && !dropped.isEmpty();
    }
    // Each path goes in one place after the last, which keeps their order: x and y dropped at row
    // 1 of a, b give a, x, y, b. The row may equal the number of paths, which appends.
    bool acceptDrop(platform::TableView &, const QStringList &dropped, int row, platform::DropOperation) override
    {
        for (int i = 0; i < dropped.size(); ++i)
            paths.insert(row + i, dropped.at(i));
        return true;
    }

    void didClickTableColumn(platform::TableView &, const QString &column) override { clicks << column; }
    void columnDidMove(platform::TableView &, const QString &column, int newIndex) override
    {
        moves << QStringLiteral("%1>%2").arg(column).arg(newIndex);
    }

    QStringList paths{QStringLiteral("/m/a.mov"), QStringLiteral("/m/b.mov")};
    QStringList edits;
    QStringList clicks;
    QStringList moves;
    QList<QList<platform::SortDescriptor>> sorts;
};

TEST(TableAdapterTest, ValuesEditsSortingAndFileDragAndDrop)
{
    FileListSource source;
    platform::TableView table;
    // The final true makes this column editable; the next column leaves it at its default.
    table.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 120, nullptr, true);
    table.addTableColumn(QStringLiteral("index"), QStringLiteral("#"), 40);
    table.setDataSource(&source);
    table.setDragsFilePaths(true);
    table.setAcceptsFileDrops(true);
    QAbstractItemModel *model = table.model();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(1, 0).data().toString(), QStringLiteral("b.mov"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("#"));

    // Edits reach the source only where the column is editable and the source agrees.
    EXPECT_FALSE(model->flags(model->index(0, 0)).testFlag(Qt::ItemIsEditable));
    EXPECT_TRUE(model->flags(model->index(1, 0)).testFlag(Qt::ItemIsEditable));
    // The source would allow row 1, so here it is the column that says no.
    EXPECT_FALSE(model->flags(model->index(1, 1)).testFlag(Qt::ItemIsEditable));
    model->setData(model->index(1, 0), QStringLiteral("c.mov"));
    EXPECT_EQ(source.edits, QStringList{QStringLiteral("name:1=c.mov")});

    // A header click sorts by that column; a second click turns the order round.
    table.show();
    // The table had to be shown first so that the header has a laid-out size. Five pixels into the
    // section lands on the column itself, clear of the resize handle at its right edge.
    QTest::mouseClick(table.horizontalHeader()->viewport(),
                      Qt::LeftButton,
                      {},
                      QPoint(table.horizontalHeader()->sectionPosition(0) + 5, 5));
    QTest::mouseClick(table.horizontalHeader()->viewport(),
                      Qt::LeftButton,
                      {},
                      QPoint(table.horizontalHeader()->sectionPosition(0) + 5, 5));
    // Asserted because the entries are read by position next; two clicks must give exactly two
    // changes.
    ASSERT_EQ(source.sorts.size(), 2);
    EXPECT_EQ(source.sorts.at(0).first(), (platform::SortDescriptor{QStringLiteral("name"), true}));
    EXPECT_EQ(source.sorts.at(1).first(), (platform::SortDescriptor{QStringLiteral("name"), false}));
    EXPECT_EQ(source.clicks, (QStringList{QStringLiteral("name"), QStringLiteral("name")}));

    // A column dragged in the header takes its new place in the table's own order, widths kept; removal too.
    table.addTableColumn(QStringLiteral("extra"), QStringLiteral("Extra"), 70);
    // Taken before the move, since "name" then goes from index 0 to 1 and its width has to go with
    // it.
    const int nameWidth = table.columnWidth(0);
    table.setAllowsColumnReordering(true);
    // moveSection counts in visual positions. Qt alone would leave the column at logical index 2
    // and only draw it first; the table instead renumbers its columns so that logical and visual
    // order agree again, which the checks on index 0 show.
    table.horizontalHeader()->moveSection(2, 0);
    EXPECT_EQ(source.moves, QStringList{QStringLiteral("extra>0")});
    EXPECT_EQ(table.columnIdentifier(0), QStringLiteral("extra"));
    EXPECT_EQ(table.horizontalHeader()->visualIndex(0), 0);
    EXPECT_EQ(table.columnWidth(1), nameWidth);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Extra"));
    EXPECT_EQ(table.horizontalHeader()->sortIndicatorSection(), 1); // the sorted "name" column moved along
    table.removeTableColumn(QStringLiteral("extra"));
    EXPECT_EQ(table.numberOfColumns(), 2);
    EXPECT_EQ(table.columnIdentifier(0), QStringLiteral("name"));
    EXPECT_EQ(table.columnWidth(0), nameWidth);

    // Rows leave as file URLs and files land between rows.
    std::unique_ptr<QMimeData> dragged(model->mimeData({model->index(1, 0), model->index(1, 1)}));
    // mimeData hands its result to the caller, hence the unique_ptr. Two cells of the same row
    // were passed, yet one URL is expected, so the table has to reduce cells to rows before asking
    // the source.
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/m/b.mov"))});
    QMimeData dropped;
    dropped.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/new.mov"))});
    // In Qt, row -1 with a valid parent index means a drop on that item, whereas a row number with
    // an invalid parent means the gap before that row.
    EXPECT_FALSE(model->canDropMimeData(&dropped, Qt::CopyAction, -1, -1, model->index(0, 0))); // not on a row
    EXPECT_TRUE(model->dropMimeData(&dropped, Qt::CopyAction, 1, 0, QModelIndex()));
    // Dropped at row 1, the new path lies between a.mov and b.mov.
    EXPECT_EQ(source.paths.at(1), QStringLiteral("/m/new.mov"));
    EXPECT_EQ(table.numberOfRows(), 3);
}

// A two-level outline: groups of named items.
class GroupSource : public platform::OutlineDataSource
{
public:
    // The address of a node is the item's identity for the outline, so nodes must stay where they
    // are while a view uses them. The child pointers own nothing.
    struct Node
    {
        QString name;
        QList<Node *> children;
    };
    // Links members by address. A copy of this source would still point at the nodes of the one it
    // was copied from.
    GroupSource()
    {
        a.children = {&a1, &a2};
        roots = {&a, &b};
    }
    // A null item stands for the invisible root, so its children are the top-level groups.
    int numberOfChildrenOfItem(platform::OutlineView &, const void *item) override
    {
        return static_cast<int>(item ? static_cast<const Node *>(item)->children.size() : roots.size());
    }
    const void *child(platform::OutlineView &, int index, const void *item) override
    {
        return item ? static_cast<const Node *>(item)->children.at(index) : roots.at(index);
    }
    // Unlike the two calls above, this one and objectValue need a real item; null would be
    // dereferenced.
    bool isItemExpandable(platform::OutlineView &, const void *item) override
    {
        return !static_cast<const Node *>(item)->children.isEmpty();
    }
    QVariant objectValue(platform::OutlineView &, const QString &, const void *item) override
    {
        return static_cast<const Node *>(item)->name;
    }

    Node a{QStringLiteral("Bins"), {}};
    Node a1{QStringLiteral("Interviews"), {}};
    Node a2{QStringLiteral("B-roll"), {}};
    Node b{QStringLiteral("Sequences"), {}};
    QList<Node *> roots;
};

TEST(TableAdapterTest, RemovingAColumnKeepsTheOthersAndTheirWidths)
{
    FileListSource source;
    platform::TableView table;
    table.addTableColumn(QStringLiteral("TWMetaReel"), QStringLiteral("Reel"), 70);
    table.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 120);
    table.addTableColumn(QStringLiteral("index"), QStringLiteral("#"), 40);
    table.setDataSource(&source);
    // An identifier no column has is ignored, and the count stays at three.
    table.removeTableColumn(QStringLiteral("missing"));
    EXPECT_EQ(table.numberOfColumns(), 3);
    table.removeTableColumn(QStringLiteral("TWMetaReel"));
    ASSERT_EQ(table.numberOfColumns(), 2);
    // Taking out the first column shifts the rest down: "name" from 1 to 0, "index" from 2 to 1.
    EXPECT_EQ(table.columnIdentifier(0), QStringLiteral("name"));
    EXPECT_EQ(table.columnIdentifier(1), QStringLiteral("index"));
    // The width belongs to the column, not the position: index 0 was 70 wide before the removal.
    EXPECT_EQ(table.columnWidth(0), 120);
    // Column 1 must now ask the source for "index", which answers with the row number. A stale
    // mapping would ask for "name" and get b.mov.
    EXPECT_EQ(table.model()->index(1, 1).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(table.model()->index(1, 0).data().toString(), QStringLiteral("b.mov"));
}

// Tokens are whole: the caret passes them, Backspace takes one away, and text typed beside them stays text;
// Return asks what the typed run becomes.
TEST(TokenFieldTest, TokensAreWholeAndTypedTextStaysText)
{
    struct Framed : platform::TokenFieldDelegate
    {
        // Cuts three characters from each end: "@@ Name @@" has ten, so four are taken from
        // position 3, giving "Name". The frame is not checked for.
        QString displayStringForRepresentedObject(platform::TokenField &, const QString &object) override
        {
            return object.mid(3, object.size() - 6);
        }
        // Both ends must match to make a token; anything else, such as "_", is plain and becomes
        // text.
        platform::TokenStyle styleForRepresentedObject(platform::TokenField &, const QString &object) override
        {
            return object.startsWith("@@ ") && object.endsWith(" @@") ? platform::TokenStyle::Rounded
                                                                      : platform::TokenStyle::Plain;
        }
        // Notes the run and its position, and returns an empty list, which leaves the typed text
        // as it is.
        QStringList shouldAddObjects(platform::TokenField &, const QStringList &objects, int index) override
        {
            asked.append(objects.join('|') + '@' + QString::number(index));
            return {};
        }
        QStringList asked;
    } framed;
    platform::TokenField field;
    field.setDelegate(&framed);
    field.show();
    // Attached before the first value is set: five objects set in one call must signal one change,
    // not five.
    QSignalSpy changed(&field, &platform::TokenField::objectsChanged);

    // Two equal tokens side by side stay two objects; plain objects merge into the text around them.
    field.setObjectValue({"@@ Name @@", "@@ Name @@", "_", ".", "@@ Frame @@"});
    EXPECT_EQ(field.objectValue(), QStringList({"@@ Name @@", "@@ Name @@", "_.", "@@ Frame @@"}));
    EXPECT_EQ(field.tokenDisplayStrings(), QStringList({"Name", "Name", "Frame"}));
    EXPECT_EQ(changed.count(), 1);

    // Typed right after a token, text is text; Return leaves it so when the delegate adds nothing.
    QTest::keyClicks(&field, "_final");
    QTest::keyClick(&field, Qt::Key_Return);
    // The index counts objects, with merged text as one: two Name tokens, "_." and Frame take 0 to
    // 3, so the typed run is number 4.
    EXPECT_EQ(framed.asked, QStringList({"_final@4"}));
    EXPECT_EQ(field.objectValue(), QStringList({"@@ Name @@", "@@ Name @@", "_.", "@@ Frame @@", "_final"}));
    EXPECT_EQ(field.tokenDisplayStrings().size(), 3);

    // Backspace: six characters, then the token whole; the caret moves over a token in one step.
    for (int i = 0; i < 7; ++i)
        QTest::keyClick(&field, Qt::Key_Backspace);
    EXPECT_EQ(field.objectValue(), QStringList({"@@ Name @@", "@@ Name @@", "_."}));
    // From the start, Right passes the first Name and Delete removes the second. The x typed there
    // touches "_.", so the two join as "x_.".
    QTest::keyClick(&field, Qt::Key_Home);
    QTest::keyClick(&field, Qt::Key_Right);
    QTest::keyClick(&field, Qt::Key_Delete);
    QTest::keyClicks(&field, "x");
    EXPECT_EQ(field.objectValue(), QStringList({"@@ Name @@", "x_."}));

    // Pasted text is one line of text, never a token.
    field.setObjectValue({"@@ Name @@"});
    // textCursor returns a copy, so moving it changes nothing until it is set back on the field.
    QTextCursor end = field.textCursor();
    end.movePosition(QTextCursor::End);
    field.setTextCursor(end);
    // U+FFFC is the character Qt's text documents use for an embedded object. Pasted in, it must
    // be dropped so that it cannot pass for a token, while the line break turns into a space.
    QApplication::clipboard()->setText(QStringLiteral("a\nb\uFFFC"));
    field.paste();
    EXPECT_EQ(field.objectValue(), QStringList({"@@ Name @@", "a b"}));

    // Without a delegate of its own, confirmed text becomes a token.
    platform::TokenField plain;
    plain.show();
    QTest::keyClicks(&plain, "reel");
    QTest::keyClick(&plain, Qt::Key_Return);
    EXPECT_EQ(plain.objectValue(), QStringList({"reel"}));
    EXPECT_EQ(plain.tokenDisplayStrings(), QStringList({"reel"}));
}

TEST(PathControlTest, ComponentsWithTheFolderIconAndAFittingSize)
{
    platform::PathControl control;
    // A control with no path set shows the root. Once a path is set, the root is no longer listed
    // as a component.
    EXPECT_EQ(control.componentTitles(), QStringList{QStringLiteral("/")});
    EXPECT_FALSE(control.componentIcon().isNull());
    const int rootWidth = control.sizeHint().width();
    control.setPath(QStringLiteral("/Day/Reel/Timestamp"));
    EXPECT_EQ(control.componentTitles(), (QStringList{"Day", "Reel", "Timestamp"}));
    // The titles' bare text is only the lower bound; the strict comparison asks for extra room
    // around and between the components.
    EXPECT_GT(control.sizeHint().width(),
              rootWidth + control.fontMetrics().horizontalAdvance(QStringLiteral("DayReelTimestamp")));
    control.resize(control.sizeHint());
    // grab paints the widget without showing it, so the drawing code runs at exactly the hinted
    // size.
    EXPECT_FALSE(control.grab().toImage().isNull());
}

TEST(OutlineAdapterTest, ItemsExpandSelectAndKnowTheirParents)
{
    GroupSource source;
    platform::OutlineView outline;
    outline.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"));
    outline.setDataSource(&source);
    outline.show();
    // Groups start collapsed. Items are compared by address, in display order.
    EXPECT_EQ(outline.visibleItems(), (QList<const void *>{&source.a, &source.b}));
    outline.expandItem(&source.a);
    EXPECT_TRUE(outline.isItemExpanded(&source.a));
    EXPECT_EQ(outline.visibleItems(), (QList<const void *>{&source.a, &source.a1, &source.a2, &source.b}));
    EXPECT_EQ(outline.parentForItem(&source.a2), &source.a);
    // Null again stands for the root, so a top-level item has no parent to report.
    EXPECT_EQ(outline.parentForItem(&source.b), nullptr);
    outline.selectItem(&source.a2);
    EXPECT_EQ(outline.selectedItem(), &source.a2);
    EXPECT_EQ(outline.indexForItem(&source.a2).data().toString(), QStringLiteral("B-roll"));
    outline.reloadData();
    EXPECT_TRUE(outline.isItemExpanded(&source.a)); // expansion survives a reload
}

TEST(ControlsTest, TabsToolbarItemsAndPopUpItemsByIdentifier)
{
    platform::TabView tabs;
    QWidget info;
    QWidget settings;
    tabs.addTabViewItem(QStringLiteral("tabInfo"), QStringLiteral("Info"), &info);
    tabs.addTabViewItem(QStringLiteral("tabSettings"), QStringLiteral("Settings"), &settings);
    tabs.selectTabViewItemWithIdentifier(QStringLiteral("tabSettings"));
    EXPECT_EQ(tabs.selectedTabViewItemIdentifier(), QStringLiteral("tabSettings"));
    tabs.removeAllTabViewItems();
    EXPECT_EQ(tabs.numberOfTabViewItems(), 0);
    // Clearing the tabs must not delete their pages, which here are stack objects; the same widget
    // can be added again under its old identifier.
    tabs.addTabViewItem(QStringLiteral("tabInfo"), QStringLiteral("Info"), &info); // the view is still alive
    EXPECT_EQ(tabs.indexOfTabViewItemWithIdentifier(QStringLiteral("tabInfo")), 0);
    // Frees both pages from whatever parent they still have before the scope destroys them.
    info.setParent(nullptr);
    settings.setParent(nullptr);

    platform::Toolbar toolbar(QStringLiteral("main"));
    int opened = 0;
    toolbar.addItem(QStringLiteral("open"), QStringLiteral("Open"), QIcon(), [&] { ++opened; });
    toolbar.addItem(QStringLiteral("editor"), QStringLiteral("Editor"), QIcon(), {});
    toolbar.setItemHidden(QStringLiteral("editor"), true);
    // Hiding an item does not take it out of the toolbar: it keeps its place in the list and can
    // still be looked up.
    EXPECT_EQ(toolbar.itemIdentifiers(), (QStringList{QStringLiteral("open"), QStringLiteral("editor")}));
    EXPECT_FALSE(toolbar.itemWithIdentifier(QStringLiteral("editor"))->isVisible());
    toolbar.itemWithIdentifier(QStringLiteral("open"))->trigger();
    EXPECT_EQ(opened, 1);

    platform::PopUpButton popUp;
    // The number travels with the title as the item's represented object, so callers read the
    // value itself and need not parse the text.
    popUp.addItemWithTitle(QStringLiteral("23.976"), 23.976);
    popUp.addItemWithTitle(QStringLiteral("25"), 25.0);
    EXPECT_TRUE(popUp.selectItemWithTitle(QStringLiteral("25")));
    EXPECT_DOUBLE_EQ(popUp.representedObjectOfSelectedItem().toDouble(), 25.0);
}

} // namespace
