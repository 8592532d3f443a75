/*
 * Ties one movie window to its model: it builds the widgets, starts and stops the check, and
 * shows, prints and exports the results. Settings go from the widgets into the user defaults,
 * while the bit depth is also handed to the model directly. The progress methods and
 * resultsDidChange carry news back to the window, and reloadResults then rebuilds
 * m_filteredResultsArray. The table, the printout, the exports and the menu state read that
 * filtered list, so they agree on rows and order. setupWindow has to run before
 * windowControllerDidLoadNib and process, which use its widgets unchecked.
 */
#include "VantryDocument.h"

#include "Alert.h"
#include "Application.h"
#include "DocumentController.h"
#include "Format.h"
#include "Movie.h"
#include "PrintOperation.h"
#include "TWLog.h"
#include "TWPrint.h"
#include "TWPrintViewController.h"
#include "TWQTMovieView.h"
#include "UserDefaults.h"
#include "VantryColoredTableView.h"
#include "VantryPreferences.h"
#include "WindowController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

namespace vantry {

namespace {

platform::UserDefaults &defaults()
{
    return platform::UserDefaults::standardUserDefaults();
}

// Passed as a function to colorCodeForRow and fcpMarkerList, which look up preferences through it,
// so its signature has to stay as they expect.
qint64 preference(const QString &key)
{
    return defaults().integerForKey(key);
}

// A check box that shows and stores a preference as 1 or 0.
QCheckBox *preferenceCheckBox(const QString &title, const QString &key, QWidget *parent)
{
    auto *box = new QCheckBox(title, parent);
    box->setObjectName(key);
    // Only a stored 1 ticks the box. The state is set before the signal is connected, so building
    // the window does not write the preference back.
    box->setChecked(defaults().integerForKey(key) == 1);
    QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { defaults().setInteger(on ? 1 : 0, key); });
    return box;
}

// A text field that shows a preference and stores what is typed (as a number when asked).
QLineEdit *preferenceField(const QString &key, bool number, QWidget *parent)
{
    auto *field = new QLineEdit(defaults().stringForKey(key), parent);
    field->setObjectName(key);
    QObject::connect(field, &QLineEdit::editingFinished, field, [field, key, number] {
        if (number)
            defaults().setDouble(field->text().toDouble(), key);
        else
            defaults().setObject(field->text(), key);
    });
    return field;
}

// reloadResults passes the position in this list to filteredResults as the filter, so the order
// must match the filter numbers used there: Flash Frames, for example, is 4.
const QStringList kFilterTitles = {QStringLiteral("All Results"),
                                   QStringLiteral("Video"),
                                   QStringLiteral("Blacks Too Low"),
                                   QStringLiteral("Whites Too High"),
                                   QStringLiteral("Flash Frames"),
                                   QStringLiteral("Long Frames"),
                                   QStringLiteral("Matte"),
                                   QStringLiteral("Audio"),
                                   QStringLiteral("Audio Peaks"),
                                   QStringLiteral("Timecode")};

} // namespace

// One list serves both the open panel and the registered document type, so a kind of file added
// here is offered and accepted alike. It mixes file extensions, four-character type codes that
// keep their single quotes, and a uniform type identifier.
QStringList MyDocument::movieFileTypes()
{
    return {QStringLiteral("mov"),
            QStringLiteral("qt"),
            QStringLiteral("'MooV'"),
            QStringLiteral("'moov'"),
            QStringLiteral("m4v"),
            QStringLiteral("mp4"),
            QStringLiteral("dv"),
            QStringLiteral("public.movie")};
}

void MyDocument::registerDocumentType()
{
    platform::DocumentController &controller = platform::DocumentController::sharedDocumentController();
    // The type name serves as the mark of an earlier registration, so the controller gets this
    // type from here only once.
    if (controller.documentTypeNames().contains(kTypeName))
        return;
    platform::DocumentType type;
    type.name = kTypeName;
    type.extensions = movieFileTypes();
    type.make = [] { return std::make_unique<MyDocument>(); };
    type.isEditor = false;
    controller.registerDocumentType(type);
}

