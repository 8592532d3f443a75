/*
 * Shows one editing project in a window with media, effects and markers views, and keeps that
 * window in step with loading, menus and print settings. Loading and populate threads never touch
 * widgets directly: their hooks pass small calls to the main thread, which turn spinners on and
 * off and refill the view in front. setupWindow builds the widgets, and windowControllerDidLoadNib
 * must follow it, since it uses the toolbar and tables and catches up with loading that has
 * already begun. The three views are swapped in and out of the window's central place, and the
 * tables take their rows from numberOfRows and objectValue. A Final Cut Pro project is sent back
 * to that program on saving, while XML documents are written to disk.
 */
#include "MyDocument.h"

#include "Application.h"
#include "Bundle.h"
#include "ChoiceCells.h"
#include "Controls.h"
#include "DocumentController.h"
#include "IconTextCell.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "TWAlert.h"
#include "TWAppleEvents.h"
#include "TWFileManager.h"
#include "TWLog.h"
#include "TWPrintViewController.h"
#include "TableCell.h"
#include "WindowController.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileIconProvider>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryFile>
#include <QVBoxLayout>

#include <exception>

namespace pembrill {

namespace {

// observeValueForKeyPath recognises these keys by the end of a longer path, so neither key may be
// a suffix of the other.
const QString kProjectTitleKey = QStringLiteral("projectTitle");
const QString kPrintColorLabelsKey = QStringLiteral("printColorLabels");

QProgressBar *makeSpinner(QWidget *parent)
{
    auto *spinner = new QProgressBar(parent);
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(90);
    // Starts hidden, because the hidden state is also the record of whether a step is running;
    // isBusyIndicatorRunning reads it back.
    spinner->setVisible(false);
    return spinner;
}

// The table's address is what numberOfRows and objectValue use to choose its data. A new table
// therefore needs to be stored in a member and given a branch in both, or it falls through to the
// general row array.
platform::TableView *makeTable(QWidget *parent, MyDocument *source, const QString &name)
{
    auto *table = new platform::TableView(parent);
    table->setObjectName(name);
    table->setDataSource(source);
    table->setAllowsMultipleSelection(true);
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// The workspace's icon for a kind of file: the icon theme's, else the style's.
QIcon iconForFileType(const QString &extension)
{
    // The icon provider looks at a file, so an empty one with the wanted ending is made for it:
    // "mov" gives the template "XXXXXX.mov". The file is removed when the probe goes out of scope,
    // and if it can't be created the style's icon is used.
    QTemporaryFile probe(QStringLiteral("XXXXXX.") + extension);
    if (probe.open()) {
        const QIcon icon = QFileIconProvider().icon(QFileInfo(probe.fileName()));
        if (!icon.isNull())
            return icon;
    }
    return QApplication::style()->standardIcon(QStyle::SP_MediaPlay);
}

} // namespace

// Registers three type names that share one factory. Each name is checked on its own, so repeated
// calls add nothing and a partly filled controller gets just the names it lacks.
void registerProjectDocumentTypes()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    const auto make = [] { return std::make_unique<MyDocument>(); };
    if (!controller.documentTypeNames().contains(MyDocumentProject::kProjectType))
        controller.registerDocumentType(
            {MyDocumentProject::kProjectType, {QStringLiteral("fcp"), QStringLiteral("'FCPF'")}, make});
    if (!controller.documentTypeNames().contains(MyDocumentProject::kXMLFileType))
        controller.registerDocumentType(
            {MyDocumentProject::kXMLFileType, {QStringLiteral("xml"), QStringLiteral("'XML '")}, make});
    if (!controller.documentTypeNames().contains(MyDocumentProject::kPublicXMLType))
        controller.registerDocumentType({MyDocumentProject::kPublicXMLType, {QStringLiteral("xml")}, make});
}

MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
{
    // Actions are found by these strings, which must match the ones in
    // AppController::buildMainMenu. The toolbar names are not in that menu; setupWindow calls the
    // same methods directly.
    addAction(QStringLiteral("sendToFCP"), [this] { sendToFCP(); });
    addAction(QStringLiteral("toolbarMedia"), [this] { toolbarMedia(); });
    addAction(QStringLiteral("toolbarEffects"), [this] { toolbarEffects(); });
    addAction(QStringLiteral("toolbarMarkers"), [this] { toolbarMarkers(); });
    addAction(QStringLiteral("addMarker"), [this] { addMarkerFromWindow(); });
    addAction(QStringLiteral("removeMarkers"), [this] { removeSelectedMarkers(); });
    addAction(QStringLiteral("showMarkerOffsetWindow"), [this] { showMarkerOffsetWindow(); });
    addAction(QStringLiteral("removeEffects"), [this] { removeSelectedEffects(); });
    // The import and export actions share one dialog method each and differ only in the format
    // word they pass, so a new format needs a new word here and support for it in the dialog.
    addAction(QStringLiteral("importFCPMarkers"), [this] { showMarkerListOpenDialog(QStringLiteral("fcp")); });
    addAction(QStringLiteral("importAvidLocators"), [this] { showMarkerListOpenDialog(QStringLiteral("avid")); });
    addAction(QStringLiteral("importFCPXMarkers"), [this] { showMarkerListOpenDialog(QStringLiteral("fcpx")); });
    addAction(QStringLiteral("exportFCPMarkers"), [this] { showMarkerListSaveDialog(QStringLiteral("fcp")); });
    addAction(QStringLiteral("exportAvidLocators"), [this] { showMarkerListSaveDialog(QStringLiteral("avid")); });
    addAction(QStringLiteral("printDocument"), [this] { printDocument(); });
}

MyDocument::~MyDocument()
{
    // The workers call back into this document: they end first.
    cancelMediaOperations();
    waitForThreads();
    // The shared defaults outlive this document, so its observers are taken out here. Their
    // callbacks hold a guarded pointer and would do nothing after this point, but the entries
    // would pile up with each document opened.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    for (platform::UserDefaults::ObserverToken token : std::as_const(m_observations))
        defaults.removeObserver(token);
}

// ---- Loading and saving ----------------------------------------------------------------------------------------

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    // Success means that startLoading accepted the file; the end of each populate step is reported
    // separately through populateStepEnded. On failure the error text is emptied, so the caller
    // gets a refusal without a message to show.
    if (!startLoading(type, path)) {
        if (error)
            error->clear();
        return false;
    }
    return true;
}

