#pragma once

#include "ProgressSheet.h"
#include "StrandbyInterface.h"

#include <functional>

class QWidget;

namespace strandby {

// Strandby's progress sheet: a label, a bar that is indeterminate until a maximum is known, and Cancel, which
// sets the cancelled flag, hides the sheet and posts "TWProgressCancel" after the button's action has returned.
// Main thread only; workers hand their calls to it through the main thread and read isCancelled themselves.
class TWProgressController : public ProgressReporter
{
public:
    explicit TWProgressController(std::function<QWidget *()> mainWindow);

    void show() override;
    void hide() override;
    void cancel();
    void updateLabel(const QString &text) override;
    void setIndeterminate() override;
    void setMaxProgress(double maxValue) override;
    void maxOutProgress();
    void setProgress(double value);
    void incrementProgress(double amount = 1.0) override;

    platform::ProgressSheet &sheet() { return m_sheet; }

private:
    std::function<QWidget *()> m_mainWindow;
    platform::ProgressSheet m_sheet;
};

} // namespace strandby
