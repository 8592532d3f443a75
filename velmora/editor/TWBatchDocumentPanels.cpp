// The batch window's quick tasks, movie settings, timecode and encoding-attribute panels. Each control hands
// its edit to the batch model, which records it; the panels only show the movie loaded for processing.
#include "TWBatchDocument.h"

#include "Alert.h"
#include "AttributeValueCell.h"
#include "FilePanels.h"
#include "MovieSettingsControls.h"
#include "TWAlert.h"
#include "TWClipView.h"
#include "TimecodeFormControls.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateTime>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Column key for the attribute names. Each key ties a column set up in makeAttributesTab to the
// cells later asked for by key.
const QString kPanelDescriptionKey = QStringLiteral("description");
// dataCell compares the requested column with this key, so the table setup and that check must go
// on using the same constant.
const QString kPanelValueKey = QStringLiteral("value");

// Both rows double as button ids in the format matrix; updateTimecode compares the checked id with
// them.
constexpr int kCounterRow = velmora::TimecodeFormControls::counterRow;
constexpr int kTimecodeRow = velmora::TimecodeFormControls::timecodeRow;

// The quick-task pop-up's titles, in the order shown; each item carries its tag.
struct QuickTaskItem
{
    // Identifies the task to the model and is independent of the position in the list: the third
    // entry, for instance, has tag 18. Entries can be reordered freely, but changing a tag changes
    // which task is run.
    int tag;
    const char *title;
};

// The tags 1 to 29 each occur once, so a new entry needs an unused number. Titles are read as
// Latin-1, which rules out characters beyond that set.
constexpr QuickTaskItem kQuickTaskItems[] = {
    {1, "Remove empty tracks"},
    {2, "Remove gamma correction"},
    {18, "Strip aperture data"},
    {14, "Strip Adobe XMP metadata"},
    {8, "Set NTSC anamorphic pixel aspect ratio (40:33)"},
    {19, "Set NTSC D1 pixel aspect ratio (10:11)"},
    {9, "Set PAL anamorphic pixel aspect ratio (118:81)"},
    {13, "Set 1:1 pixel aspect ratio"},
    {22, "Remove all audio tracks"},
    {3, "Remove audio tracks except track 1"},
    {4, "Remove audio tracks except tracks 1-2"},
    {27, "Remove audio tracks except tracks 1-4"},
    {28, "Remove audio tracks except tracks 1-6"},
    {29, "Remove audio tracks except tracks 1-8"},
    {15, "Disable audio tracks except track 1"},
    {16, "Disable audio tracks except tracks 1-2"},
    {24, "Disable audio tracks except tracks 1-4"},
    {25, "Disable audio tracks except tracks 1-6"},
    {26, "Disable audio tracks except tracks 1-8"},
    {17, "Enable all audio tracks"},
    {11, "Remove all timecode tracks"},
    {5, "Timecode from movie creation time"},
    {10, "Timecode from file creation time"},
    {6, "Timecode from current time"},
    {12, "Timecode from user data field"},
    {7, "Timecode from THM files"},
    {23, "Timecode from movies in a folder"},
    {20, "Copy ARRI reel to FCPX reel"},
    {21, "Flag ARRI media as Log-C"},
};

} // namespace

// ---- Quick tasks --------------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeQuickTasksTab()
{
    // The description label starts without text; changeQuickTask fills it once the selection
    // changes.
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewQuickTasks"));
    auto *layout = new QVBoxLayout(view);
    auto *row = new QHBoxLayout;
    m_quickTaskPopup = new platform::PopUpButton(view);
    m_quickTaskPopup->setObjectName(QStringLiteral("quickTaskPopup"));
    // The tag travels as the item's represented object, which is how changeQuickTask and
    // performQuickTask get it back as an integer.
    for (const QuickTaskItem &item : kQuickTaskItems)
        m_quickTaskPopup->addItemWithTitle(QString::fromLatin1(item.title), item.tag);
    m_quickTaskPopup->setAction([this](platform::PopUpButton &) { changeQuickTask(); });
    row->addWidget(m_quickTaskPopup, 1);
    auto *perform = new QPushButton(QStringLiteral("Queue Task"), view);
    perform->setObjectName(QStringLiteral("quickTaskPerformButton"));
    QObject::connect(perform, &QPushButton::clicked, this, [this] { performQuickTask(); });
    row->addWidget(perform);
    layout->addLayout(row);
    m_quickTaskDescription = new QLabel(view);
    m_quickTaskDescription->setObjectName(QStringLiteral("quickTaskDescription"));
    m_quickTaskDescription->setWordWrap(true);
    m_quickTaskDescription->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_quickTaskDescription);
    layout->addStretch(1);
    return view;
}

