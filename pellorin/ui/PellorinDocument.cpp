/*
 * Joins the document model to its window: movie view, edit-point table, sensitivity slider,
 * progress sheet and export panel. The model does the scanning and detection and reports back
 * through the MyDocumentWindow methods, while the table pulls its rows from the model whenever it
 * is reloaded. User actions go the other way, by name or by button, and ask the model first
 * whether the list may be changed. The window is built before the movie is shown and the scan
 * started, so many methods check for widgets that do not exist yet. On closing, the model is
 * stopped before it is detached from the window.
 */
#include "PellorinDocument.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "Movie.h"
#include "PellorinPreferences.h"
#include "SafeFile.h"
#include "TWAlert.h"
#include "TWImageTextCell.h"
#include "TWLog.h"
#include "TWQTMovieView.h"
#include "TWTableView.h"
#include "WindowController.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace pellorin {

namespace {

constexpr int kRowHeight = 44; // a 40-point thumbnail and its margin

// The table's keys: the characters of backspace, delete, forward delete and delete character remove the
// selected edit points; the left and right arrows step the movie.
const QList<unsigned> kRemoveKeys = {8, 127, 63272, 63294};
constexpr unsigned kLeftArrow = 63234;
constexpr unsigned kRightArrow = 63235;

} // namespace

// Runs before there is a window, so it sets up only what does not need one: the model, the named
// actions and the view that goes into the export panel.
MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
    , m_model(MyDocumentModel::create())
{
    // The model now calls back into this object, so close and the destructor both have to detach
    // it again.
    m_model->setWindow(this);
    m_model->setActivityHooks(
        {[] { platform::Application::beginActivity(); }, [] { platform::Application::endActivity(); }});
    m_windowProgress.setCancelHandler([this] { cancelProgress(); });
    // These names are what menu items, watched table keys and performAction look up. A name that
    // differs from its user's spelling leaves that command without effect here.
    addAction(QStringLiteral("recalculate"), [this] { recalculate(); });
    addAction(QStringLiteral("resetSensitivity"), [this] { resetSensitivity(); });
    addAction(QStringLiteral("insertEditPoint"), [this] { insertEditPoint(); });
    addAction(QStringLiteral("removeEditPoint"), [this] { removeEditPoint(); });
    addAction(QStringLiteral("stepMovieBackward"), [this] { stepMovieBackward(); });
    addAction(QStringLiteral("stepMovieForward"), [this] { stepMovieForward(); });
    addAction(QStringLiteral("tableViewDoubleClick"), [this] { tableViewDoubleClick(); });
    addAction(QStringLiteral("export"), [this] { exportEdits(); });

    // Owned by the document and not by a panel, because each export makes a new panel but uses
    // this view again. The check box therefore keeps its state from one export to the next.
    m_viewFileTypeAccessory = std::make_unique<QWidget>();
    m_viewFileTypeAccessory->setObjectName(QStringLiteral("viewFileTypeAccessory"));
    auto *accessoryLayout = new QHBoxLayout(m_viewFileTypeAccessory.get());
    accessoryLayout->setContentsMargins(0, 0, 0, 0);
    accessoryLayout->addWidget(m_fileTypeAccessoryPopup.view());
    m_exportSelectedOnlyCheck
        = new QCheckBox(QStringLiteral("Export selected edit points only"), m_viewFileTypeAccessory.get());
    m_exportSelectedOnlyCheck->setObjectName(QStringLiteral("exportSelectedOnlyCheck"));
    accessoryLayout->addWidget(m_exportSelectedOnlyCheck);
}

// Detaches the model and the preference observer, both of which could otherwise call into a
// destroyed document. The observer exists only if setupWindow has run.
MyDocument::~MyDocument()
{
    m_model->setWindow(nullptr);
    if (m_sensitivityObservation)
        platform::UserDefaults::standardUserDefaults().removeObserver(m_sensitivityObservation);
}

