/*
 * Puts a window on the batch model: movies and a player on the left, panels and queued tasks on
 * the right, and a sheet that starts the run. Selecting a movie opens it once for the player and
 * once for the panels, which are then refilled. Edits in the panels go to the model, and the
 * tables read their rows from it on reload. While a run is going, the model reports through the
 * progress hooks at the end, so this object has to outlive the run. setupWindow makes the widgets
 * and must come before windowControllerDidLoadNib, which fills them.
 */
#include "TWBatchDocument.h"

#include "Alert.h"
#include "Application.h"
#include "FileIcons.h"
#include "FilePanels.h"
#include "KeyCodes.h"
#include "MetadataPanelParts.h"
#include "Movie.h"
#include "MovieEdit.h"
#include "NotificationCenter.h"
#include "Sheet.h"
#include "TWAlert.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWQTMovieView.h"
#include "UserDefaults.h"
#include "WindowController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace {

const QString kPathColumn = QStringLiteral("path");
const QString kDescColumn = QStringLiteral("desc");
// These two serve as column identifiers and as map keys: objectValue looks up a metadata or
// attribute row by the identifier of the column, so they must stay equal to the keys the model
// uses in those rows.
const QString kBatchDescriptionKey = QStringLiteral("description");
const QString kBatchValueKey = QStringLiteral("value");
const QString kKey = QStringLiteral("key");

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// The files the add panel offers.
QStringList movieFileTypes()
{
    // The list mixes three kinds of name that the panel takes together: a uniform type identifier,
    // plain file extensions and, in single quotes, the four-character type code of QuickTime
    // movies.
    return {QStringLiteral("public.movie"),
            QStringLiteral("mov"),
            QStringLiteral("qt"),
            QStringLiteral("mp4"),
            QStringLiteral("m4v"),
            QStringLiteral("'MooV'")};
}

} // namespace

TWBatchDocument::TWBatchDocument(QObject *parent)
    : platform::Document(parent)
{}

TWBatchDocument::TWBatchDocument(const QStringList &urls, QObject *parent)
    : platform::Document(parent)
{
    // No window exists yet. windowControllerDidLoadNib later finds the list filled, selects its
    // first row and leaves out the panel that asks for movies.
    for (const QString &url : urls)
        addFileToBatch(url);
}

TWBatchDocument::~TWBatchDocument()
{
    // The run calls this window's hooks: it ends before they are gone.
    if (isProcessing()) {
        // Cancelling comes before waiting; the other way round, closing the document would sit
        // through the rest of the batch.
        BatchDocumentModel::cancelProgress();
        waitForBatchProcess();
    }
    // The notification centre is shared and outlives this document, so the registration is taken
    // back here. 0 stands for no registration.
    if (m_movieObservation)
        platform::NotificationCenter::defaultCenter().removeObserver(m_movieObservation);
}

// Reading a batch from a file is refused, and the error text is left as the caller passed it.
bool TWBatchDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(path);
    Q_UNUSED(type);
    Q_UNUSED(error);
    return false;
}

QWidget *TWBatchDocument::windowMain() const
{
    return m_window;
}

// ---- Window ---------------------------------------------------------------------------------------------------

