/*
 * Shows the progress of a long operation in a dialog that hangs on a window as a sheet or stands
 * alone. The constructor builds the dialog once, and show and end then only display and hide it,
 * so the labels and handler survive between runs. Each show puts the bar back to indeterminate, so
 * the maximum has to be set after show. Value and maximum are kept here as doubles, and the bar
 * only receives their ratio.
 */
#include "ProgressSheet.h"

#include "Sheet.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace platform {

namespace {
// The bar works in thousandths of the maximum, so that fractional values move it smoothly.
constexpr int kBarSteps = 1000;

// Both ways a user could dismiss the dialog are blocked. end() is not affected, because hide()
// passes through neither of them.
class ProgressDialog : public QDialog
{
protected:
    void reject() override {} // Escape does not close a progress sheet
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};
} // namespace

ProgressSheet::ProgressSheet()
{
    m_dialog = new ProgressDialog; // freed by the destructor (deleteLater)
    m_dialog->setObjectName(QStringLiteral("TWProgressSheet"));
    auto *column = new QVBoxLayout(m_dialog);
    column->setContentsMargins(20, 16, 20, 16);
    m_label = new QLabel(m_dialog);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setMinimumWidth(360);
    column->addWidget(m_label);
    auto *row = new QHBoxLayout;
    m_bar = new QProgressBar(m_dialog);
    m_bar->setTextVisible(false);
    // A range of 0 to 0 is how QProgressBar shows a busy animation instead of a share.
    m_bar->setRange(0, 0);
    row->addWidget(m_bar, 1);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), m_dialog);
    // Otherwise Return could press Cancel as the dialog's default button.
    m_cancel->setAutoDefault(false);
    row->addWidget(m_cancel);
    column->addLayout(row);
    m_detail = new QLabel(m_dialog);
    m_detail->setTextFormat(Qt::PlainText);
    m_detail->setObjectName(QStringLiteral("TWProgressSheetDetail"));
    m_detail->hide();
    column->addWidget(m_detail);
    QObject::connect(m_cancel, &QPushButton::clicked, m_dialog, [this] {
        if (m_cancelHandler) {
            // The handler runs from a copy, because it may call setCancelHandler and so replace
            // the stored function while it is running.
            const std::function<void()> handler = m_cancelHandler;
            handler();
        }
    });
}

ProgressSheet::~ProgressSheet()
{
    // As a sheet the dialog is a child of the window, and Qt deletes it together with that window.
    // The QPointer is then null and there is nothing left to free.
    if (m_dialog) {
        // Ending first hides the dialog and releases the window at once, while deleteLater waits
        // for the event loop.
        end();
        m_dialog->deleteLater();
    }
}

void ProgressSheet::show(QWidget *window)
{
    if (!m_dialog || m_dialog->isVisible())
        return;
    setIndeterminate(true);
    m_isSheet = window && Sheet::beginSheet(m_dialog, window);
    if (!m_isSheet) {
        // An earlier show may have left the dialog parented to a window and window-modal. Both are
        // undone here so that it can stand alone.
        m_dialog->setParent(nullptr, Qt::Dialog);
        m_dialog->setWindowModality(Qt::NonModal);
        m_dialog->show();
    }
    m_dialog->raise();
}

void ProgressSheet::end()
{
    if (!m_dialog)
        return;
    if (m_isSheet)
        Sheet::endSheet(m_dialog);
    m_dialog->hide();
    m_isSheet = false;
}

bool ProgressSheet::isVisible() const
{
    return m_dialog && m_dialog->isVisible();
}

void ProgressSheet::setLabel(const QString &text)
{
    m_label->setText(text);
}

QString ProgressSheet::label() const
{
    return m_label->text();
}

void ProgressSheet::setDetailText(const QString &text)
{
    m_detail->setText(text);
    m_detail->setVisible(!text.isEmpty());
}

QString ProgressSheet::detailText() const
{
    return m_detail->text();
}

void ProgressSheet::setMaxValue(double maxValue)
{
    m_maxValue = maxValue;
    // The value is cleared before the switch, because setIndeterminate(false) sends the stored
    // value to the bar.
    m_value = 0.0;
    setIndeterminate(false);
}

void ProgressSheet::setValue(double value)
{
    // The value is stored even while the bar is indeterminate, so it appears when the bar becomes
    // determinate.
    m_value = value;
    if (m_indeterminate)
        return;
    // A value of 2 with a maximum of 8 gives 0.25 and step 250. Values outside the range are held
    // at its ends, and a maximum of zero or less gives 0 instead of a division.
    const double fraction = m_maxValue > 0.0 ? qBound(0.0, value / m_maxValue, 1.0) : 0.0;
    m_bar->setValue(static_cast<int>(std::lround(fraction * kBarSteps)));
}

void ProgressSheet::setIndeterminate(bool indeterminate)
{
    m_indeterminate = indeterminate;
    if (indeterminate) {
        m_bar->setRange(0, 0);
    } else {
        m_bar->setRange(0, kBarSteps);
        setValue(m_value);
    }
}

bool ProgressSheet::isIndeterminate() const
{
    return m_indeterminate;
}

void ProgressSheet::setCancelHidden(bool hidden)
{
    m_cancel->setVisible(!hidden);
}

void ProgressSheet::setCancelHandler(std::function<void()> handler)
{
    m_cancelHandler = std::move(handler);
}

QDialog *ProgressSheet::window() const
{
    return m_dialog;
}

QPushButton *ProgressSheet::cancelButton() const
{
    return m_cancel;
}

} // namespace platform
