#pragma once

#include "Responder.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace platform {

class Document;
class WindowController;

// The window of a window controller: asks its controller before it closes and tells it when it comes to the
// front.
class DocumentWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit DocumentWindow(WindowController *controller);
    WindowController *windowController() const { return m_controller; }

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QPointer<WindowController> m_controller;
};

// Owns one window, built from a window definition (a Designer form's setupUi or code), and links it to its
// document. Sits in the responder chain in front of its document.
class WindowController : public QObject, public Responder
{
    Q_OBJECT
public:
    using WindowDefinition = std::function<void(QMainWindow &window)>;

    // The definition builds the window's contents; it runs when the window is first asked for.
    explicit WindowController(const QString &windowNibName,
                              WindowDefinition definition = {},
                              QObject *parent = nullptr);
    ~WindowController() override;

    QString windowNibName() const { return m_nibName; }
    // The window, built on first use.
    DocumentWindow *window();
    bool isWindowLoaded() const { return m_window != nullptr; }

    Document *document() const { return m_document; }
    void setDocument(Document *document);

    void showWindow();
    void close();
    // The title follows the document's name and edited state.
    void synchronizeWindowTitleWithDocumentName();
    // The title shown for a document's display name; the name itself unless a program titles its windows its
    // own way.
    virtual QString windowTitleForDocumentDisplayName(const QString &displayName) const { return displayName; }
    // Closing this window closes the document too (the default: yes).
    bool shouldCloseDocument() const { return m_shouldCloseDocument; }
    void setShouldCloseDocument(bool should) { m_shouldCloseDocument = should; }

    static WindowController *controllerForWindow(const QWidget *window);

signals:
    void windowDidLoad();
    void windowDidBecomeKey();

private:
    friend class DocumentWindow;
    bool windowShouldClose();

    QString m_nibName;
    WindowDefinition m_definition;
    std::unique_ptr<DocumentWindow> m_window;
    QPointer<Document> m_document;
    bool m_shouldCloseDocument = true;
    bool m_closing = false;
};

} // namespace platform
