// A template library on the interface layer's table, outline and open panel, for trying them by hand and for
// screenshots: the templates (".sbt" bundles in a library folder made for the run) in a table whose rows are
// reordered by dragging; the chosen template's files in an outline (names edited in place, a double-click on a
// row's kind "opens" it, nodes dragged onto folders); "Add Templates…" opens a panel that takes bundles whole
// and plain folders; "Rename" starts a name edit from code; "Refresh Folder" reads the selected folder again
// without losing the selection.
//
// "--screenshot <folder>" runs those steps by itself (the drag as the window system delivers a drop), saving a
// picture after each in the folder, and quits.
#include "FilePanels.h"
#include "OutlineView.h"
#include "TableView.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <deque>
#include <functional>
#include <memory>

namespace {

// One type marks both kinds of drag, but the bytes differ: row numbers from the table, absolute
// paths from the outline.
const QString kDragType = QStringLiteral("TWPboardType");

// Creates the missing parent folders first, since opening a QFile for writing makes the file but
// not its folder. An existing file is emptied. A file that cannot be opened is passed over in
// silence.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// The library: three template bundles, a plain folder and a loose file.
void makeLibrary(const QString &dir)
{
    // The ".keep" entries exist to make their folders. The outline's listing does not ask for
    // hidden files, so on Unix "Day 2" shows up as an empty folder.
    for (const char *path : {"Edit.sbt/Files/Footage/Day 1/A001_C003.mov",
                             "Edit.sbt/Files/Footage/Day 1/A001_C004.mov",
                             "Edit.sbt/Files/Footage/Day 2/.keep",
                             "Edit.sbt/Files/Audio/Music/.keep",
                             "Edit.sbt/Files/Project [Client].fcp",
                             "Edit.sbt/Files/Notes.txt",
                             "Colour.sbt/Files/Grades/.keep",
                             "Colour.sbt/Files/Stills/.keep",
                             "Sound.sbt/Files/Stems/.keep",
                             "Archive/2019/Old.sbt/Files/.keep",
                             "readme.txt"})
        writeFile(dir + QLatin1Char('/') + QString::fromUtf8(path), QByteArray());
    // Lies beside "Files", not in it, so it never shows in the outline, which starts at "Files".
    writeFile(dir + QStringLiteral("/Edit.sbt/Settings.plist"), QByteArray());
}

// One file or folder of a template, read from disk.
struct Node
{
    // Absolute path. It is what identifies an entry when a folder is read again, when a drop names
    // it and in find().
    QString path;
    // Taken from the disk once, when the node is made.
    bool folder = false;
    // Null for an entry directly in "Files"; refresh() reads a null folder as that top level.
    Node *parent = nullptr;
    // Pointers into the tree's node store; a node does not own its children.
    QList<Node *> children;
    QString name() const { return QFileInfo(path).fileName(); }
};

// The templates in the order the person gave them.
class TemplateList : public platform::TableDataSource
{
public:
    // Absolute bundle paths. The table's row number is the index in this list, so the list must be
    // changed before the table is reloaded.
    QStringList paths;
    std::function<void()> selectionChanged;

