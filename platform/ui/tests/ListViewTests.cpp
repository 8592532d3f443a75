// Tables and outlines as the programs drive them: rows dragged to new places with a private type, drops between
// and onto rows, double-clicks, edits started from code, and one row or item reloaded with its selection kept.
#include "OutlineView.h"
#include "TableView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include <deque>

namespace {

const QString kDragType = QStringLiteral("TWPboardType");

// Drags the data over the view's viewport to the point and drops it there, as the window system delivers a drop;
// true when the view took it.
bool dropAt(QAbstractItemView &view, const QMimeData *data, const QPoint &point)
{
    QWidget *viewport = view.viewport();
    QDragEnterEvent enter(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    QDropEvent drop(QPointF(point), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

// The points of a row: just inside its top edge (between it and the row above) and its middle (on it).
QPoint topOf(const QAbstractItemView &view, const QModelIndex &index)
{
    return QPoint(view.visualRect(index).center().x(), view.visualRect(index).top() + 1);
}
QPoint middleOf(const QAbstractItemView &view, const QModelIndex &index)
{
    return view.visualRect(index).center();
}

// The line editor of the cell being edited.
QLineEdit *editorOf(QAbstractItemView &view)
{
    for (QLineEdit *editor : view.viewport()->findChildren<QLineEdit *>()) {
        if (editor->isVisible())
            return editor;
    }
    return nullptr;
}

void doubleClickAt(QAbstractItemView &view, const QPoint &point)
{
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, point);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, point);
}

// A list of clip names that the person reorders by dragging, the way the renaming program's file list does: the
// drag carries the dragged row numbers, a drop between rows puts the rows before the row below the drop.
class ClipList : public platform::TableDataSource
{
public:
    int numberOfRows(platform::TableView &) override { return static_cast<int>(names.size()); }
    QVariant objectValue(platform::TableView &, const QString &column, int row) override
    {
        return column == QLatin1String("name") ? names.at(row) : QVariant(kinds.value(row));
    }
    void setObjectValue(platform::TableView &, const QVariant &value, const QString &, int row) override
    {
        names[row] = value.toString();
    }
    void doubleClicked(platform::TableView &, const QString &column, int row) override
    {
        doubleClicks << QStringLiteral("%1:%2").arg(column).arg(row);
    }
    QByteArray dataForDraggedRows(platform::TableView &, const QList<int> &rows) override
    {
        QStringList numbers;
        for (int row : rows)
            numbers << QString::number(row);
        return numbers.join(QLatin1Char(',')).toLatin1();
    }
    bool validateRowDrop(platform::TableView &, const QByteArray &, int &, platform::DropOperation &operation) override
    {
        operation = platform::DropOperation::Above; // always between rows
        return true;
    }
    bool acceptRowDrop(platform::TableView &table, const QByteArray &data, int row, platform::DropOperation) override
    {
        drops << QStringLiteral("%1@%2").arg(QString::fromLatin1(data)).arg(row);
        QStringList moved;
        for (const QByteArray &number : data.split(','))
            moved << names.value(number.toInt());
        const QString anchor = row < names.size() ? names.at(row) : QString();
        QStringList rest = names;
        for (const QString &name : moved)
            rest.removeOne(name);
        const qsizetype at = anchor.isEmpty() || moved.contains(anchor) ? rest.size() : rest.indexOf(anchor);
        for (qsizetype i = 0; i < moved.size(); ++i)
            rest.insert(at + i, moved.at(i));
        names = rest;
        table.reloadData();
        table.deselectAll();
        return true;
    }

    QStringList names{"A001", "A002", "A003", "A004"};
    QStringList kinds{"movie", "movie", "still", "movie"};
    QStringList doubleClicks;
    QStringList drops;
};

class TableDrags : public ::testing::Test
{
protected:
    void SetUp() override
    {
        table.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 150, nullptr, true);
        table.addTableColumn(QStringLiteral("kind"), QStringLiteral("Kind"), 80);
        table.setDataSource(&clips);
        table.setAllowsMultipleSelection(true);
        table.setRowDragType(kDragType);
        table.resize(300, 200);
        table.show();
    }
    // What a drag of the selected rows carries (as the table starts it).
    std::unique_ptr<QMimeData> dragSelected(platform::TableView &from)
    {
        QModelIndexList indexes;
        for (int row : from.selectedRowIndexes())
            indexes << from.model()->index(row, 0);
        return std::unique_ptr<QMimeData>(from.model()->mimeData(indexes));
    }
    QModelIndex cell(int row, int column = 0) const { return table.model()->index(row, column); }

    ClipList clips;
    platform::TableView table;
};

} // namespace