bool MyDocument::writeToURL(const QString &path, const QString &type, platform::SaveOperation operation, QString *error)
{
    Q_UNUSED(operation);
    // A project is handed to Final Cut Pro and nothing is written to the path. False with an empty
    // error tells the caller that no file was saved, without giving it a message.
    if (type == kProjectType) {
        sendToFCP();
        if (error)
            error->clear();
        return false;
    }
    return writeProjectToURL(path, error);
}

bool MyDocument::writeSafelyToURL(const QString &path,
                                  const QString &type,
                                  platform::SaveOperation operation,
                                  QString *error)
{
    // Goes straight to writeToURL with the final path, so a project takes the send branch here too
    // and no temporary copy is made at this level.
    return writeToURL(path, type, operation, error);
}

void MyDocument::close()
{
    // The workers' hooks reach spinners, tables and the sequence cell, so they have to end before
    // the base class closes the document.
    waitForThreads();
    platform::Document::close();
}

// Save and Send to Final Cut Pro are mirror images that share one shortcut. For a project, Save is
// hidden with an empty key and Send is shown with Ctrl+S; for an XML document it is the other way
// round. Both branches must set every property, because the same item is validated again when a
// document of the other kind comes to the front.
bool MyDocument::validateMenuItem(platform::MenuItem &item)
{
    const QKeySequence commandS(QStringLiteral("Ctrl+S"));
    const bool project = isFCPProject();
    if (item.action == QLatin1String("openFCPProject")) {
        item.enabled = TWAppleEvents::isFCPRunning();
        return item.enabled;
    }
    if (item.action == QLatin1String("saveDocument") || item.action == QLatin1String("saveDocumentAs")
        || item.action == QLatin1String("revertDocumentToSaved")) {
        item.hidden = project;
        item.enabled = !project;
        // Only Save trades its key with Send; Save As and Revert to Saved are hidden for a project
        // but keep the shortcuts they were built with.
        if (item.action == QLatin1String("saveDocument"))
            item.keyEquivalent = project ? QKeySequence() : commandS;
        return !project;
    }
    if (item.action == QLatin1String("sendToFCP")) {
        item.title = QStringLiteral("Send to Final Cut Pro");
        item.hidden = !project;
        item.enabled = project;
        item.keyEquivalent = project ? commandS : QKeySequence();
        return project;
    }
    return true;
}

// ---- Loading hooks (from the loading and populate threads) ----------------------------------------------------