// Connects the model before any window exists. The activity hooks capture nothing and stay
// callable however long the model lives, whereas the pointer to this document has to be taken back
// in the destructor.
MyDocument::MyDocument(QObject *parent)
    : platform::Document(parent)
    , m_model(MyDocumentModel::create())
    , m_exportPopUp(QStringLiteral("Format:"))
{
    m_model->setWindow(this);
    m_model->setActivityHooks(
        {[] { platform::Application::beginActivity(); }, [] { platform::Application::endActivity(); }});
    m_windowProgress.setCancelHandler([this] { stopProcessing(); });
    addAction(QStringLiteral("process"), [this] { process(); });
    addAction(QStringLiteral("printDocument"), [this] { printDocument(); });
    addAction(QStringLiteral("export"), [this] { exportResults(); });
}

MyDocument::~MyDocument()
{
    // Takes back the pointer given in the constructor, so that a model that lives on does not call
    // into a destroyed document.
    m_model->setWindow(nullptr);
}

bool MyDocument::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(type);
    Q_UNUSED(error);
    // The movie goes to the model only. The view picks it up later in windowControllerDidLoadNib,
    // which also copes with a model that has none.
    m_model->readMovie(path);
    return true;
}

QString MyDocument::movieName() const
{
    // The document's own path comes first, and the model's path serves while the document has
    // none. The result names print jobs and export files.
    return movieNameForPath(fileURL().isEmpty() ? m_model->filePath() : fileURL());
}