void TWBatchDocument::setupWindow(QMainWindow &window)
{
    m_window = &window;
    window.setObjectName(QStringLiteral("windowMain"));
    // Wide enough for the seven panel tabs side by side.
    window.resize(1200, 680);
    auto *splitter = new QSplitter(Qt::Horizontal, &window);

    // The movies and the player.
    auto *left = new QWidget(splitter);
    auto *leftLayout = new QVBoxLayout(left);
    m_fileTableView = new platform::TableView(left);
    m_fileTableView->setObjectName(QStringLiteral("fileTableView"));
    // This kind of cell takes the file icon that willDisplayCell hands over when a row is about to
    // be drawn.
    m_fileTableView->addTableColumn(kPathColumn, QStringLiteral("Movies"), 320, new TWImageTextCell(m_fileTableView));
    m_fileTableView->horizontalHeader()->setStretchLastSection(true);
    m_fileTableView->setDataSource(this);
    // Files dropped on the list arrive in validateDrop and acceptDrop, and from there take the
    // same way as files from the add panel.
    m_fileTableView->setAcceptsFileDrops(true);
    m_fileTableView->setDragsFilePaths(false);
    leftLayout->addWidget(m_fileTableView, 1);
    auto *fileButtons = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("+"), left);
    addButton->setObjectName(QStringLiteral("addFileButton"));
    addButton->setToolTip(QStringLiteral("Add Movies"));
    auto *removeButton = new QPushButton(QStringLiteral("\u2212"), left);
    removeButton->setObjectName(QStringLiteral("removeFileButton"));
    removeButton->setToolTip(QStringLiteral("Remove Movie"));
    for (QPushButton *small : {addButton, removeButton}) {
        small->setFixedWidth(32);
        fileButtons->addWidget(small);
    }
    fileButtons->addStretch(1);
    leftLayout->addLayout(fileButtons);
    QObject::connect(addButton, &QPushButton::clicked, this, [this] { addFile(); });
    QObject::connect(removeButton, &QPushButton::clicked, this, [this] { removeFile(); });
    m_qtMovieView = new TWQTMovieView(left);
    m_qtMovieView->setObjectName(QStringLiteral("qtMovieView"));
    m_qtMovieView->setMinimumHeight(220);
    leftLayout->addWidget(m_qtMovieView, 1);

    // The panels and the queue.
    auto *right = new QWidget(splitter);
    auto *rightLayout = new QVBoxLayout(right);
    m_tabView = new QTabWidget(right);
    m_tabView->setObjectName(QStringLiteral("tabView"));
    rightLayout->addWidget(m_tabView, 3);
    m_viewInfo = new QWidget;
    m_viewInfo->setObjectName(QStringLiteral("viewInfo"));
    auto *infoLayout = new QVBoxLayout(m_viewInfo);
    m_infoText = new QTextEdit(m_viewInfo);
    m_infoText->setObjectName(QStringLiteral("infoText"));
    m_infoText->setReadOnly(true);
    infoLayout->addWidget(m_infoText);
    m_infoController.setInfoTextView(m_infoText);
    m_viewQuickTasks = makeQuickTasksTab();
    m_viewSettings = new QWidget;
    m_viewSettings->setObjectName(QStringLiteral("viewSettings"));
    auto *settingsLayout = new QVBoxLayout(m_viewSettings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    // The scroll area stays empty here; loadTabs puts the movie settings view into it.
    m_settingsScrollView = new QScrollArea(m_viewSettings);
    m_settingsScrollView->setObjectName(QStringLiteral("settingsScrollView"));
    m_settingsScrollView->setWidgetResizable(true);
    m_settingsScrollView->setFrameShape(QFrame::NoFrame);
    settingsLayout->addWidget(m_settingsScrollView);
    m_viewMovieSettings = makeMovieSettingsView();
    m_viewConform = makeConformTab();
    m_viewTimecode = makeTimecodeTab();
    m_viewMetaData = makeMetadataTab();
    m_viewAttributes = makeAttributesTab();
    const QList<QWidget *> panels = {
        m_viewInfo, m_viewQuickTasks, m_viewSettings, m_viewConform, m_viewTimecode, m_viewMetaData, m_viewAttributes};
    // loadTabs moves the panels into the tab view later, and until then they need an owner. The
    // right side becomes their parent, so they are deleted with the window even if loadTabs does
    // not run, and hiding keeps them from being drawn over its layout.
    for (QWidget *panel : panels) {
        panel->setParent(right, Qt::Widget);
        panel->hide();
    }

    rightLayout->addWidget(new QLabel(QStringLiteral("Queued tasks:"), right));
    m_taskQueueTableView = new TWTableView(right);
    m_taskQueueTableView->setObjectName(QStringLiteral("taskQueueTableView"));
    m_taskQueueTableView->addTableColumn(kDescColumn, QStringLiteral("Task"), 320);
    m_taskQueueTableView->horizontalHeader()->setStretchLastSection(true);
    m_taskQueueTableView->setDataSource(this);
    // Key events of the queue table come to this object, where tableViewKeyUp turns Delete into
    // the removal of a task.
    m_taskQueueTableView->setKeyDelegate(this);
    rightLayout->addWidget(m_taskQueueTableView, 2);
    auto *submitRow = new QHBoxLayout;
    submitRow->addStretch(1);
    m_batchSubmitBtn = new QPushButton(QStringLiteral("Submit Batch"), right);
    m_batchSubmitBtn->setObjectName(QStringLiteral("batchSubmitBtn"));
    submitRow->addWidget(m_batchSubmitBtn);
    rightLayout->addLayout(submitRow);
    QObject::connect(m_batchSubmitBtn, &QPushButton::clicked, this, [this] { showBatchProcessWindow(); });

    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);
    window.setCentralWidget(splitter);
    makeRunSheet(&window);
    // The add panel's accessory, kept with the window: every movie type, or one family of them.
    m_fileTypeAccessory = std::make_unique<platform::FileTypePopUp>(QStringLiteral("Show:"));
    m_fileTypeAccessory->view()->setObjectName(QStringLiteral("viewFileTypeAccessory"));
    m_fileTypeAccessory->popUp()->setObjectName(QStringLiteral("fileTypeAccessoryPopup"));
    m_fileTypeAccessory->addItem(QStringLiteral("All Movies"), movieFileTypes());
    m_fileTypeAccessory->addItem(QStringLiteral("QuickTime Movies"),
                                 {QStringLiteral("mov"), QStringLiteral("qt"), QStringLiteral("'MooV'")});
    m_fileTypeAccessory->addItem(QStringLiteral("MPEG-4 Movies"), {QStringLiteral("mp4"), QStringLiteral("m4v")});
    // The accessory is not tied to one panel, so the action asks for the key panel at the moment
    // the choice changes.
    m_fileTypeAccessory->setAction(
        [this](platform::FileTypePopUp &) { changePanelFileType(platform::SavePanel::keyPanel()); });
    m_progress.setCancelHandler([this] { BatchDocumentModel::cancelProgress(); });
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);
}

void TWBatchDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    platform::Document::windowControllerDidLoadNib(controller);
    if (m_window)
        m_window->setWindowTitle(QStringLiteral("Untitled Batch"));
    m_qtMovieView->setControllerVisible(true);
    // The second quick task is the one offered first.
    m_quickTaskPopup->selectItemAtIndex(1);
    changeQuickTask();
    populateMetadataPopUp();
    enableDisableBatchSubmitButton();
    m_fileTableView->reloadData();
    if (!fileArray().isEmpty()) {
        // The row is selected before the tabs are loaded, because loadTabs reads processMovie(),
        // and that is the movie selectionDidChange loads for the selected row.
        m_fileTableView->selectRow(0);
        loadTabs();
    } else {
        // A new batch asks for its movies at once, in a sheet on its window: once the window is on the screen
        // (it is shown after it is loaded), so that the panel comes in front of it.
        QTimer::singleShot(0, m_window, [self = QPointer<TWBatchDocument>(this)] {
            if (self)
                self->addFile();
        });
    }
}

void TWBatchDocument::loadTabs()
{
    if (!m_tabView)
        return;
    // removeTab() takes a page out without deleting it, so the same panel widgets go back in
    // below. That is what lets this method run again whenever files are added.
    while (m_tabView->count() > 0)
        m_tabView->removeTab(0);
    const auto addTab = [this](QWidget *view, const QString &label, const QString &identifier) {
        const int index = m_tabView->addTab(view, label);
        // The identifier is stored beside the label, so a tab can be recognised without comparing
        // the text shown to the user.
        m_tabView->tabBar()->setTabData(index, identifier);
    };
    addTab(m_viewInfo, QStringLiteral("Info"), QStringLiteral("tabInfo"));
    addTab(m_viewQuickTasks, QStringLiteral("Quick Tasks"), QStringLiteral("tabQuickTasks"));
    // The view has to be in the scroll area before the Settings tab is of use, since the tab
    // itself holds just the scroll area.
    setView(m_viewMovieSettings, m_settingsScrollView);
    loadMovieSettings();
    if (const std::shared_ptr<platform::Movie> movie = processMovie())
        m_infoController.showInfoForMovie(*movie);
    addTab(m_viewSettings, QStringLiteral("Settings"), QStringLiteral("tabSettings"));
    addTab(m_viewConform, QStringLiteral("Conform"), QStringLiteral("tabConform"));
    addTab(m_viewTimecode, QStringLiteral("Timecode"), QStringLiteral("tabTimecode"));
    addTab(m_viewMetaData, QStringLiteral("Metadata"), QStringLiteral("tabMetadata"));
    // Index 1 is Quick Tasks, the second tab added above. As the tabs are rebuilt when files are
    // added, adding files brings the user back to this tab.
    m_tabView->setCurrentIndex(1);
    loadImageDescriptionExtensions();
    addTab(m_viewAttributes, QStringLiteral("Encoding Attributes"), QStringLiteral("tabAttributes"));
}

bool TWBatchDocument::validateMenuItem(platform::MenuItem &item)
{
    static const QStringList disabled = {QStringLiteral("exportQTMovie"),
                                         QStringLiteral("exportMetadata"),
                                         QStringLiteral("importMetadata"),
                                         QStringLiteral("exportChapters"),
                                         QStringLiteral("importChapters"),
                                         QStringLiteral("saveDocument"),
                                         QStringLiteral("saveDocumentAs"),
                                         QStringLiteral("saveDocumentTo"),
                                         QStringLiteral("save"),
                                         QStringLiteral("revertDocumentToSaved")};
    // The actions are matched by name and switched off both in the item and in the result. An
    // action that is not in the list is left to the base class.
    if (disabled.contains(item.action)) {
        item.enabled = false;
        return false;
    }
    return platform::Document::validateMenuItem(item);
}

bool TWBatchDocument::windowShouldClose(QWidget *window)
{
    // While a batch runs the window stays open without a question, because the progress sheet and
    // the run's hooks use it.
    if (isProcessing())
        return false;
    // With an empty queue nothing would be lost, so the usual rules of the base class decide.
    if (taskQueue().empty())
        return platform::Document::windowShouldClose(window);
    const int answer = ask(QStringLiteral("You haven't submitted a batch yet"),
                           QStringLiteral("Submit Batch"),
                           QStringLiteral("Discard"),
                           QStringLiteral("Cancel"),
                           QStringLiteral("You have tasks queued that have not been executed."));
    // Submit Batch keeps the window open, as the run sheet is attached to it. Discard closes the
    // window without asking the base class as well; Cancel leaves it open with the queue intact.
    if (answer == platform::Alert::kDefaultReturn) {
        showBatchProcessWindow();
        return false;
    }
    return answer == platform::Alert::kAlternateReturn;
}

void TWBatchDocument::close()
{
    // The player lets go of its movie while the view still exists; the test covers a document
    // closed without a window having been set up.
    if (m_qtMovieView)
        m_qtMovieView->clearMovie();
    platform::Document::close();
}

void TWBatchDocument::beginSheet(QDialog *sheet)
{
    // If the dialog cannot be attached as a sheet it is shown as a window of its own, so callers
    // can count on it appearing. This is also why the methods that close it hide it after ending
    // the sheet.
    if (!platform::Sheet::beginSheet(sheet, m_window))
        sheet->show();
    sheet->raise();
}

void TWBatchDocument::presentAlert(const QString &message, const QString &informativeText)
{
    TWAlert::alertSheetWithMessageText(message, informativeText, m_window);
}