void MyDocument::setBusyIndicator(PopulateStep step, bool running)
{
    QProgressBar *spinner = step == PopulateStep::Media     ? m_mediaSpinner
                            : step == PopulateStep::Effects ? m_effectSpinner
                                                            : m_markerSpinner;
    // The spinners do not exist until setupWindow has run. A step that starts earlier is dropped
    // here and made good by windowControllerDidLoadNib, which reads the populating flags.
    if (spinner)
        spinner->setVisible(running);
}

bool MyDocument::isBusyIndicatorRunning(PopulateStep step) const
{
    const QProgressBar *spinner = step == PopulateStep::Media     ? m_mediaSpinner
                                  : step == PopulateStep::Effects ? m_effectSpinner
                                                                  : m_markerSpinner;
    // isHidden, not isVisible: the spinner of a view that is not in front sits inside a hidden
    // holder, so it is never visible there, yet its step may be running. isHidden reports only
    // whether the spinner itself was hidden.
    return spinner && !spinner->isHidden();
}

void MyDocument::startBusyIndicators()
{
    // The guarded pointer is tested on the main thread, just before use, because the document may
    // be gone when the call is carried out.
    QPointer<MyDocument> self(this);
    for (PopulateStep step : {PopulateStep::Media, PopulateStep::Effects, PopulateStep::Markers}) {
        platform::MainThread::perform(
            [self, step] {
                if (self)
                    self->setBusyIndicator(step, true);
            },
            true);
    }
}

void MyDocument::stopBusyIndicators()
{
    QPointer<MyDocument> self(this);
    // Turns off all three, whichever steps have reported their end, so no spinner is left turning
    // when loading stops part of the way.
    for (PopulateStep step : {PopulateStep::Media, PopulateStep::Effects, PopulateStep::Markers}) {
        platform::MainThread::perform(
            [self, step] {
                if (self)
                    self->setBusyIndicator(step, false);
            },
            true);
    }
}

void MyDocument::populateStepEnded(PopulateStep step)
{
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self, step] {
            if (!self)
                return;
            // The spinner stops before the refill, and only the view in front is refilled here.
            // Markers and effects that finish while another view is shown are filtered when their
            // toolbar item is chosen, since toolbarMarkers and toolbarEffects run the filter
            // first.
            self->setBusyIndicator(step, false);
            if (step == PopulateStep::Markers && self->selectedToolbarItemIdentifier() == kMarkersItem)
                self->populateFilteredMarkerData();
            if (step == PopulateStep::Effects && self->selectedToolbarItemIdentifier() == kEffectsItem)
                self->populateFilteredEffectData();
            // Runs after every step, the media step included, and also when no table was refilled.
            self->updateEditControls();
        },
        true);
}

void MyDocument::presentLoadAlert(const QString &message, const QString &informativeText)
{
    // Loading does not wait for the answer.
    QPointer<MyDocument> self(this);
    // The texts are captured by value, since this method returns before the alert is shown and the
    // caller's strings may be gone by then.
    platform::MainThread::perform(
        [self, message, informativeText] {
            if (!self)
                return;
            TWAlert::alertSheetWithMessageText(message,
                                               QStringLiteral("OK"),
                                               QString(),
                                               QString(),
                                               informativeText,
                                               self->windowForSheet(),
                                               nullptr,
                                               TWAlert::kDefaultDidEndSelector,
                                               false);
        },
        false);
}

void MyDocument::sequenceMenuDidChange()
{
    // Interface objects belong to the main thread: the menu reaches its cell there, before any populate step.
    QPointer<MyDocument> self(this);
    platform::MainThread::perform(
        [self] {
            if (self)
                self->applySequenceMenu();
        },
        true);
}

void MyDocument::applySequenceMenu()
{
    // The cell is made in makeMarkersView, so a menu that arrives earlier finds nothing to fill.
    // It is not lost: makeMarkersView calls this method once its columns exist, and
    // windowControllerDidLoadNib calls it again.
    if (!m_markerSequenceCell)
        return;
    QStringList titles;
    for (const ProjectMenuItem &item : sequenceMenu())
        titles.append(item.title);
    // The list is replaced as a whole and in the order of sequenceMenu, so a position in the cell
    // is a position in that menu.
    m_markerSequenceCell->setItems(titles);
    if (m_markerTable)
        m_markerTable->viewport()->update();
}

QStringList MyDocument::markerSequenceCellItems() const
{
    return m_markerSequenceCell ? m_markerSequenceCell->items() : QStringList();
}