// Builds the window in code, with the movie view and the settings side by side above the results.
// The widgets belong to the window through their Qt parents, so the member pointers do not own
// them. The signals are connected last, when every widget their handlers touch exists.
void MyDocument::setupWindow(QMainWindow &window)
{
    m_windowMain = &window;
    window.resize(1280, 760);
    auto *central = new QWidget(&window);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(8, 8, 8, 8);
    auto *splitter = new QSplitter(Qt::Horizontal, central);

    m_qtMovieView = new TWQTMovieView(splitter);
    m_qtMovieView->setObjectName(QStringLiteral("qtMovieView"));

    // The settings of the check, each bound to its preference.
    auto *settings = new QWidget(splitter);
    auto *settingsLayout = new QVBoxLayout(settings);
    settingsLayout->setContentsMargins(0, 0, 0, 0);

    auto *video = new QGroupBox(QStringLiteral("Video"), settings);
    auto *videoForm = new QFormLayout(video);
    m_bitDepthPopUp = new QComboBox(video);
    m_bitDepthPopUp->setObjectName(QStringLiteral("bitDepthPopUp"));
    m_bitDepthPopUp->addItem(QStringLiteral("8 bit"), 8);
    m_bitDepthPopUp->addItem(QStringLiteral("10 bit"), 10);
    // A stored depth other than 10 shows as 8 bit. The depth itself travels as item data, which
    // bitDepthTag reads, so it does not depend on the item's position.
    m_bitDepthPopUp->setCurrentIndex(preference(prefs::kBitDepth) == 10 ? 1 : 0);
    videoForm->addRow(QStringLiteral("Bit depth:"), m_bitDepthPopUp);
    videoForm->addRow(preferenceCheckBox(QStringLiteral("Check luma levels"), prefs::kCheckLuma, video));
    m_refBlackField = preferenceField(prefs::kMinBlack, true, video);
    m_refBlackField->setValidator(new QIntValidator(0, 1023, m_refBlackField));
    m_refWhiteField = preferenceField(prefs::kMaxWhite, true, video);
    m_refWhiteField->setValidator(new QIntValidator(0, 1023, m_refWhiteField));
    videoForm->addRow(QStringLiteral("Reference black:"), m_refBlackField);
    videoForm->addRow(QStringLiteral("Reference white:"), m_refWhiteField);
    videoForm->addRow(preferenceCheckBox(QStringLiteral("Check for flash frames"), prefs::kCheckFlashFrames, video));
    m_flashFrameLengthField = preferenceField(prefs::kFlashFrameLength, true, video);
    m_flashFrameLengthField->setValidator(new QIntValidator(1, 100, m_flashFrameLengthField));
    videoForm->addRow(QStringLiteral("Flash frame length:"), m_flashFrameLengthField);
    videoForm->addRow(QStringLiteral("Flash sensitivity:"),
                      preferenceField(prefs::kFlashFrameSensitivity, true, video));
    videoForm->addRow(preferenceCheckBox(QStringLiteral("Check aspect ratio"), prefs::kEnforceAspectRatio, video));
    videoForm->addRow(QStringLiteral("Aspect ratio:"), preferenceField(prefs::kAspectRatio, true, video));
    settingsLayout->addWidget(video);

    auto *other = new QGroupBox(QStringLiteral("Metadata and Audio"), settings);
    auto *otherForm = new QFormLayout(other);
    otherForm->addRow(preferenceCheckBox(QStringLiteral("Check for long frames"), prefs::kCheckLongFrames, other));
    otherForm->addRow(preferenceCheckBox(QStringLiteral("Check timecode"), prefs::kShouldCheckTimecode, other));
    otherForm->addRow(
        preferenceCheckBox(QStringLiteral("Check start timecode"), prefs::kShouldCheckTimecodeStart, other));
    otherForm->addRow(QStringLiteral("Start timecode:"), preferenceField(prefs::kTimecodeStart, false, other));
    otherForm->addRow(preferenceCheckBox(QStringLiteral("Check audio peaks"), prefs::kCheckAudioPeaks, other));
    settingsLayout->addWidget(other);

    m_processButton = new QPushButton(QStringLiteral("Process"), settings);
    m_processButton->setObjectName(QStringLiteral("processButton"));
    m_processButton->setDefault(true);
    settingsLayout->addWidget(m_processButton);
    settingsLayout->addStretch(1);

    splitter->addWidget(m_qtMovieView);
    splitter->addWidget(settings);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({900, 340});

    auto *resultsBox = new QWidget(central);
    auto *resultsLayout = new QVBoxLayout(resultsBox);
    resultsLayout->setContentsMargins(0, 0, 0, 0);
    auto *filterRow = new QHBoxLayout;
    filterRow->addWidget(new QLabel(QStringLiteral("Show:"), resultsBox));
    m_filterPopUp = new QComboBox(resultsBox);
    m_filterPopUp->setObjectName(QStringLiteral("filterPopUp"));
    // Adding the first item moves the index from -1 to 0. The signal is not connected yet, so this
    // sets off no reload while the table is still missing.
    m_filterPopUp->addItems(kFilterTitles);
    filterRow->addWidget(m_filterPopUp);
    filterRow->addStretch(1);
    resultsLayout->addLayout(filterRow);
    m_resultsTable = new TWColoredTableView(resultsBox);
    m_resultsTable->setObjectName(QStringLiteral("resultsTable"));
    // The column identifiers are the keys of the result rows, so objectValue can look up a cell by
    // its column name. The same names are stored as the sort column, so changing one also makes a
    // stored choice unknown.
    m_resultsTable->addTableColumn(rowkeys::kTimecode, QStringLiteral("Timecode"), 130);
    m_resultsTable->addTableColumn(rowkeys::kFrame, QStringLiteral("Frame"), 80);
    m_resultsTable->addTableColumn(rowkeys::kDescription, QStringLiteral("Description"), 500);
    m_resultsTable->horizontalHeader()->setStretchLastSection(true);
    m_resultsTable->setRowColorProvider([this](int row) {
        // The table may ask about a row the filtered list does not have, and white then avoids an
        // access outside the list.
        if (row < 0 || row >= m_filteredResultsArray.size())
            return QColor(Qt::white);
        return colorFromIndex(colorCodeForRow(m_filteredResultsArray[row], preference));
    });
    m_resultsTable->setDataSource(this);
    resultsLayout->addWidget(m_resultsTable, 1);

    auto *vertical = new QSplitter(Qt::Vertical, central);
    vertical->addWidget(splitter);
    vertical->addWidget(resultsBox);
    vertical->setSizes({470, 260});
    outer->addWidget(vertical);
    window.setCentralWidget(central);
    if (platform::Application *application = platform::Application::sharedApplication())
        application->installMainMenu(window);

    // activated comes only from the user's choice, which matters because changeBitDepth overwrites
    // both reference levels. The filter listens to currentIndexChanged instead, so a change made
    // by code reloads the table too.
    QObject::connect(m_bitDepthPopUp, &QComboBox::activated, this, [this] { changeBitDepth(); });
    QObject::connect(m_filterPopUp, &QComboBox::currentIndexChanged, this, [this] { changeFilter(); });
    QObject::connect(m_processButton, &QPushButton::clicked, this, [this] { process(); });
}