void MyDocument::registerDocumentType()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    // A second call finds the name and returns, so the type is registered once however often this
    // runs.
    if (controller.documentTypeNames().contains(kTypeName))
        return;
    platform::DocumentType type;
    type.name = kTypeName;
    type.extensions = {QStringLiteral("mov"),
                       QStringLiteral("qt"),
                       QStringLiteral("'MooV'"),
                       QStringLiteral("'moov'"),
                       QStringLiteral("m4v"),
                       QStringLiteral("mp4"),
                       QStringLiteral("dv")};
    type.make = [] { return std::make_unique<MyDocument>(); };
    type.isEditor = false;
    controller.registerDocumentType(type);
}

// Reports success even when the movie cannot be loaded. The window then still opens, and
// windowControllerDidLoadNib uses the missing display movie to explain the failure there.
bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(error);
    m_model->loadMovieFromURL(path);
    return true;
}

// Builds all widgets in one go, so any one of them being set means the others are too. The slider
// gets its value before its signal is connected, and the preference observer is added last, when
// there is a slider for it to update.
void MyDocument::setupWindow(QMainWindow &window)
{
    m_windowMain = &window;
    window.resize(1040, 600);
    auto *central = new QWidget(&window);
    auto *outer = new QHBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *splitter = new QSplitter(Qt::Horizontal, central);

    m_qtMovieView = new TWQTMovieView(splitter);
    m_qtMovieView->setObjectName(QStringLiteral("qtMovieView"));

    auto *side = new QWidget(splitter);
    auto *sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    m_editTableView = new TWTableView(side);
    m_editTableView->setObjectName(QStringLiteral("editTableView"));
    m_editTableView->addTableColumn(kThumbnailColumn, QString(), 70, new TWImageTextCell(m_editTableView));
    m_editTableView->addTableColumn(kTimecodeColumn, QStringLiteral("Timecode"), 120, nullptr, true);
    m_editTableView->setRowHeightPixels(kRowHeight);
    m_editTableView->setAllowsMultipleSelection(true);
    m_editTableView->horizontalHeader()->setStretchLastSection(true);
    m_editTableView->setDataSource(this);
    sideLayout->addWidget(m_editTableView, 1);

    auto *sensitivityRow = new QHBoxLayout;
    auto *sensitivityLabel = new QLabel(QStringLiteral("Sensitivity:"), side);
    sensitivityRow->addWidget(sensitivityLabel);
    m_sensitivitySlider = new QSlider(Qt::Horizontal, side);
    m_sensitivitySlider->setObjectName(QStringLiteral("sensitivitySlider"));
    m_sensitivitySlider->setRange(0, kSliderMaximum);
    m_sensitivitySlider->setSingleStep(10);
    m_sensitivitySlider->setPageStep(100);
    m_sensitivitySlider->setToolTip(QStringLiteral("Further right finds more edit points"));
    sensitivityRow->addWidget(m_sensitivitySlider, 1);
    m_recalculateButton = new QPushButton(QStringLiteral("Recalculate"), side);
    m_recalculateButton->setObjectName(QStringLiteral("recalculateButton"));
    // Hidden until the sensitivity changes; adjustSensitivity brings it up.
    m_recalculateButton->hide();
    sensitivityRow->addWidget(m_recalculateButton);
    sideLayout->addLayout(sensitivityRow);

    auto *statusRow = new QHBoxLayout;
    m_spinner = new QProgressBar(side);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    // An empty range turns the progress bar into a busy indicator without a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(60, 12);
    m_spinner->hide();
    statusRow->addWidget(m_spinner);
    m_addButton = new QPushButton(QStringLiteral("+"), side);
    m_addButton->setObjectName(QStringLiteral("addButton"));
    m_addButton->setToolTip(QStringLiteral("Add an edit point at the movie's current frame"));
    m_addButton->setFixedWidth(32);
    statusRow->addWidget(m_addButton);
    auto *exportButton = new QPushButton(QStringLiteral("Export..."), side);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    statusRow->addWidget(exportButton);
    m_itemCountLabel = new QLabel(side);
    m_itemCountLabel->setObjectName(QStringLiteral("itemCountLabel"));
    statusRow->addWidget(m_itemCountLabel, 1, Qt::AlignRight);
    sideLayout->addLayout(statusRow);

    splitter->addWidget(m_qtMovieView);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({700, 320});
    outer->addWidget(splitter);
    window.setCentralWidget(central);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    showSliderValueFromPreferences();
    // A move of the slider is stored in the preference, whose observer then calls
    // showSliderValueFromPreferences. That sets the value the slider already has, which emits no
    // signal, so the round trip ends there.
    QObject::connect(m_sensitivitySlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_settingSlider)
            return;
        // The slider is bound to the preference.
        platform::UserDefaults::standardUserDefaults().setDouble(double(value), prefs::kSensitivity);
        // Moving the slider only offers the Recalculate button; detection does not start until it
        // is pressed.
        adjustSensitivity();
    });
    QObject::connect(m_recalculateButton, &QPushButton::clicked, this, [this] { recalculate(); });
    QObject::connect(m_addButton, &QPushButton::clicked, this, [this] { insertEditPoint(); });
    QObject::connect(exportButton, &QPushButton::clicked, this, [this] { exportEdits(); });
    // The observer is held by the defaults object, not by this document, so it tests a guarded
    // pointer before use.
    QPointer<MyDocument> self(this);
    m_sensitivityObservation = platform::UserDefaults::standardUserDefaults().addObserver(
        prefs::kSensitivity, [self](const QString &, const QVariant &) {
            if (self)
                self->showSliderValueFromPreferences();
        });
}