// ---- The window --------------------------------------------------------------------------------------------------

QWidget *MyDocument::makeMediaView()
{
    auto *view = new QWidget;
    auto *controls = new QHBoxLayout;
    auto *kinds = new platform::PopUpButton(view);
    kinds->setObjectName(QStringLiteral("mediaFileTypePopUp"));
    for (const char *title : {"All Kinds", "Movie Clip", "Audio Clip", "Image"})
        kinds->addItemWithTitle(QString::fromLatin1(title));
    auto *drives = new platform::PopUpButton(view);
    drives->setObjectName(QStringLiteral("mediaDrivePopUp"));
    drives->addItemWithTitle(QStringLiteral("All Drives"));
    m_mediaFileTypePopUp = kinds;
    m_mediaDrivePopUp = drives;
    kinds->setAction([this](platform::PopUpButton &) { changeMediaFilter(); });
    drives->setAction([this](platform::PopUpButton &) { changeMediaFilter(); });
    controls->addWidget(new QLabel(QStringLiteral("Show:"), view));
    controls->addWidget(kinds);
    controls->addWidget(drives);
    controls->addStretch(1);
    m_mediaSpinner = makeSpinner(view);
    controls->addWidget(m_mediaSpinner);

    m_mediaTable = makeTable(view, this, QStringLiteral("mediaTable"));
    // Column identifiers are the keys that objectValue looks up in each row's map. Renaming one on
    // one side only leaves its cells empty; headings can be changed freely.
    m_mediaTable->addTableColumn(QStringLiteral("filename"), QStringLiteral("Name"), 220, new IconTextCell);
    m_mediaTable->addTableColumn(QStringLiteral("directory"), QStringLiteral("Folder"), 240, new IconTextCell);
    m_mediaTable->addTableColumn(QStringLiteral("filetype"), QStringLiteral("Kind"), 90);
    m_mediaTable->addTableColumn(QStringLiteral("filesize"), QStringLiteral("Size"), 80);
    m_mediaTable->addTableColumn(QStringLiteral("modDate"), QStringLiteral("Modified"), 130);
    m_mediaTable->addTableColumn(QStringLiteral("usageCount"), QStringLiteral("Uses"), 50);
    m_mediaTable->addTableColumn(QStringLiteral("missing"), QStringLiteral("Missing"), 60, new platform::ButtonCell);

    auto *layout = new QVBoxLayout(view);
    layout->addLayout(controls);
    layout->addWidget(m_mediaTable, 1);
    addMediaStatistics(view, layout);
    return view;
}

QWidget *MyDocument::makeEffectsView()
{
    auto *view = new QWidget;
    auto *controls = new QHBoxLayout;
    auto *kinds = new platform::PopUpButton(view);
    kinds->setObjectName(QStringLiteral("effectFilterPopUp"));
    for (const char *title : {"All Effects", "Filters", "Video Filters", "Audio Filters", "Generators", "Transitions"})
        kinds->addItemWithTitle(QString::fromLatin1(title));
    m_effectFilterPopUp = kinds;
    auto *defaults = new QCheckBox(QStringLiteral("Show defaults"), view);
    defaults->setObjectName(QStringLiteral("effectShowDefaults"));
    m_effectShowDefaults = defaults;
    auto *search = new QLineEdit(view);
    search->setObjectName(QStringLiteral("effectSearchField"));
    search->setPlaceholderText(QStringLiteral("Search"));
    search->setClearButtonEnabled(true);
    m_effectSearchField = search;
    kinds->setAction([this](platform::PopUpButton &) { changeEffectFilter(); });
    // Passing this document as the context ends the connection when the document is destroyed, so
    // the lambda can't run on a dead object even if the check box lives longer.
    connect(defaults, &QCheckBox::toggled, this, [this] { changeEffectFilter(); });
    // textChanged also covers the clear button and text set from code, so the list follows the
    // field however it changes.
    connect(search, &QLineEdit::textChanged, this, [this] { changeEffectFilter(); });
    controls->addWidget(kinds);
    controls->addWidget(defaults);
    controls->addStretch(1);
    m_effectSpinner = makeSpinner(view);
    controls->addWidget(m_effectSpinner);
    controls->addWidget(search);

    m_effectTable = makeTable(view, this, QStringLiteral("effectTable"));
    m_effectTable->addTableColumn(QStringLiteral("enabled"), QStringLiteral("On"), 40, new platform::ButtonCell, true);
    m_effectTable->addTableColumn(QStringLiteral("name"), QStringLiteral("Effect"), 200);
    m_effectTable->addTableColumn(QStringLiteral("effectType"), QStringLiteral("Type"), 90);
    m_effectTable->addTableColumn(QStringLiteral("mediaType"), QStringLiteral("Media"), 70);
    m_effectTable->addTableColumn(QStringLiteral("clip"), QStringLiteral("Clip"), 180, new IconTextCell);
    m_effectTable->addTableColumn(QStringLiteral("sequence"), QStringLiteral("Sequence"), 180, new IconTextCell);
    auto *status = new QLabel(view);
    status->setObjectName(QStringLiteral("effectStatusText"));
    m_effectStatusText = status;
    auto *remove = new QPushButton(QStringLiteral("Remove"), view);
    remove->setObjectName(QStringLiteral("removeEffectsButton"));
    connect(remove, &QPushButton::clicked, this, [this] { removeSelectedEffects(); });
    m_editControls.append(remove);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(status, 1);
    bottom->addWidget(remove);

    auto *layout = new QVBoxLayout(view);
    layout->addLayout(controls);
    layout->addWidget(m_effectTable, 1);
    layout->addLayout(bottom);
    return view;
}