void MyDocument::windowControllerDidLoadNib(platform::WindowController &controller)
{
    platform::Document::windowControllerDidLoadNib(controller);
    if (m_model->qtDisplayMov()) {
        // A standard exception from the view is logged and goes no further, so the controller and
        // the sorting are still set up.
        try {
            m_qtMovieView->setMovie(*m_model->qtDisplayMov());
        } catch (const std::exception &exception) {
            TWLog::appendLog(QStringLiteral("Exception loading movie: %@"), QString::fromUtf8(exception.what()));
        }
        m_qtMovieView->setControllerVisible(true);
    }
    setupSorting();
}

bool MyDocument::windowShouldClose(QWidget *window)
{
    // A run that is already being cancelled needs no question. An answer other than Close keeps
    // the window open, while Close leaves the final word to the base class.
    if (m_model->isProcessing() && !m_model->isProcessingCancelled()) {
        platform::Alert alert(QStringLiteral("Vantry is currently processing"),
                              QStringLiteral("Close"),
                              QStringLiteral("Cancel"),
                              QString(),
                              QStringLiteral("Are you sure you wish to close this window?"));
        if (alert.runModal() != platform::Alert::kDefaultReturn)
            return false;
    }
    return platform::Document::windowShouldClose(window);
}

void MyDocument::close()
{
    // The model hears of the closing first, while the sheet and the widgets it reports to still
    // exist. The base class closes last, after the steps that need those widgets.
    m_model->windowWillClose();
    m_windowProgress.end();
    // The view is missing when the document is closed without a window having been built.
    if (m_qtMovieView) {
        m_qtMovieView->pause();
        m_qtMovieView->exitFullScreenMode();
        m_qtMovieView->clearMovie();
    }
    platform::Document::close();
}

bool MyDocument::validateMenuItem(platform::MenuItem &item)
{
    if (item.action == QLatin1String("process")) {
        item.enabled = !m_model->isProcessing();
        return item.enabled;
    }
    if (item.action == QLatin1String("printDocument") || item.action == QLatin1String("export")) {
        // Judged by the filtered rows, so a filter that matches nothing disables Print and Export
        // even when the model holds results.
        item.enabled = !m_filteredResultsArray.isEmpty();
        return item.enabled;
    }
    return platform::Document::validateMenuItem(item);
}

// ---- Actions ------------------------------------------------------------------------------------------------

int MyDocument::bitDepthTag() const
{
    // Before the window is built there is no pop-up to ask, and 8 is used.
    return m_bitDepthPopUp ? m_bitDepthPopUp->currentData().toInt() : 8;
}

