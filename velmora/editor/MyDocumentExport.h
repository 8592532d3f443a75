#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>
#include <thread>

class QComboBox;
class QWidget;
class TWMovTrack;

namespace platform {
class Movie;
class SavePanel;
class Track;
} // namespace platform

namespace velmora {

class MyDocument;

// Movie and frame export through the exporters, on their own thread with progress.
// A part of MyDocument: its operations are the document's own (MyDocument derives from this class).
class MyDocumentExport
{
public:
    // What the export thread is handed: the export attributes, the chosen file and a copy of the movie
    // detached from the main thread.
    struct ExportJob
    {
        QVariantMap attributes;
        QString filename;
        std::shared_ptr<platform::Movie> movie;
    };

    // ---- Movie export ---------------------------------------------------------------------------------------
    void exportQTMovie();
    void changeQTExportFileType();
    void qtExportShowCodecOptions();
    void exportQTMoviePanelDidEnd(platform::SavePanel &panel, int returnCode);
    void exportQuickTimeMovie(const ExportJob &job);
    // The progress callback of the movie's write: false stops an export.
    bool movieShouldContinueOperation(const QString &operation, double percent, const QVariantMap &attributes);
    // One description per exporter: "name", "type", "subtype", "manufacturer" (and "extension").
    QVariantList availableExportComponents() const;
    // The exporter's settings as property-list data, after its dialog when asked; null when the dialog was
    // cancelled.
    QByteArray getExportSettingsForComponentDictionary(const QVariantMap &description, bool showDialog = true);

    QWidget *viewQTExportAccessory() const { return m_viewQTExportAccessory.get(); }
    QComboBox *qtExportAccessoryPopup() const { return m_qtExportAccessoryPopup; }
    QByteArray qtExportComponentData() const { return m_qtExportComponentData; }
    bool isExportThreadExecuting() const { return m_exportThreadRunning.load(); }
    // Waits for a running export thread (the document's end).
    void waitForExportThread();

    // ---- Frame export ---------------------------------------------------------------------------------------
    void exportFrame();
    void exportImageFramePanelDidEnd(platform::SavePanel &panel, int returnCode);

    // Samples × time scale ÷ display duration of the track's media; 30 when that cannot be worked out.
    static float frameRateForMedia(const platform::Track &track);

protected:
    MyDocumentExport();
    ~MyDocumentExport();

private:
    MyDocument &document();
    const MyDocument &document() const;
    void makeQTExportAccessory();
    void narrowExportPanelToSelectedComponent(platform::SavePanel &panel);
    QVariantMap selectedExportComponent() const;

    struct WidgetDeleter
    {
        void operator()(QWidget *widget) const;
    };
    std::unique_ptr<QWidget, WidgetDeleter> m_viewQTExportAccessory;
    QComboBox *m_qtExportAccessoryPopup = nullptr;
    QByteArray m_qtExportComponentData;
    std::unique_ptr<platform::SavePanel> m_exportPanel;
    std::thread m_exportThread;
    std::atomic<bool> m_exportThreadRunning{false};
};

} // namespace velmora