// Rows 1 and 3 dragged to just above the first row go there in their order; dropped on the middle of a row they
// land above it, as the source decided; dropped below the last row they go to the end.
TEST_F(TableDrags, RowsDraggedToANewPlace)
{
    table.selectRowIndexes({3, 1}, false);
    std::unique_ptr<QMimeData> drag = dragSelected(table);
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->data(QStringLiteral("application/x-tarnwell.TWPboardType")), QByteArray("1,3"));
    ASSERT_TRUE(dropAt(table, drag.get(), topOf(table, cell(0))));
    EXPECT_EQ(clips.names, (QStringList{"A002", "A004", "A001", "A003"}));
    EXPECT_EQ(clips.drops, QStringList{QStringLiteral("1,3@0")});
    EXPECT_TRUE(table.selectedRowIndexes().isEmpty());

    table.selectRowIndexes({0}, false);
    drag = dragSelected(table);
    ASSERT_TRUE(dropAt(table, drag.get(), middleOf(table, cell(2)))); // on A001: retargeted above it
    EXPECT_EQ(clips.drops.last(), QStringLiteral("0@2"));
    EXPECT_EQ(clips.names, (QStringList{"A004", "A002", "A001", "A003"}));

    table.selectRowIndexes({0}, false);
    drag = dragSelected(table);
    ASSERT_TRUE(dropAt(table, drag.get(), QPoint(20, table.viewport()->height() - 2))); // below the rows
    EXPECT_EQ(clips.drops.last(), QStringLiteral("0@4"));
    EXPECT_EQ(clips.names, (QStringList{"A002", "A001", "A003", "A004"}));
}

// The private rows are meaningful only in the table they came from: another table of the same type, and data of
// that type from anywhere else, are refused; files still need the table's consent.
TEST_F(TableDrags, RowsFromElsewhereAreRefused)
{
    ClipList otherClips;
    platform::TableView other;
    other.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"));
    other.setDataSource(&otherClips);
    other.setRowDragType(kDragType);
    other.selectRowIndexes({0}, false);
    std::unique_ptr<QMimeData> foreign = dragSelected(other);
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(dropAt(table, foreign.get(), topOf(table, cell(1))));

    QMimeData forged;
    forged.setData(QStringLiteral("application/x-tarnwell.TWPboardType"), "0");
    EXPECT_FALSE(dropAt(table, &forged, topOf(table, cell(1))));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/m/B001.mov"))});
    EXPECT_FALSE(dropAt(table, &files, topOf(table, cell(1)))); // the table takes no files
    EXPECT_TRUE(clips.drops.isEmpty());
    EXPECT_EQ(clips.names, (QStringList{"A001", "A002", "A003", "A004"}));
}

// A double-click on a cell that cannot be edited is the table's action; on an editable one it edits instead. An
// edit started from code ends in the source; a reloaded row shows its new values and the selection stays.
TEST_F(TableDrags, DoubleClickEditFromCodeAndOneRowReloaded)
{
    doubleClickAt(table, middleOf(table, cell(2, 1)));
    EXPECT_EQ(clips.doubleClicks, QStringList{QStringLiteral("kind:2")});
    doubleClickAt(table, middleOf(table, cell(1, 0)));
    EXPECT_EQ(clips.doubleClicks.size(), 1);
    ASSERT_TRUE(table.isEditing());
    QTest::keyClick(editorOf(table), Qt::Key_Escape);
    EXPECT_FALSE(table.isEditing());

    table.editColumn(0, 3);
    ASSERT_TRUE(table.isEditing());
    EXPECT_EQ(table.selectedRowIndexes(), QList<int>{3});
    QLineEdit *editor = editorOf(table);
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Interview"));
    QTest::keyClick(editor, Qt::Key_Return); // the edit ends once the event loop turns
    EXPECT_TRUE(QTest::qWaitFor([&] { return !table.isEditing(); }, 5000));
    EXPECT_EQ(clips.names.at(3), QStringLiteral("Interview"));
    table.editColumn(1, 0); // the kind column cannot be edited
    EXPECT_FALSE(table.isEditing());

    QSignalSpy resets(table.model(), &QAbstractItemModel::modelReset);
    table.selectRowIndexes({1, 2}, false);
    clips.names[2] = QStringLiteral("A003 graded");
    clips.kinds[2] = QStringLiteral("graded");
    table.reloadDataForRowIndexes({2});
    EXPECT_EQ(cell(2).data().toString(), QStringLiteral("A003 graded"));
    EXPECT_EQ(cell(2, 1).data().toString(), QStringLiteral("graded"));
    EXPECT_EQ(table.selectedRowIndexes(), (QList<int>{1, 2}));
    EXPECT_EQ(resets.count(), 0);
}