// ---- Movie list -----------------------------------------------------------------------------------------------

void TWBatchDocument::addFile()
{
    // The answer arrives after this method has returned, so the panel is held by a shared pointer
    // that the handler captures; a local object would be gone by then.
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(QStringLiteral("Add Movies"));
    panel->setCanChooseFiles(true);
    panel->setCanChooseDirectories(false);
    panel->setAllowsMultipleSelection(true);
    panel->setAllowedFileTypes(movieFileTypes());
    // The accessory is reused from one panel to the next and may still show "MPEG-4 Movies" from
    // last time, while the new panel starts with the full list of types. Going back to the first
    // item makes the two agree.
    m_fileTypeAccessory->selectItemAtIndex(0);
    panel->setAccessoryView(m_fileTypeAccessory->view());
    panel->beginSheetModalForWindow(m_window, [this, panel](int answer) {
        if (answer != platform::SavePanel::kOKButton)
            return;
        TWLog::appendLog(QStringLiteral("Adding %i file(s) to batch list..."), int(panel->URLs().size()));
        addFiles(panel->URLs());
    });
}

void TWBatchDocument::changePanelFileType(platform::SavePanel *panel)
{
    const QStringList types = m_fileTypeAccessory->fileTypesOfSelectedItem();
    // Without a key panel, or with no types for the chosen item, the panel keeps the filter it
    // has.
    if (panel && !types.isEmpty())
        panel->setAllowedFileTypes(types);
}

void TWBatchDocument::observeDisplayMovie()
{
    auto &center = platform::NotificationCenter::defaultCenter();
    // Needed after each change of m_displayMovie, because the registration is bound to the address
    // of one movie object. The old registration is removed first, and 0 then records that none is
    // held, which is also the final state when there is no movie.
    if (m_movieObservation)
        center.removeObserver(m_movieObservation);
    m_movieObservation = 0;
    if (!m_displayMovie)
        return;
    // Delivery is moved to the main thread and may come after the document has been deleted; the
    // weak pointer turns such a late notice into nothing.
    QPointer<TWBatchDocument> self(this);
    m_movieObservation = center.addObserver(
        platform::MovieEdit::movieEditedNotification(),
        m_displayMovie.get(),
        [self](const platform::Notification &) {
            if (self)
                self->movieEdited();
        },
        platform::NotificationCenter::Delivery::MainThread);
}

void TWBatchDocument::movieEdited()
{
    TWLog::appendLog(QStringLiteral("movie was edited"));
}

void TWBatchDocument::addFiles(const QStringList &paths)
{
    // Has to be read before the loop, since afterwards the list no longer tells whether the batch
    // was empty. A batch that already had movies gets no new selection here.
    const bool wasEmpty = fileArray().isEmpty();
    for (const QString &path : paths)
        addFileToBatch(path);
    m_fileTableView->reloadData();
    if (wasEmpty && !fileArray().isEmpty())
        m_fileTableView->selectRow(0);
    loadTabs();
}

void TWBatchDocument::removeFile()
{
    const int row = m_fileTableView->selectedRow();
    // The model checks the row, so a click without a selection ends here and nothing is reloaded.
    if (!removeFileAtIndex(row))
        return;
    m_fileTableView->reloadData();
    // When the last movie goes, no new selection replaces what is shown, so the player and the
    // info text are emptied by hand. The movie is reset before observeDisplayMovie, which then
    // removes the old registration and makes no new one.
    if (fileArray().isEmpty()) {
        m_qtMovieView->clearMovie();
        m_displayMovie.reset();
        observeDisplayMovie();
        m_infoController.clearInfo();
    }
}

// ---- Tables ---------------------------------------------------------------------------------------------------

int TWBatchDocument::numberOfRows(platform::TableView &table)
{
    // One object is the data source of four tables, which are told apart by their address. Another
    // table gets 0 rows.
    if (&table == m_fileTableView)
        return int(fileArray().size());
    if (&table == m_taskQueueTableView)
        return int(taskQueue().size());
    if (&table == m_metaTableView)
        return int(metaArray().size());
    if (&table == m_attributeTableView)
        return int(attributeArray().size());
    return 0;
}

QVariant TWBatchDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    if (&table == m_fileTableView)
        return fileArray().value(row);
    if (&table == m_taskQueueTableView) {
        // Held in a local so that the range check and the access use the same queue. std::vector
        // has no counterpart to Qt's value(), which gives an empty result for a row out of range,
        // so the check is written out.
        const std::vector<TWQueuedTask> queue = taskQueue();
        return row >= 0 && row < int(queue.size()) ? QVariant(queue[size_t(row)].desc) : QVariant();
    }
    if (&table == m_metaTableView)
        return metaArray().value(row).toMap().value(column);
    if (&table == m_attributeTableView)
        return attributeArray().value(row).toMap().value(column);
    return {};
}

void TWBatchDocument::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    // Changes are accepted for the value columns alone and are passed to the model; an edit
    // reported for another column or table is ignored.
    if (&table == m_metaTableView && column == kBatchValueKey)
        setMetadataValue(row, value.toString());
    else if (&table == m_attributeTableView && column == kBatchValueKey)
        setAttributeValue(row, value);
}

