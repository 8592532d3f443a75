/*
 * Exports the document's movie, or the single frame it shows, to a file chosen in a save panel.
 * For a movie, exportQTMovie fills the format pop-up and opens the panel; once accepted,
 * exportQTMoviePanelDidEnd packs attributes, path and a copy of the movie into a job for the
 * worker thread, which runs exportQuickTimeMovie and reports through movieShouldContinueOperation.
 * The frame export stays on the calling thread. Both keep their panel in m_exportPanel and
 * remember the last format in the user defaults. The document must call waitForExportThread before
 * it goes away, because the worker uses it until the end.
 */
#include "MyDocumentExport.h"

#include "Application.h"
#include "ExportSettingsDialog.h"
#include "FilePanels.h"
#include "FrameImageWriter.h"
#include "MainThread.h"
#include "Movie.h"
#include "MovieExporter.h"
#include "MovieRenderer.h"
#include "MyDocument.h"
#include "SafeFile.h"
#include "SystemLog.h"
#include "TWAlert.h"
#include "TWLog.h"
#include "TWMovTrack.h"
#include "TWTimecodeController.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include <algorithm>

namespace velmora {

namespace {

// Keys in the user defaults. The stored settings belong to the exporter stored under the name key,
// so changeQTExportFileType removes them whenever it stores another name.
const QString kSelectedImageFormatName = QStringLiteral("selectedImageFormatName");
const QString kSelectedExportComponentName = QStringLiteral("selectedExportComponentName");
const QString kSelectedExportComponentSettings = QStringLiteral("selectedExportComponentSettings");

// Keys of a job's attributes. The first marks the operation as an export, which
// movieShouldContinueOperation checks; type and manufacturer together identify the exporter again
// on the worker thread.
const QString kQTMovieExport = QStringLiteral("QTMovieExport");
const QString kQTMovieExportType = QStringLiteral("QTMovieExportType");
const QString kQTMovieExportManufacturer = QStringLiteral("QTMovieExportManufacturer");
const QString kQTMovieExportSettings = QStringLiteral("QTMovieExportSettings");

// The image formats of the frame export, in the pop-up's order: title and extension.
struct ImageFormat
{
    const char *title;
    const char *extension;
};
// The title is also what the user defaults store as the last choice, so a renamed title is no
// longer found there and the pop-up keeps its own selection.
constexpr ImageFormat kImageFormats[] = {
    {"PNG", "png"},
    {"JPEG", "jpg"},
    {"TIFF", "tif"},
    {"Bitmap", "bmp"},
};

// The document file's name without its extension, or "Untitled".
QString proposedBaseName(const QString &fileURL)
{
    // Only the last suffix goes: "trip.v2.mov" gives "trip.v2".
    return fileURL.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(fileURL).completeBaseName();
}

// Text for the system log. Bytes are read as UTF-8; a map becomes one line per key in key order,
// so {a: 1, b: 2} gives "a = 1;" and "b = 2;" between braces. Any other value has no map form and
// gives empty braces.
QString propertyListText(const QVariant &value)
{
    if (value.typeId() == QMetaType::QByteArray)
        return QString::fromUtf8(value.toByteArray());
    QStringList lines;
    const QVariantMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        lines << QStringLiteral("    %1 = %2;").arg(it.key(), it.value().toString());
    return QStringLiteral("{\n%1\n}").arg(lines.join(QLatin1Char('\n')));
}

} // namespace

void MyDocumentExport::WidgetDeleter::operator()(QWidget *widget) const
{
    if (widget) {
        // Taken out of its parent first, so that the parent no longer owns it; the deletion itself
        // waits for the event loop, which lets a signal handler of one of its children finish.
        widget->setParent(nullptr);
        widget->deleteLater();
    }
}

MyDocumentExport::MyDocumentExport() = default;

MyDocumentExport::~MyDocumentExport()
{
    // A std::thread that is still joinable when destroyed ends the program. The MyDocument part is
    // already gone here, so a running export must have been waited for earlier, with
    // waitForExportThread.
    if (m_exportThread.joinable())
        m_exportThread.join();
}

MyDocument &MyDocumentExport::document()
{
    // The cast is unchecked: it holds because the object is always the base of a MyDocument, and
    // it must not be used from this class's constructor or destructor.
    return static_cast<MyDocument &>(*this);
}

const MyDocument &MyDocumentExport::document() const
{
    return static_cast<const MyDocument &>(*this);
}

void MyDocumentExport::waitForExportThread()
{
    // The thread hands its interface changes to the main thread and waits for them: keep serving them.
    if (platform::MainThread::isMainThread())
        platform::MainThread::runUntil([this] { return !m_exportThreadRunning.load(); }, 10, -1);
    // On the main thread a join without the loop above could wait forever, since the worker may
    // itself be waiting for the main thread. Once the flag is down, only the thread's last steps
    // remain.
    if (m_exportThread.joinable())
        m_exportThread.join();
}

// ---- Movie export ------------------------------------------------------------------------------------------

QVariantList MyDocumentExport::availableExportComponents() const
{
    QVariantList components;
    for (const platform::ExporterDescription &description : platform::MovieExporters::availableExporters())
        components << description.toMap();
    return components;
}

// Starts from the settings in m_qtExportComponentData, or from none when there are none or they
// can't be read, and completes them for the named exporter before the dialog sees them. An unknown
// exporter gives null, as a cancelled dialog does, so callers test isNull.
QByteArray MyDocumentExport::getExportSettingsForComponentDictionary(const QVariantMap &description, bool showDialog)
{
    const QString name = description.value(QStringLiteral("name")).toString();
    if (!platform::MovieExporters::exporterNamed(name))
        return QByteArray();
    QVariantMap settings;
    if (!m_qtExportComponentData.isNull())
        settings = platform::MovieExporters::settingsFromData(m_qtExportComponentData).value_or(QVariantMap());
    settings = platform::MovieExporters::completedSettings(name, settings);
    if (showDialog) {
        const std::optional<QVariantMap> chosen
            = platform::ExportSettingsDialog::run(name, settings, document().windowMain());
        if (!chosen)
            return QByteArray();
        settings = *chosen;
    }
    return platform::MovieExporters::settingsData(settings);
}

void MyDocumentExport::makeQTExportAccessory()
{
    // Built once and used again by each later panel; exportQTMovie refills the pop-up instead of
    // making a new one.
    if (m_viewQTExportAccessory)
        return;
    m_viewQTExportAccessory.reset(new QWidget);
    m_viewQTExportAccessory->setObjectName(QStringLiteral("TWQTExportAccessory"));
    auto *row = new QHBoxLayout(m_viewQTExportAccessory.get());
    row->addStretch(1);
    row->addWidget(new QLabel(QStringLiteral("Export:"), m_viewQTExportAccessory.get()));
    m_qtExportAccessoryPopup = new QComboBox(m_viewQTExportAccessory.get());
    m_qtExportAccessoryPopup->setObjectName(QStringLiteral("qtExportAccessoryPopup"));
    row->addWidget(m_qtExportAccessoryPopup);
    auto *options = new QPushButton(QStringLiteral("Options…"), m_viewQTExportAccessory.get());
    options->setObjectName(QStringLiteral("qtExportOptionsButton"));
    row->addWidget(options);
    row->addStretch(1);
    // The activated signal comes only from a choice by the user, not from setCurrentIndex. That
    // matters because exportQTMovie selects the remembered format in code, and
    // changeQTExportFileType would throw its stored settings away.
    QObject::connect(m_qtExportAccessoryPopup, &QComboBox::activated, m_qtExportAccessoryPopup, [this](int) {
        changeQTExportFileType();
    });
    QObject::connect(options, &QPushButton::clicked, options, [this] { qtExportShowCodecOptions(); });
}

QVariantMap MyDocumentExport::selectedExportComponent() const
{
    // The map is the item data that exportQTMovie attached. It is empty before the pop-up exists
    // or while nothing is selected, and callers then read empty values from it.
    return m_qtExportAccessoryPopup ? m_qtExportAccessoryPopup->currentData().toMap() : QVariantMap();
}

void MyDocumentExport::changeQTExportFileType()
{
    // Settings made for the former exporter don't fit the new one, so they go both here and in the
    // user defaults; the next export then falls back to the new exporter's completed settings.
    m_qtExportComponentData = QByteArray();
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    defaults.setObject(selectedExportComponent().value(QStringLiteral("name")), kSelectedExportComponentName);
    defaults.removeObjectForKey(kSelectedExportComponentSettings);
    if (m_exportPanel)
        narrowExportPanelToSelectedComponent(*m_exportPanel);
}

void MyDocumentExport::narrowExportPanelToSelectedComponent(platform::SavePanel &panel)
{
    // The panel shows and proposes the chosen format's files; an image sequence is a folder of any name.
    const QString extension = selectedExportComponent().value(QStringLiteral("extension")).toString();
    if (!extension.isEmpty()) {
        platform::FileTypePopUp::changePanelFileType(&panel, {extension});
        return;
    }
    // Without an extension the type limit is lifted and a suffix left from the former format is
    // dropped from the name: "clip.mov" becomes "clip".
    panel.setAllowedFileTypes({});
    panel.setAllowsOtherFileTypes(true);
    const QString name = panel.nameFieldStringValue();
    const QFileInfo info(name);
    if (!info.suffix().isEmpty())
        panel.setNameFieldStringValue(info.completeBaseName());
}

void MyDocumentExport::qtExportShowCodecOptions()
{
    m_qtExportComponentData = getExportSettingsForComponentDictionary(selectedExportComponent());
    platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    if (m_qtExportComponentData.isNull())
        defaults.removeObjectForKey(kSelectedExportComponentSettings);
    else
        defaults.setObject(m_qtExportComponentData, kSelectedExportComponentSettings);
}

void MyDocumentExport::exportQTMovie()
{
    if (!document().qtMov())
        return;
    makeQTExportAccessory();
    // The sheet reports back after this method has returned, and its callback holds a reference to
    // the panel, so the panel has to live in a member.
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel &panel = *m_exportPanel;
    document().preparePanel(panel, QStringLiteral("Export"));
    panel.setCanCreateDirectories(true);
    panel.setAccessoryView(m_viewQTExportAccessory.get());

    // One item per exporter with a name, by name regardless of case.
    QVariantList components = availableExportComponents();
    // A stable sort keeps exporters whose names differ only in case in the order they were
    // reported.
    std::stable_sort(components.begin(), components.end(), [](const QVariant &a, const QVariant &b) {
        return a.toMap()
                   .value(QStringLiteral("name"))
                   .toString()
                   .compare(b.toMap().value(QStringLiteral("name")).toString(), Qt::CaseInsensitive)
               < 0;
    });
    m_qtExportAccessoryPopup->clear();
    for (const QVariant &component : components) {
        const QString name = component.toMap().value(QStringLiteral("name")).toString();
        if (!name.isEmpty())
            m_qtExportAccessoryPopup->addItem(name, component);
    }
    const platform::UserDefaults &defaults = platform::UserDefaults::standardUserDefaults();
    const QString selectedName = defaults.stringForKey(kSelectedExportComponentName);
    if (!selectedName.isEmpty()) {
        const int index = m_qtExportAccessoryPopup->findText(selectedName);
        if (index >= 0)
            m_qtExportAccessoryPopup->setCurrentIndex(index);
        const QVariant settings = defaults.objectForKey(kSelectedExportComponentSettings);
        if (settings.isValid())
            m_qtExportComponentData = settings.toByteArray();
    } else {
        // When no exporter has that name, findText gives -1 and the pop-up is left without a
        // selection.
        m_qtExportAccessoryPopup->setCurrentIndex(
            m_qtExportAccessoryPopup->findText(QStringLiteral("QuickTime Movie")));
    }

    // The proposed name carries the chosen format's extension.
    const QString extension = selectedExportComponent().value(QStringLiteral("extension")).toString();
    const QString base = proposedBaseName(document().fileURL());
    panel.setNameFieldStringValue(extension.isEmpty() ? base : base + QLatin1Char('.') + extension);
    // Comes after the name is set, because for a format without an extension it reads the name
    // field to strip the suffix.
    narrowExportPanelToSelectedComponent(panel);
    panel.beginSheetModalForWindow(document().windowMain(),
                                   [this, &panel](int returnCode) { exportQTMoviePanelDidEnd(panel, returnCode); });
}

void MyDocumentExport::exportQTMoviePanelDidEnd(platform::SavePanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    // One export at a time: a second request is dropped while the worker runs. The movie is
    // checked again because it may have gone while the panel was open.
    if (m_exportThreadRunning.load() || !document().qtMov())
        return;
    const QVariantMap component = selectedExportComponent();
    platform::SystemLog::write(QStringLiteral("component: %1").arg(propertyListText(component)));
    QVariantMap attributes = {{kQTMovieExport, true},
                              {kQTMovieExportType, component.value(QStringLiteral("subtype"))},
                              {kQTMovieExportManufacturer, component.value(QStringLiteral("manufacturer"))}};
    // Null means that no options were chosen or remembered, so the exporter's completed settings
    // are fetched without a dialog. If they are null too, the attributes carry no settings entry.
    const QByteArray settings = m_qtExportComponentData.isNull()
                                    ? getExportSettingsForComponentDictionary(component, false)
                                    : m_qtExportComponentData;
    if (!settings.isNull())
        attributes.insert(kQTMovieExportSettings, settings);
    platform::SystemLog::write(QStringLiteral("export data: %1").arg(QString::fromUtf8(settings)));
    platform::SystemLog::write(QStringLiteral("attributes: %1").arg(propertyListText(attributes)));

    ExportJob job;
    job.attributes = attributes;
    job.filename = panel.URL();
    job.movie = document().qtMov()->copy();
    // The copy is released by this thread before the worker attaches it in exportQuickTimeMovie;
    // the document keeps its own movie.
    job.movie->detachFromCurrentThread();
    // Assigning to a std::thread that is still joinable ends the program, so the finished thread
    // of an earlier export is joined first.
    if (m_exportThread.joinable())
        m_exportThread.join();
    // Raised before the thread starts, so that neither a second export nor waitForExportThread can
    // see a started worker as idle.
    m_exportThreadRunning = true;
    platform::Application::beginActivity(); // the program does not quit by itself during the export
    // The job is captured by value, since the local one ends with this method.
    m_exportThread = std::thread([this, job] {
        exportQuickTimeMovie(job);
        m_exportThreadRunning = false;
        platform::Application::endActivity();
    });
}

// Runs on the worker thread. Each perform call with true returns after the main thread has done
// the work, so the steps keep their order and the captured references stay valid.
void MyDocumentExport::exportQuickTimeMovie(const ExportJob &job)
{
    MyDocument &doc = document();
    platform::MainThread::perform([&doc] { doc.showProgress(); }, true);
    platform::MainThread::perform([&doc] { doc.updateProgressLabel(QStringLiteral("Exporting...")); }, true);
    platform::MainThread::perform([&doc] { doc.setMaxProgress(1.0); }, true);

    platform::Movie &movie = *job.movie;
    movie.attachToCurrentThread();
    QString errorText;
    bool succeeded = false;

    // The exporter named by the attributes' type and manufacturer.
    QString exporterName;
    // The loop has no break: if several exporters share type and manufacturer, the last one is
    // used. The name stays empty when none matches.
    for (const platform::ExporterDescription &description : platform::MovieExporters::availableExporters())
        if (qint64(description.subtype) == job.attributes.value(kQTMovieExportType).toLongLong()
            && qint64(description.manufacturer) == job.attributes.value(kQTMovieExportManufacturer).toLongLong())
            exporterName = description.name;
    const QVariantMap settings
        = platform::MovieExporters::settingsFromData(job.attributes.value(kQTMovieExportSettings).toByteArray())
              .value_or(QVariantMap());

    // The exporters read the movie as it is in memory, unsaved edits included.
    if (exporterName.isEmpty()) {
        errorText = QStringLiteral("The export format is not available.");
    } else {
        const platform::ExportResult result = platform::MovieExporters::exportMovie(
            movie, job.filename, exporterName, settings, [this, &job](double fraction) {
                return movieShouldContinueOperation(QStringLiteral("export"), fraction, job.attributes);
            });
        succeeded = result.succeeded();
        if (!succeeded)
            errorText = result.errorText;
        TWLog::appendLog(
            QStringLiteral("Export to %@: %@"), job.filename, succeeded ? QStringLiteral("done") : errorText);
    }

    platform::MainThread::perform([&doc] { doc.endProgress(); }, true);
    movie.detachFromCurrentThread();
    // A cancelled export also comes back as not succeeded, but the user asked for it, so no alert
    // appears.
    if (!succeeded && !doc.processingCancelled())
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to export file"), errorText, doc.windowMain());
    platform::MainThread::perform(
        [&doc] {
            if (QWidget *window = doc.windowMain())
                QApplication::alert(window);
        },
        true);
}

// Called by the exporter on the worker thread. Despite its name, percent carries a fraction from
// the exporter, matching the maximum of 1.0 set in exportQuickTimeMovie. Cancelling is checked
// before the progress is shown, so a cancelled export stops without another trip to the main
// thread.
bool MyDocumentExport::movieShouldContinueOperation(const QString &operation,
                                                    double percent,
                                                    const QVariantMap &attributes)
{
    Q_UNUSED(operation);
    if (!attributes.value(kQTMovieExport).toBool())
        return true;
    if (document().processingCancelled())
        return false;
    MyDocument &doc = document();
    platform::MainThread::perform([&doc, percent] { doc.setProgress(percent); }, true);
    return true;
}

// ---- Frame export ------------------------------------------------------------------------------------------

void MyDocumentExport::exportFrame()
{
    if (!document().qtMov())
        return;
    m_exportPanel = std::make_unique<platform::SavePanel>();
    platform::SavePanel &panel = *m_exportPanel;
    document().preparePanel(panel, QStringLiteral("Export Frame"));
    panel.setCanCreateDirectories(true);
    platform::FileTypePopUp &popUp = document().fileTypeAccessoryPopup();
    // The pop-up belongs to the document, so its action and items are cleared before the image
    // formats go in.
    popUp.setAction({});
    popUp.removeAllItems();
    for (const ImageFormat &format : kImageFormats)
        popUp.addItem(QString::fromLatin1(format.title), {QString::fromLatin1(format.extension)});
    const QString selectedTitle = platform::UserDefaults::standardUserDefaults().stringForKey(kSelectedImageFormatName);
    if (!selectedTitle.isEmpty()) {
        const int index = popUp.popUp()->findText(selectedTitle);
        if (index >= 0)
            popUp.selectItemAtIndex(index);
    }
    panel.setAccessoryView(popUp.view());
    panel.setAllowedFileTypes(popUp.fileTypesOfSelectedItem());

    QString name = proposedBaseName(document().fileURL());
    // A proposed name without a suffix gets the chosen format's: "Untitled" becomes "Untitled.png"
    // with PNG selected.
    if (QFileInfo(name).suffix().isEmpty() && !popUp.fileTypesOfSelectedItem().isEmpty())
        name += QLatin1Char('.') + popUp.fileTypesOfSelectedItem().first();
    panel.setNameFieldStringValue(name);
    panel.beginSheetModalForWindow(document().windowMain(),
                                   [this, &panel](int returnCode) { exportImageFramePanelDidEnd(panel, returnCode); });
}

void MyDocumentExport::exportImageFramePanelDidEnd(platform::SavePanel &panel, int returnCode)
{
    if (returnCode != platform::SavePanel::kOKButton)
        return;
    MyDocument &doc = document();
    platform::FileTypePopUp &popUp = doc.fileTypeAccessoryPopup();
    // Remembered as soon as the panel is accepted, whether or not the image can be written
    // afterwards.
    platform::UserDefaults::standardUserDefaults().setObject(popUp.popUp()->currentText(), kSelectedImageFormatName);
    const std::shared_ptr<platform::Movie> movie = doc.qtMov();
    const platform::MovieTime now = movie->currentTime();

    // The picture the movie shows at its current time, as it is in memory, at its natural size.
    QString errorText;
    QImage image;
    platform::MovieRenderer renderer;
    if (renderer.open(*movie, errorText)) {
        if (!renderer.hasPicture())
            errorText = renderer.problems().isEmpty() ? QStringLiteral("The movie has no picture.")
                                                      : renderer.problems().join(QLatin1Char('\n'));
        else
            image = renderer.imageAtTime(
                now.timeValue, now.timeScale, QSize(), platform::MovieRenderer::Conversion::Accurate, errorText);
    }
    // A movie that can't be opened, one without a picture and a failed rendering all leave the
    // image null, so this one check reports them with whatever text the failing step left.
    if (image.isNull()) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to save frame image"), errorText, doc.windowMain());
        return;
    }

    const QString path = panel.URL();
    // The suffix of the final path picks the encoder, not the pop-up: "Shot.JPG" is encoded as
    // "jpg".
    const QString extension = QFileInfo(path).suffix().toLower();
    QString encodeError;
    const QByteArray data = platform::FrameImageWriter::encode(image, extension, encodeError);
    if (data.isEmpty()) {
        TWAlert::alertSheetWithMessageText(QStringLiteral("Unable to obtain image data"),
                                           QStringLiteral("Could not find a correct file type."),
                                           doc.windowMain());
        return;
    }
    if (!platform::SafeFile::write(path, data)) {
        TWAlert::alertSheetWithMessageText(
            QStringLiteral("Unable to save file"), QStringLiteral("Could not write to disk."), doc.windowMain());
        return;
    }
    TWLog::appendLog(QStringLiteral("Saved frame image to %@"), path);
}

float MyDocumentExport::frameRateForMedia(const platform::Track &track)
{
    return TWTimecodeController::frameRateForMedia(track);
}

} // namespace velmora
