/*
 * Moves a run's sheet, label, alert and change calls from the worker thread to the main thread,
 * where Qt widgets have to be used, and skips main-thread work once the document is gone.
 */
#include "HaverlyRunProgress.h"

#include "Document.h"
#include "MainThread.h"
#include "ProgressSheet.h"
#include "TWAlert.h"

namespace haverly {

RunProgress::RunProgress(platform::Document &document, std::function<void()> cancel)
    : m_document(&document)
    , m_cancel(std::move(cancel))
{}

RunProgress::~RunProgress() = default;

void RunProgress::onMainThread(const std::function<void()> &work)
{
    const QPointer<platform::Document> document = m_document;
    // Waiting is needed because work is captured by reference and would dangle if this returned
    // first. The document is checked on the main thread, just before use.
    platform::MainThread::perform(
        [document, &work] {
            if (document)
                work();
        },
        true);
}

void RunProgress::show(const std::function<void()> &shown)
{
    onMainThread([this, &shown] {
        // One sheet serves later calls too, so the cancel handler is set once.
        if (!m_sheet) {
            m_sheet = std::make_unique<platform::ProgressSheet>();
            m_sheet->setCancelHandler([this] { m_cancel(); });
        }
        m_sheet->setIndeterminate(true);
        m_sheet->show(m_document->windowForSheet());
        if (shown)
            shown();
    });
}

void RunProgress::end()
{
    onMainThread([this] {
        if (m_sheet && m_sheet->isVisible())
            m_sheet->end();
    });
}

void RunProgress::setLabel(const QString &text)
{
    onMainThread([this, &text] {
        if (m_sheet)
            m_sheet->setLabel(text);
    });
}

void RunProgress::alert(const QString &message, const QString &informativeText)
{
    // Stays null if the document is gone; the alert call itself is made on the calling thread.
    QPointer<QWidget> window;
    onMainThread([this, &window] { window = m_document->windowForSheet(); });
    TWAlert::alertSheetWithMessageText(message, informativeText, window);
}

void RunProgress::markChanged()
{
    onMainThread([this] { m_document->updateChangeCount(platform::ChangeType::Done); });
}

} // namespace haverly
