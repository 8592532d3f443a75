#pragma once

#include <QString>

#include <atomic>
#include <functional>

namespace strandby {

// The informative text of the alerts about a file operation that failed.
inline const QString kWritePermissionsText
    = QStringLiteral("Please check that you have write permissions for the destination directory.");

// What Strandby's logic asks of its windows. Every method may be called from any thread and waits for the answer
// (the window's implementation hands the work to the main thread). The defaults suit a run without windows: alerts
// are logged, questions are answered with the alternate button (Cancel), edits are authorised by TWAuthorization.
class StrandbyInterface
{
public:
    virtual ~StrandbyInterface() = default;

    virtual void showAlert(const QString &messageText, const QString &informativeText);
    // 1 for the default button, 0 for the alternate one, -1 for the other one.
    virtual long askQuestion(const QString &messageText,
                             const QString &informativeText,
                             const QString &defaultButton,
                             const QString &alternateButton,
                             const QString &otherButton = QString());
    // Gives up any administrator authorization held and asks for it again; false when refused.
    virtual bool authorizeEditing();
    // The template library changed: template menus and lists reload (called on the main thread).
    virtual void templatesChanged() {}
    // The recent-projects list changed (called on the main thread, not waited for).
    virtual void recentProjectsChanged() {}
    // The destination panel: proposes the name and hands the chosen folder (empty when cancelled) to done.
    virtual void chooseProjectDestination(const QString &proposedName, std::function<void(const QString &)> done);
    // "autoQuit": the application ends.
    virtual void terminate() {}
};

// The progress sheet as the workers see it: a label and a bar, and the cancelled flag that show clears and that
// hide and Cancel set. This base keeps the flag; the window's controller also draws the sheet.
class ProgressReporter
{
public:
    virtual ~ProgressReporter() = default;

    virtual void show() { m_cancelled = false; }
    virtual void hide() { m_cancelled = true; }
    virtual void updateLabel(const QString &text) { (void)text; }
    virtual void setIndeterminate() {}
    virtual void setMaxProgress(double maxValue) { (void)maxValue; }
    virtual void incrementProgress(double amount = 1.0) { (void)amount; }
    bool isCancelled() const { return m_cancelled.load(); }
    void setIsCancelled(bool cancelled) { m_cancelled = cancelled; }

private:
    std::atomic<bool> m_cancelled{false};
};

} // namespace strandby