// Looks up the explanation by tag. A null string means there is none and leaves the previous text
// standing, whereas an empty but non-null string would clear the label.
void TWBatchDocument::changeQuickTask()
{
    const QString explanation = quickTaskExplanationForTag(m_quickTaskPopup->representedObjectOfSelectedItem().toInt());
    if (!explanation.isNull())
        m_quickTaskDescription->setText(explanation);
}

// Hands the selected tag and the time of the click to the model. The model answers with the step
// that is still needed: Queued means the task is complete, and any other value leads to a folder
// being asked for, with that value kept to say what the folder is for.
void TWBatchDocument::performQuickTask()
{
    const QuickTaskStep step = BatchDocumentModel::performQuickTask(
        m_quickTaskPopup->representedObjectOfSelectedItem().toInt(), QDateTime::currentDateTime());
    if (step != QuickTaskStep::Queued)
        browseForQuickTaskFolder(step);
}

// Asks for exactly one folder and passes it on with the step that required it. The callback holds
// a shared pointer to the panel, so the panel stays alive even if the answer comes after this
// function has returned.
void TWBatchDocument::browseForQuickTaskFolder(QuickTaskStep step)
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(QStringLiteral("Choose Folder"));
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setAllowsMultipleSelection(false);
    panel->beginSheetModalForWindow(m_window, [this, panel, step](int answer) {
        // Cancelling ends the task here with nothing passed on. The check for an empty list must
        // come before first(), which requires at least one element.
        if (answer != platform::SavePanel::kOKButton || panel->URLs().isEmpty())
            return;
        quickTaskFolderChosen(step, panel->URLs().first());
    });
}

// ---- Movie settings -----------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeMovieSettingsView()
{
    // Only the user's clicks record: showing a movie's settings does not.
    velmora::MovieSettingsActions actions;
    // The actions are filled in before the controls are built from them. Each one captures this
    // document, so the document has to exist for as long as the controls can be clicked.
    actions.aperture = [this](int index) { movieSettingsApertureChange(index); };
    actions.autoplay = [this](bool on) { movieSettingsAutoplayToggle(on); };
    actions.autoClose = [this](bool on) { movieSettingsAutoCloseToggle(on); };
    actions.autoQuit = [this](bool on) { movieSettingsAutoQuitToggle(on); };
    actions.controllerHidden = [this](bool on) { movieSettingsControllerShowHide(on); };
    actions.flip = [this] { movieSettingsFlip(); };
    actions.flop = [this] { movieSettingsFlop(); };
    actions.rotateLeft = [this] { movieSettingsRotateLeft(); };
    actions.rotateRight = [this] { movieSettingsRotateRight(); };
    const velmora::MovieSettingsControls controls = velmora::makeMovieSettingsControls(actions);
    // Only controls with a state to display are kept, because loadMovieSettings writes to them
    // later. Flip, flop and the two rotations are plain commands and need no pointer.
    m_movieSettingsAperturePopUp = controls.aperture;
    m_movieSettingsAutoplay = controls.autoplay;
    m_movieSettingsAutoClose = controls.autoClose;
    m_movieSettingsAutoQuit = controls.autoQuit;
    m_movieSettingsControllerHidden = controls.controllerHidden;
    return controls.view;
}

