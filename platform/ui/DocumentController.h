#pragma once

#include "Responder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QWidget;

namespace platform {

class Document;

// One kind of document: its type name, the extensions of its files and how to make one.
struct DocumentType
{
    QString name;
    QStringList extensions; // file types by the rule of FileTypes: "mov", "'MooV'", "public.movie"
    std::function<std::unique_ptr<Document>()> make;
    bool isEditor = true; // false: a viewer, the document is never saved
};

// The shared document list: document kinds, opening, the front document, the quit review. Main thread.
class DocumentController : public QObject, public Responder
{
    Q_OBJECT
public:
    static DocumentController &sharedDocumentController();

    void registerDocumentType(const DocumentType &type);
    void removeAllDocumentTypes();
    QStringList documentTypeNames() const;
    QString defaultType() const;
    // The kind whose file types admit the file (FileTypes: by extension, or by the HFS type of a file without
    // one); empty when none.
    QString typeForContentsOfURL(const QString &path) const;
    QStringList fileExtensionsFromType(const QString &type) const;
    QStringList allReadableExtensions() const;

    // Makes a document of a kind (not added to the list); none for an unknown kind.
    std::unique_ptr<Document> makeUntitledDocumentOfType(const QString &type) const;
    // Makes a document and reads the file into it; none (and the error) when that fails.
    std::unique_ptr<Document> makeDocumentWithContentsOfURL(const QString &path,
                                                            const QString &type,
                                                            QString *error) const;

    // Opens the file as a document of its kind, makes its windows and (with display) shows them. A file that is
    // already open only comes to the front. None, with an error text, when it cannot be opened.
    Document *openDocumentWithContentsOfURL(const QString &path, bool display, QString *error);
    Document *openUntitledDocumentAndDisplay(bool display, QString *error);
    // The document error alert of a failed open: "The document “name” could not be opened." with the reason,
    // modal for the application. Every open that the person asked for and that failed ends here.
    void presentOpenError(const QString &path, const QString &reason);
    // The open panel for every readable kind (the "openDocument" action); several files may be chosen.
    void openDocument();

    // The list. The controller keeps the documents added to it.
    Document *addDocument(std::unique_ptr<Document> document);
    void removeDocument(Document *document);
    QList<Document *> documents() const;
    Document *documentForURL(const QString &path) const;
    Document *documentForWindow(const QWidget *window) const;
    // The document of the front window (the key window, else the window that was last in front).
    Document *currentDocument() const;
    void noteWindowBecameKey(Document *document);

    // Untitled documents are numbered in the order they are named: 1, 2, ...
    int nextUntitledNumber() { return ++m_untitledCount; }

    bool hasEditedDocuments() const;
    // Asks each document with changes whether it may close (save, don't save, cancel); false when one cancels.
    bool reviewUnsavedDocuments();
    void closeAllDocuments();

private:
    DocumentController();
    static void deleteRemainingDocuments();
    const DocumentType *typeNamed(const QString &name) const;

    QList<DocumentType> m_types;
    QList<QPointer<Document>> m_documents;
    QList<QPointer<Document>> m_frontOrder; // most recently in front last
    int m_untitledCount = 0;
};

} // namespace platform
