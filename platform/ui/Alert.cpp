/*
 * Builds a message dialog with up to three push buttons and turns a click into one answer for the
 * caller. The constructor lays out the dialog once; beginSheetModalForWindow stores the callback
 * and shows it, as a sheet if Sheet takes it and otherwise as an application-modal window. A click
 * carries its button's code to buttonPressed, which takes the dialog down and then calls back.
 * runModal follows the same path with an event loop around it. The dialog is held by a QPointer,
 * which the methods test before use.
 */
#include "Alert.h"

#include "Sheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <mutex>

namespace platform {

namespace {
// Guards g_observer while it is copied or replaced. It is not held while the observer runs, so an
// observer may install another one without a deadlock.
std::mutex g_observerMutex;
std::function<void(Alert &)> g_observer;
} // namespace

class AlertDialog : public QDialog
{
public:
    explicit AlertDialog(QWidget *parent)
        : QDialog(parent)
    {}

    std::function<void(int)> onButton;
    QPushButton *defaultButton = nullptr;
    // This button and otherButton stay null when their title was null.
    QPushButton *alternateButton = nullptr;
    QPushButton *otherButton = nullptr;
    QCheckBox *suppression = nullptr;

protected:
    // Escape presses a button titled "Cancel", when there is one; otherwise it does nothing, so that an
    // alert always ends with one of its buttons.
    void reject() override
    {
        // If several buttons are titled "Cancel", the first in this order is pressed. click()
        // emits the same signal as the mouse, so the answer takes the usual way through
        // buttonPressed.
        for (QPushButton *button : {alternateButton, otherButton, defaultButton}) {
            if (button && button->text() == QLatin1String("Cancel")) {
                button->click();
                return;
            }
        }
    }
    // The close box does nothing, not even press "Cancel" as Escape does.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

Alert::Alert(const QString &messageText,
             const QString &defaultButtonTitle,
             const QString &alternateButtonTitle,
             const QString &otherButtonTitle,
             const QString &informativeText)
    : m_messageText(messageText.isNull() ? QString(QLatin1String("")) : messageText)
    , m_informativeText(informativeText.isNull() ? QString(QLatin1String("")) : informativeText)
{
    m_dialog = new AlertDialog(nullptr); // freed by the destructor (deleteLater)
    AlertDialog *dialog = m_dialog;
    dialog->setWindowTitle(QApplication::applicationDisplayName());
    dialog->setObjectName(QStringLiteral("TWAlertWindow"));

    auto *root = new QHBoxLayout(dialog);
    root->setContentsMargins(20, 16, 20, 16);
    root->setSpacing(16);

    auto *iconLabel = new QLabel(dialog);
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull())
        icon = dialog->style()->standardIcon(QStyle::SP_MessageBoxInformation);
    iconLabel->setPixmap(icon.pixmap(56, 56));
    iconLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    root->addWidget(iconLabel, 0, Qt::AlignTop);

    auto *column = new QVBoxLayout;
    column->setSpacing(8);
    root->addLayout(column, 1);