QWidget *MyDocument::makeMarkersView()
{
    auto *view = new QWidget;
    auto *controls = new QHBoxLayout;
    auto *colours = new platform::PopUpButton(view);
    colours->setObjectName(QStringLiteral("markerFilterPopUp"));
    for (const char *title : {"All Markers", "Red", "Orange", "Yellow", "Green", "Turquoise", "Blue", "Purple", "Pink"})
        colours->addItemWithTitle(QString::fromLatin1(title));
    m_markerFilterPopUp = colours;
    colours->setAction([this](platform::PopUpButton &) { changeMarkerFilter(); });
    controls->addWidget(new QLabel(QStringLiteral("Show:"), view));
    controls->addWidget(colours);
    addMarkerPresetControls(view, controls);
    controls->addStretch(1);
    m_markerSpinner = makeSpinner(view);
    controls->addWidget(m_markerSpinner);
    addMarkerControls(view, controls);

    m_markerTable = makeTable(view, this, QStringLiteral("markerTable"));
    m_markerTable->addTableColumn(QStringLiteral("name"), QStringLiteral("Name"), 160, nullptr, true);
    m_markerTable->addTableColumn(QStringLiteral("comment"), QStringLiteral("Comment"), 180, nullptr, true);
    m_markerTable->addTableColumn(QStringLiteral("in"), QStringLiteral("In"), 90, nullptr, true);
    m_markerTable->addTableColumn(QStringLiteral("out"), QStringLiteral("Duration"), 90, nullptr, true);
    auto *colourCell = new platform::PopUpButtonCell;
    // The colours are a fixed list and are set once. The sequence cell below is kept in a member
    // instead, because its titles come from the loaded project and applySequenceMenu replaces
    // them.
    colourCell->setItems(MarkerPresets::colorNames());
    m_markerTable->addTableColumn(QStringLiteral("color"), QStringLiteral("Color"), 100, colourCell, true);
    m_markerSequenceCell = new platform::PopUpButtonCell;
    m_markerTable->addTableColumn(
        QStringLiteral("sequence"), QStringLiteral("Sequence"), 160, m_markerSequenceCell, true);
    m_markerClipCell = new platform::PopUpButtonCell;
    m_markerTable->addTableColumn(QStringLiteral("clip"), QStringLiteral("Clip"), 160, m_markerClipCell, true);
    m_markerTable->addTableColumn(QStringLiteral("parent"), QStringLiteral("Parent"), 160, new IconTextCell);
    // The first entry spells out std::pair so that the list gets an element type; the bare braces
    // after it convert to that type. The first string is the column identifier, the second its
    // heading.
    for (const auto &[flag, title] :
         {std::pair{"chapter", "Chapter"}, {"scoring", "Scoring"}, {"compression", "Compression"}})
        m_markerTable->addTableColumn(
            QString::fromLatin1(flag), QString::fromLatin1(title), 80, new platform::ButtonCell, true);
    applySequenceMenu();

    auto *layout = new QVBoxLayout(view);
    layout->addLayout(controls);
    layout->addWidget(m_markerTable, 1);
    return view;
}