    int numberOfRows(platform::TableView &) override { return static_cast<int>(paths.size()); }
    QVariant objectValue(platform::TableView &, const QString &, int row) override
    {
        // Drops the last suffix only: "Edit.sbt" shows as "Edit", and "A.b.sbt" would show as
        // "A.b".
        return QFileInfo(paths.at(row)).completeBaseName();
    }
    void selectionDidChange(platform::TableView &) override
    {
        if (selectionChanged)
            selectionChanged();
    }
    // The dragged rows as the drag's bytes; a program of the suite puts a keyed archive of them here.
    QByteArray dataForDraggedRows(platform::TableView &, const QList<int> &rows) override
    {
        // Rows 0 and 2 travel as "0,2". The numbers refer to the order at the start of the drag,
        // so acceptRowDrop() turns them into paths before it moves anything.
        QStringList numbers;
        for (int row : rows)
            numbers << QString::number(row);
        return numbers.join(QLatin1Char(',')).toLatin1();
    }
    bool validateRowDrop(platform::TableView &, const QByteArray &, int &, platform::DropOperation &operation) override
    {
        // Whatever the table proposed, the drop goes between rows. The row then is an insertion
        // point from 0 to the number of rows, the last meaning the end.
        operation = platform::DropOperation::Above;
        return true;
    }
    bool acceptRowDrop(platform::TableView &table, const QByteArray &data, int row, platform::DropOperation) override
    {
        QStringList moved;
        // Looks the paths up while the old order still stands, and skips numbers outside the list.
        for (const QByteArray &number : data.split(',')) {
            const int index = number.toInt();
            if (index >= 0 && index < paths.size())
                moved << paths.at(index);
        }
        // The place is remembered as the path that will follow the moved rows, because taking rows
        // out shifts the numbers behind them. A drop past the last row has no such path.
        const QString anchor = row < paths.size() ? paths.at(row) : QString();
        QStringList rest = paths;
        for (const QString &path : moved)
            rest.removeOne(path);
        // With Edit, Colour, Sound and row 2 dropped at 0, the anchor is Edit and the rest is
        // Edit, Colour. The insertion index is 0, which gives Sound, Edit, Colour. An empty anchor
        // appends.
        const qsizetype at = anchor.isEmpty() || moved.contains(anchor) ? rest.size() : rest.indexOf(anchor);
        // Adding i keeps several dragged rows together and in the order they were dragged.
        for (qsizetype i = 0; i < moved.size(); ++i)
            rest.insert(at + i, moved.at(i));
        paths = rest;
        table.reloadData();
        // The selection follows the moved templates to their new rows; in the example above that
        // is row 0. The rows are looked up in the new list, after the reload.
        QList<int> rows;
        for (const QString &path : moved)
            rows << static_cast<int>(paths.indexOf(path));
        table.selectRowIndexes(rows, false);
        return true;
    }
};

// The chosen template's "Files" tree.
class FileTree : public platform::OutlineDataSource
{
public:
    // Must be set before a rename, a double-click or a drop, as it is called without a test, and
    // calling an empty std::function throws.
    std::function<void(const QString &)> report;

    void load(const QString &bundle)
    {
        // Destroys every node, so item pointers the outline got before are dead from here on. The
        // caller reloads the outline straight after load() for this reason. An empty bundle path
        // leaves the tree empty.
        m_nodes.clear();
        m_top.clear();
        if (!bundle.isEmpty())
            m_top = readFolder(bundle + QStringLiteral("/Files"), nullptr);
    }
    // Reads a folder's entries again, keeping the nodes of entries that are still there.
    void refresh(Node *folder)
    {
        // A reference, so the assignment at the end replaces the list in the folder's node or the
        // top list itself.
        QList<Node *> &children = folder ? folder->children : m_top;
        // The bundle's path is not stored, so the top folder is derived from its first entry:
        // ".../Edit.sbt/Files/Footage" gives ".../Edit.sbt/Files".
        const QString path
            = folder ? folder->path : (m_top.isEmpty() ? QString() : QFileInfo(m_top.first()->path).path());
        QList<Node *> fresh;
        for (const QFileInfo &entry : entries(path)) {
            // An entry whose path is already known keeps its node, and with it the address that
            // the outline uses as the item. A kept folder is not read again itself; only the one
            // level is compared.
            Node *kept = nullptr;
            for (Node *child : std::as_const(children)) {
                if (child->path == entry.absoluteFilePath())
                    kept = child;
            }
            // A new entry gets a new node, and a new folder is read all the way down.
            fresh << (kept ? kept : makeNode(entry, folder));
        }
        // Nodes of vanished entries leave the list but stay in the node store until the next
        // load(), so a pointer still held to one does not dangle.
        children = fresh;
    }