namespace {

// A template's tree: folders and files by name. Nodes keep their addresses for the test's length.
class TemplateTree : public platform::OutlineDataSource
{
public:
    struct Node
    {
        QString name;
        bool folder = false;
        QList<Node *> children;
    };

    Node *make(const QString &name, bool folder, Node *parent = nullptr)
    {
        Node &node = m_nodes.emplace_back(Node{name, folder, {}});
        (parent ? parent->children : top).append(&node);
        return &node;
    }

    int numberOfChildrenOfItem(platform::OutlineView &, const void *item) override
    {
        return static_cast<int>(item ? node(item)->children.size() : top.size());
    }
    const void *child(platform::OutlineView &, int index, const void *item) override
    {
        return item ? node(item)->children.at(index) : top.at(index);
    }
    bool isItemExpandable(platform::OutlineView &, const void *item) override { return node(item)->folder; }
    QVariant objectValue(platform::OutlineView &, const QString &column, const void *item) override
    {
        if (column == QLatin1String("name"))
            return node(item)->name;
        return node(item)->folder ? QStringLiteral("Folder") : QStringLiteral("File");
    }
    void setObjectValue(platform::OutlineView &, const QVariant &value, const QString &, const void *item) override
    {
        const_cast<Node *>(node(item))->name = value.toString();
    }
    void doubleClicked(platform::OutlineView &, const QString &column, const void *item) override
    {
        doubleClicks << column + QLatin1Char(':') + node(item)->name;
    }
    QByteArray dataForDraggedItems(platform::OutlineView &, const QList<const void *> &items) override
    {
        QStringList names;
        for (const void *item : items)
            names << node(item)->name;
        return names.join(QLatin1Char('|')).toUtf8();
    }
    // Nodes go onto folders or between rows, never onto a file.
    bool validateItemDrop(platform::OutlineView &, const QByteArray &, const void *&item, int &childIndex) override
    {
        return childIndex >= 0 || !item || node(item)->folder;
    }
    bool acceptItemDrop(platform::OutlineView &, const QByteArray &data, const void *item, int childIndex) override
    {
        drops << QStringLiteral("%1 -> %2 %3")
                     .arg(QString::fromUtf8(data), item ? node(item)->name : QStringLiteral("(top)"))
                     .arg(childIndex);
        return true;
    }
    bool validateDrop(platform::OutlineView &, const QStringList &paths, const void *, int) override
    {
        return !paths.isEmpty();
    }
    bool acceptDrop(platform::OutlineView &, const QStringList &paths, const void *item, int childIndex) override
    {
        drops << QStringLiteral("files %1 -> %2 %3")
                     .arg(paths.join(QLatin1Char(',')), item ? node(item)->name : QStringLiteral("(top)"))
                     .arg(childIndex);
        return true;
    }

    static const Node *node(const void *item) { return static_cast<const Node *>(item); }

    QList<Node *> top;
    QStringList doubleClicks;
    QStringList drops;

private:
    std::deque<Node> m_nodes;
};

class OutlineItems : public ::testing::Test
{
protected:
    void SetUp() override
    {
        footage = tree.make(QStringLiteral("Footage"), true);
        day1 = tree.make(QStringLiteral("Day 1"), true, footage);
        clip = tree.make(QStringLiteral("A001.mov"), false, day1);
        day2 = tree.make(QStringLiteral("Day 2"), true, footage);
        audio = tree.make(QStringLiteral("Audio"), true);
        notes = tree.make(QStringLiteral("Notes.txt"), false);
        outline.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 200, nullptr, true);
        outline.addTableColumn(QStringLiteral("kind"), QStringLiteral("Kind"), 80);
        outline.setDataSource(&tree);
        outline.setAllowsMultipleSelection(true);
        outline.resize(400, 300);
        outline.show();
    }
    QList<QString> shownNames() const
    {
        QList<QString> names;
        for (const void *item : outline.visibleItems())
            names << TemplateTree::node(item)->name;
        return names;
    }