void TWBatchDocument::willDisplayCell(platform::TableView &table,
                                      platform::TableCell &cell,
                                      const QString &column,
                                      int row)
{
    if (&table != m_fileTableView || column != kPathColumn)
        return;
    // The icon is looked up when a row is drawn, not when the file is added. A cell of another
    // type in this column is left as it is.
    if (auto *imageCell = qobject_cast<TWImageTextCell *>(&cell))
        imageCell->setImage(platform::FileIcons::iconForFile(fileArray().value(row)).pixmap(16, 16).toImage());
}

void TWBatchDocument::selectionDidChange(platform::TableView &table)
{
    if (&table != m_fileTableView)
        return;
    const QString path = fileArray().value(table.selectedRow());
    // A row without a path, such as no selection at all, leaves the player and the panels on the
    // movie they show now.
    if (path.isEmpty())
        return;
    // The player shows a copy of its own; the movie loaded for processing is the panels'.
    platform::Movie::OpenResult display = platform::Movie::open(path);
    m_displayMovie = display.movie;
    loadMovieForProcessing(path);
    observeDisplayMovie();
    // When the file cannot be opened the player is emptied, otherwise it would go on showing the
    // movie of the row selected before.
    if (m_displayMovie)
        m_qtMovieView->setMovie(*m_displayMovie);
    else
        m_qtMovieView->clearMovie();
    // Fetched after loadMovieForProcessing, or the panels would be filled from the movie selected
    // before.
    const std::shared_ptr<platform::Movie> movie = processMovie();
    loadMetadataForMovie(movie.get());
    if (movie)
        m_infoController.showInfoForMovie(*movie);
    else
        m_infoController.clearInfo();
    // The settings, the conform field's rate and the attribute rows are the selected movie's.
    loadMovieSettings();
    loadImageDescriptionExtensions();
}

bool TWBatchDocument::validateDrop(platform::TableView &table,
                                   const QStringList &paths,
                                   int row,
                                   platform::DropOperation op)
{
    Q_UNUSED(row);
    Q_UNUSED(op);
    if (&table != m_fileTableView)
        return false;
    // One file that can be opened is enough for a mixed drop to be accepted. acceptDrop then
    // passes the whole list on, and addFileToBatch deals with the paths one by one.
    return std::any_of(paths.begin(), paths.end(), [](const QString &path) { return platform::Movie::canOpen(path); });
}

bool TWBatchDocument::acceptDrop(platform::TableView &table,
                                 const QStringList &paths,
                                 int row,
                                 platform::DropOperation op)
{
    if (!validateDrop(table, paths, row, op))
        return false;
    addFiles(paths);
    return true;
}

bool TWBatchDocument::tableViewKeyDown(TWTableView &tableView, QKeyEvent *event)
{
    Q_UNUSED(tableView);
    Q_UNUSED(event);
    // The key press is left to the table; the queue reacts to the release in tableViewKeyUp.
    return false;
}

bool TWBatchDocument::tableViewKeyUp(TWTableView &tableView, QKeyEvent *event)
{
    // Just Delete in the queue table is handled. For other keys, and when no row is selected,
    // false tells the table that the event was not used.
    if (&tableView != m_taskQueueTableView || !event || platform::keyCharacter(*event) != platform::KeyCode::Delete)
        return false;
    const int row = tableView.selectedRow();
    if (row < 0)
        return false;
    return removeQueuedTaskAtIndex(row);
}

void TWBatchDocument::reloadQueueTable()
{
    // The null tests cover calls that come before setupWindow has made the widgets. The submit
    // button is updated together with the table, since a change of the queue can change
    // isSubmitEnabled().
    if (m_taskQueueTableView)
        m_taskQueueTableView->reloadData();
    enableDisableBatchSubmitButton();
}

void TWBatchDocument::reloadMetadataTable()
{
    if (m_metaTableView)
        m_metaTableView->reloadData();
}

void TWBatchDocument::enableDisableBatchSubmitButton()
{
    if (m_batchSubmitBtn)
        m_batchSubmitBtn->setEnabled(isSubmitEnabled());
}

// ---- Metadata panel -------------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeMetadataTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewMetaData"));
    auto *layout = new QVBoxLayout(view);
    m_metaTableView = new platform::TableView(view);
    m_metaTableView->setObjectName(QStringLiteral("metaTableView"));
    m_metaTableView->addTableColumn(kBatchDescriptionKey, QStringLiteral("Description"), 200);
    // The value must stay the second column: addMetadataPreset opens column 1 for editing.
    m_metaTableView->addTableColumn(kBatchValueKey, QStringLiteral("Value"), 240, nullptr, true);
    m_metaTableView->horizontalHeader()->setStretchLastSection(true);
    m_metaTableView->setDataSource(this);
    layout->addWidget(m_metaTableView, 1);
    auto *buttons = new QHBoxLayout;
    auto *addButton = new QPushButton(QStringLiteral("+"), view);
    addButton->setObjectName(QStringLiteral("addMetadataButton"));
    addButton->setToolTip(QStringLiteral("Add Metadata"));
    auto *removeButton = new QPushButton(QStringLiteral("\u2212"), view);
    removeButton->setObjectName(QStringLiteral("removeMetadataButton"));
    removeButton->setToolTip(QStringLiteral("Remove Metadata"));
    for (QPushButton *small : {addButton, removeButton}) {
        small->setFixedWidth(32);
        buttons->addWidget(small);
    }
    buttons->addStretch(1);
    layout->addLayout(buttons);
    QObject::connect(addButton, &QPushButton::clicked, this, [this, addButton] { showMetadataMenu(addButton); });
    QObject::connect(removeButton, &QPushButton::clicked, this, [this] { removeMetaData(); });
    m_addMetadataMenuPopup = new QMenu(view);
    m_addMetadataMenuPopup->setObjectName(QStringLiteral("addMetadataMenuPopup"));

    const velmora::MetadataAddSheet addSheet = velmora::makeMetadataAddSheet(
        view, [this] { cancelAddMetaDataDialog(); }, [this] { addMetaData(); });
    m_windowMetadataAdd = addSheet.sheet;
    m_metadataAddKeyText = addSheet.keyText;
    m_metadataAddValueText = addSheet.valueText;
    return view;
}

