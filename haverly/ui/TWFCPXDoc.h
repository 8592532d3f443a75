#pragma once

#include "Document.h"
#include "HaverlyRunProgress.h"
#include "TWFCPXDocProject.h"

#include <QCheckBox>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>

namespace haverly {

// Haverly's document for a Final Cut Pro X XML file holding one project: a window with the two rules (remove
// filters, remove markers) and the process button. The run covers the window with a progress sheet whose Cancel
// stops the rules; its result is the document's content, which Save writes over the file or elsewhere. Main thread,
// but for the hooks of the project part, which hand their work to the main thread and wait.
class TWFCPXDoc : public platform::Document, public TWFCPXDocProject
{
    Q_OBJECT
public:
    static inline const QString kDocumentType = QStringLiteral("Final Cut Pro X XML File");

    explicit TWFCPXDoc(QObject *parent = nullptr);
    ~TWFCPXDoc() override;

    // Tests the file: well-formed XML holding a project, else the read fails with the reason.
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    // Writes the content a run left; fails (and leaves the file alone) before the first run.
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The content's save already replaces the file only once the new one is written whole.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("fcpxml")}; }
    bool validateMenuItem(platform::MenuItem &item) override;
    // A run under way ends (its hand-overs to the main thread served) before the window goes.
    void close() override;

    QString windowNibName() const override { return QStringLiteral("TWFCPXDoc"); }
    void setupWindow(QMainWindow &window) override;

    // The process button and the sheet's Cancel.
    void process();
    void cancelProgress() { setProcessingCancelled(true); }

    // The window's pieces (for the application and the tests).
    QMainWindow *mainWindow() const { return m_mainWindow; }
    QPushButton *processButton() const { return m_processButton; }
    QCheckBox *removeFiltersCheckBox() const { return m_removeFiltersCheckBox; }
    QCheckBox *removeMarkersCheckBox() const { return m_removeMarkersCheckBox; }
    platform::ProgressSheet *progressSheet() const { return m_progress.sheet(); }

protected:
    void showProgress() override;
    void endProgress() override { m_progress.end(); }
    void setProgressLabelText(const QString &text) override { m_progress.setLabel(text); }
    void presentAlert(const QString &message, const QString &informativeText) override
    {
        m_progress.alert(message, informativeText);
    }
    void documentDidChange() override { m_progress.markChanged(); }
    void processingDidEnd() override;

private:
    QPointer<QMainWindow> m_mainWindow;
    QPointer<QPushButton> m_processButton;
    QPointer<QCheckBox> m_removeFiltersCheckBox;
    QPointer<QCheckBox> m_removeMarkersCheckBox;
    RunProgress m_progress;
};

} // namespace haverly
