// The renaming of a processed copy and the rules that remove disabled and silent clips, collapse multiclips,
// remove empty tracks, fill gaps with slugs and remove filters and markers.

#include "TWFCPDocRules.h"

#include "Format.h"
#include "TWAppleEvents.h"
#include "TWLog.h"
#include "TWXMLParser.h"

namespace haverly {

using platform::XMLNode;

namespace {

// How items are named in the log: their id, else their name.
QString itemList(const QList<XMLNode> &items)
{
    QStringList names;
    for (const XMLNode &item : items) {
        const QString id = TWXMLParser::idAttributeForNode(item);
        names.append(id.isNull() ? TWXMLParser::nameForNode(item) : id);
    }
    return QLatin1Char('(') + names.join(QStringLiteral(", ")) + QLatin1Char(')');
}

} // namespace

// The node is a handle, so the sequence passed in is itself changed and the returned handle refers
// to the same element.
XMLNode TWFCPDocRules::renameSequence(const XMLNode &sequence)
{
    XMLNode element = sequence;
    const XMLNode id = element.attributeForName(QStringLiteral("id"));
    // An id "Reel 1" becomes "Reel 1-Tidied"; a sequence without an id becomes "Sequence-Tidied".
    // The old id is read before the attributes are dropped below.
    const QString oldID = id.isNull() ? QStringLiteral("Sequence") : id.stringValue();
    const QString newID = platform::format(QStringLiteral("%@-Tidied"), oldID);
    for (const XMLNode &attribute : element.attributes())
        element.removeAttributeForName(attribute.name());
    element.setAttribute(QStringLiteral("id"), newID);
    // The name follows the new id where there is one; a sequence without a name element does not
    // gain one.
    XMLNode name = TWXMLParser::nodeForQuery(QStringLiteral("./name[1]"), element);
    if (!name.isNull())
        name.setStringValue(newID);
    XMLNode uuid = TWXMLParser::nodeForQuery(QStringLiteral("./uuid[1]"), element);
    // A fresh value keeps the renamed sequence from sharing its identifier with the one it was
    // made from.
    if (!uuid.isNull())
        uuid.setStringValue(TWAppleEvents::generateUUID());
    return element;
}

// Each item goes together with the nodes affectedNodesForClip ties to it, so no transition is left
// pointing at a missing clip. False means cancelled: groups detached by then stay detached, and
// the callers turn it into a null node.
bool TWFCPDocRules::removeWithGroups(const QList<XMLNode> &items)
{
    TWLog::appendLog(QStringLiteral("Clips to disable: %@"), itemList(items));
    for (const XMLNode &item : items) {
        // Asked between groups and not within one, so a group is removed whole or left whole.
        if (processingCancelled())
            return false;
        for (XMLNode member : TWXMLParser::affectedNodesForClip(item))
            member.detach();
    }
    return true;
}

// The type is the element name below media, such as "video" or "audio", and goes into both the
// label and the query.
XMLNode TWFCPDocRules::removeDisabledClips(const XMLNode &sequence, const QString &type)
{
    setProgressLabelText(platform::format(QStringLiteral("Removing disabled %@ clips..."), type));
    // Looks at the sequence's own tracks and matches the exact text FALSE in an item's direct
    // enabled child; the closing step goes back up from there to the item.
    const QList<XMLNode> items = TWXMLParser::nodesForQuery(
        platform::format(
            QStringLiteral(
                "./media[1]/%@[1]/track/*[self::clipitem or self::generatoritem]/enabled[text()=\"FALSE\"]/.."),
            type),
        sequence);
    return removeWithGroups(items) ? sequence : XMLNode();
}

XMLNode TWFCPDocRules::removeSilentAudioClips(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Removing silent audio clips..."));
    // From the zero value the four upward steps pass parameter, effect and filter and end at the
    // item. The match is on the text "0" in the first parameter of an audiolevels effect, so "0.0"
    // would not be found.
    const QList<XMLNode> items = TWXMLParser::nodesForQuery(
        QStringLiteral("./media[1]/audio[1]/track/*[self::clipitem or self::generatoritem]/filter/effect[1]"
                       "/effectid[text()=\"audiolevels\"]/../parameter[1]/value[text()=\"0\"]/../../../.."),
        sequence);
    return removeWithGroups(items) ? sequence : XMLNode();
}

XMLNode TWFCPDocRules::collapseMulticlips(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Collapsing multiclips..."));
    // The search goes to any depth, so multiclips in nested sequences collapse too. Only an
    // existing collapsed element is changed.
    for (XMLNode collapsed :
         TWXMLParser::nodesForQuery(QStringLiteral(".//video/track/clipitem/multiclip/collapsed"), sequence)) {
        if (processingCancelled())
            return XMLNode();
        collapsed.setStringValue(QStringLiteral("TRUE"));
    }
    return sequence;
}

XMLNode TWFCPDocRules::removeUnusedTracks(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Removing empty tracks..."));
    // The position counts within each video element, so the first track of each one stays even
    // when it is empty.
    for (XMLNode track : TWXMLParser::nodesForQuery(QStringLiteral(".//video/track[position()>1]"), sequence)) {
        if (processingCancelled())
            return XMLNode();
        // A clip or generator at any depth keeps the track. Transitions are not asked for, so a
        // track that holds nothing else counts as empty.
        if (!TWXMLParser::nodeForQuery(QStringLiteral(".//clipitem | .//generatoritem"), track).isNull())
            continue;
        // The index is logged while the track still has its place among its siblings.
        TWLog::appendLog(QStringLiteral("Empty track at index: %i"), track.index());
        track.detach();
    }
    return sequence;
}

XMLNode TWFCPDocRules::replaceGapsWithSlugs(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Replacing gaps with slugs..."));
    const QList<XMLNode> tracks = TWXMLParser::nodesForQuery(QStringLiteral(".//video/track"), sequence);
    if (tracks.isEmpty()) {
        TWLog::appendLog(QStringLiteral("No video tracks found"));
        return sequence;
    }
    const XMLNode &track = tracks.first();
    // Slugs already in the sequence count too. With none, the new one gets id "Slug" and the full
    // file element; later ones are "Slug2", "Slug3" and refer to that file by its id alone.
    qsizetype slugCount
        = TWXMLParser::nodesForQuery(QStringLiteral(".//mediaSource[text()=\"Slug\"]"), sequence).size();
    // The track's own items: those of a sequence nested in a clip count frames of that sequence.
    const QList<XMLNode> items = TWXMLParser::nodesForQuery(QStringLiteral("./clipitem | ./generatoritem"), track);
    // The end of the last group passed. Starting at 0 means that empty frames before the first
    // item are a gap as well.
    qint64 reached = 0;
    for (const XMLNode &item : items) {
        if (processingCancelled())
            return XMLNode();
        qint64 rangeStart = 0;
        qint64 rangeEnd = 0;
        QList<XMLNode> group = TWXMLParser::affectedNodesForClip(item, &rangeStart, &rangeEnd);
        TWLog::fastAppendLog(QStringLiteral("clip start: %@"),
                             TWXMLParser::stringValueForQuery(QStringLiteral("./start[1]/text()"), item));
        TWLog::fastAppendLog(QStringLiteral("range start: %i"), rangeStart);
        TWLog::fastAppendLog(QStringLiteral("range end: %i"), rangeEnd);
        // A later item of the same group reports the same range, which starts before the frame
        // already reached, so no slug is put inside a group.
        if (rangeStart > reached) {
            const qint64 gap = rangeStart - reached;
            TWLog::fastAppendLog(QStringLiteral("Gap from %i to %i"), reached, rangeStart);
            // The slug has 30 spare frames on each side. A gap from 100 to 150 gives duration 110,
            // in 30, out 80, start 100 and end 150: out less in is 50, the length of the gap.
            const QString slug
                = platform::format(QStringLiteral("<clipitem id=\"Slug%@\"><name>Slug</name><duration>%i</duration>"
                                                  "<in>30</in><out>%i</out><start>%i</start><end>%i</end>"
                                                  "<enabled>TRUE</enabled><file id=\"Slug1\""),
                                   slugCount == 0 ? QString() : QString::number(slugCount + 1),
                                   gap + 60,
                                   gap + 30,
                                   reached,
                                   rangeStart)
                  + (slugCount == 0 ? QStringLiteral("><name>Slug</name><mediaSource>Slug</mediaSource></file>")
                                    : QStringLiteral("/>"))
                  + QStringLiteral("<sourcetrack><mediatype>video</mediatype></sourcetrack></clipitem>");
            // Before the item's whole group: a slug between a transition and the clip it joins would part them.
            group.first().insertSiblingBefore(XMLNode::elementFromText(slug));
            TWLog::fastAppendLog(QStringLiteral("slug: %@"), slug);
            ++slugCount;
        }
        // Gaps are found in front of items, so nothing is added after the last one.
        reached = rangeEnd;
    }
    return sequence;
}

XMLNode TWFCPDocRules::removeFilters(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Removing filters..."));
    // Takes filters at any depth, on video and audio alike. The list is complete before the first
    // detach, so removal does not disturb the walk.
    for (XMLNode filter : TWXMLParser::nodesForQuery(QStringLiteral(".//filter"), sequence)) {
        if (processingCancelled())
            return XMLNode();
        filter.detach();
    }
    return sequence;
}

XMLNode TWFCPDocRules::removeMarkers(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Removing markers..."));
    // Covers the markers of the sequence itself as well as those on its clips and in nested
    // sequences.
    for (XMLNode marker : TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), sequence)) {
        if (processingCancelled())
            return XMLNode();
        marker.detach();
    }
    return sequence;
}

} // namespace haverly
