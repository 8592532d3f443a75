/*
 * Works out which clips belong in a smart bin. For each clip, arrayFromFilterArray reads one value
 * per filter through fieldValue, tests it with passes and joins the results by the match type,
 * turning each clip taken into a media item. binFromFilterArray wraps that list in a new bin that
 * keeps its filters, so the selection can be run again later. Nothing is held between calls; the
 * identifiers already taken live only as long as one run.
 */
#include "TWSmartBinParser.h"

#include "SorrelbyClipPaths.h"
#include "TWLog.h"
#include "TWXMLParser.h"

#include <QSet>

#include <optional>

namespace sorrelby {

using platform::XMLNode;

namespace {

// The fields read straight from the clip by a query: the name, the path URL, the duration, the fields the smart
// ranges read too (6 to 18 are criteria 3 to 15) and the audio fields.
QString fieldQuery(qint64 field)
{
    // Fields 1, 2, 3 and 19 must not be passed in: fieldValue answers them itself, and the default
    // branch would turn field 1 into criterion -2.
    switch (field) {
    case 0:
        return QStringLiteral("./name[1]/text()");
    case 4:
        return QStringLiteral("./file[1]/pathurl[1]/text()");
    case 5:
        return QStringLiteral("./duration[1]/text()");
    case 20:
        return QStringLiteral("./media[1]/audio[1]/track/clipitem/file[1]/media[1]/audio[1]/samplecharacteristics[1]/"
                              "samplerate[1]/text()");
    case 21:
        return QStringLiteral(
            "./media[1]/audio[1]/track/clipitem/file[1]/media[1]/audio[1]/samplecharacteristics[1]/depth[1]/text()");
    default:
        return QString::fromLatin1(clippaths::rangeFieldQuery(field - 3));
    }
}

// One clip's value of a field; none when the clip has no such value.
std::optional<QString> fieldValue(qint64 field, const XMLNode &clip, const QString &path, ClipSource &clips)
{
    // No value and an empty value differ: the caller lets a clip without a value pass the filter,
    // while an empty string is tested like any other. Fields 1 to 3 need the media path and have
    // no value without one.
    switch (field) {
    case 1:
        if (path.isEmpty())
            return std::nullopt;
        // Keeps what follows the last slash: "/Media/A/shot.mov" gives "shot.mov".
        return path.section(QLatin1Char('/'), -1);
    case 2:
        if (path.isEmpty())
            return std::nullopt;
        return clippaths::pathExtension(path);
    case 3:
        if (path.isEmpty())
            return std::nullopt;
        return clips.codecNameForFile(path);
    // Answers "true" or "false" for every clip, so a filter on this field is always really tested.
    // The three audio extensions settle it without a look at the XML.
    case 19: {
        const QString extension = clippaths::pathExtension(path).toLower();
        if (extension == QLatin1String("aif") || extension == QLatin1String("aiff")
            || extension == QLatin1String("wav"))
            return QStringLiteral("true");
        // As the smart ranges read it: the first audio element holds tracks (or text).
        const XMLNode audio = TWXMLParser::nodeForQuery(QStringLiteral("./media[1]/audio[1]"), clip);
        // An audio element that is present but has neither children nor text counts as "false",
        // the same as none at all.
        return !audio.isNull() && (audio.childCount() > 0 || !audio.stringValue().isEmpty()) ? QStringLiteral("true")
                                                                                             : QStringLiteral("false");
    }
    default: {
        const XMLNode node = TWXMLParser::nodeForQuery(fieldQuery(field), clip);
        if (node.isNull())
            return std::nullopt;
        return node.stringValue();
    }
    }
}

bool passes(qint64 match, const QString &value, const QString &text)
{
    // Matches 0 and 1 are exact opposites and ignore case: with an empty text 0 lets nothing
    // through and 1 everything. Matches 2 to 5 respect case. 4 and 5 order the values as text,
    // character by character, so "90" is greater than "100". An unknown match lets the value pass.
    switch (match) {
    case 0:
        return !text.isEmpty() && value.contains(text, Qt::CaseInsensitive);
    case 1:
        return text.isEmpty() || !value.contains(text, Qt::CaseInsensitive);
    case 2:
        return value == text;
    case 3:
        return value != text;
    case 4:
        return value.compare(text) > 0;
    case 5:
        return value.compare(text) < 0;
    default:
        return true;
    }
}

} // namespace

BinItemList TWSmartBinParser::arrayFromFilterArray(const FilterList &filters,
                                                   const QString &withName,
                                                   qint64 matchType,
                                                   ClipSource &clips)
{
    Q_UNUSED(withName);
    TWLog::appendLog(QStringLiteral("smart bin matchtype: %i"), int(matchType));
    BinItemList items;
    // No filters means no clips; without this return, "every filter passed" would start out true
    // for each of them.
    if (filters.isEmpty())
        return items;
    // A project that took bins before holds copies of its clips inside them: each clip is taken once.
    QSet<QString> takenUUIDs;
    for (const XMLNode &clip : clips.clips()) {
        const QString uuid = TWXMLParser::uuidForNode(clip, true);
        // Only clips that were taken are remembered, so a copy that failed the filters does not
        // shut out a later copy that passes. Clips without an identifier cannot be recognised as
        // copies and are each tried.
        if (!uuid.isEmpty() && takenUUIDs.contains(uuid))
            continue;
        const QString url = TWXMLParser::stringValueForQuery(QStringLiteral(".//pathurl[1]/text()"), clip);
        const QString path = url.isNull() ? QString() : TWXMLParser::filenameFromPathURLString(url);
        // Match type 0 asks for every filter: taken starts true and the first failure clears it.
        // Any other type asks for one: taken starts false and the first pass sets it. With one
        // pass and one failure a clip is thus refused under 0 and taken under 1.
        bool taken = matchType == 0;
        bool anyTried = false;
        for (const std::shared_ptr<TWSmartBinFilter> &filter : filters) {
            const qint64 field = filter->filterType();
            // A field outside the known range is never looked up. Under match type 0 it rules out
            // every clip; otherwise it is skipped and the remaining filters decide.
            if (field < 0 || field >= kFieldCount) {
                if (matchType == 0)
                    taken = false; // a filter that cannot be tried keeps "every filter passed" from coming true
                continue;
            }
            anyTried = true;
            const std::optional<QString> value = fieldValue(field, clip, path, clips);
            // A missing value passes whatever the match is. When one pass is enough, a clip
            // without a media path is therefore taken by any filter on its file name, extension or
            // codec.
            const bool pass = !value || passes(filter->filterMatch(), *value, filter->filterString());
            if (matchType == 0 && !pass) {
                taken = false;
                break;
            }
            if (matchType != 0 && pass) {
                taken = true;
                break;
            }
        }
        if (taken && anyTried) {
            // Path and identifier may both be empty here; the item is listed all the same, though
            // clipXML finds no element for an empty identifier.
            items.append(std::make_shared<TWMediaItem>(path, TWXMLParser::nameForNode(clip, true), uuid));
            if (!uuid.isEmpty())
                takenUUIDs.insert(uuid);
        }
    }
    return items;
}

// Name, match type and filters are stored on the bin because filterBinArray reads them back to
// refill it when the project is opened again. No identifier is set here; an item that has none
// gets one when its XML is first generated.
std::shared_ptr<TWSmartBin> TWSmartBinParser::binFromFilterArray(const FilterList &filters,
                                                                 const QString &withName,
                                                                 qint64 matchType,
                                                                 ClipSource &clips)
{
    auto bin = std::make_shared<TWSmartBin>();
    bin->setBinName(withName);
    bin->setMatchType(matchType);
    bin->setFilterArray(filters);
    // Each child is given its parent before the list is handed over, as filterBinArray does, so
    // links up and down the tree agree.
    const BinItemList children = arrayFromFilterArray(filters, withName, matchType, clips);
    for (const BinItemPtr &child : children)
        child->setParent(bin);
    bin->setChildren(children);
    return bin;
}

} // namespace sorrelby
