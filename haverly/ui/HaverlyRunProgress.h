#pragma once

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

namespace platform {
class Document;
class ProgressSheet;
} // namespace platform

namespace haverly {

// The progress sheet of a document's run, driven from the run's thread: each call hands its work to the main
// thread and returns once it is done there. The sheet's Cancel calls the cancel handler on the main thread.
// The document waits for its run before it goes, so the run never outlives it.
class RunProgress
{
public:
    RunProgress(platform::Document &document, std::function<void()> cancel);
    ~RunProgress();

    // Opens the sheet over the document's window (indeterminate); then runs shown on the main thread.
    void show(const std::function<void()> &shown = {});
    void end();
    void setLabel(const QString &text);
    // An alert sheet on the document's window; returns once it was answered.
    void alert(const QString &message, const QString &informativeText);
    // The document has unsaved changes.
    void markChanged();

    platform::ProgressSheet *sheet() const { return m_sheet.get(); }

private:
    // Runs the work on the main thread while the document lives, and waits for it.
    void onMainThread(const std::function<void()> &work);

    QPointer<platform::Document> m_document;
    std::function<void()> m_cancel;
    std::unique_ptr<platform::ProgressSheet> m_sheet;
};

} // namespace haverly