// Shows a panel in a scroll area, wrapped in a clip view of its own. A missing panel or container
// makes the call do nothing.
void TWBatchDocument::setView(QWidget *view, QScrollArea *container)
{
    if (!view || !container)
        return;
    // A panel that already sits somewhere inside the container's current widget is left alone, so
    // repeated calls for the same panel do not wrap it again.
    if (container->widget() && container->widget()->isAncestorOf(view))
        return;
    if (QWidget *old = container->takeWidget()) {
        // Keep the panel: only the clip view goes.
        if (old->isAncestorOf(view))
            view->setParent(nullptr);
        old->deleteLater();
    }
    // The scroll area takes ownership of the widget it is given, so no pointer to the new clip
    // view is kept here.
    container->setWidget(new TWClipView(view));
}

// Copies the model's settings into the controls. Without settings the whole panel is disabled and
// the controls keep their last values, which must then not be read as belonging to a movie.
void TWBatchDocument::loadMovieSettings()
{
    const std::optional<MovieSettings> settings = movieSettings();
    m_viewMovieSettings->setEnabled(settings.has_value());
    if (!settings)
        return;
    m_movieSettingsAperturePopUp->selectItemAtIndex(settings->apertureIndex);
    m_movieSettingsAutoplay->setChecked(settings->autoPlay);
    m_movieSettingsAutoClose->setChecked(settings->autoClose);
    m_movieSettingsAutoQuit->setChecked(settings->autoQuit);
    m_movieSettingsControllerHidden->setChecked(settings->controllerHidden);
    // This field is not one of the controls made by makeMovieSettingsView, so it must have been
    // created separately before settings are first loaded.
    m_conformFPSCombo->setText(settings->conformText);
}

// ---- Timecode -----------------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeTimecodeTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewTimecode"));
    auto *outer = new QVBoxLayout(view);
    auto *form = new QFormLayout;
    const velmora::TimecodeFormControls format = velmora::addTimecodeFormControls(view, form);
    m_timecodeFormatMatrix = format.formatMatrix;
    m_timecodeDropFrameCheck = format.dropFrame;
    m_timecodeNegativeCheck = format.negative;
    m_timecode24HourCheck = format.limit24Hours;
    // The 24-hour limit is on from the start, so a user who wants longer counts has to switch it
    // off.
    m_timecode24HourCheck->setChecked(true);
    m_timecodeStartText = new QLineEdit(QStringLiteral("00:00:00:00"), view);
    m_timecodeStartText->setObjectName(QStringLiteral("timecodeStartText"));
    form->addRow(QStringLiteral("Start:"), m_timecodeStartText);
    m_timecodeReelName = new QLineEdit(view);
    m_timecodeReelName->setObjectName(QStringLiteral("timecodeReelName"));
    form->addRow(QStringLiteral("Reel name:"), m_timecodeReelName);
    outer->addLayout(form);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *update = new QPushButton(QStringLiteral("Queue Timecode"), view);
    update->setObjectName(QStringLiteral("timecodeUpdateButton"));
    QObject::connect(update, &QPushButton::clicked, this, [this] { updateTimecode(); });
    buttons->addWidget(update);
    outer->addLayout(buttons);
    outer->addStretch(1);
    return view;
}

// Collects the form's values and passes them to the overload with six arguments; nothing is
// checked or converted here, so the start text goes on exactly as typed.
void TWBatchDocument::updateTimecode()
{
    // Only the counter row's id selects the counter. Any other result, including the -1 that
    // QButtonGroup gives when no button is checked, counts as timecode.
    updateTimecode(m_timecodeFormatMatrix->checkedId() == kCounterRow ? kCounterRow : kTimecodeRow,
                   m_timecodeStartText->text(),
                   m_timecodeReelName->text(),
                   m_timecodeDropFrameCheck->isChecked(),
                   m_timecodeNegativeCheck->isChecked(),
                   m_timecode24HourCheck->isChecked());
}