QWidget *MyDocument::makePrintSettingsView()
{
    auto *view = new QWidget;
    view->setWindowTitle(QStringLiteral("Report"));
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    m_printTitleField = new QLineEdit(view);
    m_printTitleField->setObjectName(QStringLiteral("printTitleField"));
    // The file name without its last ending stands in while the title is empty: "Trailer.v2.xml"
    // gives "Trailer.v2".
    m_printTitleField->setPlaceholderText(QFileInfo(fileURL()).completeBaseName());
    m_printTitleField->setText(defaults.stringForKey(kProjectTitleKey));
    // textEdited fires for typing only and not for setText. That keeps observeValueForKeyPath from
    // writing a value back to the defaults when it copies it into the field.
    connect(m_printTitleField, &QLineEdit::textEdited, this, [](const QString &text) {
        platform::UserDefaults::standardUserDefaults().setObject(text, kProjectTitleKey);
    });
    m_printColorLabelsSwitch = new QCheckBox(QStringLiteral("Add color labels to marker names"), view);
    m_printColorLabelsSwitch->setObjectName(QStringLiteral("printColorLabelsSwitch"));
    // Set before the signal is connected, so showing the stored value doesn't store it again. Any
    // number other than 1, or none at all, shows as off.
    m_printColorLabelsSwitch->setChecked(defaults.integerForKey(kPrintColorLabelsKey) == 1);
    // toggled also fires when code changes the box, but only on a real change, so the round trip
    // through the defaults and observeValueForKeyPath stops once both sides agree.
    connect(m_printColorLabelsSwitch, &QCheckBox::toggled, this, [](bool on) {
        platform::UserDefaults::standardUserDefaults().setInteger(on ? 1 : 0, kPrintColorLabelsKey);
    });
    m_printColumnTable = makeTable(view, this, QStringLiteral("printColumnTableView"));
    m_printColumnTable->addTableColumn(
        QStringLiteral("selected"), QStringLiteral("Columns"), 200, new platform::ButtonCell, true);

    auto *form = new QFormLayout(view);
    form->addRow(QStringLiteral("Title:"), m_printTitleField);
    form->addRow(m_printColumnTable);
    form->addRow(m_printColorLabelsSwitch);
    return view;
}

// Builds everything that belongs to the window but shows no view yet; that is left to
// windowControllerDidLoadNib. The toolbar must exist before its identifiers are read back, and the
// three views before they are given a parent.
void MyDocument::setupWindow(QMainWindow &window)
{
    m_mainWindow = &window;
    window.resize(980, 620);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);
    m_toolbar = new platform::Toolbar(QStringLiteral("MyDocumentToolbar"), &window);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setMovable(false);
    QStyle *style = QApplication::style();
    m_toolbar->addItem(
        kMediaItem, QStringLiteral("Media"), style->standardIcon(QStyle::SP_DriveHDIcon), [this] { toolbarMedia(); });
    m_toolbar->addItem(kEffectsItem,
                       QStringLiteral("Effects"),
                       style->standardIcon(QStyle::SP_FileDialogContentsView),
                       [this] { toolbarEffects(); });
    m_toolbar->addItem(kMarkersItem,
                       QStringLiteral("Markers"),
                       style->standardIcon(QStyle::SP_FileDialogDetailedView),
                       [this] { toolbarMarkers(); });
    // showView marks the current item with setChecked, which has no effect on an item that isn't
    // checkable.
    for (const QString &identifier : toolbarSelectableItemIdentifiers())
        m_toolbar->itemWithIdentifier(identifier)->setCheckable(true);
    window.addToolBar(Qt::TopToolBarArea, m_toolbar);

    // The holder is the parent of the views that are not in front. It is a child of the window, so
    // parked views are deleted with it, and being hidden it keeps them off the screen.
    m_viewHolder = new QWidget(&window);
    m_viewHolder->hide();
    m_mediaView = makeMediaView();
    m_effectsView = makeEffectsView();
    m_markersView = makeMarkersView();
    for (QWidget *view : {m_mediaView.data(), m_effectsView.data(), m_markersView.data()})
        view->setParent(m_viewHolder);
    // This view gets no parent, unlike the three above, so the owner member is responsible for
    // deleting it. The print controller receives just the plain pointer.
    m_printSettingsViewOwner.reset(makePrintSettingsView());
    m_printSettingsView = m_printSettingsViewOwner.get();
}

