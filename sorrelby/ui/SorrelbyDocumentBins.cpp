// The document's bin commands: adding and removing items of the outline, the selection of whole ranges, and the
// three sheets that prepare a bin range, a smart bin and a smart range before creating them.

#include "SorrelbyDocument.h"
#include "SorrelbySheetTables.h"

#include "Alert.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "MainThread.h"
#include "Sheet.h"
#include "SorrelbyImageTextCell.h"
#include "TWAlert.h"
#include "TWBinRangeParser.h"
#include "TWSmartBinParser.h"
#include "TWSmartRangeParser.h"
#include "TableView.h"

#include <QAction>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRunnable>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace sorrelby {

namespace {

// Turns a row pointer of the outline back into an owning pointer, null for no row.
// shared_from_this needs the item to be held by a shared_ptr already, so this works for items of
// the tree or a preview, not for one on the stack.
BinItemPtr sharedItem(const void *item)
{
    return item ? const_cast<TWBinItem *>(static_cast<const TWBinItem *>(item))->shared_from_this() : nullptr;
}

// False for a null item, so callers can pass an empty selection straight in. The pointer has to
// come from a TWBinItem, because the cast from void checks nothing.
bool isKind(const void *item, TWBinItem::Kind kind)
{
    return item && static_cast<const TWBinItem *>(item)->kind() == kind;
}

void runModalAlert(const QString &message, const QString &informativeText)
{
    platform::Alert alert(message, QStringLiteral("OK"), QString(), QString(), informativeText);
    alert.runModal();
}

QString itemCountText(qsizetype count)
{
    // A count of 1 gives "1 item"; 0 gives "0 items" and 10 gives "10 items".
    return QStringLiteral("%1 item%2").arg(count).arg(count == 1 ? QString() : QStringLiteral("s"));
}

// The titles of the smart bin fields, the operators, the match types and the smart range criteria, in the order of
// their numbers.
const QStringList kFieldTitles{"Name",
                               "File Name",
                               "File Extension",
                               "Codec",
                               "Path URL",
                               "Duration",
                               "Timebase",
                               "Frame Width",
                               "Frame Height",
                               "Field Dominance",
                               "Scene",
                               "Shot/Take",
                               "Log Note",
                               "Good",
                               "Label",
                               "Master Comment 1",
                               "Master Comment 2",
                               "Master Comment 3",
                               "Master Comment 4",
                               "Has Audio",
                               "Audio Sample Rate",
                               "Audio Bit Depth"};
// A title's position is its operator number, so a new filter, made with 0, starts as "contains".
// Reordering the list would change the meaning of the numbers without any error.
const QStringList kOperatorTitles{"contains", "does not contain", "is", "is not", "comes after", "comes before"};
// The pop-up's index goes to the smart bin parser as the match type: 0 for all filters, 1 for any.
const QStringList kMatchTypeTitles{"Match all filters", "Match any filter"};
// These numbers are not those of the filter fields: "Codec" is 1 here but 3 in kFieldTitles.
// makeSmartRangeSheet stores each position as the tag that smartRangeChangeCriteria passes to the
// parser.
const QStringList kCriteriaTitles{"File Extension",
                                  "Codec",
                                  "Media Folder",
                                  "Timebase",
                                  "Frame Width",
                                  "Frame Height",
                                  "Field Dominance",
                                  "Scene",
                                  "Shot/Take",
                                  "Log Note",
                                  "Good",
                                  "Label",
                                  "Master Comment 1",
                                  "Master Comment 2",
                                  "Master Comment 3",
                                  "Master Comment 4",
                                  "Has Audio",
                                  "Audio Sample Rate",
                                  "Audio Bit Depth"};

QProgressBar *makeSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    // An empty range of 0 to 0 makes Qt show a moving busy bar instead of a percentage, as the
    // length of the work is not known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(80);
    spinner->setVisible(false);
    return spinner;
}

} // namespace

// ---- Item operations -----------------------------------------------------------------------------------------------