void TWBatchDocument::populateMetadataPopUp()
{
    // A preset item carries its metadata key in the action's data, apart from its visible title,
    // and the handler reads the key from there. The second handler belongs to the item for a key
    // of the user's own.
    velmora::fillMetadataMenu(
        m_addMetadataMenuPopup,
        metadataGroups(),
        [this](QAction *item) { addMetadataPreset(item->data().toString()); },
        [this] { showAddMetaDataDialog(); });
}

void TWBatchDocument::showMetadataMenu(QWidget *sender)
{
    if (!sender)
        return;
    const QList<QAction *> items = m_addMetadataMenuPopup->actions();
    // With an action given, QMenu places itself so that this action lies at the position, so the
    // first item opens over the button's top left corner. An empty menu passes null.
    m_addMetadataMenuPopup->popup(sender->mapToGlobal(QPoint(0, 0)), items.isEmpty() ? nullptr : items.first());
}

void TWBatchDocument::addMetadataPreset(const QString &key)
{
    // The row starts with an empty value because the user types the value straight into the table;
    // the returned row number says where.
    const int row = addMetdataKey(key, QString(), true);
    // The value of the row that holds the key is edited next; that edit is recorded too.
    m_metaTableView->clearSelection();
    m_metaTableView->editColumn(1, row);
}

void TWBatchDocument::showAddMetaDataDialog()
{
    beginSheet(m_windowMetadataAdd);
    // The focus is set once the dialog is up, so that typing goes into the key field.
    m_metadataAddKeyText->setFocus();
}

void TWBatchDocument::cancelAddMetaDataDialog()
{
    // Both steps are needed: beginSheet may have shown the dialog as a separate window, and then
    // there is no sheet to end.
    platform::Sheet::endSheet(m_windowMetadataAdd);
    m_windowMetadataAdd->hide();
}

void TWBatchDocument::addMetaData()
{
    // The alert is attached to the dialog, which stays open behind it, so a value already typed is
    // kept while the key is filled in.
    if (m_metadataAddKeyText->text().isEmpty()) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("You must enter a key name"),
                                           QStringLiteral("This field cannot be left blank."),
                                           m_windowMetadataAdd);
        return;
    }
    // Closing the dialog does not clear its fields, so the texts can still be read on the next
    // line.
    cancelAddMetaDataDialog();
    addMetdataKey(m_metadataAddKeyText->text(), m_metadataAddValueText->text(), false);
}

void TWBatchDocument::removeMetaData()
{
    const int row = m_metaTableView->selectedRow();
    // The row is checked before the question is asked, so a click without a selection shows no
    // alert.
    if (row < 0 || row >= metaArray().size())
        return;
    const long answer
        = TWAlert::alertSheetWithMessageText(QStringLiteral("Are you sure you wish to remove this metadata value?"),
                                             QStringLiteral("Remove"),
                                             QStringLiteral("Cancel"),
                                             QString(),
                                             QStringLiteral("The value will be removed from all clips in the batch."),
                                             m_window,
                                             true);
    // Remove is the first button, the one reported as the default return, and any other answer
    // keeps the value.
    if (answer == platform::Alert::kDefaultReturn)
        removeMetaDataAtIndex(row);
}

// ---- Conform panel --------------------------------------------------------------------------------------------

QWidget *TWBatchDocument::makeConformTab()
{
    auto *view = new QWidget;
    view->setObjectName(QStringLiteral("viewConform"));
    auto *layout = new QVBoxLayout(view);
    auto *row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("Conform to:"), view));
    // A plain text field in spite of its name. What is typed is judged by the model when Conform
    // is clicked.
    m_conformFPSCombo = new QLineEdit(view);
    m_conformFPSCombo->setObjectName(QStringLiteral("conformFPSCombo"));
    m_conformFPSCombo->setMaximumWidth(100);
    row->addWidget(m_conformFPSCombo);
    row->addWidget(new QLabel(QStringLiteral("fps"), view));
    auto *conform = new QPushButton(QStringLiteral("Conform"), view);
    conform->setObjectName(QStringLiteral("conformButton"));
    row->addWidget(conform);
    row->addStretch(1);
    layout->addLayout(row);
    layout->addStretch(1);
    QObject::connect(conform, &QPushButton::clicked, this, [this] { conformFrameRate(); });
    return view;
}