// Copies the stored sensitivity to the slider, rounded to a whole step and held by the slider
// within 0 to kSliderMaximum. Does nothing before the window is built.
void MyDocument::showSliderValueFromPreferences()
{
    if (!m_sensitivitySlider)
        return;
    // setValue emits valueChanged before it returns, and the handler skips its work while this
    // flag is up. Without it, a value rounded or limited by the slider would be written back over
    // the preference.
    m_settingSlider = true;
    m_sensitivitySlider->setValue(
        int(std::lround(platform::UserDefaults::standardUserDefaults().doubleForKey(prefs::kSensitivity))));
    m_settingSlider = false;
}

// Finishes the window once its widgets exist: the table's keys are tied to named actions, the
// movie goes into its view, and the scan is put off to the next turn of the event loop. Without a
// movie it shows the reason and returns, so no scan starts.
void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    platform::Document::windowControllerDidLoadNib(controller);
    m_editTableView->setWatchDelegate(this);
    m_editTableView->addWatchKeys(kRemoveKeys, QStringLiteral("removeEditPoint"));
    m_editTableView->addWatchKeys({kLeftArrow}, QStringLiteral("stepMovieBackward"));
    m_editTableView->addWatchKeys({kRightArrow}, QStringLiteral("stepMovieForward"));

    const QString name = QFileInfo(m_model->filePath()).fileName();
    if (!m_model->qtDisplayMov()) {
        // Nothing to show and nothing to scan: the window says why.
        QTimer::singleShot(0, this, [this, name] {
            presentMessage(QStringLiteral("Unable to load movie"),
                           QStringLiteral("“%1” could not be opened as a movie: %2 Nothing will be scanned.")
                               .arg(name, m_model->loadError()));
        });
        return;
    }
    // An exception here costs only the display. It is logged, and the scan below still starts.
    try {
        m_qtMovieView->setMovie(*m_model->qtDisplayMov());
    } catch (const std::exception &exception) {
        TWLog::appendLog(QStringLiteral("Exception loading movie: %@"), QString::fromUtf8(exception.what()));
    }
    m_qtMovieView->setControllerVisible(true);
    // The scan starts once the window is on the screen, so that its sheet has a window to hang on.
    std::weak_ptr<MyDocumentModel> model = m_model;
    QTimer::singleShot(0, this, [model] {
        if (auto strong = model.lock())
            strong->startProcessing();
    });
}

