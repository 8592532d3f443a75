/*
 * Builds small sequences from a short text notation and writes their video tracks back in nearly
 * the same notation, so that an edit can be checked by comparing two strings. sequence() splits
 * each track at its spaces and passes the pieces to item(), which turns one piece into a clip,
 * generator or transition and inserts the markup of any named extras. The result is plain text;
 * parseSequence() makes a node of it, and layout() reads such a node back. Nothing is escaped on
 * the way, so names and extras must already be valid in XML.
 */
#include "SequenceFixtures.h"

#include "TWXMLParser.h"

#include <QRegularExpression>

namespace haverly::fixtures {

namespace {

// Without an effect ID the effectid element is left out entirely instead of being written empty.
// The parameters are ready-made markup, and several can be joined into one string.
QString filter(const QString &name, const QString &parameters, const QString &effectID = QString())
{
    return QStringLiteral("<filter><effect><name>%1</name>%2%3</effect></filter>")
        .arg(
            name, effectID.isEmpty() ? QString() : QStringLiteral("<effectid>%1</effectid>").arg(effectID), parameters);
}

QString parameter(const QString &id, const QString &value)
{
    return QStringLiteral("<parameter><parameterid>%1</parameterid><value>%2</value></parameter>").arg(id, value);
}

} // namespace

// The keys are what a spec names after a plus sign, so a new key may only use letters, digits and
// underscores, or the pattern in item() will not match it.
QMap<QString, QString> standardExtras()
{
    // The disabled entry is more than inserted text: item() looks for its enabled tag and then
    // leaves out its own. The fadeUp entry is written out in full because it has keyframes, from 0
    // at frame 0 to 100 at frame 20, where parameter() can only write one fixed value.
    return {
        {QStringLiteral("opacity50"), filter(QStringLiteral("Opacity"), parameter(QStringLiteral("opacity"), "50"))},
        {QStringLiteral("opacity100"), filter(QStringLiteral("Opacity"), parameter(QStringLiteral("opacity"), "100"))},
        {QStringLiteral("feather"),
         filter(QStringLiteral("Crop"),
                parameter(QStringLiteral("left"), "0") + parameter(QStringLiteral("edgefeather"), "12"))},
        {QStringLiteral("cropLeft5"),
         filter(QStringLiteral("Crop"),
                parameter(QStringLiteral("left"), "5") + parameter(QStringLiteral("edgefeather"), "0"))},
        {QStringLiteral("mix40"), filter(QStringLiteral("Glow"), parameter(QStringLiteral("mix"), "40"))},
        {QStringLiteral("add"), QStringLiteral("<compositemode>add</compositemode>")},
        {QStringLiteral("lumaKey"), filter(QStringLiteral("Luma Key"), parameter(QStringLiteral("mode"), "1"))},
        {QStringLiteral("myGlow"), filter(QStringLiteral("My Glow"), parameter(QStringLiteral("radius"), "3"))},
        {QStringLiteral("pip"),
         filter(QStringLiteral("Basic Motion"),
                parameter(QStringLiteral("scale"), "50") + parameter(QStringLiteral("rotation"), "0"),
                QStringLiteral("basic"))},
        {QStringLiteral("motionNeutral"),
         filter(QStringLiteral("Basic Motion"),
                parameter(QStringLiteral("scale"), "100")
                    + QStringLiteral("<parameter><parameterid>center</parameterid><value><horiz>0</horiz>"
                                     "<vert>0</vert></value></parameter>"),
                QStringLiteral("basic"))},
        {QStringLiteral("fadeUp"),
         QStringLiteral("<filter><effect><name>Opacity</name><parameter><parameterid>opacity</parameterid>"
                        "<keyframe><when>0</when><value>0</value></keyframe><keyframe><when>20</when>"
                        "<value>100</value></keyframe></parameter></effect></filter>")},
        {QStringLiteral("disabled"), QStringLiteral("<enabled>FALSE</enabled>")},
        {QStringLiteral("alpha"), QStringLiteral("<alphatype>straight</alphatype>")},
        {QStringLiteral("nested"),
         QStringLiteral("<sequence id=\"inner\"><name>Inner</name><media><video><track/></video></media></sequence>")},
        {QStringLiteral("marker"), QStringLiteral("<marker><name>Note</name><in>5</in><out>-1</out></marker>")},
    };
}

// The opening bracket alone chooses the kind: [ for a clip, < for a generator, { for a transition.
// For example, a[10,30)5+marker gives clip a from 10 to 30 with in 5, out 25 and a marker inside.
QString item(const QString &spec, const QMap<QString, QString> &extras)
{
    // What follows the closing bracket is either digits, the in point of a clip, or letters and
    // spaces, the effect name of a generator. Start and end may be negative.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\w+)([\[{<])(-?\d+),(-?\d+)([)}>])(\d*|[A-Za-z ]*)((?:\+\w+)*)$)"));
    const QRegularExpressionMatch match = pattern.match(spec);
    // A spec that does not match gives an empty string, so in sequence() a mistyped item is simply
    // absent from its track.
    if (!match.hasMatch())
        return QString();
    const QString id = match.captured(1);
    const QString open = match.captured(2);
    const int start = match.captured(3).toInt();
    const int end = match.captured(4).toInt();
    QString inside;
    // A name that is not in the map adds nothing and raises no error.
    for (const QString &extra : match.captured(7).split(QLatin1Char('+'), Qt::SkipEmptyParts))
        inside += extras.value(extra);
    const QString frames = QStringLiteral("<start>%1</start><end>%2</end>").arg(start).arg(end);
    // Transitions return before the extras are used, so any named in the spec have no effect on
    // them.
    if (open == QLatin1String("{"))
        return QStringLiteral("<transitionitem id=\"%1\">%2<alignment>center</alignment><effect><name>Cross "
                              "Dissolve</name></effect></transitionitem>")
            .arg(id, frames);
    // A generator starts at in 0 and its out is its length: g<10,30>Text gives out 20 and the
    // effect name Text, while its own name is the id.
    if (open == QLatin1String("<"))
        return QStringLiteral("<generatoritem id=\"%1\"><name>%1</name>%2<in>0</in><out>%3</out><effect><name>%4"
                              "</name></effect>%5</generatoritem>")
            .arg(id, frames)
            .arg(end - start)
            .arg(match.captured(6), inside);
    // With no digits in the spec this is 0.
    const int in = match.captured(6).toInt();
    // A negative start or end gives no length to work out, so 100 frames are assumed: b[-1,40)5
    // gets in 5 and out 105.
    const int length = start >= 0 && end >= 0 ? end - start : 100;
    // Keeps the clip from having two enabled elements when an extra brings its own.
    const bool enabled = !inside.contains(QLatin1String("<enabled>"));
    return QStringLiteral("<clipitem id=\"%1\"><name>%1</name>%2%3<in>%4</in><out>%5</out>%6</clipitem>")
        .arg(id, enabled ? QStringLiteral("<enabled>TRUE</enabled>") : QString(), frames)
        .arg(in)
        .arg(in + length)
        .arg(inside);
}

// The first string becomes V1, the lowest track, and an empty string gives a track without items.
// The audio text goes in as finished markup, unlike the video specs.
QString sequence(const QStringList &videoTracks, const QMap<QString, QString> &extras, const QString &audioTracks)
{
    QString tracks;
    for (const QString &track : videoTracks) {
        tracks += QStringLiteral("<track>");
        // Since a space separates items, a generator whose effect name contains one can only be
        // made by calling item() directly.
        for (const QString &spec : track.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            tracks += item(spec, extras);
        tracks += QStringLiteral("<enabled>TRUE</enabled></track>");
    }
    return QStringLiteral("<sequence id=\"seq\" explodedTracks=\"true\"><uuid>SEQ-UUID</uuid><name>Main</name>"
                          "<media><video>%1</video><audio>%2</audio></media></sequence>")
        .arg(tracks, audioTracks);
}

platform::XMLNode parseSequence(const QString &markup)
{
    return platform::XMLNode::elementFromText(markup);
}

// A clip is shown with its in point but not its out, as in a[0,10)5. Extras, effect names and
// audio do not appear, so a change in those needs a check of its own.
QString layout(const platform::XMLNode &sequence)
{
    QStringList tracks;
    const QList<platform::XMLNode> videoTracks
        = TWXMLParser::nodesForQuery(QStringLiteral("./media[1]/video[1]/track"), sequence);
    for (qsizetype index = 0; index < videoTracks.size(); ++index) {
        QStringList items;
        // One query for all three kinds keeps the items in document order, and it takes direct
        // children only, so the contents of a nested sequence stay out.
        for (const platform::XMLNode &child : TWXMLParser::nodesForQuery(
                 QStringLiteral("./*[self::clipitem or self::generatoritem or self::transitionitem]"),
                 videoTracks.at(index))) {
            const QString id = child.attributeForName(QStringLiteral("id")).stringValue();
            const QString start = TWXMLParser::stringValueForQuery(QStringLiteral("./start[1]"), child);
            const QString end = TWXMLParser::stringValueForQuery(QStringLiteral("./end[1]"), child);
            if (child.name() == QLatin1String("transitionitem"))
                items.append(QStringLiteral("%1{%2,%3}").arg(id, start, end));
            else if (child.name() == QLatin1String("generatoritem"))
                items.append(QStringLiteral("%1<%2,%3>").arg(id, start, end));
            else
                items.append(QStringLiteral("%1[%2,%3)%4")
                                 .arg(id, start, end)
                                 .arg(TWXMLParser::stringValueForQuery(QStringLiteral("./in[1]"), child)));
        }
        // Numbers start at 1, and a track without items still gets its entry, so emptied tracks
        // remain visible in the result.
        tracks.append(QStringLiteral("V%1: %2").arg(index + 1).arg(items.join(QLatin1Char(' '))));
    }
    return tracks.join(QStringLiteral(" | "));
}

} // namespace haverly::fixtures
