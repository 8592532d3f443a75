/*
 * Ties a window to its controller and document. The window is built on the first call of window()
 * and kept by the controller, so closing it only hides it and showWindow can bring it back. A
 * close by the user goes from closeEvent to windowShouldClose, which asks the document and may
 * close it along with the window; activation is reported to the shared document controller.
 */
#include "WindowController.h"

#include "Document.h"
#include "DocumentController.h"

#include <QCloseEvent>
#include <QEvent>

namespace platform {

DocumentWindow::DocumentWindow(WindowController *controller)
    : m_controller(controller)
{
    // The controller owns the window through m_window, so Qt must not delete it on close.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

void DocumentWindow::closeEvent(QCloseEvent *event)
{
    if (m_controller && !m_controller->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void DocumentWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // This event also comes when the window loses activation, so isActiveWindow picks out the
    // gain.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && m_controller) {
        if (Document *document = m_controller->document())
            DocumentController::sharedDocumentController().noteWindowBecameKey(document);
        emit m_controller->windowDidBecomeKey();
    }
}

WindowController::WindowController(const QString &windowNibName, WindowDefinition definition, QObject *parent)
    : QObject(parent)
    , m_nibName(windowNibName)
    , m_definition(std::move(definition))
{}

WindowController::~WindowController()
{
    if (m_window)
        m_window->hide();
}

DocumentWindow *WindowController::window()
{
    // m_window is set before the callbacks run, so a definition or document that calls window()
    // gets this window and does not start a second build. The document sets up the window only
    // when there is no definition, and hears that it has loaded after the title is set.
    if (!m_window) {
        m_window = std::make_unique<DocumentWindow>(this);
        m_window->setObjectName(m_nibName);
        m_window->setProperty("tw_window_controller", QVariant::fromValue(static_cast<QObject *>(this)));
        if (m_definition)
            m_definition(*m_window);
        else if (m_document)
            m_document->setupWindow(*m_window);
        synchronizeWindowTitleWithDocumentName();
        if (m_document)
            m_document->windowControllerDidLoadNib(*this);
        emit windowDidLoad();
    }
    return m_window.get();
}

void WindowController::setDocument(Document *document)
{
    m_document = document;
    if (m_window)
        synchronizeWindowTitleWithDocumentName();
}

void WindowController::showWindow()
{
    DocumentWindow *w = window();
    w->show();
    w->raise();
    w->activateWindow();
    // Noted directly, since a window that is already active gets no activation change.
    if (m_document)
        DocumentController::sharedDocumentController().noteWindowBecameKey(m_document);
}

void WindowController::close()
{
    if (!m_window)
        return;
    // While the flag is set, windowShouldClose agrees without asking the document.
    m_closing = true;
    m_window->hide();
    m_closing = false;
}

void WindowController::synchronizeWindowTitleWithDocumentName()
{
    if (!m_window)
        return;
    if (m_document) {
        // Qt replaces "[*]" with its mark for unsaved changes when the window is set as modified,
        // and with nothing otherwise.
        m_window->setWindowTitle(windowTitleForDocumentDisplayName(m_document->displayName()) + QStringLiteral("[*]"));
        m_window->setWindowModified(m_document->isDocumentEdited());
        m_window->setWindowFilePath(m_document->fileURL());
    }
}

WindowController *WindowController::controllerForWindow(const QWidget *window)
{
    // Starts at the widget itself and climbs its parents, so a button deep inside a window finds
    // the controller too; null when no widget on the way carries the property.
    for (const QWidget *w = window; w; w = w->parentWidget()) {
        if (auto *controller = qobject_cast<WindowController *>(w->property("tw_window_controller").value<QObject *>()))
            return controller;
    }
    return nullptr;
}

bool WindowController::windowShouldClose()
{
    if (m_closing || !m_document)
        return true;
    if (!m_document->windowShouldClose(m_window.get()))
        return false;
    // With two controllers and m_shouldCloseDocument unset, only this window closes and the
    // document stays open. With the flag set, or for the last window, canClose can still refuse,
    // and then the window stays as well.
    const bool last = m_document->windowControllers().size() <= 1;
    if (m_shouldCloseDocument || last) {
        if (!m_document->canClose())
            return false;
        // The document may be deleted before the queued call runs; the guarded pointer is then
        // null and nothing is closed.
        QPointer<Document> document = m_document;
        // The document closes after this close event has been handled.
        QMetaObject::invokeMethod(
            document,
            [document] {
                if (document)
                    document->close();
            },
            Qt::QueuedConnection);
    }
    return true;
}

} // namespace platform