// The model is told to stop while this document is still attached, so what it reports in doing so
// still arrives. Next the sheet and the movie are put away, and only then is the model detached.
// The base class closes last, since the steps before it use the window's widgets.
void MyDocument::close()
{
    m_model->windowWillClose();
    m_windowProgress.end();
    if (m_qtMovieView) {
        m_qtMovieView->pause();
        m_qtMovieView->exitFullScreenMode();
        m_qtMovieView->clearMovie();
    }
    m_model->setWindow(nullptr);
    platform::Document::close();
}

// Enables the three document commands by the model's state and leaves all other items to the base
// class. The strings must equal the action names added in the constructor.
bool MyDocument::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("recalculate")) {
        item.enabled = m_model->canRecalculate();
        return item.enabled;
    }
    if (item.action == QLatin1String("export")) {
        item.enabled = m_model->canEditList();
        return item.enabled;
    }
    if (item.action == QLatin1String("resetSensitivity")) {
        item.enabled = !m_model->isDetecting();
        return item.enabled;
    }
    return platform::Document::validateMenuItem(item);
}

// ---- Actions -------------------------------------------------------------------------------------------------

void MyDocument::cancelProgress()
{
    m_model->cancelProgress();
}

// If the model cannot recalculate at the moment, the button stays as it is; the new value is kept
// in the preference all the same.
void MyDocument::adjustSensitivity()
{
    if (m_model->canRecalculate())
        m_recalculateButton->show();
}

void MyDocument::recalculate()
{
    // Asked again here because the menu and the button both lead to this method, and the state may
    // have changed since the button appeared.
    if (!m_model->canRecalculate())
        return;
    m_recalculateButton->hide();
    m_model->recalculate();
}

// Removing the stored values lets the registered default show through again. The slider is then
// set under m_settingSlider, which silences its handler, so adjustSensitivity has to be called
// directly to offer the recalculation.
void MyDocument::resetSensitivity()
{
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(prefs::kOldSensitivity);
    defaults.removeObjectForKey(prefs::kSensitivity);
    showSliderValueFromPreferences();
    adjustSensitivity();
}

// ---- The edit-point table ---------------------------------------------------------------------------------------

int MyDocument::numberOfRows(platform::TableView &table)
{
    Q_UNUSED(table);
    return int(m_model->editPointArray().size());
}

QVariant MyDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    const EditPointList &points = m_model->editPointArray();
    // The list can shrink between the table's count and this request, so a row outside it gets an
    // empty value instead of an access past the end.
    if (row < 0 || size_t(row) >= points.size())
        return QVariant();
    const TWEditPoint &point = *points[size_t(row)];
    if (column == kThumbnailColumn)
        return point.thumbnail().isNull() ? QVariant() : QVariant(point.thumbnail());
    if (column == kTimecodeColumn)
        return point.timecode();
    return QStringLiteral("Unknown");
}

// Only the timecode can be edited. The model parses the text and decides; this method turns its
// answer into a message or a refresh. Results without a case of their own change nothing on
// screen.
void MyDocument::setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row)
{
    Q_UNUSED(table);
    if (column != kTimecodeColumn)
        return;
    const ListEdit edit = m_model->retypeEditPoint(row, value.toString());
    switch (edit.result) {
    case ListEdit::Result::OutOfRange:
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Timecode out of range"),
            QStringLiteral("The timecode entered falls outside the range of this movie."),
            m_windowMain);
        break;
    case ListEdit::Result::Duplicate:
        TWAlert::alertSheetWithMessageText(QStringLiteral("Duplicate edit point"),
                                           QStringLiteral("An edit point already exists at this frame."),
                                           m_windowMain);
        break;
    case ListEdit::Result::Moved:
        // Shows the frame at the new time at once, while the table waits for the timer below.
        if (m_qtMovieView)
            m_qtMovieView->setCurrentTime(edit.time);
        // After the edit has ended: the table is still finishing it.
        QTimer::singleShot(0, this, [this, row = edit.row] {
            listDidChange();
            selectRow(row);
        });
        break;
    default:
        break;
    }
}