    int numberOfChildrenOfItem(platform::OutlineView &, const void *item) override
    {
        // The outline asks with a null item for the top level.
        return static_cast<int>(item ? node(item)->children.size() : m_top.size());
    }
    const void *child(platform::OutlineView &, int index, const void *item) override
    {
        return item ? node(item)->children.at(index) : m_top.at(index);
    }
    bool isItemExpandable(platform::OutlineView &, const void *item) override { return node(item)->folder; }
    QVariant objectValue(platform::OutlineView &, const QString &column, const void *item) override
    {
        if (column == QLatin1String("name"))
            return node(item)->name();
        // The column other than "name" shows the kind: "A001_C003.mov" gives "MOV", a folder gives
        // "Folder".
        return node(item)->folder ? QStringLiteral("Folder") : QFileInfo(node(item)->path).suffix().toUpper();
    }
    void setObjectValue(platform::OutlineView &, const QVariant &value, const QString &, const void *item) override
    {
        Node *n = node(item);
        const QString name = value.toString().trimmed();
        const QString to = QFileInfo(n->path).path() + QLatin1Char('/') + name;
        // The tests run left to right, so an empty name or one with a slash never reaches the
        // disk. QFile::rename does not overwrite, so a name taken by another file fails too. The
        // nodes change only after the disk has.
        if (name.isEmpty() || name.contains(QLatin1Char('/')) || !QFile::rename(n->path, to)) {
            report(QStringLiteral("Could not rename “%1”.").arg(n->name()));
            return;
        }
        rename(n, to);
        report(QStringLiteral("Renamed to “%1”.").arg(name));
    }
    void doubleClicked(platform::OutlineView &, const QString &, const void *item) override
    {
        // Nothing is really opened; the text in the status line stands for it.
        report(QStringLiteral("Opened “%1”.").arg(node(item)->name()));
    }
    QByteArray dataForDraggedItems(platform::OutlineView &, const QList<const void *> &items) override
    {
        // Paths travel rather than node pointers; acceptItemDrop() splits them at the line breaks
        // and looks each one up again.
        QStringList paths;
        for (const void *item : items)
            paths << node(item)->path;
        return paths.join(QLatin1Char('\n')).toUtf8();
    }
    // Onto a folder, never onto a file; between rows means into the folder that holds them.
    bool validateItemDrop(platform::OutlineView &, const QByteArray &, const void *&item, int &childIndex) override
    {
        // An index of 0 or more is a place between rows. It is turned into -1, a drop on the item
        // that holds those rows, because the order in a folder comes from sorting and cannot be
        // chosen.
        if (childIndex >= 0) {
            childIndex = -1;
            return true;
        }
        return !item || node(item)->folder;
    }
    bool acceptItemDrop(platform::OutlineView &outline, const QByteArray &data, const void *item, int) override
    {
        Node *target = node(item);
        const QString folder = target ? target->path : QFileInfo(m_top.value(0)->path).path();
        // Collects the folders to read again: the target, which gains entries, and below the
        // parent of each entry that was moved.
        QList<Node *> changed{target};
        for (const QString &path : QString::fromUtf8(data).split(QLatin1Char('\n'))) {
            Node *moved = find(path);
            // Passes over unknown paths, the target itself and a folder dropped into its own
            // subtree, such as "Footage" onto "Footage/Day 1". The added slash keeps "Day 1" from
            // matching "Day 10".
            if (!moved || moved == target || (target && target->path.startsWith(moved->path + QLatin1Char('/'))))
                continue;
            const QString to = folder + QLatin1Char('/') + moved->name();
            // An entry already in the folder stays as it is, and a name already taken there makes
            // the rename fail, so that entry stays where it was.
            if (to == moved->path || !QFile::rename(moved->path, to))
                continue;
            changed << moved->parent;
        }
        // Runs after all the renames, so each folder is read in its final state. A moved entry
        // gets a new node under the target, and its old one drops out of the old parent's list.
        for (Node *parent : std::as_const(changed))
            refresh(parent);
        // Source and target may lie in different branches, so the outline is reloaded from the
        // root.
        outline.reloadItem(nullptr, true);
        report(QStringLiteral("Moved into “%1”.").arg(target ? target->name() : QStringLiteral("Files")));
        return true;
    }

    // Undoes the conversion made in child(): the items are this tree's own Node pointers. Null
    // stays null, which the "Refresh Folder" button relies on when nothing is selected.
    static Node *node(const void *item) { return const_cast<Node *>(static_cast<const Node *>(item)); }
    QList<Node *> top() const { return m_top; }
    Node *find(const QString &path) const
    {
        // Walks the node store, not the tree, and compares whole absolute paths. Null when no node
        // has the path.
        for (const Node &n : m_nodes) {
            if (n.path == path)
                return const_cast<Node *>(&n);
        }
        return nullptr;
    }

private:
    static QFileInfoList entries(const QString &folder)
    {
        // Folders come first, then files, each by name. Hidden entries are left out because
        // QDir::Hidden is not among the filters.
        return QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::DirsFirst | QDir::Name);
    }
    Node *makeNode(const QFileInfo &entry, Node *parent)
    {
        // The node is stored before its children are read, since they need its address as their
        // parent. Reading them adds more nodes; a deque does not move its elements when it grows
        // at the end, so the reference holds.
        Node &n = m_nodes.emplace_back(Node{entry.absoluteFilePath(), entry.isDir(), parent, {}});
        if (n.folder)
            n.children = readFolder(n.path, &n);
        return &n;
    }
    QList<Node *> readFolder(const QString &folder, Node *parent)
    {
        // Calls makeNode(), which calls back here for each folder, so the whole tree is read at
        // once and not as folders are expanded.
        QList<Node *> children;
        for (const QFileInfo &entry : entries(folder))
            children << makeNode(entry, parent);
        return children;
    }
    void rename(Node *n, const QString &to)
    {
        // A copy, because the node itself is among those changed in the loop; comparing with its
        // live path would miss the nodes after it.
        const QString from = n->path;
        for (Node &other : m_nodes) {
            // Renaming ".../Footage" to ".../Clips" turns ".../Footage/Day 1" into ".../Clips/Day
            // 1". Nodes change in place, so the outline's items stay valid.
            if (other.path == from || other.path.startsWith(from + QLatin1Char('/')))
                other.path = to + other.path.mid(from.size());
        }
    }