void TWBatchDocument::conformFrameRate()
{
    // The qualifier is needed because the method of the same name in this class hides the model's.
    // False means the text was no usable rate; the alert then asks for at least 1 fps instead of
    // confirming a queued task.
    if (!BatchDocumentModel::conformFrameRate(m_conformFPSCombo->text())) {
        presentAlert(QStringLiteral("Invalid frame rate"), QStringLiteral("Enter a frame rate of at least 1 fps."));
        return;
    }
    presentAlert(
        QStringLiteral("Conform queued"),
        QStringLiteral("Continue making changes or click the Submit Batch button to begin processing the batch."));
}

// ---- Run sheet and progress -----------------------------------------------------------------------------------

void TWBatchDocument::makeRunSheet(QWidget *parent)
{
    m_windowBatchProcess = new QDialog(parent);
    m_windowBatchProcess->setObjectName(QStringLiteral("windowBatchProcess"));
    m_windowBatchProcess->setWindowTitle(QStringLiteral("Process Batch"));
    auto *layout = new QVBoxLayout(m_windowBatchProcess);
    m_batchProcessType = new QButtonGroup(m_windowBatchProcess);
    const QStringList titles = {QStringLiteral("Update the movies in place"),
                                QStringLiteral("Save beside each movie, adding to its name:"),
                                QStringLiteral("Save into the folder:")};
    auto *inPlace = new QRadioButton(titles[0], m_windowBatchProcess);
    auto *beside = new QRadioButton(titles[1], m_windowBatchProcess);
    auto *folder = new QRadioButton(titles[2], m_windowBatchProcess);
    // The button ids are the run modes themselves: a click stores the id as "batchUpdateType", and
    // batchProcess passes checkedId() to the run. Changing the values would give preferences that
    // are already stored another meaning.
    m_batchProcessType->addButton(inPlace, InPlace);
    m_batchProcessType->addButton(beside, BesideSource);
    m_batchProcessType->addButton(folder, IntoFolder);
    m_batchProcessForceResave = new QCheckBox(QStringLiteral("Rewrite the first movie whole"), m_windowBatchProcess);
    m_batchProcessForceResave->setObjectName(QStringLiteral("batchProcessForceResave"));
    m_batchProcessAppendText = new QLineEdit(m_windowBatchProcess);
    m_batchProcessAppendText->setObjectName(QStringLiteral("batchProcessAppendText"));
    m_batchProcessDirectoryText = new QLineEdit(m_windowBatchProcess);
    m_batchProcessDirectoryText->setObjectName(QStringLiteral("batchProcessDirectoryText"));
    m_batchProcessDirectoryText->setMinimumWidth(300);
    m_batchProcessDirectoryBrowseBtn = new QPushButton(QStringLiteral("Browse..."), m_windowBatchProcess);
    m_batchProcessDirectoryBrowseBtn->setObjectName(QStringLiteral("batchProcessDirectoryBrowseBtn"));
    layout->addWidget(inPlace);
    auto *forceRow = new QHBoxLayout;
    forceRow->addSpacing(24);
    forceRow->addWidget(m_batchProcessForceResave);
    layout->addLayout(forceRow);
    layout->addWidget(beside);
    auto *appendRow = new QHBoxLayout;
    appendRow->addSpacing(24);
    appendRow->addWidget(m_batchProcessAppendText);
    layout->addLayout(appendRow);
    layout->addWidget(folder);
    auto *folderRow = new QHBoxLayout;
    folderRow->addSpacing(24);
    folderRow->addWidget(m_batchProcessDirectoryText, 1);
    folderRow->addWidget(m_batchProcessDirectoryBrowseBtn);
    layout->addLayout(folderRow);
    auto *buttons = new QHBoxLayout;
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_windowBatchProcess);
    auto *process = new QPushButton(QStringLiteral("Process"), m_windowBatchProcess);
    process->setObjectName(QStringLiteral("batchProcessButton"));
    // As the default button, Process is also triggered by Return.
    process->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(process);
    layout->addLayout(buttons);

    // The controls show and change the run's preferences directly.
    QObject::connect(m_batchProcessType, &QButtonGroup::idClicked, this, [this](int mode) {
        // The mode is stored first, because changeBatchTypeSelection reads it back from the
        // preferences; in the other order it would check the previous button again.
        defaults().setInteger(mode, QStringLiteral("batchUpdateType"));
        changeBatchTypeSelection();
    });
    // textEdited comes from typing and not from setText(), so filling the fields from the
    // preferences does not write them back.
    QObject::connect(m_batchProcessAppendText, &QLineEdit::textEdited, this, [](const QString &text) {
        defaults().setObject(text, QStringLiteral("batchExtension"));
    });
    QObject::connect(m_batchProcessDirectoryText, &QLineEdit::textEdited, this, [](const QString &text) {
        defaults().setObject(text, QStringLiteral("batchDirectory"));
    });
    // toggled is raised by setChecked() as well, unlike the signals above, so code that sets this
    // box has to block its signals.
    QObject::connect(m_batchProcessForceResave, &QCheckBox::toggled, this, [](bool on) {
        defaults().setInteger(on ? 1 : 0, QStringLiteral("batchForceResave"));
    });
    QObject::connect(
        m_batchProcessDirectoryBrowseBtn, &QPushButton::clicked, this, [this] { browseForBatchProcessingFolder(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelBatchProcess(); });
    QObject::connect(process, &QPushButton::clicked, this, [this] { batchProcess(); });
    // Escape and the dialog's close button end in rejected, so they take the same way out as
    // Cancel.
    QObject::connect(m_windowBatchProcess, &QDialog::rejected, this, [this] { cancelBatchProcess(); });
}