// Replaces both reference levels with the pair for the chosen depth, whatever was typed before: 8
// bit gives 16 and 235, 10 bit gives 64 and 940.
void MyDocument::changeBitDepth()
{
    const bool eight = bitDepthTag() == 8;
    defaults().setInteger(bitDepthTag(), prefs::kBitDepth);
    m_refBlackField->setText(eight ? QStringLiteral("16") : QStringLiteral("64"));
    m_refWhiteField->setText(eight ? QStringLiteral("235") : QStringLiteral("940"));
    // setText does not send editingFinished, so the new levels have to be stored explicitly.
    defaults().setInteger(m_refBlackField->text().toLongLong(), prefs::kMinBlack);
    defaults().setInteger(m_refWhiteField->text().toLongLong(), prefs::kMaxWhite);
}

void MyDocument::process()
{
    // The check can be started from the menu as well as the button, so a disabled button alone
    // would not prevent a second run.
    if (m_model->isProcessing())
        return;
    // A field that still has the focus, as when Ctrl+R is pressed while typing, has not sent
    // editingFinished. Storing the three values now brings the defaults in line with the screen
    // before the run starts.
    defaults().setInteger(m_refBlackField->text().toLongLong(), prefs::kMinBlack);
    defaults().setInteger(m_refWhiteField->text().toLongLong(), prefs::kMaxWhite);
    defaults().setInteger(m_flashFrameLengthField->text().toLongLong(), prefs::kFlashFrameLength);
    m_model->process(bitDepthTag());
}

void MyDocument::stopProcessing()
{
    // The sheet is not taken down here; that is left to endProgressSheet or close.
    m_model->stopProcessing();
}

void MyDocument::changeFilter()
{
    reloadResults();
}

// Keeps the table's order of descriptors, so the first one stays the main key. Before the table is
// built the list is empty.
QList<SortKey> MyDocument::sortKeys() const
{
    QList<SortKey> keys;
    if (m_resultsTable)
        for (const platform::SortDescriptor &descriptor : m_resultsTable->sortDescriptors())
            keys.append(SortKey{descriptor.key, descriptor.ascending});
    return keys;
}

// Builds a new filtered list from the model's results each time and leaves those results alone, so
// going back to All Results needs no new check. Without a pop-up, filter 0 applies. The list has
// to be in place before reloadData, because the table reads it through numberOfRows and
// objectValue.
void MyDocument::reloadResults()
{
    m_filteredResultsArray
        = filteredResults(m_model->resultsArray(), m_filterPopUp ? m_filterPopUp->currentIndex() : 0, sortKeys());
    if (m_resultsTable)
        m_resultsTable->reloadData();
}

void MyDocument::setupSorting()
{
    const QString column = defaults().stringForKey(prefs::kResultsSortedColumn);
    // A stored name that matches no column leaves the sorting as it is.
    if (m_resultsTable->columnWithIdentifier(column) < 0)
        return;
    // The preference records descending and the descriptor wants ascending, hence the negation: a
    // stored true sorts from high to low.
    m_resultsTable->setSortDescriptors({{column, !defaults().boolForKey(prefs::kResultsSortedDescending)}});
}

// ---- Printing and exports -----------------------------------------------------------------------------------------

void MyDocument::printDocument()
{
    printDocumentWithSettings(QVariantMap(), true);
}

void MyDocument::printDocumentWithSettings(const QVariantMap &settings, bool showPrintPanel)
{
    // The printout holds the filtered rows in their current order. Without HTML nothing is printed
    // and no panel appears.
    const std::optional<QString> html = generateHTMLForPrinting(m_filteredResultsArray, movieName(), true);
    if (!html)
        return;
    TWPrint *print = TWPrint::sharedController();
    // The print controller is shared, so this document's HTML has to be set before the operation
    // is made from it.
    print->setHTMLString(*html);
    platform::PrintInfo info;
    // The caller's settings go in first, so the centring and page fitting set below win where both
    // touch the same value.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        info.setValue(it.key(), it.value());
    info.setVerticallyCentered(false);
    info.setHorizontalPagination(platform::PrintInfo::Pagination::Fit);
    std::unique_ptr<platform::PrintOperation> operation = print->printOperationWithPrintInfo(info);
    operation->setJobTitle(movieName());
    operation->setShowsPrintPanel(showPrintPanel);
    operation->setShowsProgressPanel(true);
    platform::PrintOperation::runOperationModalForWindow(std::move(operation), windowForSheet(), [](bool) {});
}

