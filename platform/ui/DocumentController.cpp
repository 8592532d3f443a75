/*
 * Keeps the registered document types and the open documents, and takes a file from its path to a
 * shown window. Opening picks a type by extension, makes and reads the document, adds it to the
 * list, and only then builds its windows, so a failed read leaves nothing behind. Until it is
 * added a document belongs to a unique_ptr; afterwards it is a child of the controller until
 * removeDocument schedules its deletion. A second list records the order in which documents came
 * to the front and serves currentDocument when no document window is active.
 */
#include "DocumentController.h"

#include "Alert.h"
#include "Document.h"
#include "FilePanels.h"
#include "FileTypes.h"
#include "WindowController.h"

#include <QApplication>
#include <QFileInfo>

namespace platform {

namespace {
// The program's name in error texts.
QString programName()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QStringLiteral("This program") : name;
}
} // namespace

DocumentController &DocumentController::sharedDocumentController()
{
    static DocumentController *shared = [] {
        auto *controller = new DocumentController; // lives as long as the application object
        if (QCoreApplication::instance()) {
            controller->setParent(QCoreApplication::instance());
            // The documents and their windows go while the application can still run their timers and
            // deferred work; as children of the application they would go after its event dispatcher.
            qAddPostRoutine(&DocumentController::deleteRemainingDocuments);
        }
        return controller;
    }();
    return *shared;
}

void DocumentController::deleteRemainingDocuments()
{
    // Documents closed earlier may still be waiting for their deleteLater(); they go first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    DocumentController &controller = sharedDocumentController();
    // Work on a copy with the member lists already empty, so code run by a document's destructor
    // finds no half-deleted documents through the controller. The guarded pointers turn null if
    // one deletion takes another document with it, and deleting null does nothing.
    const QList<QPointer<Document>> documents = controller.m_documents;
    controller.m_documents.clear();
    controller.m_frontOrder.clear();
    for (const QPointer<Document> &document : documents)
        delete document.data();
    // Destructors may have posted further deferred deletions, and this runs them before the
    // application is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

DocumentController::DocumentController()
{
    addAction(QStringLiteral("openDocument"), [this] { openDocument(); });
    addAction(QStringLiteral("newDocument"), [this] { openUntitledDocumentAndDisplay(true, nullptr); });
}

void DocumentController::registerDocumentType(const DocumentType &type)
{
    DocumentType entry = type;
    // Plain extensions are stored in lower case, so "TXT" becomes "txt". Entries for which hfsType
    // gives a result keep their spelling.
    for (QString &ext : entry.extensions) {
        if (FileTypes::hfsType(ext).isEmpty())
            ext = ext.toLower();
    }
    // Registering a name again replaces the old entry and moves it to the end. That matters
    // because defaultType and typeForContentsOfURL both take the first entry that fits.
    m_types.removeIf([&](const DocumentType &t) { return t.name == type.name; });
    m_types.append(entry);
}

void DocumentController::removeAllDocumentTypes()
{
    m_types.clear();
}

QStringList DocumentController::documentTypeNames() const
{
    QStringList names;
    for (const DocumentType &type : m_types)
        names << type.name;
    return names;
}

QString DocumentController::defaultType() const
{
    // The first editor type wins; without one, the first registered type is used, and with no
    // types at all the name is empty.
    for (const DocumentType &type : m_types) {
        if (type.isEditor)
            return type.name;
    }
    return m_types.isEmpty() ? QString() : m_types.first().name;
}

// The pointer refers into m_types, so it must not be kept across registering or removing types.
const DocumentType *DocumentController::typeNamed(const QString &name) const
{
    for (const DocumentType &type : m_types) {
        if (type.name == name)
            return &type;
    }
    return nullptr;
}

QString DocumentController::typeForContentsOfURL(const QString &path) const
{
    // A type without extensions is skipped and cannot be picked from a path. An empty answer makes
    // the later lookup fail, which openDocumentWithContentsOfURL reports as a kind that cannot be
    // opened.
    for (const DocumentType &type : m_types) {
        if (!type.extensions.isEmpty() && FileTypes::fileMatchesTypes(path, type.extensions))
            return type.name;
    }
    return QString();
}

QStringList DocumentController::fileExtensionsFromType(const QString &type) const
{
    const DocumentType *entry = typeNamed(type);
    return entry ? entry->extensions : QStringList();
}

QStringList DocumentController::allReadableExtensions() const
{
    QStringList extensions;
    for (const DocumentType &type : m_types) {
        for (const QString &ext : type.extensions) {
            if (!extensions.contains(ext))
                extensions << ext;
        }
    }
    return extensions;
}

std::unique_ptr<Document> DocumentController::makeUntitledDocumentOfType(const QString &type) const
{
    const DocumentType *entry = typeNamed(type);
    if (!entry || !entry->make)
        return nullptr;
    // A factory may return null, which callers treat like an unknown type. The type is set here so
    // that the document knows it before reading.
    std::unique_ptr<Document> document = entry->make();
    if (document)
        document->setFileType(type);
    return document;
}

std::unique_ptr<Document> DocumentController::makeDocumentWithContentsOfURL(const QString &path,
                                                                            const QString &type,
                                                                            QString *error) const
{
    std::unique_ptr<Document> document = makeUntitledDocumentOfType(type);
    if (!document) {
        if (error)
            *error = QStringLiteral("%1 cannot open files of this kind.").arg(programName());
        return nullptr;
    }
    QString text;
    // On failure the unique_ptr destroys the half-read document. A reader that gives no reason
    // gets a general message instead.
    if (!document->readFromURL(path, type, &text)) {
        if (error)
            *error = text.isEmpty() ? QStringLiteral("%1 cannot read this file.").arg(programName()) : text;
        return nullptr;
    }
    document->setFileURL(QFileInfo(path).absoluteFilePath());
    document->setFileModificationDate(QFileInfo(path).lastModified());
    return document;
}

Document *DocumentController::openDocumentWithContentsOfURL(const QString &path, bool display, QString *error)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // A file that is already open is not read again: its document is returned with any unsaved
    // changes intact, and display only decides whether its windows are shown.
    if (Document *open = documentForURL(absolute)) {
        if (display)
            open->showWindows();
        return open;
    }
    if (!QFileInfo::exists(absolute)) {
        if (error)
            *error = QStringLiteral("There is no such file.");
        return nullptr;
    }
    std::unique_ptr<Document> document = makeDocumentWithContentsOfURL(absolute, typeForContentsOfURL(absolute), error);
    if (!document)
        return nullptr;
    // The document joins the list before its window controllers are made, so code run while they
    // are built can already find it by path.
    Document *added = addDocument(std::move(document));
    added->makeWindowControllers();
    if (display)
        added->showWindows();
    return added;
}

