/*
 * Answers which items of a track lie in, or meet, a frame range and where a new item belongs, from
 * start and end numbers read once per item. The constructor fills the list in track order, and
 * inside(), meeting() and place() scan it with the same conditions as the XPath queries built
 * here. Those two forms must be changed together, as must the order of the passes. After each edit
 * of the track the caller reports it through inserted() or changed(), since the list does not
 * notice edits itself.
 */
#include "TrackItems.h"

#include "Format.h"

#include <QSet>

#include <cmath>
#include <limits>

namespace haverly {

using platform::XMLNode;

namespace {

const QString kItems = QStringLiteral("./*[self::clipitem or self::generatoritem]");
const QString kAllItems = QStringLiteral("./*[self::clipitem or self::generatoritem or self::transitionitem]");
// Not-a-number makes every range test and every test for -1 false, so an item lacking a frame
// number drops out of each condition that uses it.
constexpr double kNoNumber = std::numeric_limits<double>::quiet_NaN();

// A text as a number the way the queries read it (libxml2's number(): optional blanks, an optional minus, digits
// with an optional fraction, an optional exponent, optional blanks); anything else is no number, and every
// comparison with it is false.
double xpathNumber(const QString &text)
{
    const auto blank = [](QChar character) {
        return character == QLatin1Char(' ') || character == QLatin1Char('\t') || character == QLatin1Char('\n')
               || character == QLatin1Char('\r');
    };
    const auto digit = [](QChar character) { return character >= QLatin1Char('0') && character <= QLatin1Char('9'); };
    qsizetype at = 0;
    const qsizetype length = text.size();
    while (at < length && blank(text.at(at)))
        ++at;
    const qsizetype begin = at;
    if (at < length && text.at(at) == QLatin1Char('-'))
        ++at;
    qsizetype digits = 0;
    for (; at < length && digit(text.at(at)); ++at)
        ++digits;
    if (at < length && text.at(at) == QLatin1Char('.')) {
        for (++at; at < length && digit(text.at(at)); ++at)
            ++digits;
    }
    // Digits are counted on both sides of the point, so "5." and ".5" are numbers while "-" and
    // "." are not. A leading plus also ends here, because only a minus is skipped above.
    if (digits == 0)
        return kNoNumber;
    QString number = text.mid(begin, at - begin);
    if (at < length && (text.at(at) == QLatin1Char('e') || text.at(at) == QLatin1Char('E'))) {
        const qsizetype exponent = ++at;
        if (at < length && (text.at(at) == QLatin1Char('-') || text.at(at) == QLatin1Char('+')))
            ++at;
        while (at < length && digit(text.at(at)))
            ++at;
        const QString power = text.mid(exponent, at - exponent);
        // An exponent without digits counts as zero: "12e" and "12e+" both become "12e0", which is
        // 12.
        number += QLatin1Char('e')
                  + (power.isEmpty() || power == QLatin1String("-") || power == QLatin1String("+") ? QStringLiteral("0")
                                                                                                   : power);
    }
    while (at < length && blank(text.at(at)))
        ++at;
    // Text left over after the trailing blanks voids the whole number, so "12 a" gives none rather
    // than 12.
    return at == length ? number.toDouble() : kNoNumber;
}

// The first child of that name decides, even when its text is no number; a later one is not tried,
// matching start[1] and end[1] in the queries.
double frameOf(const XMLNode &item, const QString &name)
{
    for (XMLNode child = item.childAtIndex(0); !child.isNull(); child = child.nextSibling()) {
        if (child.kind() == XMLNode::Kind::Element && child.name() == name)
            return xpathNumber(child.stringValue());
    }
    return kNoNumber;
}

bool isTrackItem(const XMLNode &node)
{
    const QString name = node.name();
    return node.kind() == XMLNode::Kind::Element
           && (name == QLatin1String("clipitem") || name == QLatin1String("generatoritem")
               || name == QLatin1String("transitionitem"));
}

} // namespace

QStringList TrackItems::insideQueries(qint64 rangeStart, qint64 rangeEnd)
{
    // The end frame is exclusive, hence the inclusive test: for [100, 200) an item 100 to 200 lies
    // inside. Items with -1 at both ends are returned whatever the range is.
    return {kItems + platform::format(QStringLiteral("[start[1]>=%i and end[1]<=%i]"), rangeStart, rangeEnd),
            kItems + QStringLiteral("[start[1]=-1 and end[1]=-1]")};
}

QStringList TrackItems::meetingQueries(qint64 rangeStart, qint64 rangeEnd)
{
    // Touching is not meeting: for [100, 200) an item 50 to 100 and one 200 to 250 match nothing.
    // A start of -1 passes the spanning test as an early frame, so an item -1 to 250 is found
    // there, while one 50 to -1 needs the last query.
    return {kAllItems + platform::format(QStringLiteral("[start[1]>=%i and start[1]<%i]"), rangeStart, rangeEnd),
            kAllItems + platform::format(QStringLiteral("[end[1]>%i and end[1]<=%i]"), rangeStart, rangeEnd),
            kAllItems + platform::format(QStringLiteral("[start[1]<=%i and end[1]>=%i]"), rangeStart, rangeEnd),
            kItems + QStringLiteral("[start[1]=-1 and end[1]=-1]"),
            kItems + platform::format(QStringLiteral("[start[1]>=0 and start[1]<%i and end[1]=-1]"), rangeStart)};
}

QString TrackItems::placeQuery(qint64 frame)
{
    return kAllItems + platform::format(QStringLiteral("[end>-1 and end<=%i][last()]"), frame);
}

TrackItems::TrackItems(const XMLNode &track)
    : m_track(track)
{
    for (XMLNode child = track.childAtIndex(0); !child.isNull(); child = child.nextSibling()) {
        if (isTrackItem(child))
            m_entries.push_back(read(child));
    }
}

TrackItems::Entry TrackItems::read(const XMLNode &item)
{
    return {item,
            frameOf(item, QStringLiteral("start")),
            frameOf(item, QStringLiteral("end")),
            item.name() == QLatin1String("transitionitem")};
}

// One call stands for one query. Sharing the seen set between calls keeps an item at the place
// where it first matched, so results follow the passes before the track order: for [100, 200),
// items 50 to 150 and 120 to 180 come back with the second one first, as it matches by its start.
template<typename Predicate>
void TrackItems::collect(QList<XMLNode> &found, QSet<XMLNode> &seen, bool withTransitions, Predicate &&matches) const
{
    for (const Entry &entry : m_entries) {
        if ((withTransitions || !entry.transition) && matches(entry.start, entry.end) && !seen.contains(entry.node)) {
            seen.insert(entry.node);
            found.append(entry.node);
        }
    }
}

QList<XMLNode> TrackItems::inside(qint64 rangeStart, qint64 rangeEnd) const
{
    const double from = double(rangeStart);
    const double to = double(rangeEnd);
    QList<XMLNode> found;
    QSet<XMLNode> seen;
    collect(found, seen, false, [&](double start, double end) { return start >= from && end <= to; });
    collect(found, seen, false, [](double start, double end) { return start == -1 && end == -1; });
    return found;
}

QList<XMLNode> TrackItems::meeting(qint64 rangeStart, qint64 rangeEnd) const
{
    const double from = double(rangeStart);
    const double to = double(rangeEnd);
    QList<XMLNode> found;
    QSet<XMLNode> seen;
    collect(found, seen, true, [&](double start, double) { return start >= from && start < to; });
    collect(found, seen, true, [&](double, double end) { return end > from && end <= to; });
    collect(found, seen, true, [&](double start, double end) { return start <= from && end >= to; });
    collect(found, seen, false, [](double start, double end) { return start == -1 && end == -1; });
    collect(found, seen, false, [&](double start, double end) { return start >= 0 && start < from && end == -1; });
    return found;
}

XMLNode TrackItems::place(qint64 frame) const
{
    // (The query compares every "end" child; an item has one.)
    const double at = double(frame);
    // Walking backwards makes the first hit the one last() selects: the last in track order, not
    // the one with the greatest end. Items ending at -1 are passed over; with ends 100, -1, 250
    // and 400, frame 300 gives the item ending at 250.
    for (auto entry = m_entries.rbegin(); entry != m_entries.rend(); ++entry) {
        if (entry->end > -1 && entry->end <= at)
            return entry->node;
    }
    return XMLNode();
}

qsizetype TrackItems::indexOf(const XMLNode &item) const
{
    for (size_t index = 0; index < m_entries.size(); ++index) {
        if (m_entries[index].node == item)
            return qsizetype(index);
    }
    return -1;
}

void TrackItems::inserted(const XMLNode &item)
{
    // After the nearest item before it that the list holds.
    qsizetype at = 0;
    // The item must already stand in the track, since its position comes from its previous
    // siblings. Siblings the list does not hold, such as other elements, are stepped over; if none
    // is held, the item goes to the front.
    for (XMLNode before = item.previousSibling(); !before.isNull(); before = before.previousSibling()) {
        const qsizetype index = indexOf(before);
        if (index >= 0) {
            at = index + 1;
            break;
        }
    }
    m_entries.insert(m_entries.begin() + at, read(item));
}

void TrackItems::changed(const QList<XMLNode> &items)
{
    for (const XMLNode &item : items) {
        // Looked up afresh for each item, because an erase shifts the entries behind it. Items the
        // list never held are ignored.
        const qsizetype index = indexOf(item);
        if (index < 0)
            continue;
        // Call this after the edit: the parent now tells whether the item left this track. One
        // that stayed is read again and keeps its place in the list.
        if (item.parent() != m_track)
            m_entries.erase(m_entries.begin() + index);
        else
            m_entries[size_t(index)] = read(item);
    }
}

} // namespace haverly
