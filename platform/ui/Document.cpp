/*
 * Carries a document through naming, editing, saving, reverting and closing. The save commands go
 * through saveToURL, which writes by way of writeSafelyToURL and the subclass's writeToURL, then
 * updates type, path, date and change count if the written file becomes the document's own. A new
 * path or change count refreshes the window titles before its signal goes out. Questions and
 * errors go through ask, which waits, so the commands can return a plain result. canClose asks
 * about unsaved changes and close does not, so a caller that wants the question must call canClose
 * first.
 */
#include "Document.h"

#include "Alert.h"
#include "DocumentController.h"
#include "FilePanels.h"
#include "MainThread.h"
#include "WindowController.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QSaveFile>

namespace platform {

Document::Document(QObject *parent)
    : QObject(parent)
{
    addAction(QStringLiteral("saveDocument"), [this] { saveDocument(); });
    addAction(QStringLiteral("saveDocumentAs"), [this] { saveDocumentAs(); });
    addAction(QStringLiteral("saveDocumentTo"), [this] { saveDocumentTo(); });
    addAction(QStringLiteral("revertDocumentToSaved"), [this] { revertDocumentToSaved(); });
    addAction(QStringLiteral("performClose"), [this] {
        if (canClose())
            close();
    });
}

Document::~Document()
{
    // The pointers are guarded because a controller may have been destroyed before the document;
    // such entries read as null.
    for (const QPointer<WindowController> &controller : m_windowControllers) {
        if (controller)
            controller->close();
    }
}

void Document::setFileURL(const QString &path)
{
    if (path == m_fileURL)
        return;
    m_fileURL = path;
    synchronizeWindowTitles();
    emit fileURLChanged();
}

QString Document::displayName() const
{
    if (!m_fileURL.isEmpty())
        return QFileInfo(m_fileURL).fileName();
    // 0 means no number has been taken yet. The first request for a name takes one, and the
    // document keeps it, so its name stays the same between calls. Number 1 shows as "Untitled",
    // number 2 as "Untitled 2".
    if (m_untitledNumber == 0)
        const_cast<Document *>(this)->m_untitledNumber
            = DocumentController::sharedDocumentController().nextUntitledNumber();
    return m_untitledNumber <= 1 ? QStringLiteral("Untitled") : QStringLiteral("Untitled %1").arg(m_untitledNumber);
}

void Document::updateChangeCount(ChangeType change)
{
    switch (change) {
    case ChangeType::Done:
        ++m_changeCount;
        break;
    case ChangeType::Undone:
        // The count may go below zero: undoing one change right after a save gives -1, which still
        // counts as edited because the contents differ from the file.
        --m_changeCount;
        break;
    case ChangeType::Cleared:
        m_changeCount = 0;
        break;
    case ChangeType::Invalid:
        return;
    }
    synchronizeWindowTitles();
    emit changeCountChanged();
}

bool Document::readFromURL(const QString &path, const QString &type, QString *error)
{
    Q_UNUSED(path);
    Q_UNUSED(type);
    if (error)
        *error = QStringLiteral("This kind of document cannot be read.");
    return false;
}

bool Document::writeToURL(const QString &path, const QString &type, SaveOperation operation, QString *error)
{
    Q_UNUSED(path);
    Q_UNUSED(type);
    Q_UNUSED(operation);
    if (error)
        *error = QStringLiteral("This kind of document cannot be written.");
    return false;
}

bool Document::writeSafelyToURL(const QString &path, const QString &type, SaveOperation operation, QString *error)
{
    // The body writes a temporary file beside the destination; only a complete file replaces the old one.
    const QFileInfo destination(path);
    // For /docs/a.txt this is /docs/.a.txt.saving. Staying in the same directory keeps the final
    // rename within one file system. A leftover of that name from an earlier save is removed
    // first.
    const QString temporary
        = destination.absolutePath() + QStringLiteral("/.") + destination.fileName() + QStringLiteral(".saving");
    QFile::remove(temporary);
    // The subclass is given the temporary path here, so writeToURL must not take its path argument
    // as the document's location or derive a displayed name from it.
    if (!writeToURL(temporary, type, operation, error)) {
        QFile::remove(temporary);
        return false;
    }
    // QFile::rename() refuses to overwrite an existing file, so the old one has to go first.
    if (QFile::exists(path) && !QFile::remove(path)) {
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("The file “%1” could not be replaced.").arg(destination.fileName());
        return false;
    }
    if (!QFile::rename(temporary, path)) {
        QFile::remove(temporary);
        if (error)
            *error = QStringLiteral("The file “%1” could not be written.").arg(destination.fileName());
        return false;
    }
    return true;
}

bool Document::saveToURL(const QString &path, const QString &type, SaveOperation operation, QString *error)
{
    QString text;
    if (!writeSafelyToURL(path, type, operation, &text)) {
        if (error)
            *error = text;
        return false;
    }
    // Save To and Autosave only write a copy: path, type, date and change count stay as they were,
    // so the document still counts as edited. The type is set before the path so that listeners to
    // fileURLChanged already see the new type.
    if (operation == SaveOperation::Save || operation == SaveOperation::SaveAs) {
        setFileType(type);
        setFileURL(path);
        setFileModificationDate(QFileInfo(path).lastModified());
        updateChangeCount(ChangeType::Cleared);
    }
    return true;
}

bool Document::revertToContentsOfURL(const QString &path, const QString &type, QString *error)
{
    // The date and count change only after a successful read; after a failed one the document
    // still counts as edited.
    if (!readFromURL(path, type, error))
        return false;
    setFileModificationDate(QFileInfo(path).lastModified());
    updateChangeCount(ChangeType::Cleared);
    return true;
}

bool Document::prepareSavePanel(SavePanel &panel)
{
    Q_UNUSED(panel);
    return true;
}

QStringList Document::writableExtensions() const
{
    return DocumentController::sharedDocumentController().fileExtensionsFromType(m_fileType);
}

bool Document::saveDocument()
{
    // An untitled document has no path to write to, so the panel asks for one, and saving it as
    // Save As makes the chosen path its own.
    if (m_fileURL.isEmpty())
        return saveDocumentAs();
    QString error;
    if (!saveToURL(m_fileURL, m_fileType, SaveOperation::Save, &error)) {
        presentError(QStringLiteral("The document “%1” could not be saved.").arg(displayName()), error);
        return false;
    }
    return true;
}

// Shared by Save As and Save To. It returns false both when the user cancels and when writing
// fails, but shows an error only for the failure. An untitled document saved for the first time
// arrives as SaveAs, yet its panel is titled "Save".
static bool runSavePanel(Document &document, SaveOperation operation)
{
    SavePanel panel;
    panel.setTitle(operation == SaveOperation::SaveTo                                    ? QStringLiteral("Save To")
                   : operation == SaveOperation::SaveAs && !document.fileURL().isEmpty() ? QStringLiteral("Save As")
                                                                                         : QStringLiteral("Save"));
    panel.setAllowedFileTypes(document.writableExtensions());
    if (!document.fileURL().isEmpty()) {
        const QFileInfo info(document.fileURL());
        panel.setDirectoryURL(info.absolutePath());
        panel.setNameFieldStringValue(info.fileName());
    } else {
        panel.setNameFieldStringValue(document.displayName());
    }
    // A subclass can adjust the panel here, after the defaults are filled in, or cancel the save
    // without a message.
    if (!document.prepareSavePanel(panel))
        return false;
    if (panel.runModal() != SavePanel::kOKButton || panel.URL().isEmpty())
        return false;
    QString error;
    if (!document.saveToURL(panel.URL(), document.fileType(), operation, &error)) {
        document.presentError(QStringLiteral("The document “%1” could not be saved.").arg(document.displayName()),
                              error);
        return false;
    }
    return true;
}

bool Document::saveDocumentAs()
{
    return runSavePanel(*this, SaveOperation::SaveAs);
}

bool Document::saveDocumentTo()
{
    return runSavePanel(*this, SaveOperation::SaveTo);
}

bool Document::revertDocumentToSaved()
{
    if (m_fileURL.isEmpty())
        return false;
    const int answer
        = ask(QStringLiteral("Do you want to revert to the most recently saved version of the document “%1”?")
                  .arg(displayName()),
              QStringLiteral("Revert"),
              QStringLiteral("Cancel"),
              QString(),
              QStringLiteral("Your current changes will be lost."));
    if (answer != Alert::kDefaultReturn)
        return false;
    QString error;
    if (!revertToContentsOfURL(m_fileURL, m_fileType, &error)) {
        presentError(QStringLiteral("The document “%1” could not be reverted.").arg(displayName()), error);
        return false;
    }
    return true;
}

bool Document::validateMenuItem(MenuItem &item)
{
    // Reverting needs both a file to read back and changes to drop. Other items are left enabled.
    if (item.action == QLatin1String("revertDocumentToSaved"))
        return !m_fileURL.isEmpty() && isDocumentEdited();
    return true;
}

bool Document::canClose()
{
    if (!isDocumentEdited())
        return true;
    const int answer
        = ask(QStringLiteral("Do you want to save the changes made to the document “%1”?").arg(displayName()),
              QStringLiteral("Save"),
              QStringLiteral("Cancel"),
              QStringLiteral("Don't Save"),
              QStringLiteral("Your changes will be lost if you don't save them."));
    if (answer == Alert::kAlternateReturn)
        return false;
    // The change count is not cleared for "Don't Save", so a second call before the document
    // closes asks again.
    if (answer == Alert::kOtherReturn)
        return true;
    // Cancelling the save panel or failing to write gives false, which keeps the document open and
    // its changes in memory.
    return saveDocument();
}

bool Document::windowShouldClose(QWidget *window)
{
    Q_UNUSED(window);
    return true;
}

void Document::close()
{
    if (m_closed)
        return;
    // Set before the signal and the window closing, so a call back into close() from either
    // returns at once.
    m_closed = true;
    emit documentWillClose();
    for (const QPointer<WindowController> &controller : m_windowControllers) {
        if (controller)
            controller->close();
    }
    // The controller deletes its documents with deleteLater(), so this object is still valid when
    // the call returns.
    DocumentController::sharedDocumentController().removeDocument(this);
}

QString Document::windowNibName() const
{
    return QString();
}

void Document::makeWindowControllers()
{
    auto *controller = new WindowController(windowNibName(), {}, this); // owned by the document
    addWindowController(controller);
}

void Document::setupWindow(QMainWindow &window)
{
    Q_UNUSED(window);
}

void Document::windowControllerDidLoadNib(WindowController &controller)
{
    Q_UNUSED(controller);
}

void Document::addWindowController(WindowController *controller)
{
    if (!controller)
        return;
    // A controller that already has a parent keeps it as owner; only a parentless one is adopted.
    if (!controller->parent())
        controller->setParent(this);
    controller->setDocument(this);
    m_windowControllers.append(controller);
}

void Document::removeWindowController(WindowController *controller)
{
    m_windowControllers.removeAll(controller);
}

QList<WindowController *> Document::windowControllers() const
{
    // Callers get a separate list without the destroyed controllers, so they can loop over it
    // while m_windowControllers changes.
    QList<WindowController *> controllers;
    for (const QPointer<WindowController> &controller : m_windowControllers) {
        if (controller)
            controllers << controller;
    }
    return controllers;
}

void Document::showWindows()
{
    for (WindowController *controller : windowControllers())
        controller->showWindow();
}

QWidget *Document::windowForSheet() const
{
    // The first controller with a loaded, visible window wins. Null means no window can carry a
    // sheet; DocumentController::currentDocument() also uses that to pass over documents that are
    // not on screen.
    for (WindowController *controller : windowControllers()) {
        if (controller->isWindowLoaded() && controller->window()->isVisible())
            return controller->window();
    }
    return nullptr;
}

void Document::presentError(const QString &message, const QString &informativeText)
{
    ask(message, QString(), QString(), QString(), informativeText);
}

int Document::ask(const QString &message,
                  const QString &defaultButton,
                  const QString &alternateButton,
                  const QString &otherButton,
                  const QString &informativeText)
{
    Alert alert(message, defaultButton, alternateButton, otherButton, informativeText);
    int code = Alert::kDefaultReturn;
    bool ended = false;
    // The callback writes to locals by reference, so it must not run after ask has returned.
    alert.beginSheetModalForWindow(windowForSheet(), [&](int answer) {
        code = answer;
        ended = true;
    });
    // Waiting here turns the sheet's callback into an ordinary return value for canClose and the
    // other callers.
    MainThread::runUntil([&] { return ended; }, 10);
    alert.orderOut();
    return code;
}

void Document::synchronizeWindowTitles()
{
    for (WindowController *controller : windowControllers())
        controller->synchronizeWindowTitleWithDocumentName();
}

} // namespace platform