    TemplateTree tree;
    platform::OutlineView outline;
    TemplateTree::Node *footage = nullptr;
    TemplateTree::Node *day1 = nullptr;
    TemplateTree::Node *clip = nullptr;
    TemplateTree::Node *day2 = nullptr;
    TemplateTree::Node *audio = nullptr;
    TemplateTree::Node *notes = nullptr;
};

} // namespace

// Reloading one folder with its children shows what went, came and moved, while the selection, the expansion
// and the model stay: no reset.
TEST_F(OutlineItems, ReloadingOneItemKeepsSelectionAndExpansion)
{
    outline.expandItem(footage);
    outline.expandItem(day1);
    outline.selectItem(day1);
    EXPECT_EQ(shownNames(), (QList<QString>{"Footage", "Day 1", "A001.mov", "Day 2", "Audio", "Notes.txt"}));
    QSignalSpy resets(outline.model(), &QAbstractItemModel::modelReset);

    // Day 2 goes, Day 3 comes first, Day 1 is renamed.
    TemplateTree::Node *day3 = tree.make(QStringLiteral("Day 3"), true);
    tree.top.removeOne(day3);
    footage->children = {day3, day1};
    day1->name = QStringLiteral("Day 1 (graded)");
    outline.reloadItem(footage, true);
    EXPECT_EQ(shownNames(), (QList<QString>{"Footage", "Day 3", "Day 1 (graded)", "A001.mov", "Audio", "Notes.txt"}));
    EXPECT_EQ(outline.selectedItems(), QList<const void *>{day1});
    EXPECT_TRUE(outline.isItemExpanded(day1));
    EXPECT_EQ(outline.parentForItem(day1), footage);

    // The clip moves from Day 1 into Audio: both reloaded from the top, the selection follows nothing else.
    day1->children.clear();
    audio->children = {clip};
    outline.selectItems({clip, notes}, false);
    outline.reloadItem(nullptr, true);
    outline.expandItem(audio);
    EXPECT_EQ(shownNames(), (QList<QString>{"Footage", "Day 3", "Day 1 (graded)", "Audio", "A001.mov", "Notes.txt"}));
    EXPECT_EQ(outline.parentForItem(clip), audio);
    EXPECT_EQ(outline.selectedItems(), QList<const void *>{notes}); // the clip left its place, and the selection
    EXPECT_TRUE(outline.isItemExpanded(footage));

    // One item alone: only its values.
    notes->name = QStringLiteral("Notes 2.txt");
    outline.reloadItem(notes);
    EXPECT_EQ(outline.indexForItem(notes).data().toString(), QStringLiteral("Notes 2.txt"));
    EXPECT_EQ(resets.count(), 0);
}

// A double-click is the outline's action, except where it edits a name; it never opens or closes a folder. A
// name edit started from code ends in the source.
TEST_F(OutlineItems, DoubleClickAndAnEditFromCode)
{
    outline.expandItem(footage);
    doubleClickAt(outline, middleOf(outline, outline.indexForItem(footage, 1)));
    EXPECT_EQ(tree.doubleClicks, QStringList{QStringLiteral("kind:Footage")});
    EXPECT_TRUE(outline.isItemExpanded(footage));
    doubleClickAt(outline, middleOf(outline, outline.indexForItem(day2, 0)));
    EXPECT_EQ(tree.doubleClicks.size(), 1);
    ASSERT_TRUE(outline.isEditing());
    QTest::keyClick(editorOf(outline), Qt::Key_Escape);

    outline.editColumn(0, clip); // inside a folder that is closed: shown and selected first
    ASSERT_TRUE(outline.isEditing());
    EXPECT_EQ(outline.selectedItem(), clip);
    EXPECT_TRUE(outline.isItemExpanded(day1));
    QLineEdit *editor = editorOf(outline);
    ASSERT_TRUE(editor);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("Template.mov"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !outline.isEditing(); }, 5000));
    EXPECT_EQ(clip->name, QStringLiteral("Template.mov"));
    outline.editColumn(1, clip);
    EXPECT_FALSE(outline.isEditing());
}

