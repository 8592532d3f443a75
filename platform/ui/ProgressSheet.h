#pragma once

#include <QPointer>
#include <QString>

#include <functional>

#include <QDialog>
class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

namespace platform {

// The progress sheet of a long operation: a label, a bar (indeterminate until a maximum is set) with a Cancel
// button, and under them a detail line (a remaining time, say), shown only while it holds text. Shown as a sheet on a
// window, or as a window of its own when the window already carries a sheet. Main thread only; workers reach it through
// MainThread::perform.
class ProgressSheet
{
public:
    ProgressSheet();
    ~ProgressSheet();
    ProgressSheet(const ProgressSheet &) = delete;
    ProgressSheet &operator=(const ProgressSheet &) = delete;

    // Shows the sheet on the window (indeterminate, animating); does nothing when it is already visible.
    void show(QWidget *window);
    void end();
    bool isVisible() const;

    void setLabel(const QString &text);
    QString label() const;
    void setDetailText(const QString &text);
    QString detailText() const;
    // Makes the bar determinate with this maximum and the value 0.
    void setMaxValue(double maxValue);
    void setValue(double value);
    void setIndeterminate(bool indeterminate);
    bool isIndeterminate() const;
    double value() const { return m_value; }
    double maxValue() const { return m_maxValue; }

    void setCancelHidden(bool hidden);
    // Called when the user presses Cancel (the sheet stays up; the operation decides when to end it).
    void setCancelHandler(std::function<void()> handler);

    QDialog *window() const;
    QPushButton *cancelButton() const;

private:
    QPointer<QDialog> m_dialog;
    QLabel *m_label = nullptr;
    QLabel *m_detail = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_cancel = nullptr;
    std::function<void()> m_cancelHandler;
    double m_value = 0.0;
    double m_maxValue = 0.0;
    bool m_indeterminate = true;
    bool m_isSheet = false;
};

} // namespace platform
