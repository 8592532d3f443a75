/*
 * Answers questions about xmeml elements by running small XPath queries and by walking parent and
 * sibling links. Queries go through evaluate(), which turns a null node or an empty query into an
 * empty list; evaluateLogged() adds a log line for the callers that want one. Name and uuid
 * lookups share childText(), which widens its search step by step and then undoes percent escapes.
 * Grouping the track items around a clip reads their start and end frames with the same kind of
 * query. No state is kept between calls.
 */
#include "TWXMLParser.h"

#include "TWLog.h"

#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <limits>
#include <optional>

namespace {

using platform::XMLNode;

// Gives -1 for a character that is no hex digit, so the caller tests both halves by sign. For 'b'
// it computes 98 - 97 + 10 = 11.
int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// "%" followed by two hex digits stands for one byte of UTF-8. Nothing when a "%" is not followed by two hex digits
// or when the bytes are not valid UTF-8.
std::optional<QString> replacingPercentEscapes(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // Works on bytes because one character may be spelled by several escapes: "%C3%A9" collects
    // the bytes C3 and A9, which only together decode to "é". Characters that are not escaped pass
    // through as their own UTF-8 bytes.
    const QByteArray utf8 = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // In "A%2" the "%" is at 1 and the size is 3, so 1 + 2 >= 3 refuses the cut-off escape
        // before anything is read past the end.
        if (i + 2 >= utf8.size())
            return std::nullopt;
        const int high = hexDigit(QLatin1Char(utf8[i + 1]));
        const int low = hexDigit(QLatin1Char(utf8[i + 2]));
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.append(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
    // hold its bytes back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return decoded;
}

// The integer at the start of the text, after any white space: 0 when there is none, saturated at the limits.
qint64 integerValue(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+'))) {
        negative = text[i] == QLatin1Char('-');
        ++i;
    }
    qint64 value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        const int digit = text[i].unicode() - u'0';
        // Tests before multiplying, so the sum below cannot overflow. At 922337203685477580 a next
        // digit 7 still fits and gives exactly the maximum, while 8 saturates. For a negative text
        // that 8 gives the minimum, which is the exact value.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// Evaluates a query as written; errors go to errorText only.
QList<XMLNode> evaluate(const QString &query, const XMLNode &node, QString *errorText = nullptr)
{
    // Cleared before the early return too, so a string used again does not keep an older error.
    if (errorText)
        errorText->clear();
    if (node.isNull() || query.isEmpty())
        return {};
    return node.nodesForXPath(query, errorText);
}

// A query that logs an error also returns an empty list, since nodesForXPath() drops its results
// on an error.
QList<XMLNode> evaluateLogged(const QString &query, const XMLNode &node)
{
    QString error;
    QList<XMLNode> nodes = evaluate(query, node, &error);
    if (!error.isEmpty())
        TWLog::appendLog(QStringLiteral("XML parsing error: %@"), error);
    return nodes;
}

// A null string means that no node was found; a node that holds no text gives an empty one.
QString firstText(const QString &query, const XMLNode &node)
{
    const QList<XMLNode> nodes = evaluate(query, node);
    return nodes.isEmpty() ? QString() : nodes.first().stringValue();
}

// A null item gives a null text, which never equals "-1", so affectedNodesForClip() can ask about
// a missing neighbour without a test of its own.
QString frameText(const XMLNode &item, const QString &query)
{
    return item.isNull() ? QString() : firstText(query, item);
}

// The first "name" (or "uuid") text of the element, then of anything below it, percent escapes replaced where
// they can be.
QString childText(const XMLNode &element, const QString &tag, bool immediateChildOnly, bool idFallback)
{
    if (element.isNull())
        return QString();
    // The [1] picks the first such child, and text() finds nothing when that child is empty, so an
    // empty name leads to the wider search just as a missing one does.
    QList<XMLNode> texts = evaluate(QStringLiteral("./%1[1]/text()").arg(tag), element);
    if (texts.isEmpty()) {
        if (immediateChildOnly)
            return QString();
        // Here [1] counts within each parent, so several elements may match; only the first text
        // is used below.
        texts = evaluate(QStringLiteral(".//%1[1]/text()").arg(tag), element);
    }
    if (texts.isEmpty()) {
        if (!idFallback)
            return QString();
        const XMLNode id = element.attributeForName(QStringLiteral("id"));
        if (id.isNull())
            return QString();
        const QString raw = id.stringValue();
        // Text with a stray "%", such as "50% grey", cannot be unescaped and is returned as it
        // stands.
        return replacingPercentEscapes(raw).value_or(raw);
    }
    // Text and CDATA sections next to each other read as one text, as the file means them.
    QString raw = texts.first().stringValue();
    // A comment or an element ends the run, and so does the last sibling, because a null node is
    // of kind Invalid.
    for (XMLNode next = texts.first().nextSibling(); next.kind() == XMLNode::Kind::Text; next = next.nextSibling())
        raw += next.stringValue();
    return replacingPercentEscapes(raw).value_or(raw);
}

} // namespace

QString TWXMLParser::escapeQueryString(const QString &query)
{
    QString escaped;
    escaped.reserve(query.size());
    const qsizetype length = query.size();
    qsizetype i = 0;
    while (i < length) {
        const QChar unit = query[i];
        char32_t codePoint = unit.unicode();
        qsizetype units = 1;
        // Takes a surrogate pair as one character: D83D DE00 gives 128512 and moves i by two, so
        // one reference is written and not two.
        if (unit.isHighSurrogate() && i + 1 < length && query[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, query[i + 1]);
            units = 2;
        }
        if (codePoint >= 160) {
            escaped += QStringLiteral("&#%1;").arg(static_cast<quint32>(codePoint));
        } else if (codePoint == u'&') {
            // Only "&amp;" is recognised: its "&" is copied here and "amp;" follows as plain
            // characters in the next rounds. Any other reference is escaped, so "&lt;" becomes
            // "&amp;lt;".
            const bool startsEntity = length - i >= 5 && QStringView(query).mid(i, 5) == u"&amp;";
            escaped += startsEntity ? QStringLiteral("&") : QStringLiteral("&amp;");
        } else if (codePoint == 13) {
            // Has to come before the test for codes below 20, which would strip the carriage
            // return.
            escaped += QStringLiteral("&#13;");
        } else if (codePoint < 20) {
            TWLog::appendLog(QStringLiteral("Stripped character %C"), static_cast<int>(codePoint));
        } else {
            escaped += unit;
        }
        i += units;
    }
    return escaped;
}

QString TWXMLParser::stringLiteralForQuery(const QString &value)
{
    const QChar doubleQuote = QLatin1Char('"');
    const QChar singleQuote = QLatin1Char('\'');
    // An XPath 1.0 literal cannot escape its own quote, so the quotes around the value must be of
    // a kind it does not hold.
    if (!value.contains(doubleQuote))
        return doubleQuote + value + doubleQuote;
    if (!value.contains(singleQuote))
        return singleQuote + value + singleQuote;
    // Both kinds: the runs between double quotes in double quotes, each double quote itself in single quotes.
    const QStringList runs = value.split(doubleQuote);
    QStringList parts;
    // The value a"b'c splits into a and b'c and becomes concat("a", '"', "b'c"). An empty run, as
    // before a leading double quote, adds no part.
    for (qsizetype i = 0; i < runs.size(); ++i) {
        if (i > 0)
            parts.append(QStringLiteral("'\"'"));
        if (!runs[i].isEmpty())
            parts.append(doubleQuote + runs[i] + doubleQuote);
    }
    if (parts.size() == 1)
        parts.append(QStringLiteral("\"\""));
    return QStringLiteral("concat(") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QList<XMLNode> TWXMLParser::nodesForQuery(const QString &query, const XMLNode &element)
{
    return evaluateLogged(query, element);
}

XMLNode TWXMLParser::nodeForQuery(const QString &query, const XMLNode &element)
{
    const QList<XMLNode> nodes = nodesForQuery(query, element);
    return nodes.isEmpty() ? XMLNode() : nodes.first();
}

QString TWXMLParser::stringValueForQuery(const QString &query, const XMLNode &element)
{
    return firstText(query, element);
}

QStringList TWXMLParser::stringValuesForQuery(const QString &query, const XMLNode &node)
{
    QStringList values;
    for (const XMLNode &found : evaluate(query, node)) {
        const QString value = found.stringValue();
        // Only null values are left out; an empty element still adds an empty string.
        if (!value.isNull())
            values.append(value);
    }
    return values;
}

QList<XMLNode> TWXMLParser::queryNodes(const QList<XMLNode> &nodes, const QString &withXPath)
{
    QList<XMLNode> results;
    for (const XMLNode &node : nodes)
        results.append(evaluate(withXPath, node));
    return results;
}

QList<XMLNode> TWXMLParser::node(const XMLNode &node, const QStringList &nodesFromQueries)
{
    QList<XMLNode> results;
    // The set only tells whether a node was met before; the list keeps the order, which a set
    // would lose.
    QSet<XMLNode> seen;
    for (const QString &query : nodesFromQueries) {
        for (const XMLNode &found : evaluateLogged(query, node)) {
            if (!seen.contains(found)) {
                seen.insert(found);
                results.append(found);
            }
        }
    }
    return results;
}

QString TWXMLParser::idAttributeForNode(const XMLNode &element)
{
    const QList<XMLNode> ids = evaluate(QStringLiteral("./@id[1]"), element);
    if (ids.isEmpty())
        return QString();
    // Stricter than childText(): an id whose escapes cannot be decoded gives null and not the raw
    // text.
    return replacingPercentEscapes(ids.first().stringValue()).value_or(QString());
}

QString TWXMLParser::filenameFromPathURLString(const QString &text)
{
    if (text.isNull())
        return QString();
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return QString();
    QString path = url.path(QUrl::FullyDecoded);
    // A folder's "/Volumes/A/" becomes "/Volumes/A"; the size test keeps the root "/" from turning
    // into an empty path.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QString TWXMLParser::nameForNode(const XMLNode &element)
{
    return nameForNode(element, false);
}

QString TWXMLParser::nameForNode(const XMLNode &element, bool immediateChildOnly)
{
    return childText(element, QStringLiteral("name"), immediateChildOnly, true);
}

QString TWXMLParser::uuidForNode(const XMLNode &element)
{
    return uuidForNode(element, false);
}

QString TWXMLParser::uuidForNode(const XMLNode &element, bool immediateChildOnly)
{
    return childText(element, QStringLiteral("uuid"), immediateChildOnly, false);
}

XMLNode TWXMLParser::node(const XMLNode &node, const QString &parentWithName)
{
    // The class name is needed because the parameter called node hides the method.
    return TWXMLParser::node(node, parentWithName, QStringList());
}

XMLNode TWXMLParser::node(const XMLNode &node, const QString &parentWithName, const QStringList &limits)
{
    // The search begins at the parent, so the node itself never matches. Limits are tested first:
    // a name that is both wanted and a limit gives null.
    for (XMLNode ancestor = node.parent(); !ancestor.isNull(); ancestor = ancestor.parent()) {
        const QString name = ancestor.name();
        if (limits.contains(name))
            return XMLNode();
        if (name == parentWithName)
            return ancestor;
    }
    return XMLNode();
}

XMLNode TWXMLParser::nextSiblingForNode(const XMLNode &node)
{
    // Climbs until some level has a next sibling, so the last item of a track leads to the element
    // after the track. It never goes down into the node's own children.
    for (XMLNode current = node; !current.isNull(); current = current.parent()) {
        const XMLNode next = current.nextSibling();
        if (!next.isNull())
            return next;
    }
    return XMLNode();
}

QList<XMLNode> TWXMLParser::affectedNodesForClip(const XMLNode &clip)
{
    return affectedNodesForClip(clip, nullptr, nullptr);
}

QList<XMLNode> TWXMLParser::affectedNodesForClip(const XMLNode &clip, qint64 *rangeStart, qint64 *rangeEnd)
{
    const QString startQuery = QStringLiteral("./start[1]/text()");
    const QString endQuery = QStringLiteral("./end[1]/text()");
    const QString joined = QStringLiteral("-1");
    const QString transition = QStringLiteral("transitionitem");

    // Frames stay texts while the group is built, because the joint is recognised by the exact
    // text "-1".
    QString start = frameText(clip, startQuery);
    QString end = frameText(clip, endQuery);
    QList<XMLNode> before;
    QList<XMLNode> after;

    // Back along the track while the item's beginning lies inside a transition. A transition whose own left
    // neighbour ends inside it joins that neighbour as well.
    XMLNode current = clip;
    while (start == joined) {
        current = current.previousSibling();
        if (current.isNull())
            break;
        // Prepending while walking backwards keeps the list in track order.
        before.prepend(current);
        if (!(current.name() == transition && frameText(current.previousSibling(), endQuery) == joined))
            start = frameText(current, startQuery);
    }

    // The walk back has moved current, so the walk forward starts again from the clip.
    current = clip;
    // Take a clip 0 to -1, a transition 90 to 110 and a clip -1 to 200. From the first clip the
    // transition is added, but as the next item starts at -1 the end stays -1; the second clip is
    // added and gives 200, so the range is 0 to 200. With no clip after the transition the end
    // would be 110.
    while (end == joined) {
        current = current.nextSibling();
        if (current.isNull())
            break;
        after.append(current);
        if (!(current.name() == transition && frameText(current.nextSibling(), startQuery) == joined))
            end = frameText(current, endQuery);
    }

    if (rangeStart)
        *rangeStart = integerValue(start);
    if (rangeEnd)
        *rangeEnd = integerValue(end);

    QList<XMLNode> group = before;
    // A null clip skips both loops, so the group is empty and both range values are 0.
    if (!clip.isNull())
        group.append(clip);
    group.append(after);
    return group;
}