// Moves the movie to the range that the model derives from the selected rows and marks it there.
// With no range or no movie loaded, the view is left alone.
void MyDocument::selectionDidChange(platform::TableView &table)
{
    const std::optional<platform::MovieTimeRange> range = m_model->selectionRangeForRows(table.selectedRowIndexes());
    if (!range || !m_qtMovieView || !m_qtMovieView->hasMovie())
        return;
    m_qtMovieView->setCurrentTime(range->time);
    m_qtMovieView->setSelection(*range);
}

void MyDocument::selectRow(int row)
{
    // A negative row means there is nothing to select, so callers can pass on the model's row
    // unchecked.
    if (!m_editTableView || row < 0)
        return;
    m_editTableView->selectRowIndexes({row}, false);
    m_editTableView->scrollTo(m_editTableView->model()->index(row, 0));
}

// For changes made by hand: reloads the table and renews the count together, so that the two do
// not disagree.
void MyDocument::listDidChange()
{
    editPointsDidChange();
    setItemCountText(MyDocumentModel::itemCountText(m_model->editPointArray().size()));
}

// ---- Editing the list --------------------------------------------------------------------------------------------

void MyDocument::insertEditPoint()
{
    if (!m_qtMovieView || !m_qtMovieView->hasMovie() || !m_model->canEditList())
        return;
    // At the very end there is no frame under the playhead. In a movie of 195 frames at 25 per
    // second the end is 7.8 s, while the last frame starts at 7.76 s, and stepping back lands on
    // it.
    if (m_qtMovieView->currentTime() >= m_qtMovieView->duration())
        m_qtMovieView->stepBackward();
    const ListEdit edit = m_model->insertEditPoint(m_qtMovieView->currentTime());
    if (edit.result == ListEdit::Result::Added)
        listDidChange();
    // Runs for every result, not just an added point, so whichever row the model names becomes the
    // selected one.
    selectRow(edit.row);
}

void MyDocument::removeEditPoint()
{
    const QList<int> rows = m_editTableView ? m_editTableView->selectedRowIndexes() : QList<int>();
    if (rows.isEmpty() || !m_model->canEditList())
        return;
    // Chooses the wording: one row gives "this edit point?", three give "these edit points?".
    const bool one = rows.size() == 1;
    const long answer = TWAlert::alertSheetWithMessageText(
        QStringLiteral("Are you sure you wish to remove %1 edit point%2?")
            .arg(one ? QStringLiteral("this") : QStringLiteral("these"), one ? QString() : QStringLiteral("s")),
        QStringLiteral("Remove"),
        QStringLiteral("Cancel"),
        QString(),
        QStringLiteral("To undo this, go to Edit > Recalculate Scenes."),
        m_windowMain,
        true);
    if (answer != platform::Alert::kDefaultReturn)
        return;
    m_model->removeEditPoints(rows);
    // The selected row numbers belong to the list before the removal and would now point at other
    // edit points.
    m_editTableView->clearSelection();
    listDidChange();
}

void MyDocument::stepMovieBackward()
{
    if (m_qtMovieView)
        m_qtMovieView->stepBackward();
}

void MyDocument::stepMovieForward()
{
    if (m_qtMovieView)
        m_qtMovieView->stepForward();
}

// Plays from the current position, which selecting the row has already moved to the edit point. A
// double click with no row selected does nothing.
void MyDocument::tableViewDoubleClick()
{
    if (m_qtMovieView && m_editTableView && m_editTableView->selectedRow() >= 0)
        m_qtMovieView->play();
}

// ---- Exporting -------------------------------------------------------------------------------------------------