// Nodes dragged inside the outline land onto folders or between rows, never onto files; files from outside land
// where they are dropped.
TEST_F(OutlineItems, ItemDragsAndFileDrops)
{
    outline.setItemDragType(kDragType);
    outline.setAcceptsFileDrops(true);
    outline.expandItem(footage);
    outline.selectItems({notes, day2}, false);
    QModelIndexList indexes;
    for (const void *item : outline.selectedItems())
        indexes << outline.indexForItem(item);
    std::unique_ptr<QMimeData> drag(outline.model()->mimeData(indexes));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->data(QStringLiteral("application/x-tarnwell.TWPboardType")), QByteArray("Day 2|Notes.txt"));

    EXPECT_TRUE(dropAt(outline, drag.get(), middleOf(outline, outline.indexForItem(audio))));
    EXPECT_TRUE(dropAt(outline, drag.get(), topOf(outline, outline.indexForItem(day2))));
    EXPECT_FALSE(dropAt(outline, drag.get(), middleOf(outline, outline.indexForItem(notes))));
    EXPECT_EQ(
        tree.drops,
        (QStringList{QStringLiteral("Day 2|Notes.txt -> Audio -1"), QStringLiteral("Day 2|Notes.txt -> Footage 1")}));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/in/Logo.png")), QUrl(QStringLiteral("https://example.com/x"))});
    EXPECT_TRUE(dropAt(outline, &files, middleOf(outline, outline.indexForItem(day1))));
    EXPECT_EQ(tree.drops.last(), QStringLiteral("files /in/Logo.png -> Day 1 -1"));

    // Rows of another outline are refused.
    TemplateTree otherTree;
    otherTree.make(QStringLiteral("Elsewhere"), false);
    platform::OutlineView other;
    other.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"));
    other.setDataSource(&otherTree);
    other.setItemDragType(kDragType);
    std::unique_ptr<QMimeData> foreign(other.model()->mimeData({other.model()->index(0, 0)}));
    ASSERT_TRUE(foreign);
    EXPECT_FALSE(dropAt(outline, foreign.get(), middleOf(outline, outline.indexForItem(audio))));
    EXPECT_EQ(tree.drops.size(), 3);
}

// A source that lets all its items go and makes new ones is reloaded without being asked about the old ones.
TEST(OutlineReload, TheOldItemsAreNeverAskedAboutAgain)
{
    struct Folder
    {
        QString name;
        std::vector<std::unique_ptr<Folder>> children;
    };
    class Source : public platform::OutlineDataSource
    {
    public:
        std::vector<std::unique_ptr<Folder>> top;
        static const Folder *folder(const void *item) { return static_cast<const Folder *>(item); }
        const std::vector<std::unique_ptr<Folder>> &of(const void *item) { return item ? folder(item)->children : top; }
        int numberOfChildrenOfItem(platform::OutlineView &, const void *item) override
        {
            return static_cast<int>(of(item).size());
        }
        const void *child(platform::OutlineView &, int index, const void *item) override
        {
            return of(item).at(static_cast<size_t>(index)).get();
        }
        bool isItemExpandable(platform::OutlineView &, const void *item) override
        {
            return !folder(item)->children.empty();
        }
        QVariant objectValue(platform::OutlineView &, const QString &, const void *item) override
        {
            return folder(item)->name;
        }
    };
    const auto make = [](const QString &name) {
        auto bin = std::make_unique<Folder>(Folder{name, {}});
        bin->children.push_back(std::make_unique<Folder>(Folder{name + QStringLiteral(" clips"), {}}));
        return bin;
    };
    Source source;
    source.top.push_back(make(QStringLiteral("Bin 1")));
    platform::OutlineView outline;
    outline.addTableColumn(QStringLiteral("name"), QStringLiteral("Name"));
    outline.setDataSource(&source);
    outline.show();
    outline.expandItem(source.top.front().get());
    ASSERT_EQ(outline.visibleItems().size(), 2);

    source.top.clear(); // the old items are gone
    source.top.push_back(make(QStringLiteral("Bin 2")));
    outline.reloadData();
    ASSERT_EQ(outline.visibleItems().size(), 1);
    EXPECT_EQ(outline.indexForItem(source.top.front().get()).data().toString(), QStringLiteral("Bin 2"));
}
