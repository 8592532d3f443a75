/*
 * Holds a list of objects in a text document: a rounded object is a single object character whose
 * format carries its string, and the rest is ordinary text. insertObjects writes both kinds, and
 * objectValue walks the blocks and fragments to read the list back, so the document itself is the
 * only store. The delegate decides at insertion how an object looks, and on Return what typed text
 * turns into. The code after an insertion puts the plain character format back, because typed text
 * would otherwise take on the format of the token beside it.
 */
#include "TokenField.h"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextObjectInterface>

namespace platform {

namespace {

// A token is one object character of the text with these properties, so the caret passes it and one Backspace
// removes it.
constexpr int kTokenObjectType = QTextFormat::UserObject + 0x544b;
// The object is what objectValue gives back; the display text is only drawn and listed by
// tokenDisplayStrings, so the two may differ.
constexpr int kTokenObjectProperty = QTextFormat::UserProperty + 0x544b;
constexpr int kTokenDisplayProperty = QTextFormat::UserProperty + 0x544c;
constexpr qreal kTokenPadding = 6;

// The document's layout calls intrinsicSize to reserve room in the line and drawObject to paint
// into that room, so both must use the same font and padding.
class TokenFieldTokenHandler : public QObject, public QTextObjectInterface
{
    Q_OBJECT
    Q_INTERFACES(QTextObjectInterface)
public:
    using QObject::QObject;

    QSizeF intrinsicSize(QTextDocument *document, int, const QTextFormat &format) override
    {
        // A text 40 wide gets 40 + 12 + 2 = 54: padding on both sides, plus one unit at each edge
        // that drawObject takes off again before it draws the outline.
        const QFontMetricsF metrics(document->defaultFont());
        const QString text = format.property(kTokenDisplayProperty).toString();
        return {metrics.horizontalAdvance(text) + 2 * kTokenPadding + 2, metrics.height() + 2};
    }

    void drawObject(
        QPainter *painter, const QRectF &rect, QTextDocument *document, int, const QTextFormat &format) override
    {
        // The parent is the field that the constructor passes in, so tokens follow that field's
        // palette.
        const auto *field = qobject_cast<const QWidget *>(parent());
        const QPalette palette = field ? field->palette() : QPalette();
        const QRectF box = rect.adjusted(1, 1, -1, -1);
        QPainterPath path;
        // A radius of half the height makes both ends full half circles.
        path.addRoundedRect(box, box.height() / 2, box.height() / 2);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlpha(60);
        painter->fillPath(path, fill);
        painter->setPen(palette.color(QPalette::Highlight));
        painter->drawPath(path);
        painter->setPen(palette.color(QPalette::Text));
        painter->setFont(document->defaultFont());
        painter->drawText(box, Qt::AlignCenter, format.property(kTokenDisplayProperty).toString());
        painter->restore();
    }
};

bool isToken(const QTextCharFormat &format)
{
    return format.objectType() == kTokenObjectType;
}

} // namespace

QString TokenFieldDelegate::displayStringForRepresentedObject(TokenField &, const QString &object)
{
    return object;
}

TokenStyle TokenFieldDelegate::styleForRepresentedObject(TokenField &, const QString &)
{
    return TokenStyle::Rounded;
}

QStringList TokenFieldDelegate::shouldAddObjects(TokenField &, const QStringList &objects, int)
{
    return objects;
}

TokenField::TokenField(QWidget *parent)
    : QTextEdit(parent)
{
    setAcceptRichText(false);
    setTabChangesFocus(true);
    setLineWrapMode(QTextEdit::NoWrap);
    setWordWrapMode(QTextOption::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(2);
    // The handler is registered with the layout of the present document and is a child of the
    // field, which deletes it.
    document()->documentLayout()->registerHandler(kTokenObjectType, new TokenFieldTokenHandler(this));
    connect(this, &QTextEdit::textChanged, this, &TokenField::objectsChanged);
    // Text typed next to a token is plain text, never part of the token.
    connect(this, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat &format) {
        if (isToken(format))
            setCurrentCharFormat(QTextCharFormat());
    });
}

TokenField::~TokenField() = default;

// Typed "ab", tokens X and Y, then typed "c" give the list ab, X, Y, c. A run of text is not cut
// at the end of a block, and an empty field gives an empty list.
QStringList TokenField::objectValue() const
{
    QStringList objects;
    QString run;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!isToken(format)) {
                run += fragment.text();
                continue;
            }
            // Neighbouring tokens of one object share a fragment: one object per object character.
            for (const QChar c : fragment.text()) {
                if (c != QChar::ObjectReplacementCharacter) {
                    run += c;
                    continue;
                }
                // The text before the token goes in first to keep the order; the exchange also
                // empties the run, so the text after the token starts a new object.
                if (!run.isEmpty())
                    objects.append(std::exchange(run, QString()));
                objects.append(format.property(kTokenObjectProperty).toString());
            }
        }
    }
    if (!run.isEmpty())
        objects.append(run);
    return objects;
}

QStringList TokenField::tokenDisplayStrings() const
{
    QStringList shown;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (isToken(fragment.charFormat())) {
                // Two equal tokens side by side can be one fragment with two object characters,
                // and both have to be listed.
                const qsizetype count = fragment.text().count(QChar::ObjectReplacementCharacter);
                for (qsizetype i = 0; i < count; ++i)
                    shown.append(fragment.charFormat().property(kTokenDisplayProperty).toString());
            }
        }
    }
    return shown;
}