void MyDocument::addItem(const BinItemPtr &item,
                         platform::OutlineView &outline,
                         const BinItemPtr &parent,
                         bool reloadData,
                         bool enterEditMode)
{
    // The item learns its parent here, so callers of addItem need not link it first; addItems
    // leaves that to its caller.
    item->setParent(parent);
    if (parent)
        parent->addChild(item);
    else
        setDataArray(BinItemList(dataArray()) << item);
    // A new bin is a change to keep: closing asks before it is lost.
    updateChangeCount(platform::ChangeType::Done);
    // A caller adding several items in a row passes false for all but the last, so the tree is
    // redrawn and the selection moved once. The edited mark above is set either way.
    if (!reloadData)
        return;
    if (parent) {
        // The reload comes first, so that the outline knows the new child before its parent is
        // expanded and the child's row selected. A top-level item has no parent row to reload.
        outline.reloadItem(parent.get(), true);
        outline.expandItem(parent.get());
    }
    outline.selectItem(item.get());
    if (enterEditMode)
        outline.editColumn(0, item.get());
}

// Adds a whole list as one change. Unlike addItem it does not set the items' parents: the caller
// must have done so, as createSmartRange does.
void MyDocument::addItems(const BinItemList &items,
                          platform::OutlineView &outline,
                          const BinItemPtr &parent,
                          bool reloadData)
{
    // An empty list leaves the document unedited and the selection alone; it also protects the
    // call to first() below.
    if (items.isEmpty())
        return;
    if (parent)
        parent->addChildren(items);
    else
        setDataArray(dataArray() + items);
    updateChangeCount(platform::ChangeType::Done);
    if (!reloadData)
        return;
    if (parent) {
        outline.reloadItem(parent.get(), true);
        outline.expandItem(parent.get());
    }
    outline.selectItem(items.first().get());
}

void MyDocument::removeItem(const BinItemPtr &item,
                            platform::OutlineView &outline,
                            const BinItemPtr &parent,
                            bool reloadData)
{
    // Only the branch with a parent looks at reloadData. At the top level the list is copied, the
    // item taken out and the new list handed to setDataArray.
    if (parent) {
        parent->removeChild(item);
        if (reloadData)
            outline.reloadItem(parent.get(), true);
    } else {
        BinItemList top = dataArray();
        top.removeAll(item);
        setDataArray(top);
    }
    updateChangeCount(platform::ChangeType::Done);
}

// ---- Outline commands ----------------------------------------------------------------------------------------------

void MyDocument::outlineViewDoubleClick(const void *item)
{
    // A regular bin is renamed in place, while a range bin reopens the sheet on its expression,
    // since its name comes from that. Other kinds do nothing here.
    if (isKind(item, TWBinItem::Kind::RegularBin))
        m_outlineView->editColumn(0, item);
    else if (isKind(item, TWBinItem::Kind::BinRangeItem))
        binRangeClick(sharedItem(item));
}

// Keeps a range selected as a whole: picking one of its bins picks the rest too. Afterwards it
// posts whether the add commands may be used, since nothing can be added to a range.
void MyDocument::selectionDidChange(platform::OutlineView &outline)
{
    // The smart range sheet's outline has this document as its data source too, and its selection
    // must not touch the add buttons. The flag stops the selectItems call below from starting
    // another round.
    if (&outline != m_outlineView || m_wideningSelection)
        return;
    const QList<const void *> rows = outline.visibleItems();
    const QList<const void *> selected = outline.selectedItems();
    QList<const void *> widened;
    bool holdsRange = false;
    for (const void *item : selected) {
        if (!isKind(item, TWBinItem::Kind::BinRangeItem))
            continue;
        holdsRange = true;
        const auto *range = static_cast<const TWBinRangeItem *>(item);
        // The bins of a range stand in adjacent rows, so the range's first row follows from one
        // bin's place in it. A bin at row 7 with index 2 gives 5; with a count of 4 the loop
        // covers rows 5 to 8.
        const qsizetype first = rows.indexOf(item) - range->rangeCurrentIndex();
        // Both ends are clamped to the visible rows, so rows.at() is never given an index outside
        // the list.
        for (qsizetype row = std::max<qsizetype>(first, 0);
             row < std::min<qsizetype>(first + range->rangeCount(), rows.size());
             ++row) {
            // Two selected bins of one range walk the same rows, so a row already selected or
            // already collected is skipped.
            if (!selected.contains(rows.at(row)) && !widened.contains(rows.at(row)))
                widened.append(rows.at(row));
        }
    }
    if (!widened.isEmpty()) {
        m_wideningSelection = true;
        outline.selectItems(widened, true);
        m_wideningSelection = false;
    }
    // Posted after the widening and outside the guarded part, so one change by the user gives one
    // notification for this outline. A single range bin in the selection is enough to disable the
    // buttons.
    platform::NotificationCenter::defaultCenter().postNotification(holdsRange ? kDisableAddButtons : kEnableAddButtons,
                                                                   &outline);
}