// The index is cast straight to ExportFormat, so the order of exportItems must match the values of
// that enum. An index outside the four formats, such as -1, gives an empty string.
QString MyDocument::exportText(int formatIndex) const
{
    switch (ExportFormat(formatIndex)) {
    case ExportFormat::FCPMarkerList:
        return fcpMarkerList(m_filteredResultsArray, movieName(), preference);
    case ExportFormat::AvidLocatorList:
        return avidLocatorList(m_filteredResultsArray);
    case ExportFormat::CSV:
        return csvOutput(m_filteredResultsArray);
    case ExportFormat::Text:
        return textOutput(m_filteredResultsArray);
    }
    return QString();
}

void MyDocument::exportResults()
{
    // The pop-up is a member used again for each export, so without this the formats would be
    // listed twice the second time.
    m_exportPopUp.removeAllItems();
    for (const ExportItem &item : exportItems())
        m_exportPopUp.addItem(item.title, item.fileTypes);
    m_exportPopUp.selectItemAtIndex(0);
    // The member owns the panel because the sheet stays open after this method returns. A new
    // export destroys the previous panel, and setAction below then replaces the closure that still
    // pointed to it.
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel *panel = m_exportPanel.get();
    m_exportPopUp.setAction([panel](platform::FileTypePopUp &popUp) {
        platform::FileTypePopUp::changePanelFileType(panel, popUp.fileTypesOfSelectedItem());
    });
    panel->setCanCreateDirectories(true);
    panel->setAllowedFileTypes({QStringLiteral("txt")});
    panel->setAccessoryView(m_exportPopUp.view());
    panel->setNameFieldStringValue(exportFileName(movieName()));
    panel->beginSheetModalForWindow(m_windowMain,
                                    [this, panel](int returnCode) { exportPanelDidEnd(*panel, returnCode); });
}

void MyDocument::exportPanelDidEnd(platform::SavePanel &panel, int returnCode)
{
    // Leaving the panel without OK writes nothing and shows no message.
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    const QString path = panel.URL();
    QString error;
    // The format is read only now, so the last choice made in the open panel counts. The rows are
    // likewise those in the filtered list at this moment.
    if (!writeExport(path, exportText(m_exportPopUp.indexOfSelectedItem()), &error))
        presentMessage(QStringLiteral("The results could not be exported"),
                       platform::format(QStringLiteral("“%@” could not be written: %@"), path, error));
}

// ---- The results table ----------------------------------------------------------------------------------------

int MyDocument::numberOfRows(platform::TableView &table)
{
    Q_UNUSED(table);
    return int(m_filteredResultsArray.size());
}

QVariant MyDocument::objectValue(platform::TableView &table, const QString &column, int row)
{
    Q_UNUSED(table);
    // An invalid value leaves the cell empty. A row that lacks the column's key gives the same
    // result through QVariantMap's value.
    if (row < 0 || row >= m_filteredResultsArray.size())
        return QVariant();
    return m_filteredResultsArray[row].value(column);
}

void MyDocument::didClickTableColumn(platform::TableView &table, const QString &column)
{
    // The table has made the clicked column the first sort key (flipped when it already was): it becomes the
    // only one, and the choice is kept for the next launch.
    const QList<platform::SortDescriptor> descriptors = table.sortDescriptors();
    // A table without descriptors counts as ascending.
    const bool ascending = descriptors.isEmpty() || descriptors.first().ascending;
    table.setSortDescriptors({{column, ascending}});
    // Must follow setSortDescriptors, because reloadResults reads the order back from the table
    // through sortKeys.
    reloadResults();
    // Stored the other way round, ascending as false and descending as true, to suit the negation
    // in setupSorting.
    defaults().setBool(!ascending, prefs::kResultsSortedDescending);
    defaults().setObject(column, prefs::kResultsSortedColumn);
}