// The display text is asked for once and stored in the format, so a later change in the delegate's
// answer shows only when the object is inserted again. Plain objects get no separator: "a" and "b"
// inserted in a row are read back as the one object "ab".
void TokenField::insertObjects(QTextCursor &cursor, const QStringList &objects)
{
    for (const QString &object : objects) {
        if (m_delegate->styleForRepresentedObject(*this, object) != TokenStyle::Rounded) {
            cursor.insertText(object, QTextCharFormat());
            continue;
        }
        QTextCharFormat format;
        format.setObjectType(kTokenObjectType);
        format.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        format.setProperty(kTokenObjectProperty, object);
        format.setProperty(kTokenDisplayProperty, m_delegate->displayStringForRepresentedObject(*this, object));
        cursor.insertText(QString(QChar::ObjectReplacementCharacter), format);
    }
    cursor.setCharFormat(QTextCharFormat());
}

void TokenField::setObjectValue(const QStringList &objects)
{
    {
        // The blocker also silences currentCharFormatChanged, so the handler from the constructor
        // does not run here and the format is reset by hand below.
        const QSignalBlocker block(this); // one change, told once
        clear();
        QTextCursor cursor(document());
        insertObjects(cursor, objects);
        setTextCursor(cursor);
        setCurrentCharFormat(QTextCharFormat());
    }
    // Sent on each call, even when the new list equals the old one.
    emit objectsChanged();
}

// Return asks the delegate what the run of typed text around the caret becomes; it stays as typed when the
// answer is empty.
void TokenField::confirmTypedText()
{
    QTextCursor cursor = textCursor();
    // A token counts as one character here and as one cursor position, so indexes into this string
    // can be used as cursor positions.
    const QString text = toPlainText();
    int start = cursor.position();
    int end = start;
    while (start > 0 && text.at(start - 1) != QChar::ObjectReplacementCharacter)
        --start;
    while (end < text.size() && text.at(end) != QChar::ObjectReplacementCharacter)
        ++end;
    // The caret stands between two tokens, at a token with no text beside it, or in an empty
    // field: there is nothing to confirm.
    if (start == end)
        return;
    // Each token counts one and each run of text counts one at its first character. With "ab", a
    // token and "cd", the caret in "cd" gives start 3 and index 2: one for "ab", one for the
    // token.
    int index = 0; // the run's place among the objects
    for (int at = 0, inRun = 0; at < start; ++at) {
        const bool token = text.at(at) == QChar::ObjectReplacementCharacter;
        if (token || !inRun)
            ++index;
        inRun = token ? 0 : 1;
    }
    // The whole run is handed over as one object, also the part after the caret; splitting it, at
    // commas for example, is up to the delegate.
    const QStringList added = m_delegate->shouldAddObjects(*this, {text.mid(start, end - start)}, index);
    if (added.isEmpty())
        return;
    // Removing the selection leaves the cursor at the start of the run, so the new objects land
    // exactly where the text was.
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    insertObjects(cursor, added);
    setTextCursor(cursor);
}

void TokenField::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The text is converted before the signal, so a receiver that reads objectValue gets the
        // new objects. The key does not reach QTextEdit, which would start a second line.
        confirmTypedText();
        emit confirmed();
        event->accept();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        // These keys mean nothing in one line; an ignored event goes on to the parent widget,
        // which may use it.
        event->ignore();
        return;
    default:
        // Only keys that type a visible character reset the format; Backspace and the arrow keys
        // pass through unchanged.
        if (!event->text().isEmpty() && event->text().at(0).isPrint())
            setCurrentCharFormat(QTextCharFormat());
        QTextEdit::keyPressEvent(event);
    }
}

// Pasted and dropped text is one line of plain text.
bool TokenField::canInsertFromMimeData(const QMimeData *source) const
{
    return source->hasText();
}

void TokenField::insertFromMimeData(const QMimeData *source)
{
    QString text = source->text();
    // "a\r\nb" becomes "a b": the line feed turns into a space and the carriage return is dropped.
    text.replace(QLatin1Char('\n'), QLatin1Char(' ')).remove(QLatin1Char('\r'));
    // confirmTypedText takes this character for a token wherever it stands, so pasted text must
    // not bring one in.
    text.remove(QChar::ObjectReplacementCharacter);
    QTextCursor cursor = textCursor();
    cursor.insertText(text, QTextCharFormat());
    setTextCursor(cursor);
}

QSize TokenField::sizeHint() const
{
    const QFontMetrics metrics(font());
    // With a font height of 16, the margin of 2 and a frame of 1 this is 16 + 4 + 2 + 4 = 26. The
    // last 4 leaves room for a token, which is 2 taller than the font. The fixed vertical size
    // policy makes this the field's height.
    const int height = metrics.height() + 2 * static_cast<int>(document()->documentMargin()) + 2 * frameWidth() + 4;
    return {200, height};
}

QSize TokenField::minimumSizeHint() const
{
    return {60, sizeHint().height()};
}

} // namespace platform

#include "TokenField.moc"