void MyDocument::exportEdits()
{
    // The last condition keeps a second panel from replacing one that still has its dialog open.
    if (!m_windowMain || !m_model->canEditList() || (m_exportPanel && m_exportPanel->dialog()))
        return;
    // Kept in a member because the user's answer arrives later through the callback, after this
    // method may have returned.
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel &panel = *m_exportPanel;
    panel.setTitle(QStringLiteral("Export"));
    panel.setCanCreateDirectories(true);
    platform::FileTypePopUp &popUp = m_fileTypeAccessoryPopup;
    // The pop-up is reused for each export, so its old items have to go first. The order of
    // exportFormatItems matters: the chosen index is later cast to ExportFormat.
    popUp.removeAllItems();
    for (const ExportFormatItem &item : exportFormatItems())
        popUp.addItem(item.title, item.fileTypes);
    const int last = int(platform::UserDefaults::standardUserDefaults().integerForKey(kLastExportKey));
    // A stored index outside 0 to kExportFormatCount - 1 falls back to the first format. The
    // allowed file types below are read from the selected item, so the selection must come first.
    popUp.selectItemAtIndex(last >= 0 && last < kExportFormatCount ? last : 0);
    panel.setAllowedFileTypes(popUp.fileTypesOfSelectedItem());
    panel.setAccessoryView(m_viewFileTypeAccessory.get());
    const QString path = m_model->filePath();
    // Only the last extension is dropped: "Reel.v2.mov" suggests "Reel.v2 Edits".
    panel.setNameFieldStringValue(path.isEmpty() ? QStringLiteral("Untitled")
                                                 : QFileInfo(path).completeBaseName() + QStringLiteral(" Edits"));
    if (!path.isEmpty())
        panel.setDirectoryURL(QFileInfo(path).absolutePath());
    panel.beginSheetModalForWindow(m_windowMain, [this](int code) {
        if (m_exportPanel)
            exportPanelDidEnd(*m_exportPanel, code);
    });
}

// Settles the rows and the format, then takes one of two ways: the model writes movies itself,
// while every other format is made into text and written here. Any answer but OK leaves everything
// as it was.
void MyDocument::exportPanelDidEnd(platform::SavePanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    const QList<int> selected = m_editTableView ? m_editTableView->selectedRowIndexes() : QList<int>();
    const bool selectedOnly = m_exportSelectedOnlyCheck->isChecked();
    // Stops before the format is stored, so an export refused here does not change the format
    // offered next time.
    if (selectedOnly && selected.isEmpty()) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to export edits"),
                                           QStringLiteral("No edit points are selected. Either select some edit points "
                                                          "or uncheck the option to only export selected edits."),
                                           m_windowMain);
        return;
    }
    const int index = m_fileTypeAccessoryPopup.indexOfSelectedItem();
    platform::UserDefaults::standardUserDefaults().setInteger(index, kLastExportKey);
    QList<int> rows = selected;
    // Without the check box the table's selection is ignored and every row is exported, 0 to the
    // size of the list minus 1.
    if (!selectedOnly) {
        rows.clear();
        for (int row = 0; row < int(m_model->editPointArray().size()); ++row)
            rows.append(row);
    }
    const QString path = panel.URL();
    const auto format = static_cast<ExportFormat>(index);
    switch (format) {
    case ExportFormat::SelfContainedMovies:
    case ExportFormat::ReferenceMovies:
        m_model->exportQuickTimeMovies(path, format == ExportFormat::SelfContainedMovies, rows);
        return;
    default:
        break;
    }
    // The switch lets every index through that is not a movie format, including -1 for no
    // selection, so the range is checked before text is made from it.
    if (index < 0 || index >= kExportFormatCount) {
        TWLog::appendLog(QStringLiteral("Error: no valid output type selected"));
        return;
    }
    writeExportText(path, editlists::textForFormat(format, m_model->editListSource(), rows));
}