    // Owns the nodes. It must stay a container that keeps addresses on growth: the outline, the
    // parents and the child lists all point into it.
    std::deque<Node> m_nodes;
    QList<Node *> m_top;
};

// Input as the window system delivers it, for the scripted run.
void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &point)
{
    // The button that caused the event is the left one throughout, but the set of buttons held
    // down is empty on a release.
    QMouseEvent event(type,
                      point,
                      widget->mapToGlobal(point),
                      Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void doubleClick(QAbstractItemView &view, const QModelIndex &index)
{
    // Scrolls first, since an item outside the visible part would give a point outside the
    // viewport.
    view.scrollTo(index);
    const QPoint point = view.visualRect(index).center();
    // Item views take their mouse input on the viewport, and visualRect() is in its coordinates.
    QWidget *viewport = view.viewport();
    // The order Qt delivers for a double-click: press, release, double-click in place of a second
    // press, release.
    sendMouse(viewport, QEvent::MouseButtonPress, point);
    sendMouse(viewport, QEvent::MouseButtonRelease, point);
    sendMouse(viewport, QEvent::MouseButtonDblClick, point);
    sendMouse(viewport, QEvent::MouseButtonRelease, point);
}

void dropAt(QAbstractItemView &view, const QMimeData *data, const QPoint &point)
{
    // Enter and move come before the drop, as in a real drag, so the view can refuse or choose the
    // place first. No QDrag runs, so the events have no source widget. The data is only borrowed
    // and must outlive the call.
    QDragEnterEvent enter(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QDragMoveEvent move(point, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QDropEvent drop(QPointF(point), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);
}

QAbstractItemView *shownView(QFileDialog *dialog)
{
    // Qt's own file dialog holds both a list and a tree and shows one at a time. A dialog without
    // these widgets gives null, and the caller then skips its click.
    for (auto *view : dialog->findChildren<QAbstractItemView *>()) {
        const QString name = view->objectName();
        if ((name == QLatin1String("listView") || name == QLatin1String("treeView")) && view->isVisible())
            return view;
    }
    return nullptr;
}

// Runs the steps one after another, each when the event loop has turned (and the previous one has shown).
class Script
{
public:
    // Only queues the step; nothing happens until run().
    void then(int delayMs, std::function<void()> step) { m_steps.push_back({delayMs, std::move(step)}); }
    void run()
    {
        if (m_steps.empty())
            return;
        // Taken by copy, because pop_front() destroys the entry that the step came from.
        auto [delayMs, step] = m_steps.front();
        m_steps.pop_front();
        // The next timer starts only after the step has returned, so each delay counts from the
        // end of the step before. The script must outlive the timer, which holds its address.
        QTimer::singleShot(delayMs, [this, step = std::move(step)] {
            step();
            run();
        });
    }

private:
    std::deque<std::pair<int, std::function<void()>>> m_steps;
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Template Library"));
    QString shots;
    const QStringList args = QApplication::arguments();
    // -1 without the option. An option with no folder after it is ignored, and the program runs by
    // hand.
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshot")));
    if (at >= 0 && at + 1 < args.size())
        shots = args.at(at + 1);

    // Deletes the library when main() ends. It is declared before the window and the panel, so it
    // goes after them.
    QTemporaryDir temporary;
    const QString library = temporary.path() + QStringLiteral("/Templates");
    makeLibrary(library);

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Template Library"));
    auto *central = new QWidget(&window);
    auto *layout = new QVBoxLayout(central);
    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("Add Templates…"), central);
    auto *renameButton = new QPushButton(QStringLiteral("Rename"), central);
    auto *refresh = new QPushButton(QStringLiteral("Refresh Folder"), central);
    buttons->addWidget(add);
    buttons->addWidget(renameButton);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    auto *splitter = new QSplitter(central);
    auto *table = new platform::TableView(splitter);
    auto *outline = new platform::OutlineView(splitter);
    splitter->setStretchFactor(1, 2);
    layout->addWidget(splitter, 1);
    auto *status
        = new QLabel(QStringLiteral("Drag templates to reorder them; double-click a file's kind to open it."), central);
    status->setObjectName(QStringLiteral("status"));
    layout->addWidget(status);
    window.setCentralWidget(central);
    window.resize(820, 460);
    window.move(40, 40);

    TemplateList templates;
    // "Old.sbt" in the "Archive" folder is left out; it can be added through the panel.
    for (const QString &name : {QStringLiteral("Edit.sbt"), QStringLiteral("Colour.sbt"), QStringLiteral("Sound.sbt")})
        templates.paths << library + QLatin1Char('/') + name;
    FileTree files;
    // Set before the outline gets its data source, so no callback finds it empty.
    files.report = [status](const QString &text) { status->setText(text); };
    table->addTableColumn(QStringLiteral("name"), QStringLiteral("Templates"), 200);
    table->setRowDragType(kDragType);
    table->setDataSource(&templates);
    outline->addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 300, nullptr, true);
    outline->addTableColumn(QStringLiteral("kind"), QStringLiteral("Kind"), 80);
    outline->setItemDragType(kDragType);
    outline->setAllowsMultipleSelection(true);
    outline->setDataSource(&files);
    templates.selectionChanged = [&] {
        const int row = table->selectedRow();
        // No selected row gives an empty path, which empties the outline.
        files.load(row >= 0 ? templates.paths.at(row) : QString());
        // Has to follow load() at once: the outline still holds pointers to nodes that load()
        // destroyed.
        outline->reloadData();
        for (Node *node : files.top())
            outline->expandItem(node, true);
    };
    // Comes after the callback is set, so that the first selection can fill the outline.
    table->selectRowIndexes({0}, false);

    // Lives as long as main(), since the answer arrives in a callback after the click handler has
    // returned.
    platform::OpenPanel panel;
    panel.setTitle(QStringLiteral("Add Templates"));
    panel.setMessage(QStringLiteral("Choose template bundles, or folders that hold them."));
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(true);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes({QStringLiteral("sbt")});
    panel.setDirectoryURL(library);
    QObject::connect(add, &QPushButton::clicked, [&] {
        panel.beginSheetModalForWindow(&window, [&](int answer) {
            if (answer != platform::OpenPanel::kOKButton)
                return;
            QStringList names;
            for (const QString &path : panel.URLs()) {
                names << QFileInfo(path).fileName();
                // A plain folder may be chosen and is named in the status line, but only ".sbt"
                // paths join the list. One already listed is not added twice.
                if (path.endsWith(QLatin1String(".sbt"), Qt::CaseInsensitive) && !templates.paths.contains(path))
                    templates.paths << path;
            }
            table->reloadData();
            status->setText(QStringLiteral("Chosen: %1").arg(names.join(QStringLiteral(", "))));
        });
    });
    QObject::connect(renameButton, &QPushButton::clicked, [&] {
        if (const void *item = outline->selectedItem())
            outline->editColumn(0, item);
    });
    QObject::connect(refresh, &QPushButton::clicked, [&] {
        // The selected folder, or the folder of the selected file.
        Node *selected = FileTree::node(outline->selectedItem());
        // A file stands for its parent folder. With nothing selected, or with a file at the top
        // level, the folder is null, which means all of "Files".
        Node *folder = selected && !selected->folder ? selected->parent : selected;
        files.refresh(folder);
        outline->reloadItem(folder, true);
        status->setText(QStringLiteral("Read “%1” again.").arg(folder ? folder->name() : QStringLiteral("Files")));
    });

    window.show();
    window.activateWindow();
    if (shots.isEmpty())
        return QApplication::exec();

    QDir().mkpath(shots);
    // grab() paints the widget into a pixmap, so windows lying over it do not show in the picture.
    // The name's ".png" sets the format.
    const auto save
        = [&](QWidget *widget, const QString &name) { widget->grab().save(shots + QLatin1Char('/') + name); };
    Script script;
    script.then(500, [&] { save(&window, QStringLiteral("1-lists.png")); });
    // The panel: the library listed with its bundles as items; a double-click on Edit.sbt chooses it whole.
    script.then(100, [&] { add->click(); });
    // The longer wait gives the dialog time to appear and its file system model, which reads
    // folders in the background, time to list the library.
    script.then(1200, [&] {
        QFileDialog *dialog = panel.dialog();
        if (!dialog)
            return;
        dialog->resize(760, 440);
        save(dialog, QStringLiteral("2-panel.png"));
        // The dialog's views show the proxy's rows, so the file system model's index has to be
        // mapped before it is used there.
        auto *proxy = dialog->proxyModel();
        auto *model = qobject_cast<QFileSystemModel *>(proxy->sourceModel());
        if (QAbstractItemView *view = shownView(dialog))
            doubleClick(*view, proxy->mapFromSource(model->index(library + QStringLiteral("/Edit.sbt"))));
    });
    script.then(300, [&] { save(&window, QStringLiteral("3-chosen.png")); });
    // A row dragged to a new place: Sound above Edit.
    script.then(100, [&] {
        // Sound is still row 2: choosing Edit.sbt in the panel added nothing, as it was already
        // listed.
        table->selectRowIndexes({2}, false);
        // In Qt the caller owns what mimeData() returns. It lives to the end of the step, past the
        // drop that borrows it.
        std::unique_ptr<QMimeData> drag(table->model()->mimeData({table->model()->index(2, 0)}));
        const QRect first = table->visualRect(table->model()->index(0, 0));
        // One pixel below the top edge of the first row, close enough to the edge to count as the
        // place above it.
        dropAt(*table, drag.get(), QPoint(first.center().x(), first.top() + 1));
        status->setText(QStringLiteral("Dragged “Sound” above “Edit”."));
    });
    script.then(300, [&] { save(&window, QStringLiteral("4-dragged.png")); });
    // Back to Edit; a double-click on a file's kind opens it; then a rename started from code.
    script.then(100, [&] {
        // Looked up rather than written as a number, since the drag has moved Edit from row 0 to
        // row 1.
        table->selectRowIndexes({static_cast<int>(templates.paths.indexOf(library + QStringLiteral("/Edit.sbt")))},
                                false);
    });
    script.then(300, [&] {
        // Looked up only now: selecting Edit loaded its tree anew, so a node found earlier would
        // be gone.
        Node *clip = files.find(library + QStringLiteral("/Edit.sbt/Files/Footage/Day 1/A001_C003.mov"));
        if (!clip)
            return;
        doubleClick(*outline, outline->indexForItem(clip, 1));
    });
    script.then(300, [&] {
        save(&window, QStringLiteral("5-opened.png"));
        outline->selectItem(files.find(library + QStringLiteral("/Edit.sbt/Files/Footage/Day 1/A001_C004.mov")));
        renameButton->click();
        // Item views make their editors children of the viewport. The text is only put in here and
        // committed in the next step, so that the picture shows the edit under way.
        if (auto *editor = outline->viewport()->findChild<QLineEdit *>()) {
            editor->setText(QStringLiteral("A001_C004 (select).mov"));
        }
    });
    script.then(300, [&] {
        save(&window, QStringLiteral("6-editing.png"));
        if (auto *editor = outline->viewport()->findChild<QLineEdit *>()) {
            // Return goes to the editor itself and ends the edit; the new name then reaches
            // setObjectValue(), which renames the file on disk.
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QApplication::sendEvent(editor, &press);
        }
    });
    // A file arrives in Day 1 from elsewhere: the folder is read again, and the selected clip stays selected.
    script.then(300, [&] {
        // The file appears on disk only; the tree learns of it from the click on "Refresh Folder".
        writeFile(library + QStringLiteral("/Edit.sbt/Files/Footage/Day 1/A001_C001.mov"), QByteArray());
        // Selecting the clip makes its parent, "Day 1", the folder that is read again. A001_C001
        // sorts before it and shifts its row, but the clip keeps its node, so the selection can
        // follow.
        outline->selectItem(files.find(library + QStringLiteral("/Edit.sbt/Files/Footage/Day 1/A001_C003.mov")));
        refresh->click();
    });
    script.then(300, [&] {
        save(&window, QStringLiteral("7-reloaded.png"));
        QApplication::quit();
    });
    // Only starts the first timer; the steps themselves run inside exec(), which the last one
    // ends.
    script.run();
    return QApplication::exec();
}
