#pragma once

#include <QObject>
#include <QPointer>

class QMainWindow;

// The key handling of the movie window: while text is being edited the keys are the text's (the arrows
// move the cursor); otherwise j, k and l run the document's transport (rewind, stop, fast forward) and are
// consumed whether or not the document answers them. A window without a document's transport (TextOnly)
// keeps the first rule alone: every other key takes the window's normal way. Installed on a window; it
// watches the keys that reach the window's widgets.
class TWQTWindow : public QObject
{
    Q_OBJECT
public:
    enum class Keys { TextAndTransport, TextOnly };

    explicit TWQTWindow(QMainWindow *window, Keys keys = Keys::TextAndTransport);
    ~TWQTWindow() override;

    // A key for the window; true when it was consumed (the window's key equivalent).
    bool performKeyEquivalent(const QString &characters);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QMainWindow> m_window;
    Keys m_keys = Keys::TextAndTransport;
};