// Runs after setupWindow and relies on it: the toolbar and both edit tables are used here without
// a null check.
void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    Q_UNUSED(controller);
    // The media item shows the icon of the movies the inventory lists.
    m_toolbar->itemWithIdentifier(kMediaItem)->setIcon(iconForFileType(QStringLiteral("mov")));
    m_toolbar->itemWithIdentifier(kMediaItem)->setChecked(true);

    // The printed report follows its settings while the print panel is open.
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    QPointer<MyDocument> self(this);
    for (const QString &key : {kProjectTitleKey, kPrintColorLabelsKey}) {
        // The tokens are kept so that the destructor can remove the observers. The "values."
        // prefix is why the receiver compares the end of the path and not the whole of it.
        m_observations.append(defaults.addObserver(key, [self](const QString &changed, const QVariant &) {
            if (self)
                self->observeValueForKeyPath(QStringLiteral("values.") + changed, kPrinterSettingsChanged);
        }));
    }
    m_printViewController = TWPrintViewController::printViewControllerWithView(m_printSettingsView);

    if (m_mainWindow) {
        m_mainWindow->raise();
        m_mainWindow->activateWindow();
    }
    // Loading may have begun before the window was there.
    setBusyIndicator(PopulateStep::Media, populatingMedia);
    // Like the media line above, this copies the step's present state to its spinner, which also
    // turns it off if the step ended before the window was there.
    setBusyIndicator(PopulateStep::Effects, populatingEffects);
    setBusyIndicator(PopulateStep::Markers, populatingMarkers);
    applySequenceMenu();
    m_markerTable->setAllowsColumnReordering(true);
    m_effectTable->installEventFilter(this);
    populateMarkerPresets();
    // Comes last because toolbarMedia processes waiting events, and handlers run by them should
    // find the window, its cells and its presets complete.
    toolbarMedia();
}

void MyDocument::observeValueForKeyPath(const QString &keyPath, const QString &context)
{
    // Changes that carry another context are ignored, so the code below runs only for the two
    // print settings.
    if (context != kPrinterSettingsChanged)
        return;
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    // While the user types, the stored title already equals the field. Setting it again would move
    // the cursor to the end after each key, so the text is replaced only when it differs.
    if (m_printTitleField && keyPath.endsWith(kProjectTitleKey)
        && m_printTitleField->text() != defaults.stringForKey(kProjectTitleKey))
        m_printTitleField->setText(defaults.stringForKey(kProjectTitleKey));
    if (m_printColorLabelsSwitch && keyPath.endsWith(kPrintColorLabelsKey))
        m_printColorLabelsSwitch->setChecked(defaults.integerForKey(kPrintColorLabelsKey) == 1);
    // The controls are brought up to date first, then the preview, and the signal goes out last,
    // when both show the new value.
    updatePrintPreview();
    emit printerSettingsChanged(keyPath);
}

QStringList MyDocument::toolbarSelectableItemIdentifiers() const
{
    // Before the toolbar is built the answer is the same three identifiers, in the order in which
    // setupWindow adds them.
    return m_toolbar ? m_toolbar->itemIdentifiers() : QStringList{kMediaItem, kEffectsItem, kMarkersItem};
}

QWidget *MyDocument::viewForToolbarItem(const QString &identifier) const
{
    if (identifier == kMediaItem)
        return m_mediaView;
    if (identifier == kEffectsItem)
        return m_effectsView;
    if (identifier == kMarkersItem)
        return m_markersView;
    // An unknown identifier has no view: showView then leaves the window as it is, and
    // numberOfRows skips its last branch.
    return nullptr;
}

void MyDocument::showView(const QString &identifier)
{
    QWidget *view = viewForToolbarItem(identifier);
    // Returns before the selection is recorded, so the stored identifier always names a view that
    // was really put in the window.
    if (!m_mainWindow || !view)
        return;
    if (m_mainWindow->centralWidget() != view) {
        // QMainWindow deletes its old central widget when a new one is set. Taking the widget out
        // first and parking it in the holder keeps it, with its filters and scroll position, for
        // the next switch.
        if (QWidget *previous = m_mainWindow->takeCentralWidget())
            previous->setParent(m_viewHolder);
        m_mainWindow->setCentralWidget(view);
        // Changing a widget's parent hides it, so the view has to be shown again after the move.
        view->show();
    }
    m_selectedToolbarItemIdentifier = identifier;
    // A click on a checkable item flips its mark, even on the current one. Setting every item
    // afresh leaves exactly the shown view marked.
    for (const QString &item : toolbarSelectableItemIdentifiers())
        m_toolbar->itemWithIdentifier(item)->setChecked(item == identifier);
}