Document *DocumentController::openUntitledDocumentAndDisplay(bool display, QString *error)
{
    std::unique_ptr<Document> document = makeUntitledDocumentOfType(defaultType());
    if (!document) {
        if (error)
            *error = QStringLiteral("No kind of document can be made.");
        return nullptr;
    }
    Document *added = addDocument(std::move(document));
    added->makeWindowControllers();
    if (display)
        added->showWindows();
    return added;
}

void DocumentController::presentOpenError(const QString &path, const QString &reason)
{
    Alert alert(QStringLiteral("The document “%1” could not be opened.").arg(QFileInfo(path).fileName()),
                QString(),
                QString(),
                QString(),
                reason);
    alert.runModal();
}

void DocumentController::openDocument()
{
    OpenPanel panel;
    panel.setTitle(QStringLiteral("Open"));
    panel.setCanChooseFiles(true);
    panel.setCanChooseDirectories(false);
    panel.setAllowsMultipleSelection(true);
    panel.setAllowedFileTypes(allReadableExtensions());
    if (panel.runModal() != SavePanel::kOKButton)
        return;
    for (const QString &path : panel.URLs()) {
        QString error;
        // One file that fails is reported and the loop goes on, so the other chosen files still
        // open.
        if (!openDocumentWithContentsOfURL(path, true, &error))
            presentOpenError(path, error);
    }
}

Document *DocumentController::addDocument(std::unique_ptr<Document> document)
{
    if (!document)
        return nullptr;
    Document *added = document.release();
    // The parent takes over the ownership that release() gave up.
    added->setParent(this); // the controller keeps it from now on
    m_documents.append(added);
    return added;
}

void DocumentController::removeDocument(Document *document)
{
    if (!document || !m_documents.contains(document))
        return;
    m_documents.removeAll(document);
    m_frontOrder.removeAll(document);
    // Document::close() calls this on itself, so deletion has to wait for the event loop. A
    // document with another parent is left to that owner.
    if (document->parent() == this)
        document->deleteLater();
}

QList<Document *> DocumentController::documents() const
{
    // This is a separate list, so callers such as closeAllDocuments can loop over it while closing
    // documents shrinks m_documents.
    QList<Document *> list;
    for (const QPointer<Document> &document : m_documents) {
        if (document)
            list << document;
    }
    return list;
}

Document *DocumentController::documentForURL(const QString &path) const
{
    // Both sides are made absolute before comparing, so a relative path finds its document.
    // Symbolic links are not resolved.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    for (Document *document : documents()) {
        if (!document->fileURL().isEmpty() && QFileInfo(document->fileURL()).absoluteFilePath() == absolute)
            return document;
    }
    return nullptr;
}

Document *DocumentController::documentForWindow(const QWidget *window) const
{
    WindowController *controller = WindowController::controllerForWindow(window);
    return controller ? controller->document() : nullptr;
}

Document *DocumentController::currentDocument() const
{
    if (Document *document = documentForWindow(QApplication::activeWindow()))
        return document;
    // The newest entry is at the end, so the search runs backwards and passes over documents
    // without a visible window.
    for (auto it = m_frontOrder.crbegin(); it != m_frontOrder.crend(); ++it) {
        if (*it && m_documents.contains(*it) && (*it)->windowForSheet())
            return *it;
    }
    return nullptr;
}

void DocumentController::noteWindowBecameKey(Document *document)
{
    // Removing first keeps one entry per document: activating A, B, then A again leaves B, A.
    m_frontOrder.removeAll(document);
    m_frontOrder.append(document);
}

bool DocumentController::hasEditedDocuments() const
{
    for (Document *document : documents()) {
        if (document->isDocumentEdited())
            return true;
    }
    return false;
}

bool DocumentController::reviewUnsavedDocuments()
{
    for (Document *document : documents()) {
        // The first refusal stops the review, though documents saved before it stay saved. Nothing
        // is closed here, and a document answered with "Don't Save" still counts as edited.
        if (document->isDocumentEdited() && !document->canClose())
            return false;
    }
    return true;
}

void DocumentController::closeAllDocuments()
{
    // close() does not ask about changes; a caller that wants the questions runs
    // reviewUnsavedDocuments first and stops if it returns false.
    for (Document *document : documents())
        document->close();
}

} // namespace platform