// ---- Encoding attributes ------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeAttributesTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewAttributes"));
    auto *layout = new QVBoxLayout(view);
    m_attributeTableView = new platform::TableView(view);
    m_attributeTableView->setObjectName(QStringLiteral("attributeTableView"));
    m_attributeTableView->addTableColumn(kPanelDescriptionKey, QStringLiteral("Attribute"), 180);
    m_attributeTableView->addTableColumn(kPanelValueKey, QStringLiteral("Value"), 240, nullptr, true);
    m_attributeTableView->horizontalHeader()->setStretchLastSection(true);
    // The document itself supplies the table's data, and dataCell below provides the special cells
    // of the value column.
    m_attributeTableView->setDataSource(this);
    layout->addWidget(m_attributeTableView, 1);
    auto *buttons = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("+"), view);
    addButton->setObjectName(QStringLiteral("addAttributeButton"));
    addButton->setToolTip(QStringLiteral("Add Attribute"));
    // U+2212 is the true minus sign, a closer match for the plus on the other button than a
    // hyphen.
    auto *removeButton = new QPushButton(QStringLiteral("\u2212"), view);
    removeButton->setObjectName(QStringLiteral("removeAttributeButton"));
    removeButton->setToolTip(QStringLiteral("Remove Attribute"));
    for (QPushButton *small : {addButton, removeButton}) {
        small->setFixedWidth(32);
        buttons->addWidget(small);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QObject::connect(addButton, &QPushButton::clicked, this, [this, addButton] { showAddAttributeMenu(addButton); });
    QObject::connect(removeButton, &QPushButton::clicked, this, [this] { removeAttribute(); });
    // Created empty and only once; showAddAttributeMenu refills it before each use. As a child of
    // the tab it is deleted together with it.
    m_addAttributeMenuPopup = new QMenu(view);
    m_addAttributeMenuPopup->setObjectName(QStringLiteral("addAttributeMenuPopup"));
    return view;
}

// Rebuilds the menu from the titles the model offers at this moment. With no titles it returns
// early, so an empty menu is not opened.
void TWBatchDocument::showAddAttributeMenu(QWidget *sender)
{
    const QStringList titles = addAttributeMenuTitles();
    if (titles.isEmpty())
        return;
    // Clearing deletes the actions the menu owns, and their connections with them. Without it the
    // entries of earlier openings would pile up.
    m_addAttributeMenuPopup->clear();
    for (const QString &title : titles) {
        QAction *item = m_addAttributeMenuPopup->addAction(title);
        item->setVisible(true);
        // The title is captured by value because the list it comes from is local and gone by the
        // time an entry is chosen.
        QObject::connect(item, &QAction::triggered, this, [this, title] { addAttribute(title); });
    }
    // Without a sender the menu is still refilled but not opened, since there is no widget to
    // place it against.
    if (sender)
        platform::popUpContextMenu(m_addAttributeMenuPopup, sender, QPoint(0, 0));
}

// Removes the selected attribute after a confirmation. The row is checked against the array first,
// so a missing or outdated selection ends here without a question.
void TWBatchDocument::removeAttribute()
{
    const int row = m_attributeTableView->selectedRow();
    if (row < 0 || row >= attributeArray().size())
        return;
    const long answer
        = TWAlert::alertSheetWithMessageText(QStringLiteral("Are you sure you wish to remove this attribute?"),
                                             QStringLiteral("Remove"),
                                             QStringLiteral("Cancel"),
                                             QString(),
                                             QStringLiteral("This cannot be undone."),
                                             m_window,
                                             true);
    // Only the default button, Remove, goes ahead; any other answer leaves the attribute in place.
    if (answer == platform::Alert::kDefaultReturn)
        removeAttributeAtIndex(row);
}

// Cells are stored by row number, so they must be dropped before the table asks for them again. If
// row 1 of three is removed, the old row 2 becomes row 1 and would otherwise meet the cell of the
// removed attribute. The table may not exist yet, in which case only the cells are cleared.
void TWBatchDocument::reloadAttributeTable()
{
    m_attributeCells.clear();
    if (m_attributeTableView)
        m_attributeTableView->reloadData();
}

// Supplies a cell only for the value column of this table and for rows within the array;
// everything else gets a null pointer. The row's slot in m_attributeCells is passed along with the
// attribute's current map, which is why reloadAttributeTable has to empty the slots when rows
// shift.
platform::TableCell *TWBatchDocument::dataCell(platform::TableView &table, const QString &column, int row)
{
    if (&table != m_attributeTableView || column != kPanelValueKey || row < 0 || row >= attributeArray().size())
        return nullptr;
    return velmora::attributeValueCell(m_attributeCells[row], attributeArray().at(row).toMap(), m_attributeTableView);
}
