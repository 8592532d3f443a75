#pragma once

#include "Document.h"
#include "OutlineView.h"
#include "SorrelbyProject.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

class QAction;

namespace platform {
class ProgressSheet;
}

namespace sorrelby {

// Sorrelby's document: one Final Cut Pro 7 project or XML interchange file in a window whose outline shows the bin
// tree, restored when the project opens. A project's bins are sent to Final Cut Pro (the toolbar's Send and
// Command-S), an XML file's are saved into it (Save); either way the progress sheet covers the window while a worker
// does the job. Main thread, but for the hooks of the project part, which hand their work to the main thread and
// wait.
class MyDocument : public platform::Document, public SorrelbyProject, public platform::OutlineDataSource
{
    Q_OBJECT
public:
    // The document kinds.
    static inline const QString kProjectType = QStringLiteral("Final Cut Pro Project");
    static inline const QString kXMLFileType = QStringLiteral("Final Cut Pro XML File");
    // The outline's only column.
    static inline const QString kNameColumn = QStringLiteral("name");

    explicit MyDocument(QObject *parent = nullptr);
    ~MyDocument() override;

    // Loads the project and restores its tree. A file whose root holds a sequence fails with
    // kIncompatibleMessage as its error (openProjectDocument() tells the user why).
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    // Saves an XML file with the bins put in; true only once the file is written whole. A project is sent, never
    // saved.
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The save already replaces the file only once the new one is written whole.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("xml")}; }
    bool validateMenuItem(platform::MenuItem &item) override;
    // A send under way ends (its hand-overs to the main thread served) before the window goes.
    void close() override;

    QString windowNibName() const override { return QStringLiteral("MyDocument"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;

    // The send on a worker thread of its own; false when one is under way or the document is not a project.
    bool sendToFCP();
    bool isBusy() const { return m_busy.load(); }
    // Waits for the worker (on the main thread while dispatching its events).
    void waitForWorker();

    // The outline's data source.
    int numberOfChildrenOfItem(platform::OutlineView &outline, const void *item) override;
    const void *child(platform::OutlineView &outline, int index, const void *item) override;
    bool isItemExpandable(platform::OutlineView &outline, const void *item) override;
    QVariant objectValue(platform::OutlineView &outline, const QString &column, const void *item) override;
    void willDisplayCell(platform::OutlineView &outline,
                         platform::TableCell &cell,
                         const QString &column,
                         const void *item) override;

    // The window's pieces (for the programs and the tests).
    QMainWindow *windowMain() const { return m_windowMain; }
    platform::OutlineView *outlineView() const { return m_outlineView; }
    QAction *btnSendToFCP() const { return m_btnSendToFCP; }
    platform::ProgressSheet *windowProgress() const { return m_windowProgress.get(); }

protected:
    void startProgress() override;
    void updateProgressLabel(const QString &text) override;
    void endProgress() override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    void documentWasSent() override;
    void dataArrayDidChange() override;

private:
    // The tree in the outline, every bin expanded.
    void showTree();
    // The progress sheet, made at its first use.
    platform::ProgressSheet &progressSheet();
    // Runs the job on the worker; false when one is under way.
    bool startWorker(std::function<void()> job);
    void joinWorker();

    QPointer<QMainWindow> m_windowMain;
    platform::OutlineView *m_outlineView = nullptr;
    QAction *m_btnSendToFCP = nullptr;
    std::unique_ptr<platform::ProgressSheet> m_windowProgress;
    // The tree on show, taken on the main thread; it keeps the items the outline points at alive.
    BinItemList m_rows;

    std::thread m_worker;
    std::atomic<bool> m_busy{false};
};

// The document kinds of the program: a Final Cut Pro project ("fcp", 'FCPF') and an XML interchange file ("xml",
// 'XML ').
void registerDocumentTypes();

// The menu rules of the bin documents, Command-S saving an XML file and sending a project: the answer for the
// items they cover (open from Final Cut Pro, Save, Save As, Revert, Send), none for the others.
std::optional<bool> validateBinMenuItem(platform::MenuItem &item, bool project, bool busy);

// Opens a file as a shown document; a failure is told to the user (a sequence-only XML file with the alert
// "This file is incompatible with Sorrelby").
bool openProjectDocument(const QString &path);

} // namespace sorrelby