void MyDocument::toolbarMedia()
{
    // Qt does not support exceptions that pass through its event handling, so they are caught and
    // logged here, as in the other two toolbar methods.
    try {
        if (m_mediaView)
            populateDrivePopUp(m_mediaView->findChild<platform::PopUpButton *>(QStringLiteral("mediaDrivePopUp")));
        showView(kMediaItem);
        // The view is on screen before the list is filtered, so the window does not look stuck on
        // a large project. Waiting calls may run during this, so don't carry values read earlier
        // across this line.
        platform::MainThread::pumpEvents(50); // the window redraws
        populateFilteredMediaData();
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument toolbarMedia:]");
    }
}

void MyDocument::toolbarEffects()
{
    try {
        // Filtering comes before the switch, so the view appears with its rows in place. If it
        // throws, the former view stays in front.
        changeEffectFilter();
        showView(kEffectsItem);
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument toolbarEffects:]");
    }
}

void MyDocument::toolbarMarkers()
{
    try {
        // Same order as for effects: the rows are filtered first, and an exception leaves the
        // former view showing.
        changeMarkerFilter();
        showView(kMarkersItem);
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument toolbarMarkers:]");
    }
}

// ---- Tables --------------------------------------------------------------------------------------------------------

int MyDocument::numberOfRows(platform::TableView &table)
{
    // The tables held in members are compared first, since several of them also lie inside the
    // current view and would otherwise be caught by the general branch at the end.
    if (&table == m_markerTable)
        return int(markerTableArray().size());
    if (&table == m_effectTable)
        return int(effectTableArray().size());
    if (&table == m_printColumnTable)
        return int(m_reportColumns.size());
    if (&table == m_markerPresetTable)
        return int(m_markerPresetTableDataArray.size());
    if (&table == m_markerFieldTable)
        return int(m_markerFieldArray.size());
    if (&table == m_mediaTable)
        return int(mediaTableArray().size());
    // Any other table inside the view in front shares the general row array. A table outside it
    // has no rows.
    if (viewForToolbarItem(m_selectedToolbarItemIdentifier)
        && viewForToolbarItem(m_selectedToolbarItemIdentifier)->isAncestorOf(&table))
        return int(m_tableArray.size());
    return 0;
}

QVariant MyDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    // There is one column here, so its name isn't looked at; the button cell gets 1 for a chosen
    // report column and 0 otherwise. The row is tested because at() must not be given an index
    // past the end.
    if (&table == m_printColumnTable)
        return row < m_reportColumns.size() ? QVariant(m_reportColumns.at(row).selected ? 1 : 0) : QVariant();
    // value() returns an empty variant for a row out of range, which becomes an empty map and then
    // an empty cell, so no test of the row is needed here or for the fields and media below.
    if (&table == m_markerPresetTable)
        return m_markerPresetTableDataArray.value(row).toMap().value(column);
    if (&table == m_markerFieldTable)
        return m_markerFieldArray.value(row).toMap().value(column);
    if (&table == m_mediaTable) {
        const QVariantMap media = mediaTableArray().value(row).toMap();
        // A row without a size stays blank. Converting the absent value would give 0 and show it
        // as a real size.
        if (column == MediaKey::filesize)
            return media.contains(column) ? QVariant(TWFileManager::formatFileSize(media.value(column).toDouble()))
                                          : QVariant();
        // The same rule for the date: no entry, no text. Year first and a 24-hour clock make the
        // shown text sort in time order.
        if (column == MediaKey::modDate)
            return media.contains(column)
                       ? QVariant(media.value(column).toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                       : QVariant();
        // An absent entry converts to false and so counts as not missing. The button cell needs a
        // number, hence 1 or 0.
        if (column == MediaKey::missing)
            return media.value(column).toBool() ? 1 : 0;
        return media.value(column);
    }
    // Marker and effect rows are answered elsewhere in the document, so special formatting for
    // their columns does not belong in this method.
    if (&table == m_markerTable || &table == m_effectTable)
        return editsObjectValue(table, column, row);
    // Uses the same count as the table itself, so a table that numberOfRows does not recognise
    // gets empty cells here instead of rows from the general array.
    if (numberOfRows(table) <= row)
        return QVariant();
    return m_tableArray.value(row).toMap().value(column);
}

} // namespace pembrill