void MyDocument::writeExportText(const QString &path, const QString &text)
{
    // UTF-8 (ASCII text is the same bytes), in place only once complete.
    QString error;
    if (platform::SafeFile::write(path, text.toUtf8(), &error))
        return;
    TWLog::appendLog(QStringLiteral("Unable to export edits to %@: %@"), path, error);
    // The log line keeps the full path, while the message shows the file name only.
    presentMessage(QStringLiteral("Unable to export edits"),
                   QStringLiteral("“%1” could not be written: %2").arg(QFileInfo(path).fileName(), error));
}

void MyDocument::willDisplayCell(platform::TableView &table, platform::TableCell &cell, const QString &column, int row)
{
    Q_UNUSED(table);
    Q_UNUSED(row);
    // objectValue supplies the thumbnail as plain data, and it becomes a picture only here. The
    // text is emptied so that the cell draws the image alone. Timecode cells pass through
    // unchanged.
    if (auto *imageCell = qobject_cast<TWImageTextCell *>(&cell); imageCell && column == kThumbnailColumn) {
        imageCell->setImage(cell.objectValue().value<QImage>());
        imageCell->setStringValue(QString());
    }
}

void MyDocument::doubleClicked(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    Q_UNUSED(column);
    Q_UNUSED(row);
    // Goes through the named action, so a double click runs the same code as any other use of that
    // name.
    performAction(QStringLiteral("tableViewDoubleClick"));
}

// ---- MyDocumentWindow ----------------------------------------------------------------------------------------

void MyDocument::showProgressSheet()
{
    if (!m_windowMain)
        return;
    m_windowMain->raise();
    m_windowMain->activateWindow();
    // Clears the remaining time left over from the previous run before the sheet appears.
    m_windowProgress.setDetailText(QString());
    m_windowProgress.show(m_windowMain);
}

void MyDocument::endProgressSheet()
{
    m_windowProgress.end();
}

void MyDocument::setProgressSheetMax(double maxValue)
{
    m_windowProgress.setMaxValue(maxValue);
}

void MyDocument::setProgressSheetValue(double value, const QString &remainingText)
{
    m_windowProgress.setValue(value);
    m_windowProgress.setDetailText(remainingText);
}

void MyDocument::setProgressSheetLabel(const QString &text)
{
    m_windowProgress.setLabel(text);
}

void MyDocument::setSpinnerRunning(bool running)
{
    if (m_spinner)
        m_spinner->setVisible(running);
}

void MyDocument::setDetectionControlsLocked(bool locked)
{
    // The slider stands for all three controls, which setupWindow creates together.
    if (!m_sensitivitySlider)
        return;
    m_sensitivitySlider->setEnabled(!locked);
    m_addButton->setEnabled(!locked);
    // Unlocking does not bring the button back; it returns with the next change of the
    // sensitivity.
    if (locked)
        m_recalculateButton->hide();
}

void MyDocument::editPointsDidChange()
{
    // Nothing is passed along: the reload makes the table ask numberOfRows and objectValue again.
    if (m_editTableView)
        m_editTableView->reloadData();
}

void MyDocument::setItemCountText(const QString &text)
{
    if (m_itemCountLabel)
        m_itemCountLabel->setText(text);
}

double MyDocument::sensitivitySliderValue()
{
    // Before the window exists the stored preference answers, unrounded, so the model gets a
    // usable value either way.
    return m_sensitivitySlider ? double(m_sensitivitySlider->value())
                               : platform::UserDefaults::standardUserDefaults().doubleForKey(prefs::kSensitivity);
}

// Alerts are kept in m_alerts because a sheet stays up after this method returns and would vanish
// with its object. Those no longer visible are dropped on the next call, so the list does not grow
// with each message.
void MyDocument::presentMessage(const QString &message, const QString &informativeText)
{
    std::erase_if(m_alerts, [](const auto &alert) { return !alert->isVisible(); });
    auto alert = std::make_unique<platform::Alert>(message, QString(), QString(), QString(), informativeText);
    alert->beginSheetModalForWindow(m_windowMain, [](int) {});
    m_alerts.push_back(std::move(alert));
}

} // namespace pellorin
