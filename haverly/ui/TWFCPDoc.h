#pragma once

#include "Document.h"
#include "HaverlyRunProgress.h"
#include "TWFCPDocProject.h"
#include "TableView.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QCheckBox;
class QPushButton;

namespace platform {
class ProgressSheet;
}

namespace haverly {

// Haverly's document: one Final Cut Pro 7 project or XML interchange file in a window that lists its sequences
// with a tick each, the ten rule check boxes and the process button. Processing covers the window with a progress
// sheet whose Cancel stops the rules. An XML file's result is saved back to its file; a project's result goes to
// Final Cut Pro (Command-S sends a project, saves an XML file). Main thread, but for the hooks of the project part,
// which hand their work to the main thread and wait.
class TWFCPDoc : public platform::Document, public TWFCPDocProject, public platform::TableDataSource
{
    Q_OBJECT
public:
    // The document kinds.
    static inline const QString kProjectType = QStringLiteral("Final Cut Pro Project");
    static inline const QString kXMLFileType = QStringLiteral("Final Cut Pro XML File");
    // The sequence table's columns.
    static inline const QString kSelectedColumn = QStringLiteral("selected");
    static inline const QString kSequenceColumn = QStringLiteral("sequence");

    explicit TWFCPDoc(QObject *parent = nullptr);
    ~TWFCPDoc() override;

    // Reads the file and starts listing its sequences; an XML file that is missing or does not parse fails.
    bool readFromURL(const QString &path, const QString &type, QString *error) override;
    // Saves an XML file's document; a project has nothing to save here (it is sent).
    bool writeToURL(const QString &path,
                    const QString &type,
                    platform::SaveOperation operation,
                    QString *error) override;
    // The document's save already replaces the file only once the new one is written whole.
    bool writeSafelyToURL(const QString &path,
                          const QString &type,
                          platform::SaveOperation operation,
                          QString *error) override;
    QStringList writableExtensions() const override { return {QStringLiteral("xml")}; }
    bool validateMenuItem(platform::MenuItem &item) override;
    // A run or a listing under way ends (its hand-overs to the main thread served) before the window goes.
    void close() override;

    QString windowNibName() const override { return QStringLiteral("TWFCPDoc"); }
    void setupWindow(QMainWindow &window) override;
    void windowControllerDidLoadNib(platform::WindowController &controller) override;

    // The window's actions: the process button, the sheet's Cancel and the send of the File menu.
    void process();
    void cancelProgress();
    void sendToFCPFromMenu();
    // The rule check boxes as they are ticked now.
    RuleChoices ruleChoices() const;
    // The preferences that rule check boxes start from and store their clicks in.
    static QStringList rulePreferences();

    // The table's data source.
    int numberOfRows(platform::TableView &table) override;
    QVariant objectValue(platform::TableView &table, const QString &column, int row) override;
    void setObjectValue(platform::TableView &table, const QVariant &value, const QString &column, int row) override;

    // The window's pieces (for the application and the tests).
    QMainWindow *mainWindow() const { return m_mainWindow; }
    platform::TableView *sequenceTable() const { return m_sequenceTable; }
    QPushButton *processButton() const { return m_processButton; }
    QCheckBox *ruleCheckBox(const QString &name) const;
    platform::ProgressSheet *progressSheet() const { return m_progress.sheet(); }

protected:
    void setProgressLabelText(const QString &text) override;
    void sequenceListDidChange() override;
    void showProgress() override;
    void endProgress() override;
    void presentAlert(const QString &message, const QString &informativeText) override;
    void documentDidChange() override;
    void processingDidEnd() override;

private:
    void updateProcessButton();
    QCheckBox *addRule(QWidget *parent, const QString &name, const QString &title, const QString &preference);

    QPointer<QMainWindow> m_mainWindow;
    platform::TableView *m_sequenceTable = nullptr;
    QPushButton *m_processButton = nullptr;
    QList<QCheckBox *> m_ruleCheckBoxes;
    RunProgress m_progress;
    // The list on show, taken on the main thread when the listing thread replaced it.
    SequenceList m_rows;
};

// The document kinds of the program: a Final Cut Pro project ("fcp", 'FCPF'), an XML interchange file ("xml",
// 'XML ') and a Final Cut Pro X XML file ("fcpxml").
void registerDocumentTypes();

} // namespace haverly
