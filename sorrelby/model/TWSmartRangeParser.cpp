/*
 * Reduces a clip to one text key for a chosen criterion, then either groups the project's clips by
 * that key or picks out those with one given key. The three public calls check the criterion first
 * and then go through readClip, which finds the media path, derives the key from it or from an
 * XPath query, and builds the media item. Lookup tables and results live inside one call, so
 * nothing is kept between calls.
 */
#include "TWSmartRangeParser.h"

#include "SorrelbyClipPaths.h"
#include "TWLog.h"
#include "TWXMLParser.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace sorrelby {

using platform::XMLNode;

namespace {

// The audio criteria, read below the clip's audio files at any depth.
const char *audioQuery(qint64 criterion)
{
    // Criteria 17 and 18 have their query here; the others that readClip passes on, 3 to 15, take
    // theirs from clippaths.
    switch (criterion) {
    case 17:
        return "./media[1]/audio[1]/track/clipitem/file[1]//media[1]/audio[1]/samplecharacteristics[1]/samplerate[1]/"
               "text()";
    case 18:
        return "./media[1]/audio[1]/track/clipitem/file[1]//media[1]/audio[1]/samplecharacteristics[1]/depth[1]/text()";
    default:
        return clippaths::rangeFieldQuery(criterion);
    }
}

struct ClipReading
{
    QString key;
    std::shared_ptr<TWMediaItem> item;
};

ClipReading readClip(const XMLNode &clip, qint64 criteria, ClipSource &clips)
{
    // A null URL means no media path was found; path then stays null, which sends codec and folder
    // to "Unknown" below.
    const QString url = clippaths::smartRangePathURL(clip, clips);
    QString path;
    QString fileName;
    if (!url.isNull()) {
        path = TWXMLParser::filenameFromPathURLString(url);
        fileName = path.section(QLatin1Char('/'), -1);
    } else {
        fileName = TWXMLParser::stringValueForQuery(
            QStringLiteral("(./media[1]/video[1] | ./media[1]/audio[1])/track/clipitem/file[1]/name[1]/text()"), clip);
        if (fileName.isEmpty())
            fileName = TWXMLParser::stringValueForQuery(QStringLiteral("./name[1]/text()"), clip);
    }

    QString value;
    switch (criteria) {
    case 0:
        if (!url.isNull())
            value = clippaths::pathExtension(path.isNull() ? url : path).toLower();
        else if (!fileName.isEmpty())
            value = clippaths::pathExtension(fileName).toLower();
        else
            value = TWSmartRangeParser::kUnknown;
        break;
    case 1:
        value = path.isEmpty() ? TWSmartRangeParser::kUnknown : clips.codecNameForFile(path);
        break;
    case 2:
        // For "/m/reel1/a.mov" the first section drops the file name, leaving "/m/reel1", and the
        // second takes the last part, "reel1". A file directly under the root, "/a.mov", gives an
        // empty text and so ends up as "Unspecified".
        value = path.isEmpty() ? TWSmartRangeParser::kUnknown
                               : path.section(QLatin1Char('/'), 0, -2).section(QLatin1Char('/'), -1);
        break;
    case 16: {
        // Whether the clip has audio: its first audio element holds tracks (or text). Reading only that element's
        // own text would call every clip of a real project silent, since its audio lies in child elements.
        const XMLNode audio = TWXMLParser::nodeForQuery(QStringLiteral("./media[1]/audio[1]"), clip);
        value = !audio.isNull() && (audio.childCount() > 0 || !audio.stringValue().isEmpty()) ? QStringLiteral("true")
                                                                                              : QStringLiteral("false");
        break;
    }
    default:
        value = TWXMLParser::stringValueForQuery(QString::fromLatin1(audioQuery(criteria)), clip);
        break;
    }

    ClipReading reading;
    // The replacement comes after the switch, so no reading leaves with an empty key, whichever
    // case filled the value.
    reading.key = value.isEmpty() ? TWSmartRangeParser::kUnspecified : value;
    reading.item = std::make_shared<TWMediaItem>(
        path, TWXMLParser::nameForNode(clip, true), TWXMLParser::uuidForNode(clip, true));
    return reading;
}

bool isCriterion(qint64 criteria)
{
    return criteria >= 0 && criteria < TWSmartRangeParser::kCriteriaCount;
}

} // namespace

QString TWSmartRangeParser::keyForClip(const XMLNode &clip, qint64 criteria, ClipSource &clips)
{
    // A null string marks an invalid criterion; a valid one gives at least "Unspecified".
    return isCriterion(criteria) ? readClip(clip, criteria, clips).key : QString();
}

QList<std::shared_ptr<TWSmartRangeItem>> TWSmartRangeParser::arrayForCriteria(qint64 criteria, ClipSource &clips)
{
    if (!isCriterion(criteria))
        return {};
    TWLog::appendLog(QStringLiteral("smart range criteria: %i"), int(criteria));
    QList<std::shared_ptr<TWSmartRangeItem>> groups;
    QHash<QString, std::shared_ptr<TWSmartRangeItem>> byKey;
    // A project that took bins before holds copies of its clips inside them: each clip is grouped once.
    QSet<QString> seen;
    for (const XMLNode &clip : clips.clips()) {
        const QString uuid = TWXMLParser::uuidForNode(clip, true);
        // Clips without an identifier cannot be recognised as copies, so they all pass; the empty
        // text that reaches the set does no harm because isEmpty is tested first.
        if (!uuid.isEmpty() && seen.contains(uuid))
            continue;
        seen.insert(uuid);
        const ClipReading reading = readClip(clip, criteria, clips);
        // The lookup inserts a null pointer for a new key. The reference is valid only until the
        // hash changes, so nothing may be inserted before the end of this pass.
        std::shared_ptr<TWSmartRangeItem> &group = byKey[reading.key];
        if (!group) {
            group = std::make_shared<TWSmartRangeItem>(reading.key, criteria);
            groups.append(group);
        }
        reading.item->setParent(group);
        group->addChild(reading.item);
    }
    TWLog::appendLog(QStringLiteral("smart range output: %i groups"), int(groups.size()));
    return groups;
}

BinItemList TWSmartRangeParser::arrayForCriteria(qint64 criteria, const QString &binName, ClipSource &clips)
{
    if (!isCriterion(criteria))
        return {};
    TWLog::appendLog(QStringLiteral("smart range criteria: %i"), int(criteria));
    BinItemList items;
    QHash<QString, qsizetype> placeOfUUID;
    for (const XMLNode &clip : clips.clips()) {
        const ClipReading reading = readClip(clip, criteria, clips);
        if (reading.key != binName || reading.item->uuid().isEmpty())
            continue;
        const auto found = placeOfUUID.constFind(reading.item->uuid());
        // The later clip takes over the earlier one's position: C1, C2, C1 gives the second C1,
        // then C2. Only clips that passed the key test get here, so a copy with another key
        // displaces nothing.
        if (found != placeOfUUID.constEnd()) {
            items[*found] = reading.item;
        } else {
            placeOfUUID.insert(reading.item->uuid(), items.size());
            items.append(reading.item);
        }
    }
    TWLog::appendLog(QStringLiteral("smart range output: %i clips for %@"), int(items.size()), binName);
    return items;
}

} // namespace sorrelby
