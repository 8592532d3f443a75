#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QDialog;
class QWidget;

namespace platform {

class AlertDialog;

// The platform's alert: a message in bold, an informative text under it and up to three buttons, the default
// button at the right end, the alternate left of it and the other button at the left edge. Shown as a sheet
// on a window or, with no window (or a window that already carries a sheet), as a window of its own, modal for
// the application. Main thread only.
class Alert
{
public:
    // The codes of the three buttons.
    static constexpr int kDefaultReturn = 1;
    static constexpr int kAlternateReturn = 0;
    static constexpr int kOtherReturn = -1;

    // A null title leaves its button out; a null default title gives the default button the standard title.
    // Both texts are shown literally.
    Alert(const QString &messageText,
          const QString &defaultButtonTitle,
          const QString &alternateButtonTitle,
          const QString &otherButtonTitle,
          const QString &informativeText);
    ~Alert();
    Alert(const Alert &) = delete;
    Alert &operator=(const Alert &) = delete;

    static QString standardOKTitle();

    QString messageText() const { return m_messageText; }
    QString informativeText() const { return m_informativeText; }

    void setShowsSuppressionButton(bool shows);
    bool showsSuppressionButton() const;
    // The "do not show again" check box (present, hidden unless shown).
    QCheckBox *suppressionButton() const;

    QAbstractButton *buttonWithReturnCode(int code) const;
    QDialog *window() const;

    // Shows the alert and returns at once; didEnd receives the code of the pressed button (once).
    void beginSheetModalForWindow(QWidget *parentWindow, std::function<void(int)> didEnd);
    // Shows the alert modal for the application and waits for a button; the code.
    int runModal();
    // Takes the alert off the screen without answering it.
    void orderOut();
    bool isVisible() const;
    // The window the alert hangs on as a sheet, or none.
    QWidget *sheetParent() const;

    // Tests see each alert as it appears (on the main thread, right after it was shown) and may press its buttons.
    static void setPresentationObserverForTesting(std::function<void(Alert &)> observer);

private:
    void buttonPressed(int code);

    QString m_messageText;
    QString m_informativeText;
    QPointer<AlertDialog> m_dialog;
    QPointer<QWidget> m_sheetParent;
    std::function<void(int)> m_didEnd;
    bool m_ended = false;
};

} // namespace platform
