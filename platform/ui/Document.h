#pragma once

#include "Responder.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class QMainWindow;
class QWidget;

namespace platform {

class SavePanel;
class WindowController;

// The platform's save operation kinds.
enum class SaveOperation { Save = 0, SaveAs = 1, SaveTo = 2, Autosave = 3 };
enum class ChangeType { Invalid = 0, Done, Undone, Cleared };

// A document: one file of one kind, its change count, its windows and the Save, Save As, Save To and Revert
// flows. A program subclasses it and gives the read and write bodies and the window definition. Main thread.
class Document : public QObject, public Responder
{
    Q_OBJECT
public:
    explicit Document(QObject *parent = nullptr);
    ~Document() override;

    // The file the document stands for (empty while untitled) and its kind.
    QString fileURL() const { return m_fileURL; }
    virtual void setFileURL(const QString &path);
    QString fileType() const { return m_fileType; }
    void setFileType(const QString &type) { m_fileType = type; }
    QDateTime fileModificationDate() const { return m_fileModificationDate; }
    void setFileModificationDate(const QDateTime &date) { m_fileModificationDate = date; }
    // The file name, or "Untitled" (with a number after the first) while untitled.
    QString displayName() const;

    // Change count: Done adds one, Undone takes one away, Cleared sets it to 0 (saved).
    void updateChangeCount(ChangeType change);
    int changeCount() const { return m_changeCount; }
    bool isDocumentEdited() const { return m_changeCount != 0; }

    // The program's bodies. The error text is shown to the user when the operation fails.
    virtual bool readFromURL(const QString &path, const QString &type, QString *error);
    virtual bool writeToURL(const QString &path, const QString &type, SaveOperation operation, QString *error);
    // Writes through a temporary file beside the destination, which then replaces it.
    virtual bool writeSafelyToURL(const QString &path, const QString &type, SaveOperation operation, QString *error);
    // A whole save: writes, and after a Save or Save As takes the new file as its own and counts as unchanged.
    virtual bool saveToURL(const QString &path, const QString &type, SaveOperation operation, QString *error);
    virtual bool revertToContentsOfURL(const QString &path, const QString &type, QString *error);
    // Asked before the save panel runs; false cancels.
    virtual bool prepareSavePanel(SavePanel &panel);

    // Menu actions (also reachable by name: "saveDocument", "saveDocumentAs", "saveDocumentTo",
    // "revertDocumentToSaved", "performClose"). Answer whether something was saved or reverted.
    virtual bool saveDocument();
    virtual bool saveDocumentAs();
    virtual bool saveDocumentTo();
    virtual bool revertDocumentToSaved();
    bool validateMenuItem(MenuItem &item) override;

    // Whether the document may close: with changes it asks "Save", "Cancel" or "Don't Save" first.
    virtual bool canClose();
    // Asked before one of its windows closes; false keeps the window open.
    virtual bool windowShouldClose(QWidget *window);
    // Closes the windows and leaves the document list.
    virtual void close();
    bool isClosed() const { return m_closed; }

    // Windows: the default makes one window controller from the window definition.
    virtual QString windowNibName() const;
    virtual void makeWindowControllers();
    // Builds the window's contents (code, or a Designer form's setupUi).
    virtual void setupWindow(QMainWindow &window);
    virtual void windowControllerDidLoadNib(WindowController &controller);
    void addWindowController(WindowController *controller);
    void removeWindowController(WindowController *controller);
    QList<WindowController *> windowControllers() const;
    void showWindows();
    // The window that carries this document's sheets.
    QWidget *windowForSheet() const;

    // Shows an error sheet on the document's window.
    virtual void presentError(const QString &message, const QString &informativeText);

    // The extensions of the document's kind, for the save panel.
    virtual QStringList writableExtensions() const;

signals:
    void changeCountChanged();
    void fileURLChanged();
    void documentWillClose();

protected:
    // Asks a question on the document's window and waits; the button's code (1 default, 0 alternate, -1 other).
    int ask(const QString &message,
            const QString &defaultButton,
            const QString &alternateButton,
            const QString &otherButton,
            const QString &informativeText);

private:
    void synchronizeWindowTitles();

    QString m_fileURL;
    QString m_fileType;
    QDateTime m_fileModificationDate;
    int m_changeCount = 0;
    int m_untitledNumber = 0;
    bool m_closed = false;
    QList<QPointer<WindowController>> m_windowControllers;
};

} // namespace platform
