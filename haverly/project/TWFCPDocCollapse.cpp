// The track collapse: hidden clips removed, hidden parts trimmed, items moved down onto empty stretches of the
// track below. Every query runs on one track's own items; frame numbers go into them with "%i".

#include "TWFCPDocRules.h"

#include "TrackItems.h"

#include "Format.h"
#include "TWLog.h"
#include "TWXMLParser.h"
#include "TextValues.h"
#include "UserDefaults.h"

#include <QSet>

namespace haverly {

using platform::XMLNode;

namespace {

const QString kClipItem = QStringLiteral("clipitem");
const QString kGeneratorItem = QStringLiteral("generatoritem");
const QString kTransitionItem = QStringLiteral("transitionitem");

// A track's clips and generators.
const QString kCollapsibleItems = QStringLiteral("./*[self::clipitem or self::generatoritem]");

// Ranges include their start and exclude their end. Against 100-200, an item at 50-100 only
// touches and does not meet; 150-250 meets by its start, 50-150 by its end and 50-250 by spanning
// the range.
bool meets(qint64 start, qint64 end, qint64 rangeStart, qint64 rangeEnd)
{
    return (start >= rangeStart && start < rangeEnd) || (end > rangeStart && end <= rangeEnd)
           || (start <= rangeStart && end >= rangeEnd);
}

// Looks at direct children only, so the start or end of something nested in the item is not taken
// for the item's own. Without a match the result is a null node, which callers test for.
XMLNode firstChild(const XMLNode &item, const QString &name)
{
    for (const XMLNode &child : item.children()) {
        if (child.kind() == XMLNode::Kind::Element && child.name() == name)
            return child;
    }
    return XMLNode();
}

// A frame number of an item ("start", "end", "in", "out"); 0 when it has none.
qint64 frame(const XMLNode &item, const QString &name)
{
    const XMLNode child = firstChild(item, name);
    return child.isNull() ? 0 : platform::integerValue(child.stringValue());
}

// Changes a frame number the item has; one it lacks is not added.
void setFrame(const XMLNode &item, const QString &name, qint64 value)
{
    XMLNode child = firstChild(item, name);
    if (!child.isNull())
        child.setStringValue(QString::number(value));
}

bool isTransition(const XMLNode &item)
{
    return item.name() == kTransitionItem;
}

bool isClipOrGenerator(const XMLNode &item)
{
    return item.name() == kClipItem || item.name() == kGeneratorItem;
}

// A transition with frames of its own at an end of a group, which blends the group with what lies beside it.
qint64 openTransitionLength(const XMLNode &item)
{
    // Clips and generators count as 0, and so does a transition with a negative frame. A
    // transition at 90-110 gives 20.
    if (!isTransition(item))
        return 0;
    const qint64 start = frame(item, QStringLiteral("start"));
    const qint64 end = frame(item, QStringLiteral("end"));
    return start >= 0 && end >= 0 ? end - start : 0;
}

// The transition group an item belongs to. A transition's own frames are never -1, so its group is found through
// the clip it joins.
QList<XMLNode> groupOf(const XMLNode &item, qint64 *rangeStart, qint64 *rangeEnd)
{
    if (isTransition(item)) {
        const XMLNode before = item.previousSibling();
        // An end of -1 says that the clip's edge lies in the transition after it; a start of -1
        // says the same of the one before. Either neighbour leads to the whole group, and a
        // transition that joins neither is looked up by itself.
        if (!before.isNull() && isClipOrGenerator(before) && frame(before, QStringLiteral("end")) == -1)
            return TWXMLParser::affectedNodesForClip(before, rangeStart, rangeEnd);
        const XMLNode after = item.nextSibling();
        if (!after.isNull() && isClipOrGenerator(after) && frame(after, QStringLiteral("start")) == -1)
            return TWXMLParser::affectedNodesForClip(after, rangeStart, rangeEnd);
    }
    return TWXMLParser::affectedNodesForClip(item, rangeStart, rangeEnd);
}

// Whether the item's picture fills the frame wherever the item is: it is enabled, carries no alpha channel,
// holds no nested sequence (whose own tracks may leave it partly empty), and its motion leaves the picture
// unscaled, unrotated and centred, and its opacity is not animated.
bool fillsFrame(const XMLNode &item)
{
    if (TWXMLParser::stringValueForQuery(QStringLiteral("./enabled[1]/text()"), item) == QLatin1String("FALSE"))
        return false;
    // A missing alphatype passes like "none"; other values rule the item out.
    const QString alpha = TWXMLParser::stringValueForQuery(QStringLiteral("./alphatype[1]/text()"), item);
    if (!alpha.isNull() && alpha != QLatin1String("none"))
        return false;
    if (!TWXMLParser::nodeForQuery(QStringLiteral("./sequence[1]"), item).isNull())
        return false;
    const QString motion
        = QStringLiteral("./filter/effect[effectid[1]=\"basic\" or name[1]=\"Basic Motion\"]/parameter");
    const QString opacity
        = QStringLiteral("./filter/effect[name[1]=\"Opacity\"]/parameter[parameterid[1]=\"opacity\"]/keyframe");
    // With keyframes the picture changes over time, and the single values read below could not
    // answer for the whole item.
    if (!TWXMLParser::nodeForQuery(motion + QStringLiteral("/keyframe"), item).isNull()
        || !TWXMLParser::nodeForQuery(opacity, item).isNull())
        return false;
    // A parameter the item lacks counts as being at its default. A scale of 100 or no scale at all
    // passes, while 99.5 fails.
    const auto valueIs = [&item, &motion](const QString &parameter, const QString &valuePath, double expected) {
        const QString text = TWXMLParser::stringValueForQuery(
            motion + QStringLiteral("[parameterid[1]=\"%1\"]/value[1]%2").arg(parameter, valuePath), item);
        return text.isNull() || platform::decimalValue(text) == expected;
    };
    return valueIs(QStringLiteral("scale"), QString(), 100) && valueIs(QStringLiteral("rotation"), QString(), 0)
           && valueIs(QStringLiteral("center"), QStringLiteral("/horiz[1]"), 0)
           && valueIs(QStringLiteral("center"), QStringLiteral("/vert[1]"), 0);
}

QString rangeText(qint64 frameNumber)
{
    return QString::number(frameNumber);
}

} // namespace

// Effects and generators that isClipTransparent takes as letting the track below show through.
// Names are compared whole and case-sensitively, so an entry must be spelled as it stands in the
// project.
const QStringList TWFCPDocRules::kTransparentEffectNames = {
    QStringLiteral("Black Hole"),
    QStringLiteral("Bulge"),
    QStringLiteral("Disc Warp"),
    QStringLiteral("Droplet"),
    QStringLiteral("Earthquake"),
    QStringLiteral("Fisheye"),
    QStringLiteral("Poke"),
    QStringLiteral("Ripple"),
    QStringLiteral("Scrape"),
    QStringLiteral("Twirl"),
    QStringLiteral("Wave"),
    QStringLiteral("Whirlpool"),
    QStringLiteral("Blue and Green Screen"),
    QStringLiteral("Chroma Keyer"),
    QStringLiteral("Color Key"),
    QStringLiteral("Luma Key"),
    QStringLiteral("Primatte RT"),
    QStringLiteral("Eight-Point Garbage Matte"),
    QStringLiteral("Extract"),
    QStringLiteral("Four-Point Garbage Matte"),
    QStringLiteral("Image Mask"),
    QStringLiteral("Mask Feather"),
    QStringLiteral("Mask Shape"),
    QStringLiteral("Matte Choker"),
    QStringLiteral("Matte Magic"),
    QStringLiteral("Soft Edges"),
    QStringLiteral("Basic 3D"),
    QStringLiteral("Curl"),
    QStringLiteral("Rotate"),
    QStringLiteral("Crawl"),
    QStringLiteral("Lower 3rd"),
    QStringLiteral("Outline Text"),
    QStringLiteral("Scrolling Text"),
    QStringLiteral("Text"),
    QStringLiteral("Typewriter"),
    QStringLiteral("Circle"),
    QStringLiteral("Oval"),
    QStringLiteral("Rectangle"),
    QStringLiteral("Square"),
    QStringLiteral("Title 3D"),
    QStringLiteral("Title Crawl"),
    QStringLiteral("Vector Shape"),
    QStringLiteral("Caustics"),
    QStringLiteral("Membrane"),
    QStringLiteral("Soft Gradient"),
    QStringLiteral("Star"),
};

// Puts the list together from the built-in names and the user's own at every call, so a walk over
// many clips should fetch it once and pass it on.
QStringList TWFCPDocRules::transparentEffectNames()
{
    return kTransparentEffectNames
           + platform::UserDefaults::standardUserDefaults().stringArrayForKey(kIgnoredEffectsKey);
}

bool TWFCPDocRules::isClipTransparent(const XMLNode &clip) const
{
    return isClipTransparent(clip, transparentEffectNames());
}

// The first sign of transparency settles it, and a value the clip lacks is no sign. This covers
// opacity, composite mode, crop, mix and named effects; scaling, rotation, position and alpha are
// left to fillsFrame, which hiddenRange asks as well.
bool TWFCPDocRules::isClipTransparent(const XMLNode &clip, const QStringList &effectNames) const
{
    const QString opacity = TWXMLParser::stringValueForQuery(
        QStringLiteral("./filter/effect/name[1][text()=\"Opacity\"]/../parameter/parameterid[1][text()=\"opacity\"]"
                       "/../value[1]/text()"),
        clip);
    // A value of 100 is opaque and 99 is not.
    if (!opacity.isNull() && platform::integerValue(opacity) < 100)
        return true;
    const QString compositeMode = TWXMLParser::stringValueForQuery(QStringLiteral("./compositemode[1]/text()"), clip);
    if (!compositeMode.isNull() && compositeMode != QLatin1String("normal"))
        return true;
    // Any crop parameter above 0 uncovers an edge. A left of 10 makes the clip transparent, but an
    // edgefeather of 20 with all sides at 0 does not, since that parameter is left out of the
    // test.
    if (!TWXMLParser::nodeForQuery(QStringLiteral("./filter/effect[1]/name[1][text()=\"Crop\"]/../parameter"
                                                  "/parameterid[1][text()!=\"edgefeather\"]/parent::*[value[1]>0]"),
                                   clip)
             .isNull())
        return true;
    const QString mix = TWXMLParser::stringValueForQuery(
        QStringLiteral("./filter/effect/parameter/parameterid[1][text()=\"mix\"]/../value[1]/text()"), clip);
    if (!mix.isNull() && platform::integerValue(mix) < 100)
        return true;
    // A generator carries its effect directly, not inside a filter, so the filter query further
    // down would not see it.
    if (clip.name() == kGeneratorItem
        && effectNames.contains(TWXMLParser::stringValueForQuery(QStringLiteral("./effect[1]/name[1]/text()"), clip)))
        return true;
    // The first effect of each filter is compared by name, for clips and generators alike.
    for (const XMLNode &effect : TWXMLParser::nodesForQuery(QStringLiteral("./filter/effect[1]"), clip)) {
        if (effectNames.contains(TWXMLParser::nameForNode(effect)))
            return true;
    }
    return false;
}

// Works out which frames of the track below the item's group covers completely. With a transition
// at 0-20 in front and one at 180-200 behind, a group over 0-200 hides 20-180. The range may be
// used only when the result is true, since it is also written on the way to a false one.
bool TWFCPDocRules::hiddenRange(const XMLNode &item,
                                const QStringList &effectNames,
                                qint64 *rangeStart,
                                qint64 *rangeEnd) const
{
    const QList<XMLNode> group = TWXMLParser::affectedNodesForClip(item, rangeStart, rangeEnd);
    // Every picture of the group must hide what lies below it, not only the item's own.
    for (const XMLNode &member : group) {
        if (isClipOrGenerator(member) && (isClipTransparent(member, effectNames) || !fillsFrame(member)))
            return false;
    }
    // A transition at either end blends the group with what lies below: only the part between them hides it.
    *rangeStart += openTransitionLength(group.first());
    *rangeEnd -= openTransitionLength(group.last());
    // A negative start is not a real frame, and transitions that together fill the group leave
    // nothing between them.
    return *rangeStart >= 0 && *rangeStart < *rangeEnd;
}

// Takes the sequence's own tracks, not those of nested sequences. The callers rely on their order:
// the track at index n lies directly above the one at n - 1.
QList<XMLNode> TWFCPDocRules::videoTracks(const XMLNode &sequence)
{
    const QList<XMLNode> tracks = TWXMLParser::nodesForQuery(QStringLiteral("./media[1]/video[1]/track"), sequence);
    TWLog::appendLog(QStringLiteral("Total tracks to process: %i"), tracks.size());
    return tracks;
}

// Goes from the top pair of neighbouring tracks down, so three tracks give the pairs 2 over 1,
// then 1 over 0. The step receives the lower track's items and the hidden range; false from it, or
// a cancellation, ends the walk and makes the result false.
bool TWFCPDocRules::forEachHiddenRange(const QList<XMLNode> &tracks, const HiddenRangeStep &step)
{
    const QStringList effectNames = transparentEffectNames();
    for (qsizetype upper = tracks.size() - 1; upper >= 1; --upper) {
        if (processingCancelled())
            return false;
        // One lookup serves every item of the upper track, so a step that edits the lower track
        // must report it through changed or inserted.
        TrackItems lower(tracks.at(upper - 1));
        // Queried when the track's turn as the upper one comes, so items removed or trimmed while
        // it was the lower one are seen in their new state.
        const QList<XMLNode> upperItems = TWXMLParser::nodesForQuery(kCollapsibleItems, tracks.at(upper));
        for (const XMLNode &item : upperItems) {
            if (processingCancelled())
                return false;
            qint64 rangeStart = 0;
            qint64 rangeEnd = 0;
            // The step runs only for an item that hides something; an item that hides nothing does
            // not stop the walk.
            if (hiddenRange(item, effectNames, &rangeStart, &rangeEnd) && !step(lower, upper - 1, rangeStart, rangeEnd))
                return false;
        }
    }
    return true;
}

// Removes lower groups that lie wholly within a range hidden by the track directly above. Partly
// covered ones are left for mergeClips. Returns a null node when cancelled, with the removals made
// so far still in place.
XMLNode TWFCPDocRules::removeObscuredClips(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Collapsing tracks..."));
    TWLog::appendLog(QStringLiteral("Removing obscured clips..."));
    const QList<XMLNode> tracks = videoTracks(sequence);
    if (tracks.size() < 2)
        return sequence;
    const bool done = forEachHiddenRange(
        tracks, [this](TrackItems &lower, qsizetype lowerIndex, qint64 rangeStart, qint64 rangeEnd) {
            // These are candidates by their own frames. Each one's group then decides: under a
            // range of 100-200, a clip at 120-180 that a transition joins to another reaching 250
            // stays, because its group does not fit inside.
            const QList<XMLNode> candidates = lower.inside(rangeStart, rangeEnd);
            QList<XMLNode> hidden = candidates;
            for (const XMLNode &candidate : candidates) {
                if (processingCancelled())
                    return false;
                qint64 candidateStart = 0;
                qint64 candidateEnd = 0;
                const QList<XMLNode> members = groupOf(candidate, &candidateStart, &candidateEnd);
                const bool inside = candidateStart >= rangeStart && candidateEnd <= rangeEnd;
                for (const XMLNode &member : members) {
                    // A group that fits brings in members the lookup did not return, so its parts
                    // go together. One that does not fit takes all its members off the list.
                    if (inside && !hidden.contains(member))
                        hidden.append(member);
                    else if (!inside)
                        hidden.removeAll(member);
                }
                // Also drops the candidate itself, should the group's list not contain it.
                if (!inside)
                    hidden.removeAll(candidate);
            }
            // True here means nothing to do for this range, and the walk goes on.
            if (hidden.isEmpty())
                return true;
            TWLog::fastAppendLog(QStringLiteral("Lower track %i has fully obscured clip(s) %@-%@"),
                                 lowerIndex,
                                 rangeText(rangeStart),
                                 rangeText(rangeEnd));
            for (XMLNode node : std::as_const(hidden))
                node.detach();
            // The same lookup answers for the following ranges, so it has to learn which nodes
            // have left the track.
            lower.changed(hidden);
            return true;
        });
    return done ? sequence : XMLNode();
}

// Moves whole groups down one track where the track below is free. With four tracks the forward
// order handles upper tracks 1, 2, 3, so an item drops by at most one track. The reverse order
// handles 3, 2, 1 and queries each track afresh, so an item can fall through several.
XMLNode TWFCPDocRules::collapseTracks(const XMLNode &sequence, bool reverse)
{
    setProgressLabelText(QStringLiteral("Collapsing tracks..."));
    TWLog::appendLog(QStringLiteral("Collapsing tracks..."));
    if (reverse)
        TWLog::appendLog(QStringLiteral("Reversed"));
    const QList<XMLNode> tracks = videoTracks(sequence);
    if (tracks.size() < 2)
        return sequence;
    const qsizetype count = tracks.size();
    for (qsizetype step = 1; step < count; ++step) {
        if (processingCancelled())
            return XMLNode();
        const qsizetype upper = reverse ? count - step : step;
        XMLNode upperTrack = tracks.at(upper);
        XMLNode lowerTrack = tracks.at(upper - 1);
        TrackItems lower(lowerTrack);
        // Taken at the start of each step, so items that the previous step moved into this track
        // are included. The list stays fixed while items leave the track.
        const QList<XMLNode> upperItems = TWXMLParser::nodesForQuery(kCollapsibleItems, upperTrack);
        // The tracks' child counts for the log, counted once and followed through the moves.
        qsizetype upperCount = upperTrack.childCount();
        qsizetype lowerCount = lowerTrack.childCount();
        for (qsizetype j = 0; j < upperItems.size(); ++j) {
            if (processingCancelled())
                return XMLNode();
            qint64 rangeStart = 0;
            qint64 rangeEnd = 0;
            // The range is the group's, not the item's: clip and transitions move together or not
            // at all.
            const QList<XMLNode> group = TWXMLParser::affectedNodesForClip(upperItems.at(j), &rangeStart, &rangeEnd);
            if (group.first().parent() != upperTrack)
                continue; // moved down with an earlier group
            bool conflict = false;
            for (const XMLNode &candidate : lower.meeting(rangeStart, rangeEnd)) {
                if (processingCancelled())
                    return XMLNode();
                qint64 candidateStart = 0;
                qint64 candidateEnd = 0;
                // Just the range is wanted here. A candidate found by its own frames is judged by
                // those of its whole group.
                groupOf(candidate, &candidateStart, &candidateEnd);
                // One group in the way is enough to keep the upper group where it is.
                if (meets(candidateStart, candidateEnd, rangeStart, rangeEnd)) {
                    conflict = true;
                    break;
                }
            }
            if (conflict)
                continue;
            TWLog::fastAppendLog(QStringLiteral("Lower track %i is empty at: %@ to %@"),
                                 upper - 1,
                                 rangeText(rangeStart),
                                 rangeText(rangeEnd));
            TWLog::fastAppendLog(QStringLiteral("upper clip count1: %i"), upperCount);
            TWLog::fastAppendLog(QStringLiteral("lower clip count1: %i"), lowerCount);
            // The first member's own start decides where the group goes among the lower items.
            const qint64 groupStart = frame(group.first(), QStringLiteral("start"));
            XMLNode place = lower.place(groupStart);
            for (const XMLNode &member : group) {
                // A null place means that no lower item comes before, so the first member becomes
                // the track's first child. Each member then follows the one just placed, which
                // keeps the group's order, and the lookup learns of it for later groups.
                place = place.isNull() ? lowerTrack.insertChild(member, 0) : place.insertSiblingAfter(member);
                lower.inserted(place);
            }
            upperCount -= group.size();
            lowerCount += group.size();
            TWLog::fastAppendLog(QStringLiteral("upper clip count2: %i"), upperCount);
            TWLog::fastAppendLog(QStringLiteral("lower clip count2: %i"), lowerCount);
            // Skips the clips that have just moved. A group ending in a transition isn't found
            // here, as the list holds only clips and generators; the parent test above then passes
            // over its members.
            const qsizetype last = upperItems.indexOf(group.last());
            if (last >= 0)
                j = std::max(j, last);
        }
    }
    return sequence;
}

// Follows the same walk as removeObscuredClips but takes groups that meet the hidden range at all,
// and cuts away the covered part instead of asking for full cover.
XMLNode TWFCPDocRules::mergeClips(const XMLNode &sequence)
{
    setProgressLabelText(QStringLiteral("Merging clips..."));
    TWLog::appendLog(QStringLiteral("Merging clips..."));
    const QList<XMLNode> tracks = videoTracks(sequence);
    if (tracks.size() < 2)
        return sequence;
    const bool done = forEachHiddenRange(
        tracks, [this](TrackItems &lower, qsizetype lowerIndex, qint64 rangeStart, qint64 rangeEnd) {
            // The lower groups that the range meets, each once, in track order.
            QList<QList<XMLNode>> lowerGroups;
            // A group can be met through several of its members; marking all of them at the first
            // keeps it from being trimmed twice for one range.
            QSet<XMLNode> seen;
            for (const XMLNode &candidate : lower.meeting(rangeStart, rangeEnd)) {
                if (processingCancelled())
                    return false;
                if (seen.contains(candidate))
                    continue;
                qint64 candidateStart = 0;
                qint64 candidateEnd = 0;
                const QList<XMLNode> members = groupOf(candidate, &candidateStart, &candidateEnd);
                for (const XMLNode &member : members)
                    seen.insert(member);
                // The group's full range is tested again, because the candidate was found by its
                // own frames.
                if (meets(candidateStart, candidateEnd, rangeStart, rangeEnd))
                    lowerGroups.append(members);
            }
            if (lowerGroups.isEmpty())
                return true;
            TWLog::fastAppendLog(QStringLiteral("Lower track %i has partially obscured clip(s) below %@,%@"),
                                 lowerIndex,
                                 rangeText(rangeStart),
                                 rangeText(rangeEnd));
            // The groups were all collected first, since trimming detaches and inserts nodes in
            // the track that the lookup describes.
            for (const QList<XMLNode> &members : std::as_const(lowerGroups)) {
                trimHiddenPart(members, rangeStart, rangeEnd, lower);
                lower.changed(members);
            }
            return true;
        });
    return done ? sequence : XMLNode();
}

// Takes the hidden range out of one lower group. An item on its own is split, shortened at either
// side or removed; a joined group is removed whole or shortened at an outer clip. Source frames
// move along with the track frames, so what stays visible still shows the same pictures.
void TWFCPDocRules::trimHiddenPart(const QList<XMLNode> &group, qint64 rangeStart, qint64 rangeEnd, TrackItems &lower)
{
    const QString startKey = QStringLiteral("start");
    const QString endKey = QStringLiteral("end");
    const QString inKey = QStringLiteral("in");
    const QString outKey = QStringLiteral("out");
    if (group.size() == 1) {
        XMLNode node = group.first();
        const qint64 start = frame(node, startKey);
        const qint64 end = frame(node, endKey);
        const qint64 in = frame(node, inKey);
        // A transition on its own is removed when fully covered and otherwise left alone; its
        // frames are not trimmed.
        if (isTransition(node)) {
            if (start >= rangeStart && end <= rangeEnd)
                node.detach();
            return;
        }
        if (start >= 0 && start < rangeStart && end >= 0 && end > rangeEnd) {
            // Reaching out on both sides: a head up to the range and the node itself from its end on.
            XMLNode head = node.copy();
            // The copy was made before any change, so it keeps the old start and in. A clip at
            // 0-300 with in 10 and out 310 under a range of 100-200 gives a head at 0-100 with in
            // 10 and out 110, and a tail at 200-300 with in 210 and out 310.
            setFrame(head, endKey, rangeStart);
            setFrame(head, outKey, frame(head, outKey) - (end - rangeStart));
            setFrame(node, startKey, rangeEnd);
            setFrame(node, inKey, in - start + rangeEnd);
            // The head goes in front to keep track order. The caller reports just the group's
            // members as changed, so the new item is reported here.
            lower.inserted(node.insertSiblingBefore(head));
        } else if (end <= rangeEnd && start < rangeStart && end > rangeStart) {
            // Only the tail is covered: a clip at 50-150 with out 100 under 100-200 ends at 100
            // with out 50.
            setFrame(node, endKey, rangeStart);
            setFrame(node, outKey, frame(node, outKey) - (end - rangeStart));
        } else if (end > rangeEnd && start >= rangeStart && start < rangeEnd) {
            // Only the beginning is covered: a clip at 150-250 with in 20 under 100-200 starts at
            // 200 with in 70.
            setFrame(node, startKey, rangeEnd);
            setFrame(node, inKey, in - start + rangeEnd);
        } else if (start >= rangeStart && end <= rangeEnd) {
            node.detach();
        }
        return;
    }
    // A group joined by transitions changes only where the range covers none of its transitions: a clip cut
    // inside a transition would no longer meet the clip it blends with.
    qint64 groupStart = 0;
    qint64 groupEnd = 0;
    TWXMLParser::affectedNodesForClip(group.first(), &groupStart, &groupEnd);
    // Equal bounds count as covered. The test for 0 keeps a group without a real start frame from
    // being removed.
    if (groupStart >= rangeStart && groupEnd <= rangeEnd && groupStart >= 0) {
        for (XMLNode member : group)
            member.detach();
        return;
    }
    XMLNode first = group.first();
    // The first clip may lose its beginning as long as the cut stays clear of the next member.
    // With the clip starting at 100 and its transition at 180, a range of 50-150 moves start to
    // 150 and in up by 50; a range ending at 190 changes nothing.
    if (isClipOrGenerator(first) && groupStart >= 0 && groupStart >= rangeStart && groupStart < rangeEnd
        && rangeEnd <= frame(group.at(1), startKey)) {
        setFrame(first, inKey, frame(first, inKey) - groupStart + rangeEnd);
        setFrame(first, startKey, rangeEnd);
        return;
    }
    XMLNode last = group.last();
    // The mirror case at the group's end. With the last clip ending at 300 and its transition at
    // 200-220, a range of 250-350 sets end to 250 and lowers out by 50; a range starting at 210
    // leaves it as it is.
    if (isClipOrGenerator(last) && groupEnd >= 0 && groupEnd > rangeStart && groupEnd <= rangeEnd
        && rangeStart >= frame(group.at(group.size() - 2), endKey)) {
        setFrame(last, outKey, frame(last, outKey) - (groupEnd - rangeStart));
        setFrame(last, endKey, rangeStart);
    }
}

} // namespace haverly
