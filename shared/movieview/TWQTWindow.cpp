/*
 * Watches key presses through a filter on the whole application and turns some into actions of one
 * window's document. The filter narrows events down to plain key presses on that window's widgets
 * outside edited text, then passes their text to performKeyEquivalent. Its result goes back to Qt,
 * where true ends the key's delivery.
 */
#include "TWQTWindow.h"

#include "Document.h"
#include "WindowController.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

// Line edits and spin boxes count even when read-only, while combo boxes must be editable and text
// editors writable.
bool isEditingText(QWidget *focus)
{
    if (!focus)
        return false;
    if (qobject_cast<QLineEdit *>(focus) || qobject_cast<QAbstractSpinBox *>(focus))
        return true;
    if (auto *combo = qobject_cast<QComboBox *>(focus))
        return combo->isEditable();
    if (auto *text = qobject_cast<QTextEdit *>(focus))
        return !text->isReadOnly();
    if (auto *plain = qobject_cast<QPlainTextEdit *>(focus))
        return !plain->isReadOnly();
    return false;
}

} // namespace

TWQTWindow::TWQTWindow(QMainWindow *window, Keys keys)
    : QObject(window)
    , m_window(window)
    , m_keys(keys)
{
    qApp->installEventFilter(this);
}

TWQTWindow::~TWQTWindow()
{
    // The application object may already be gone, in which case there is no filter to remove.
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TWQTWindow::performKeyEquivalent(const QString &characters)
{
    if (m_keys == Keys::TextOnly)
        return false;
    // Shift+L gives "L" and still matches; a key without text gives an empty string and falls
    // through to false.
    const QString key = characters.left(1).toLower();
    QString action;
    if (key == QLatin1String("l"))
        action = QStringLiteral("fastForward");
    else if (key == QLatin1String("k"))
        action = QStringLiteral("stopPlayback");
    else if (key == QLatin1String("j"))
        action = QStringLiteral("rewind");
    else
        return false;
    platform::WindowController *controller = platform::WindowController::controllerForWindow(m_window);
    platform::Document *document = controller ? controller->document() : nullptr;
    if (document && document->respondsToAction(action))
        document->performAction(action);
    return true;
}

bool TWQTWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress || !m_window)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    // A dialog is its own window(), so its keys pass untouched even when this window is its
    // parent.
    if (!widget || widget->window() != m_window)
        return false;
    // A key delivered to a text being edited is the text's (it types, the arrows move the cursor).
    if (isEditingText(widget))
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    return performKeyEquivalent(key->text());
}