    auto *message = new QLabel(m_messageText, dialog);
    message->setObjectName(QStringLiteral("messageText"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setMinimumWidth(320);
    column->addWidget(message);

    auto *informative = new QLabel(m_informativeText, dialog);
    informative->setObjectName(QStringLiteral("informativeText"));
    informative->setTextFormat(Qt::PlainText); // shown literally, never read as markup or a format
    informative->setWordWrap(true);
    // A hidden label takes no room in the layout, so an empty text leaves no gap under the
    // message.
    informative->setVisible(!m_informativeText.isEmpty());
    column->addWidget(informative);

    dialog->suppression = new QCheckBox(QStringLiteral("Do not show this message again"), dialog);
    dialog->suppression->setVisible(false);
    column->addWidget(dialog->suppression);
    column->addSpacing(6);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto makeButton = [&](const QString &title, int code) {
        // Titles are shown literally: "&" is not a keyboard mnemonic ("Confirm & Remove").
        auto *button = new QPushButton(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")), dialog);
        // Buttons in a QDialog are auto-default unless told otherwise, and the focused one would
        // then take Enter. Switched off, Enter goes to the default button.
        button->setAutoDefault(false);
        button->setMinimumWidth(84);
        button->setProperty("tw_return_code", code);
        QObject::connect(button, &QPushButton::clicked, dialog, [this, code] { buttonPressed(code); });
        return button;
    };
    // The test is for null, not empty: an empty title still makes a button, without text. The
    // stretch added next keeps this button left and pushes the others right.
    if (!otherButtonTitle.isNull()) {
        dialog->otherButton = makeButton(otherButtonTitle, kOtherReturn);
        buttons->addWidget(dialog->otherButton);
    }
    buttons->addStretch(1);
    if (!alternateButtonTitle.isNull()) {
        dialog->alternateButton = makeButton(alternateButtonTitle, kAlternateReturn);
        buttons->addWidget(dialog->alternateButton);
    }
    dialog->defaultButton
        = makeButton(defaultButtonTitle.isNull() ? standardOKTitle() : defaultButtonTitle, kDefaultReturn);
    dialog->defaultButton->setDefault(true);
    buttons->addWidget(dialog->defaultButton);
    column->addLayout(buttons);
}

Alert::~Alert()
{
    if (m_dialog) {
        if (m_sheetParent)
            Sheet::endSheet(m_dialog);
        m_dialog->hide();
        // Deferred because the alert may be destroyed from didEnd, while the clicked button is
        // still emitting its signal. The callback is not called from here.
        m_dialog->deleteLater();
    }
}

QString Alert::standardOKTitle()
{
    return QStringLiteral("OK");
}

void Alert::setShowsSuppressionButton(bool shows)
{
    if (m_dialog)
        m_dialog->suppression->setVisible(shows);
}

bool Alert::showsSuppressionButton() const
{
    // isVisible would be false as long as the dialog itself is not on screen; isHidden tells what
    // was set for the check box.
    return m_dialog && !m_dialog->suppression->isHidden();
}

QCheckBox *Alert::suppressionButton() const
{
    return m_dialog ? m_dialog->suppression : nullptr;
}

QAbstractButton *Alert::buttonWithReturnCode(int code) const
{
    if (!m_dialog)
        return nullptr;
    switch (code) {
    case kDefaultReturn:
        return m_dialog->defaultButton;
    case kAlternateReturn:
        return m_dialog->alternateButton;
    case kOtherReturn:
        return m_dialog->otherButton;
    default:
        return nullptr;
    }
}

QDialog *Alert::window() const
{
    return m_dialog;
}

void Alert::beginSheetModalForWindow(QWidget *parentWindow, std::function<void(int)> didEnd)
{
    if (!m_dialog)
        return;
    m_didEnd = std::move(didEnd);
    // Rearms buttonPressed, so an answered alert can be shown again.
    m_ended = false;
    m_dialog->defaultButton->setFocus();
    if (parentWindow && Sheet::beginSheet(m_dialog, parentWindow)) {
        m_sheetParent = Sheet::sheetParent(m_dialog);
    } else {
        m_sheetParent = nullptr;
        // Drops the parent a former sheet may have left. Changing the parent hides a widget, so
        // show() has to come after it.
        m_dialog->setParent(nullptr, Qt::Dialog);
        m_dialog->setWindowModality(Qt::ApplicationModal);
        m_dialog->adjustSize();
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
    }
    std::function<void(Alert &)> observer;
    {
        std::lock_guard lock(g_observerMutex);
        // Copied under the lock and called outside it. The observer may press a button at once, so
        // the alert can already be answered when this method returns.
        observer = g_observer;
    }
    if (observer)
        observer(*this);
}

int Alert::runModal()
{
    int code = kDefaultReturn;
    bool done = false;
    beginSheetModalForWindow(nullptr, [&](int answer) {
        code = answer;
        done = true;
    });
    // done is tested first because an observer may have answered already, and waiting for another
    // event could then block. If the dialog goes away without a press, code keeps kDefaultReturn.
    while (!done && m_dialog && m_dialog->isVisible())
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    orderOut();
    return code;
}

void Alert::orderOut()
{
    if (!m_dialog)
        return;
    if (m_sheetParent)
        Sheet::endSheet(m_dialog);
    m_dialog->hide();
    m_sheetParent = nullptr;
}

bool Alert::isVisible() const
{
    return m_dialog && m_dialog->isVisible();
}

QWidget *Alert::sheetParent() const
{
    return m_sheetParent;
}

void Alert::setPresentationObserverForTesting(std::function<void(Alert &)> observer)
{
    std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}

void Alert::buttonPressed(int code)
{
    if (m_ended)
        return;
    m_ended = true;
    // Off the screen before the callback, so didEnd can put its own alert on the same window.
    orderOut();
    if (m_didEnd) {
        // Moved to a local and cleared first: didEnd may show this alert again with a new
        // callback, or delete it, since no member is touched after the call.
        std::function<void(int)> didEnd = std::move(m_didEnd);
        m_didEnd = nullptr;
        didEnd(code);
    }
}

} // namespace platform