void TWBatchDocument::showBatchProcessWindow()
{
    if (fileArray().isEmpty()) {
        presentAlert(QStringLiteral("No files in batch"),
                     QStringLiteral("Please add at least one file before processing the batch."));
        return;
    }
    beginSheet(m_windowBatchProcess);
    // The controls are filled again at each opening, since the preferences are shared and may have
    // changed since the sheet was last shown.
    changeBatchTypeSelection();
}

void TWBatchDocument::changeBatchTypeSelection()
{
    const int mode = int(defaults().integerForKey(QStringLiteral("batchUpdateType")));
    // A stored mode that has no button falls back to updating in place, so one of the choices is
    // checked when the sheet opens.
    if (QAbstractButton *button = m_batchProcessType->button(mode))
        button->setChecked(true);
    else if (QAbstractButton *first = m_batchProcessType->button(InPlace))
        first->setChecked(true);
    m_batchProcessAppendText->setText(defaults().stringForKey(QStringLiteral("batchExtension")));
    m_batchProcessDirectoryText->setText(defaults().stringForKey(QStringLiteral("batchDirectory")));
    {
        // Keeps the toggled handler from writing the preference while it is being read. The braces
        // end the block before the controls are enabled below.
        const QSignalBlocker quiet(m_batchProcessForceResave);
        m_batchProcessForceResave->setChecked(defaults().integerForKey(QStringLiteral("batchForceResave")) == 1);
    }
    // mode is still the stored number here, not the fallback. With an unknown mode, the text
    // field, the folder field and the browse button are disabled.
    m_batchProcessAppendText->setEnabled(mode == BesideSource);
    m_batchProcessDirectoryText->setEnabled(mode == IntoFolder);
    m_batchProcessDirectoryBrowseBtn->setEnabled(mode == IntoFolder);
    // Put as "neither of the other two" instead of a test for InPlace, so an unknown stored mode
    // enables the box that belongs to the fallback button.
    m_batchProcessForceResave->setEnabled(mode != BesideSource && mode != IntoFolder);
}

void TWBatchDocument::browseForBatchProcessingFolder()
{
    auto panel = std::make_shared<platform::OpenPanel>();
    panel->setTitle(QStringLiteral("Choose Folder"));
    panel->setCanChooseFiles(false);
    panel->setCanChooseDirectories(true);
    panel->setCanCreateDirectories(true);
    panel->beginSheetModalForWindow(m_windowBatchProcess, [this, panel](int answer) {
        if (answer != platform::SavePanel::kOKButton || panel->URLs().isEmpty())
            return;
        // Stored by hand, because the setText() below does not raise textEdited and the handler
        // that saves typed folders does not run.
        defaults().setObject(panel->URLs().first(), QStringLiteral("batchDirectory"));
        m_batchProcessDirectoryText->setText(panel->URLs().first());
    });
}

void TWBatchDocument::cancelBatchProcess()
{
    platform::Sheet::endSheet(m_windowBatchProcess);
    m_windowBatchProcess->hide();
}

void TWBatchDocument::batchProcess()
{
    const int mode = m_batchProcessType->checkedId();
    // The player gives up its copy of the movie before the run, which may rewrite the same file in
    // place. batchProcessDidEnd opens it again.
    m_qtMovieView->clearMovie();
    // The run sheet is taken down before the run begins, which leaves the window free for the
    // progress sheet.
    cancelBatchProcess();
    startBatchProcess(mode);
    enableDisableBatchSubmitButton();
}

void TWBatchDocument::batchProcessDidEnd()
{
    // Running the selection again opens the file anew, so the player and the panels show it as the
    // run left it. Without a selected row there is nothing to refresh.
    if (m_fileTableView && m_fileTableView->selectedRow() >= 0)
        selectionDidChange(*m_fileTableView);
}

void TWBatchDocument::showProgress()
{
    // Repeated calls do not open the sheet again and just bring it to the front.
    if (!m_progress.isVisible())
        m_progress.show(m_window);
    if (QDialog *sheet = m_progress.window())
        sheet->raise();
}

void TWBatchDocument::setMaxProgress(double maxValue)
{
    m_progress.setMaxValue(maxValue);
}

void TWBatchDocument::incrementProgress()
{
    // Progress moves by 1 for a call, so the value given to setMaxProgress has to be counted in
    // such steps: with a maximum of 4, the fourth call fills the bar.
    m_progress.setValue(m_progress.value() + 1);
}

void TWBatchDocument::updateProgressLabel(const QString &text)
{
    m_progress.setLabel(text);
}

void TWBatchDocument::hideProgress()
{
    // The bar is filled before the sheet ends, also when a run stopped before it had taken its
    // full number of steps.
    m_progress.setValue(m_progress.maxValue());
    if (m_progress.isVisible())
        m_progress.end();
    // The end of a run can change isSubmitEnabled(), so the button is brought up to date here too.
    enableDisableBatchSubmitButton();
}
