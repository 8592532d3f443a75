/*
 * Puts the calls of a worker on a single ProgressSheet. Showing and hiding go through the
 * ProgressReporter base first and then open or end the sheet, while the progress calls act on its
 * bar. Cancel in the sheet comes back through the handler set in the constructor, which sets the
 * flag, hides the sheet and queues the notification.
 */
#include "TWProgressController.h"

#include "NotificationCenter.h"
#include "StrandbyPreferences.h"

#include <QCoreApplication>
#include <QPushButton>

namespace strandby {

TWProgressController::TWProgressController(std::function<QWidget *()> mainWindow)
    : m_mainWindow(std::move(mainWindow))
{
    m_sheet.setCancelHandler([this] { cancel(); });
}

void TWProgressController::show()
{
    ProgressReporter::show();
    // A repeated show leaves the open sheet alone; the main window is asked for only when the
    // sheet opens, and may be null.
    if (!m_sheet.isVisible())
        m_sheet.show(m_mainWindow ? m_mainWindow() : nullptr);
    if (QPushButton *button = m_sheet.cancelButton())
        button->setEnabled(true);
}

void TWProgressController::hide()
{
    ProgressReporter::hide();
    if (m_sheet.isVisible())
        m_sheet.end();
}

void TWProgressController::cancel()
{
    setIsCancelled(true);
    if (QPushButton *button = m_sheet.cancelButton())
        button->setEnabled(false);
    hide();
    // Queued, so that observers run after the button's action has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] { platform::NotificationCenter::defaultCenter().postNotification(notifications::progressCancel); },
        Qt::QueuedConnection);
}

void TWProgressController::updateLabel(const QString &text)
{
    m_sheet.setLabel(text);
}

void TWProgressController::setIndeterminate()
{
    m_sheet.setIndeterminate(true);
}

void TWProgressController::setMaxProgress(double maxValue)
{
    m_sheet.setMaxValue(maxValue);
}

void TWProgressController::maxOutProgress()
{
    m_sheet.setValue(m_sheet.maxValue());
}

void TWProgressController::setProgress(double value)
{
    if (m_sheet.isIndeterminate())
        m_sheet.setIndeterminate(false);
    m_sheet.setValue(value);
}

void TWProgressController::incrementProgress(double amount)
{
    // Through setProgress, so that an increment also ends the indeterminate state.
    setProgress(m_sheet.value() + amount);
}

} // namespace strandby