void MyDocument::setAddButtonsEnabled(bool enabled)
{
    // The buttons are null until the window's toolbar has been set up, hence the check on each.
    for (QAction *button : {m_btnBin, m_btnBinRange, m_btnSmartBin, m_btnSmartBinRange}) {
        if (button)
            button->setEnabled(enabled);
    }
}

void MyDocument::enableAddButtons()
{
    setAddButtonsEnabled(true);
}

void MyDocument::disableAddButtons()
{
    setAddButtonsEnabled(false);
}

// Removes the selected items other than clips, then rebuilds the tree once at the end instead of
// after each removal.
void MyDocument::remove()
{
    if (!m_outlineView)
        return;
    const QList<const void *> rows = m_outlineView->visibleItems();
    QList<const void *> selected = m_outlineView->selectedItems();
    // The selection is put into row order, so items go from top to bottom however they were
    // picked.
    std::sort(selected.begin(), selected.end(), [&rows](const void *a, const void *b) {
        return rows.indexOf(a) < rows.indexOf(b);
    });
    // Clips stay: a smart bin's or a smart range's contents follow their rules.
    BinItemList removed;
    for (const void *item : std::as_const(selected)) {
        if (!isKind(item, TWBinItem::Kind::MediaItem))
            removed.append(sharedItem(item));
    }
    // With only clips selected nothing changes, and the document is not marked edited.
    if (removed.isEmpty())
        return;
    // The list owns its items, so a bin and something inside it can both be selected: the bin
    // stays alive after it has left the tree, and the inner item can still be taken out of it.
    for (const BinItemPtr &item : std::as_const(removed))
        removeItem(item, *m_outlineView, item->parent(), false);
    showTree();
}

// Writes the selected item to parent even when it answers false, so a caller must check the answer
// before using it. With no row selected the parent is null and the answer true, which means the
// top level.
bool MyDocument::parentForNewBin(BinItemPtr *parent) const
{
    const void *selected = m_outlineView ? m_outlineView->selectedItem() : nullptr;
    *parent = sharedItem(selected);
    return !selected || isKind(selected, TWBinItem::Kind::RegularBin);
}

void MyDocument::emptyBinClick()
{
    BinItemPtr parent;
    if (!parentForNewBin(&parent)) {
        TWAlert::alertSheetWithMessageText(
            kBinRefusal, QStringLiteral("You cannot add a bin to a smart or range bin."), m_windowMain);
        return;
    }
    // The last two arguments select the new bin and open its name for editing, so the user can
    // name it at once.
    addItem(std::make_shared<TWRegularBin>(), *m_outlineView, parent, true, true);
}

// ---- The bin range sheet -------------------------------------------------------------------------------------------

