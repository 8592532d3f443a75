#pragma once

#include <QStringList>
#include <QTextEdit>

namespace platform {

class TokenField;

enum class TokenStyle { Plain = 0, Rounded };

// What a token field asks of its owner. The defaults: every object is a rounded token showing itself, and
// confirmed text becomes tokens as typed.
class TokenFieldDelegate
{
public:
    virtual ~TokenFieldDelegate() = default;
    // The text a token shows.
    virtual QString displayStringForRepresentedObject(TokenField &field, const QString &object);
    // Rounded objects are drawn as tokens; plain ones are ordinary text of the field.
    virtual TokenStyle styleForRepresentedObject(TokenField &field, const QString &object);
    // The objects that confirmed typed text (Return) turns into, placed at an index of the objects; an empty
    // answer leaves the text as typed.
    virtual QStringList shouldAddObjects(TokenField &field, const QStringList &objects, int index);
};

// A one-line field of objects: tokens, drawn as rounded labels that the caret passes and Backspace or Delete
// removes whole, and typed text between them. Its value is the list of objects in order: each token's object,
// and each run of text as one text.
class TokenField : public QTextEdit
{
    Q_OBJECT
public:
    explicit TokenField(QWidget *parent = nullptr);
    ~TokenField() override;

    void setDelegate(TokenFieldDelegate *delegate) { m_delegate = delegate; }
    TokenFieldDelegate *delegate() const { return m_delegate; }

    QStringList objectValue() const;
    // Replaces the objects; the caret goes to the end.
    void setObjectValue(const QStringList &objects);
    // The texts the tokens show, in order (plain text is not listed).
    QStringList tokenDisplayStrings() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    // The objects changed (typing, deleting, a new value).
    void objectsChanged();
    // Return was pressed (after confirmed text was handled).
    void confirmed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;

private:
    void insertObjects(QTextCursor &cursor, const QStringList &objects);
    void confirmTypedText();

    TokenFieldDelegate m_defaultDelegate;
    TokenFieldDelegate *m_delegate = &m_defaultDelegate;
};

} // namespace platform