void MyDocument::selectionDidChange(platform::TableView &table)
{
    const int row = table.selectedRow();
    // A cleared selection gives a negative row, and the movie then stays where it is.
    if (row < 0 || row >= m_filteredResultsArray.size() || !m_qtMovieView)
        return;
    const auto [value, scale] = timeOfRow(m_filteredResultsArray[row]);
    // A row with value 1200 and scale 600 moves the movie to 2 seconds. A scale of 0 or less
    // cannot divide a value into seconds, so such a row goes to the start.
    m_qtMovieView->setCurrentTime(scale > 0 ? platform::MovieTime(value, int32_t(scale)) : platform::MovieTime(0, 600));
}

// ---- MyDocumentWindow ------------------------------------------------------------------------------------------

void MyDocument::showProgressSheet()
{
    // Without a window there is nothing to attach the sheet to, and the Process button stays as it
    // was.
    if (!m_windowMain)
        return;
    // Both texts are kept between updates, so those of the previous run have to go before the
    // first new one arrives.
    m_frameCountText.clear();
    m_remainingText.clear();
    m_windowProgress.setDetailText(QString());
    m_windowProgress.show(m_windowMain);
    if (m_processButton)
        m_processButton->setEnabled(false);
}

// Has to follow each showProgressSheet, because nothing else in this class enables the Process
// button again.
void MyDocument::endProgressSheet()
{
    m_windowProgress.end();
    if (m_processButton)
        m_processButton->setEnabled(true);
}

void MyDocument::setProgressSheetMax(double maxValue)
{
    m_windowProgress.setMaxValue(maxValue);
    // The bar shows no amount until the first value arrives; setProgressSheetValue then switches
    // it over.
    m_windowProgress.setIndeterminate(true);
}

void MyDocument::setProgressSheetValue(double value, const QString &remainingText)
{
    m_windowProgress.setIndeterminate(false);
    m_windowProgress.setValue(value);
    m_remainingText = remainingText;
    showDetailLine();
}

void MyDocument::setProgressSheetLabel(const QString &text)
{
    m_windowProgress.setLabel(text);
}

// The frame count and the remaining text arrive in separate calls. Each is kept and the line is
// rebuilt from both, so updating one does not wipe out the other.
void MyDocument::setFrameCountText(const QString &text)
{
    m_frameCountText = text;
    showDetailLine();
}

void MyDocument::showDetailLine()
{
    QStringList parts;
    // Empty parts are left out, so the dash appears only between two texts. With both empty the
    // detail line is cleared.
    if (!m_frameCountText.isEmpty())
        parts.append(m_frameCountText);
    if (!m_remainingText.isEmpty())
        parts.append(m_remainingText);
    m_windowProgress.setDetailText(parts.join(QStringLiteral(" — ")));
}

void MyDocument::resultsDidChange()
{
    // The filter and the sort order are read from the widgets again, so new results appear under
    // the user's current choices.
    reloadResults();
}

void MyDocument::presentMessage(const QString &message, const QString &informativeText)
{
    // Alerts the user has dismissed are freed here, on the next message, and not from within their
    // own callback. The new alert is added afterwards, so this pass cannot drop it.
    std::erase_if(m_alerts, [](const auto &alert) { return !alert->isVisible(); });
    auto alert = std::make_unique<platform::Alert>(message, QString(), QString(), QString(), informativeText);
    alert->beginSheetModalForWindow(m_windowMain, [](int) {});
    // The sheet is still open when this method returns, so the list has to keep the alert alive.
    m_alerts.push_back(std::move(alert));
}

} // namespace vantry