void MyDocument::makeRangeSheet()
{
    // The sheet is built at its first use and kept; later openings only refresh its contents. Each
    // of the three sheets works this way, so state from the last use must be reset by the method
    // that opens it.
    if (m_windowRange)
        return;
    m_windowRange = new QDialog(m_windowMain);
    m_windowRange->setObjectName(QStringLiteral("windowRange"));
    auto *layout = new QVBoxLayout(m_windowRange);
    layout->addWidget(
        new QLabel(QStringLiteral("Bin range (for instance Reel [1-10], Reel [1-20x5] or Cam [A,B,C]):")));
    m_rangeTextField = new QLineEdit(QStringLiteral("Reel [1-10]"));
    m_rangeTextField->setObjectName(QStringLiteral("rangeTextField"));
    layout->addWidget(m_rangeTextField);
    m_rangeSource = std::make_unique<RangeTableSource>(*this);
    m_rangeTableView = new platform::TableView;
    m_rangeTableView->setObjectName(QStringLiteral("rangeTableView"));
    m_rangeTableView->addTableColumn(kNameColumn, QStringLiteral("Bins"), 300, new TWImageTextCell);
    m_rangeTableView->horizontalHeader()->setStretchLastSection(true);
    m_rangeTableView->setDataSource(m_rangeSource.get());
    layout->addWidget(m_rangeTableView);
    auto *buttons = new QHBoxLayout;
    m_rangeCount = new QLabel;
    m_rangeCount->setObjectName(QStringLiteral("rangeCount"));
    buttons->addWidget(m_rangeCount);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *create = new QPushButton(QStringLiteral("Create"));
    create->setObjectName(QStringLiteral("createRange"));
    create->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    layout->addLayout(buttons);
    m_windowRange->setMinimumSize(420, 360);
    QObject::connect(m_rangeTextField, &QLineEdit::textChanged, this, [this] { rangeTextDidChange(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelCreateRange(); });
    QObject::connect(create, &QPushButton::clicked, this, [this] { createRangeClick(); });
}

void MyDocument::updateRangeTable()
{
    // The names are stored before the reload, because the table's source takes its rows from this
    // document. The count under the table comes from the same list.
    m_rangeNames = TWBinRangeParser::arrayFromExpression(m_rangeTextField->text());
    m_rangeTableView->reloadData();
    m_rangeCount->setText(itemCountText(m_rangeNames.size()));
}

void MyDocument::binRangeClick(const BinItemPtr &range)
{
    if (!m_windowMain)
        return;
    makeRangeSheet();
    // Without the blocker, setText would run rangeTextDidChange and fill the table a second time.
    // The direct call to updateRangeTable is needed in any case, as QLineEdit sends no textChanged
    // when the text stays the same.
    const QSignalBlocker quiet(m_rangeTextField);
    m_rangeTextField->setText(range ? static_cast<const TWBinRangeItem &>(*range).rangeExpression()
                                    : QStringLiteral("Reel [1-10]"));
    updateRangeTable();
    platform::Sheet::beginSheet(m_windowRange, m_windowMain);
    m_rangeTextField->setFocus();
}

void MyDocument::rangeTextDidChange()
{
    updateRangeTable();
}

// Creates a range or replaces the selected one. With a range bin selected, its whole range is
// taken out and the new bins go to the same parent; otherwise the new bins go where
// parentForNewBin points.
void MyDocument::createRangeClick()
{
    const QString expression = m_rangeTextField->text();
    BinItemPtr parent;
    QStringList identifiers;
    BinItemList replaced;
    const void *selected = m_outlineView->selectedItem();
    if (isKind(selected, TWBinItem::Kind::BinRangeItem)) {
        // The range being edited goes; its bins' identifiers pass to the new ones in order.
        const auto *range = static_cast<const TWBinRangeItem *>(selected);
        parent = range->parent();
        // The rows are read before anything is removed, and the old bins are gathered as owning
        // pointers first. Removing them while walking the rows could leave pointers to bins
        // already gone.
        const QList<const void *> rows = m_outlineView->visibleItems();
        // The same reckoning as in selectionDidChange: the selected bin's row less its index in
        // the range gives the row of the range's first bin.
        const qsizetype first = rows.indexOf(selected) - range->rangeCurrentIndex();
        for (qsizetype row = std::max<qsizetype>(first, 0);
             row < std::min<qsizetype>(first + range->rangeCount(), rows.size());
             ++row) {
            if (isKind(rows.at(row), TWBinItem::Kind::BinRangeItem))
                replaced.append(sharedItem(rows.at(row)));
        }
        for (const BinItemPtr &bin : std::as_const(replaced)) {
            if (!bin->uuid().isEmpty())
                identifiers.append(bin->uuid());
            removeItem(bin, *m_outlineView, parent, false);
        }
        if (parent)
            m_outlineView->reloadItem(parent.get(), true);
    } else if (!parentForNewBin(&parent)) {
        // The sheet stays open after the refusal, so the typed expression is not lost.
        runModalAlert(kRangeRefusal, QStringLiteral("You cannot add a range to a range, smart bin or movie clip."));
        return;
    }
    const QStringList names = TWBinRangeParser::arrayFromExpression(expression);
    // Each bin carries the whole expression, the size of the range and its own index.
    // selectionDidChange and the next edit find the range again from these values.
    for (qsizetype i = 0; i < names.size(); ++i) {
        auto bin = std::make_shared<TWBinRangeItem>(names.at(i), expression, parent, names.size(), i);
        // If three bins with identifiers are replaced by five, the first three new bins take them
        // over and the other two keep what they were made with. If fewer bins are made, the
        // identifiers left over are dropped.
        if (i < identifiers.size())
            bin->setUuid(identifiers.at(i));
        // Only the last bin asks for the reload and the selection: of ten bins, nine are added
        // quietly and the tenth refreshes the parent's row.
        addItem(bin, *m_outlineView, parent, i == names.size() - 1, false);
    }
    // An expression that yields no names skips the loop and its reload, so the tree is shown anew
    // to drop the rows of the removed bins.
    if (names.isEmpty() && !replaced.isEmpty())
        showTree();
    platform::Sheet::endSheet(m_windowRange);
    if (parent)
        m_outlineView->reloadItem(parent.get(), true);
}

void MyDocument::cancelCreateRange()
{
    // Nothing needs undoing: typing in the sheet changes only the list of names, which the next
    // opening fills again.
    platform::Sheet::endSheet(m_windowRange);
}

// ---- The smart bin sheet -------------------------------------------------------------------------------------------

void MyDocument::makeSmartBinSheet()
{
    if (m_windowSmartBin)
        return;
    m_windowSmartBin = new QDialog(m_windowMain);
    m_windowSmartBin->setObjectName(QStringLiteral("windowSmartBin"));
    auto *layout = new QVBoxLayout(m_windowSmartBin);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Name:")));
    m_smartBinNameTextField = new QLineEdit(QStringLiteral("Smart Bin"));
    m_smartBinNameTextField->setObjectName(QStringLiteral("smartBinNameTextField"));
    top->addWidget(m_smartBinNameTextField);
    m_smartBinMatchTypePopUp = new platform::PopUpButton;
    m_smartBinMatchTypePopUp->setObjectName(QStringLiteral("smartBinMatchTypePopUp"));
    for (const QString &title : kMatchTypeTitles)
        m_smartBinMatchTypePopUp->addItemWithTitle(title);
    top->addWidget(m_smartBinMatchTypePopUp);
    layout->addLayout(top);

    m_filterSource = std::make_unique<FilterTableSource>(*this);
    m_smartBinTableView = new platform::TableView;
    m_smartBinTableView->setObjectName(QStringLiteral("smartBinTableView"));
    auto *fields = new platform::PopUpButtonCell;
    fields->setItems(kFieldTitles);
    auto *operators = new platform::PopUpButtonCell;
    operators->setItems(kOperatorTitles);
    m_smartBinTableView->addTableColumn(kFilterTypeColumn, QStringLiteral("Field"), 160, fields, true);
    m_smartBinTableView->addTableColumn(kFilterMatchColumn, QStringLiteral("Operator"), 140, operators, true);
    // The column order matters to smartBinAddItem, which opens the editor in column 2, this one.
    // It has no cell of its own, unlike the two pop-up columns.
    m_smartBinTableView->addTableColumn(kFilterStringColumn, QStringLiteral("Text"), 180, nullptr, true);
    m_smartBinTableView->horizontalHeader()->setStretchLastSection(true);
    m_smartBinTableView->setColumnWidth(0, 170);
    m_smartBinTableView->setColumnWidth(1, 150);
    m_smartBinTableView->setAllowsMultipleSelection(true);
    m_smartBinTableView->setDataSource(m_filterSource.get());
    layout->addWidget(m_smartBinTableView);

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+"));
    auto *removeRows = new QPushButton(QStringLiteral("-"));
    add->setObjectName(QStringLiteral("smartBinAddItem"));
    removeRows->setObjectName(QStringLiteral("smartBinRemoveItem"));
    buttons->addWidget(add);
    buttons->addWidget(removeRows);
    m_smartBinSpinner = makeSpinner(m_windowSmartBin);
    buttons->addWidget(m_smartBinSpinner);
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    auto *create = new QPushButton(QStringLiteral("Create"));
    create->setObjectName(QStringLiteral("createSmartBin"));
    buttons->addWidget(cancel);
    buttons->addWidget(create);
    layout->addLayout(buttons);
    m_windowSmartBin->setMinimumSize(600, 300);
    QObject::connect(add, &QPushButton::clicked, this, [this] { smartBinAddItem(); });
    QObject::connect(removeRows, &QPushButton::clicked, this, [this] { smartBinRemoveItem(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelCreateSmartBin(); });
    QObject::connect(create, &QPushButton::clicked, this, [this] { createSmartBinClick(); });
}

void MyDocument::smartBinClick()
{
    if (!m_windowMain)
        return;
    makeSmartBinSheet();
    // Only the filters start afresh; the name and the match type keep what they held when the
    // sheet was last used.
    m_filters.clear();
    m_smartBinTableView->reloadData();
    platform::Sheet::beginSheet(m_windowSmartBin, m_windowMain);
    // The first row is added once the sheet is up, because adding it also starts editing its text.
    smartBinAddItem();
}

void MyDocument::smartBinAddItem()
{
    // The two zeros select the first titles, so a new row reads "Name", "contains", "Unknown".
    m_filters.append(std::make_shared<TWSmartBinFilter>(0, 0, QStringLiteral("Unknown")));
    m_smartBinTableView->reloadData();
    m_smartBinTableView->editColumn(2, int(m_filters.size()) - 1);
}

void MyDocument::smartBinRemoveItem()
{
    QList<int> rows = m_smartBinTableView->selectedRowIndexes();
    // Rows are removed from the bottom up, so the numbers still to come stay valid. With rows 1
    // and 3 selected, taking 1 first would move row 3 to 2, and the wrong filter would go.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int row : std::as_const(rows)) {
        if (row >= 0 && row < m_filters.size())
            m_filters.removeAt(row);
    }
    m_smartBinTableView->reloadData();
}

void MyDocument::createSmartBinClick()
{
    // A text being typed counts.
    if (m_smartBinTableView->isEditing())
        m_smartBinTableView->setFocus();
    // The user can remove every row with the minus button, so an empty list is possible here and
    // is refused before any work is queued.
    if (m_filters.isEmpty()) {
        TWAlert::alertSheetWithMessageText(
            kNoFilterMessage, QStringLiteral("You must specify at least one option."), m_windowSmartBin);
        return;
    }
    m_smartBinSpinner->setVisible(true);
    // The worker takes what the sheet shows now.
    const QString name = m_smartBinNameTextField->text();
    const qint64 matchType = m_smartBinMatchTypePopUp->indexOfSelectedItem();
    // The filters are copied one by one, as copying the list alone would share the objects the
    // table goes on editing while the worker reads them.
    FilterList filters;
    for (const std::shared_ptr<TWSmartBinFilter> &filter : std::as_const(m_filters))
        filters.append(
            std::make_shared<TWSmartBinFilter>(filter->filterType(), filter->filterMatch(), filter->filterString()));
    // The clip source is fetched on the main thread, and the job's shared pointer keeps it alive
    // until the job ends. Without one no bin is built, and finishCreatingSmartBin refuses.
    const std::shared_ptr<ClipSource> clips = clipSource();
    QPointer<MyDocument> self(this);
    enqueue([self, name, matchType, filters, clips] {
        BinItemPtr bin;
        if (clips)
            bin = TWSmartBinParser::binFromFilterArray(filters, name, matchType, *clips);
        // The tree and the widgets belong to the main thread, so the finished bin is handed over
        // there. The document pointer is tested on that thread too, just before its use.
        platform::MainThread::perform(
            [self, bin] {
                if (self)
                    self->finishCreatingSmartBin(bin);
            },
            true);
    });
}

// The last step of smart bin creation, on the main thread. The parent is looked up now, not at the
// click, so the row selected when the parser finishes decides where the bin goes.
void MyDocument::finishCreatingSmartBin(const BinItemPtr &bin)
{
    BinItemPtr parent;
    if (!bin || !parentForNewBin(&parent)) {
        m_smartBinSpinner->setVisible(false);
        runModalAlert(kSmartBinRefusal,
                      QStringLiteral("You cannot add a smart bin to a range, smart bin, smart range or movie clip."));
        return;
    }
    // The clips are linked to the bin only once it is accepted, and before addItem shows it in the
    // outline.
    for (const BinItemPtr &clip : bin->children())
        clip->setParent(bin);
    // The name was given in the sheet, so the new bin is selected but not put into editing.
    addItem(bin, *m_outlineView, parent, true, false);
    m_smartBinSpinner->setVisible(false);
    platform::Sheet::endSheet(m_windowSmartBin);
}

void MyDocument::cancelCreateSmartBin()
{
    platform::Sheet::endSheet(m_windowSmartBin);
}

// ---- The smart range sheet -----------------------------------------------------------------------------------------

void MyDocument::makeSmartRangeSheet()
{
    if (m_windowSmartRange)
        return;
    m_windowSmartRange = new QDialog(m_windowMain);
    m_windowSmartRange->setObjectName(QStringLiteral("windowSmartRange"));
    auto *layout = new QVBoxLayout(m_windowSmartRange);
    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Group clips by:")));
    m_smartRangeCriteriaPopUp = new platform::PopUpButton;
    m_smartRangeCriteriaPopUp->setObjectName(QStringLiteral("smartRangeCriteriaPopUp"));
    // Each title carries its number as the item's object, so the criterion is read from that
    // object and not from the row.
    for (qsizetype tag = 0; tag < kCriteriaTitles.size(); ++tag)
        m_smartRangeCriteriaPopUp->addItemWithTitle(kCriteriaTitles.at(tag), int(tag));
    top->addWidget(m_smartRangeCriteriaPopUp);
    m_smartRangeSpinner = makeSpinner(m_windowSmartRange);
    top->addWidget(m_smartRangeSpinner);
    top->addStretch();
    layout->addLayout(top);
    m_smartRangeOutlineView = new platform::OutlineView;
    m_smartRangeOutlineView->setObjectName(QStringLiteral("smartRangeOutlineView"));
    m_smartRangeOutlineView->addTableColumn(kNameColumn, QStringLiteral("Bins"), 360, new TWImageTextCell);
    // The document serves both outlines, so the data source methods must use the outline they are
    // given to tell the preview from the main tree.
    m_smartRangeOutlineView->setDataSource(this);
    layout->addWidget(m_smartRangeOutlineView);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    m_smartRangeCreateBtn = new QPushButton(QStringLiteral("Create"));
    m_smartRangeCreateBtn->setObjectName(QStringLiteral("smartRangeCreateBtn"));
    buttons->addWidget(cancel);
    buttons->addWidget(m_smartRangeCreateBtn);
    layout->addLayout(buttons);
    m_windowSmartRange->setMinimumSize(420, 380);
    // QComboBox sends activated only for a choice made by the user. That is why smartRangeClick
    // asks for the first preview itself.
    QObject::connect(m_smartRangeCriteriaPopUp, &QComboBox::activated, this, [this] { smartRangeChangeCriteria(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelCreateSmartRange(); });
    QObject::connect(m_smartRangeCreateBtn, &QPushButton::clicked, this, [this] { createSmartRangeClick(); });
}

void MyDocument::smartRangeClick()
{
    if (!m_windowMain)
        return;
    makeSmartRangeSheet();
    // createSmartRangeClick turns the button off, and the sheet is reused, so each opening has to
    // turn it on again.
    m_smartRangeCreateBtn->setEnabled(true);
    // Groups left from the last use are dropped and the outline reloaded before the sheet appears,
    // so it opens empty until the new preview arrives.
    m_previewGroups.clear();
    m_smartRangeOutlineView->reloadData();
    platform::Sheet::beginSheet(m_windowSmartRange, m_windowMain);
    m_windowSmartRange->activateWindow();
    smartRangeChangeCriteria();
}

// Queues one preview for the chosen criterion. The grouping and sorting run on the queue, while
// the spinner and the outline are changed through hand-overs to the main thread.
void MyDocument::smartRangeChangeCriteria()
{
    // The criterion is read here, on the main thread, and passed by value, so a later choice does
    // not alter a job already queued.
    const qint64 criteria = m_smartRangeCriteriaPopUp->representedObjectOfSelectedItem().toInt();
    const std::shared_ptr<ClipSource> clips = clipSource();
    QPointer<MyDocument> self(this);
    // Previews run one after the other on the sheet's queue, so the last one chosen is the one that stays.
    // The document outlives its queued work (closing waits for it); its windows are reached on the main thread only.
    enqueue([this, self, criteria, clips] {
        m_isUpdatingPreview = true;
        platform::MainThread::perform(
            [self] {
                if (self)
                    self->m_smartRangeSpinner->setVisible(true);
            },
            true);
        QList<std::shared_ptr<TWSmartRangeItem>> groups;
        if (clips)
            groups = TWSmartRangeParser::arrayForCriteria(criteria, *clips);
        // The sort is stable, so groups whose names compare equal stay in the order the parser
        // gave them.
        std::stable_sort(
            groups.begin(), groups.end(), [](const auto &a, const auto &b) { return a->nameCompare(*b) < 0; });
        BinItemList items;
        for (const auto &group : std::as_const(groups))
            items.append(group);
        platform::MainThread::perform(
            [self, items] {
                if (!self)
                    return;
                // Replacing the list can free the old groups while the outline still holds plain
                // pointers to them, so the reload must follow directly, before any event is
                // dispatched.
                self->m_previewGroups = items;
                self->m_smartRangeOutlineView->reloadData();
                for (const BinItemPtr &group : std::as_const(self->m_previewGroups))
                    self->m_smartRangeOutlineView->expandItem(group.get());
                self->m_smartRangeSpinner->setVisible(false);
            },
            true);
        // Cleared after the hand-over, so the flag covers the update of the outline as well as the
        // grouping. With several previews queued it drops briefly between them.
        m_isUpdatingPreview = false;
    });
}

void MyDocument::createSmartRangeClick()
{
    // A second click would queue a second creation, so the button goes off before the job is
    // queued.
    m_smartRangeCreateBtn->setEnabled(false);
    QPointer<MyDocument> self(this);
    // Behind every preview chosen so far: the groups added are those of the last criterion.
    enqueue([self] {
        platform::MainThread::perform(
            [self] {
                if (self)
                    self->createSmartRange();
            },
            true);
    });
}

void MyDocument::createSmartRange()
{
    BinItemPtr parent;
    if (!parentForNewBin(&parent)) {
        runModalAlert(kSmartRangeRefusal,
                      QStringLiteral("You cannot add a smart range to a range, smart bin or movie clip."));
        return;
    }
    // The local copy keeps the groups alive when the preview list is cleared below.
    const BinItemList groups = m_previewGroups;
    for (const BinItemPtr &group : groups) {
        // addItems does not link its items, so each group gets its parent here and each clip its
        // group.
        group->setParent(parent);
        for (const BinItemPtr &clip : group->children())
            clip->setParent(group);
    }
    // The preview lets go of the groups before they enter the main outline, so the same items are
    // not on show in both.
    m_previewGroups.clear();
    m_smartRangeOutlineView->reloadData();
    // A preview without groups adds nothing and leaves the document unedited; the sheet closes all
    // the same.
    addItems(groups, *m_outlineView, parent, true);
    platform::Sheet::endSheet(m_windowSmartRange);
}

void MyDocument::cancelCreateSmartRange()
{
    // The preview groups stay in memory after this and are dropped when the sheet is next opened.
    platform::Sheet::endSheet(m_windowSmartRange);
}

// ---- The sheets' queue ---------------------------------------------------------------------------------------------

void MyDocument::enqueue(std::function<void()> job)
{
    // Counted before the job is handed over, so waitForSheetWork cannot find zero while a job is
    // about to start. The count falls only after the job has returned, its hand-overs to the main
    // thread included.
    ++m_queuedJobs;
    m_sheetQueue->start([this, job = std::move(job)] {
        job();
        --m_queuedJobs;
    });
}

void MyDocument::waitForSheetWork()
{
    // The jobs hand steps to the main thread, so a plain blocking wait here could leave both sides
    // waiting for each other. Dispatching events lets those steps run while the count falls to
    // zero.
    platform::MainThread::runUntil([this] { return m_queuedJobs.load() == 0; }, 5);
}

} // namespace sorrelby
