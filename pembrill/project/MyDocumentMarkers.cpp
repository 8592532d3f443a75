// The marker list: reading the markers of the tree, the colour filter, and the marker commands and cell edits.

#include "MyDocumentEdits.h"

#include "TWLog.h"
#include "TWTimecode.h"
#include "TWXMLParser.h"

#include <QHash>

#include <algorithm>
#include <exception>
#include <tuple>

namespace pembrill {

namespace {

// Case doesn't matter, so "TRUE" counts. Empty or absent text reads as false, which is what the
// angle check in populateMarkerData relies on.
bool readsTrue(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Orders rows by one key: numbers as numbers, everything else as text.
void sortRows(ReportRows &rows, const QString &key, bool ascending)
{
    // Without a sort key the rows keep the order they came in.
    if (key.isEmpty())
        return;
    // The sort is stable, so rows with equal keys keep their earlier order in both directions.
    std::stable_sort(rows.begin(), rows.end(), [&key, ascending](const ReportRow &a, const ReportRow &b) {
        const QVariant left = a->value(key);
        const QVariant right = b->value(key);
        int order = 0;
        // The in and out values are text and count from the start of their sequence. Adding the
        // row's startFrame compares real positions: in 10 with a start of 90000 sorts after in 500
        // with a start of 0.
        if (key == QLatin1String("in") || key == QLatin1String("out")) {
            const qint64 l
                = markers::integerValue(left.toString()) + a->value(QStringLiteral("startFrame")).toLongLong();
            const qint64 r
                = markers::integerValue(right.toString()) + b->value(QStringLiteral("startFrame")).toLongLong();
            order = l < r ? -1 : (l > r ? 1 : 0);
        } else if (left.typeId() == QMetaType::Int || left.typeId() == QMetaType::LongLong) {
            order = left.toLongLong() < right.toLongLong() ? -1 : (left.toLongLong() > right.toLongLong() ? 1 : 0);
        } else {
            order = QString::localeAwareCompare(left.toString(), right.toString());
        }
        // Descending order uses a strict "greater than" and not the negation of "less than".
        // Negating would call two equal rows each smaller than the other, which std::stable_sort
        // doesn't allow.
        return ascending ? order < 0 : order > 0;
    });
}

} // namespace

MyDocumentEdits::MyDocumentEdits() = default;

// The wait happens here, while this class's members still exist, because a thread still at work
// may be using the marker and effect lists.
MyDocumentEdits::~MyDocumentEdits()
{
    waitForThreads();
}

// Returns a copy of the list made under the lock, so a caller can walk it while the member is
// replaced. The rows themselves are shared pointers: a change made through a returned row shows in
// every list that holds it.
ReportRows MyDocumentEdits::markerArray() const
{
    std::lock_guard lock(m_documentLock);
    return m_markerArray;
}

ReportRows MyDocumentEdits::effectArray() const
{
    std::lock_guard lock(m_documentLock);
    return m_effectArray;
}

// The rows as the table shows them, filtered and sorted. Row numbers from a selection are
// positions in this list and not in markerArray().
ReportRows MyDocumentEdits::markerTableArray() const
{
    std::lock_guard lock(m_documentLock);
    return m_markerTableArray;
}

ReportRows MyDocumentEdits::effectTableArray() const
{
    std::lock_guard lock(m_documentLock);
    return m_effectTableArray;
}

// Replaces only what is on show; the full marker array and the tree stay as they are.
void MyDocumentEdits::setMarkerTableArray(const ReportRows &rows)
{
    std::lock_guard lock(m_documentLock);
    m_markerTableArray = rows;
}

void MyDocumentEdits::setEffectTableArray(const ReportRows &rows)
{
    std::lock_guard lock(m_documentLock);
    m_effectTableArray = rows;
}

// Sorts the shown rows in place with the key last stored by setMarkerSort. The lock is held
// throughout, so a reader can't catch the list half sorted.
void MyDocumentEdits::sortMarkerTableArray()
{
    std::lock_guard lock(m_documentLock);
    sortRows(m_markerTableArray, m_markerSortKey, m_markerSortAscending);
}

void MyDocumentEdits::sortEffectTableArray()
{
    std::lock_guard lock(m_documentLock);
    sortRows(m_effectTableArray, m_effectSortKey, m_effectSortAscending);
}

// Takes rows out of the table list only; the full effect array and the tree keep them.
void MyDocumentEdits::takeEffectRowsOffShow(const QList<int> &rows)
{
    std::lock_guard lock(m_documentLock);
    QList<int> sorted = rows;
    // Removal runs from the highest index down, so that no removal shifts a row still to come.
    // With rows 1 and 3, going upwards would remove 1 and then hit what had been row 4.
    std::sort(sorted.begin(), sorted.end(), std::greater<int>());
    // unique() only finds neighbours, hence the sort before it. A repeated index would otherwise
    // remove a second, unrelated row.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (const int row : std::as_const(sorted)) {
        if (row >= 0 && row < m_effectTableArray.size())
            m_effectTableArray.removeAt(row);
    }
}

bool MyDocumentEdits::canEditTree() const
{
    // Editing needs a loaded tree and no populate step at work, since those steps read the same
    // tree and replace the row lists that an edit would change.
    return !isLoading() && !populatingMedia && !populatingEffects && !populatingMarkers && !xmlDoc().isNull();
}

// The guard at the head of the edit commands. True means that the caller must stop at once, before
// it has changed anything; the refusal goes to the log and raises no alert.
bool MyDocumentEdits::refuseWhileBusy()
{
    if (canEditTree())
        return false;
    TWLog::appendLog(QStringLiteral("Project is still loading - edit refused"));
    return true;
}

// Handles the marker and effect steps here and leaves the others to the base class. The hook comes
// last, so it runs when the step's work is done.
void MyDocumentEdits::populateStep(PopulateStep step)
{
    if (step == PopulateStep::Markers)
        populateMarkerData();
    else if (step == PopulateStep::Effects)
        populateEffectData();
    else
        MyDocumentProject::populateStep(step);
    runPopulateHook(step);
}

void MyDocumentEdits::runPopulateHook(PopulateStep step)
{
    // The hook is optional, and calling an empty std::function would throw.
    if (m_populateHook)
        m_populateHook(step);
}

// ---- Reading ------------------------------------------------------------------------------------------------------

void MyDocumentEdits::populateMarkerData()
{
    TWLog::appendLog(QStringLiteral("Populating markers..."));
    // An exception ends the reading but not the program: it is logged, and if it comes before the
    // new rows are stored, the former marker array stays in place.
    try {
        const platform::XMLDocument document = xmlDoc();
        const ProjectMenu sequences = sequenceMenu();
        ReportRows rows;
        // With no document the loop is skipped and the empty list is still stored below, which
        // clears the markers of an earlier tree.
        if (!document.isNull()) {
            const QList<platform::XMLNode> elements = TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), document);
            TWLog::appendLog(QStringLiteral("Number of markers: %i"), int(elements.size()));
            // The context of a sequence or clip, worked out once per element.
            QHash<platform::XMLNode, QVariantMap> sequenceContexts;
            // The key holds the sequence as well as the clip, because the timing and the clip's
            // index in a context both depend on the sequence it is seen from.
            QHash<QPair<platform::XMLNode, platform::XMLNode>, QVariantMap> clipContexts;
            const auto sequenceContext = [&](const platform::XMLNode &sequence) {
                auto found = sequenceContexts.constFind(sequence);
                if (found != sequenceContexts.constEnd())
                    return *found;
                // The timing forms the base of the context, and the identity keys are laid over
                // it. UUID and name are left out when null, so a row can be tested for them with
                // contains().
                QVariantMap context = markers::sequenceTiming(sequence);
                context.insert(QStringLiteral("sequence"), nodeValue(sequence));
                const QString uuid = TWXMLParser::uuidForNode(sequence);
                if (!uuid.isNull())
                    context.insert(QStringLiteral("sequenceUUID"), uuid);
                const QString name = TWXMLParser::nameForNode(sequence);
                if (!name.isNull())
                    context.insert(QStringLiteral("sequenceName"), name);
                // Counting starts at 1 because entry 0 of the menu stands for no sequence. The
                // number stored is thus the menu position that the edit methods later use to find
                // the sequence again.
                for (qsizetype i = 1; i < sequences.size(); ++i) {
                    const platform::XMLNode candidate = sequences.at(i).representedObject;
                    // A sequence with a UUID is matched by it, so another element with the same
                    // UUID will do. Without one, only the very same node matches. The first hit
                    // wins.
                    if (uuid.isEmpty() ? candidate == sequence : TWXMLParser::uuidForNode(candidate) == uuid) {
                        context.insert(QStringLiteral("sequenceIndex"), int(i));
                        break;
                    }
                }
                sequenceContexts.insert(sequence, context);
                return context;
            };
            const auto clipContext = [&](const platform::XMLNode &clip, const platform::XMLNode &sequence) {
                const QPair<platform::XMLNode, platform::XMLNode> cacheKey(clip, sequence);
                auto found = clipContexts.constFind(cacheKey);
                if (found != clipContexts.constEnd())
                    return *found;
                QVariantMap context;
                // A clip without a name gets an empty context. It is cached like any other, and
                // merging it leaves the row as it was, so the marker counts as the sequence's own.
                if (!TWXMLParser::nameForNode(clip).isEmpty()) {
                    // A clip outside any sequence has no timing to take over, so zeros are filled
                    // in to keep the timing keys present in the row.
                    context = sequence.isNull() ? QVariantMap{{QStringLiteral("ntsc"), false},
                                                              {QStringLiteral("dropFrame"), false},
                                                              {QStringLiteral("timebase"), 0},
                                                              {QStringLiteral("startFrame"), 0}}
                                                : markers::sequenceTiming(sequence);
                    context.insert(markers::clipContext(clip));
                    if (sequence.isNull()) {
                        context.insert(QStringLiteral("clipIndex"), 0);
                    } else if (const std::optional<QStringList> ids = clipIDsForSequence(sequence)) {
                        const QString id = context.value(QStringLiteral("clipID")).toString();
                        // The search starts at 1 to pass over the entry that stands for no clip. A
                        // result of -1 means the ID isn't in the sequence, and the row then gets
                        // no clipIndex.
                        const qsizetype index = ids->indexOf(id, 1);
                        if (index > 0)
                            context.insert(QStringLiteral("clipIndex"), int(index));
                    }
                }
                clipContexts.insert(cacheKey, context);
                return context;
            };

            for (const platform::XMLNode &element : elements) {
                // The element's ancestors from the root down: the steps of its path.
                QList<platform::XMLNode> ancestors;
                bool inAngle = false;
                // The walk goes from the parent up to the last element. Prepending turns it round,
                // so the list begins at the root, the order the context merge below depends on.
                for (platform::XMLNode up = element.parent();
                     !up.isNull() && up.kind() == platform::XMLNode::Kind::Element;
                     up = up.parent()) {
                    ancestors.prepend(up);
                    inAngle = inAngle || up.name().contains(QLatin1String("angle"));
                }
                if (inAngle) {
                    const platform::XMLNode angle = TWXMLParser::node(element, QStringLiteral("angle"));
                    // The marker is dropped only if its angle is active for neither picture nor
                    // sound. One flag reading "true" is enough to keep it.
                    if (!angle.isNull() && !readsTrue(markers::childText(angle, QStringLiteral("activevideoangle")))
                        && !readsTrue(markers::childText(angle, QStringLiteral("activeaudioangle")))) {
                        TWLog::appendLog(QStringLiteral("Marker is in inactive multiclip angle - skipping..."));
                        continue;
                    }
                }
                // Each marker gets a map of its own, held by a shared pointer. The full list and
                // the filtered table later point to the same map.
                auto row = std::make_shared<QVariantMap>();
                row->insert(QStringLiteral("color"), 0);
                row->insert(QStringLiteral("markerElement"), nodeValue(element));
                const QString name = TWXMLParser::nameForNode(element);
                if (!name.isNull())
                    row->insert(QStringLiteral("name"), name);
                const QString comment = markers::childText(element, QStringLiteral("comment"));
                // What is parsed from the comment may bring several keys. It is merged before in,
                // out and colour are written, so those values from the element win over keys of
                // the same name.
                if (!comment.isNull())
                    row->insert(markers::parseComment(comment));
                // The values stay text, as in the element. A missing one leaves its key out, and
                // the code that calculates with it converts it then.
                for (const char *key : {"in", "out"}) {
                    const QString value = markers::childText(element, QString::fromLatin1(key));
                    if (!value.isNull())
                        row->insert(QString::fromLatin1(key), value);
                }
                // Starting values in the order alpha, red, green, blue. A marker without a color
                // element reads as plain red, the colour buildMarkerElement writes, and a single
                // missing component keeps its value from here.
                int components[4] = {0, 255, 0, 0};
                const platform::XMLNode color = markers::firstChild(element, QStringLiteral("color"));
                if (!color.isNull()) {
                    const char *names[4] = {"alpha", "red", "green", "blue"};
                    for (int i = 0; i < 4; ++i) {
                        const platform::XMLNode component = markers::firstChild(color, QString::fromLatin1(names[i]));
                        const QString value = component.isNull() ? QString() : component.stringValue();
                        if (!value.isNull())
                            components[i] = int(markers::integerValue(value));
                    }
                }
                row->insert(
                    QStringLiteral("color"),
                    markers::colorIndexForComponents(components[0], components[1], components[2], components[3]));

                // The context, step by step from the root down; later steps replace earlier keys. A sequence nested
                // in a clip lies inside that clip but holds its own markers: the outer clip's keys go.
                platform::XMLNode lastSequence;
                for (const platform::XMLNode &ancestor : std::as_const(ancestors)) {
                    const QString step = ancestor.name();
                    if (step.startsWith(QLatin1String("sequence"))) {
                        // The lookup starts from the marker and not from this ancestor, so it is
                        // the marker's position that decides which sequence is found.
                        lastSequence = TWXMLParser::node(element, QStringLiteral("sequence"));
                        if (!lastSequence.isNull()) {
                            for (const QString &key : markers::clipKeys())
                                row->remove(key);
                            row->insert(sequenceContext(lastSequence));
                        }
                    } else if (step.startsWith(QLatin1String("clip"))) {
                        const platform::XMLNode clip
                            = TWXMLParser::node(element,
                                                step.startsWith(QLatin1String("clipitem")) ? QStringLiteral("clipitem")
                                                                                           : QStringLiteral("clip"));
                        // lastSequence is the sequence met higher up the path, or null if the clip
                        // comes before any sequence; clipContext has a branch for each case.
                        if (!clip.isNull())
                            row->insert(clipContext(clip, lastSequence));
                    }
                }
                // This has to follow the merge, since the parent is worked out from the sequence
                // and clip keys the row ends up with.
                markers::setParent(*row);
                rows.append(row);
            }
        }
        {
            // The rows were gathered in a local list, so the lock is held only for this assignment
            // and readers see either the old list or the complete new one.
            std::lock_guard lock(m_documentLock);
            m_markerArray = rows;
        }
        setupMarkerFields();
    } catch (const std::exception &exception) {
        TWException::logException(exception, "-[MyDocument populateMarkerData]");
    }
    TWLog::appendLog(QStringLiteral("Finished populating markers"));
}

// ---- Filter ---------------------------------------------------------------------------------------------------------

void MyDocumentEdits::setMarkerSort(const QString &key, bool ascending)
{
    // Only stores the choice. The order on screen changes with the next sortMarkerTableArray() or
    // with the next pass through an active filter.
    m_markerSortKey = key;
    m_markerSortAscending = ascending;
}

ReportRows MyDocumentEdits::filteredMarkerRows(const ReportRows &rows) const
{
    // Filter 0 means all colours, and the rows go back in the order given. Above that the filter
    // is one ahead of the colour index: filter 1 keeps colour 0, filter 3 keeps colour 2.
    if (m_markerFilterIndex <= 0)
        return rows;
    ReportRows kept;
    for (const ReportRow &row : rows) {
        if (row->value(QStringLiteral("color")).toInt() == m_markerFilterIndex - 1)
            kept.append(row);
    }
    sortRows(kept, m_markerSortKey, m_markerSortAscending);
    return kept;
}

void MyDocumentEdits::populateFilteredMarkerData()
{
    TWLog::appendLog(QStringLiteral("Filtering markers..."));
    {
        // filteredMarkerRows takes no lock itself, so it can run while this one is held. The
        // notice to the table follows after the release, so its handler is free to call the
        // locking getters.
        std::lock_guard lock(m_documentLock);
        m_markerTableArray = filteredMarkerRows(m_markerArray);
    }
    markerTableDidChange();
    TWLog::appendLog(QStringLiteral("Finished filtering markers"));
}

// ---- Commands -------------------------------------------------------------------------------------------------------

qint64 MyDocumentEdits::markerOffsetFrames(const QString &offsetText) const
{
    // Accepts either a plain frame count or a timecode. Text with none of the separators : ; , .
    // is taken as a number of frames, so "12" gives 12.
    QString text = offsetText.trimmed();
    if (!text.contains(QRegularExpression(QStringLiteral("[:;,.]"))))
        return markers::integerValue(text);
    bool negative = false;
    // The sign is taken off before the timecode is parsed and put back on the result.
    // "-00:00:02:00" at a timebase of 25 without NTSC is read as 50 frames and returned as -50.
    if (text.startsWith(QLatin1Char('-'))) {
        negative = true;
        text.remove(0, 1);
    }
    const ReportRows table = markerTableArray();
    // The first row on show supplies the frame rate for the whole offset; an empty table falls
    // back to 30 with NTSC. An offset is a length, so it is counted with a start frame of 0.
    int timebase = 30;
    bool ntsc = true;
    if (!table.isEmpty()) {
        timebase = table.first()->value(QStringLiteral("timebase")).toInt();
        ntsc = table.first()->value(QStringLiteral("ntsc")).toBool();
    }
    const QString timecode = TWTimecode::timecodeFromUserString(text, false, QStringLiteral("00:00:00:00"));
    const qint64 frames = TWTimecode::frameCountFromTimecode(timecode, timebase, ntsc, false, 0);
    return negative ? -frames : frames;
}

void MyDocumentEdits::offsetMarkers(const QString &offsetText, const QList<int> &selectedRows)
{
    if (refuseWhileBusy())
        return;
    const qint64 offset = markerOffsetFrames(offsetText);
    // The marker elements are queried once and handed to every update, which saves a search of the
    // whole tree for each selected row.
    const QList<platform::XMLNode> elements = TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), xmlDoc());
    const ReportRows table = markerTableArray();
    QList<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    for (int index : rows) {
        // value() gives a null row for an index outside the table, so a stale selection is
        // skipped. The offset is simply added: in 100 with an offset of -30 becomes 70.
        const ReportRow row = table.value(index);
        if (!row)
            continue;
        const qint64 in = markers::integerValue(row->value(QStringLiteral("in")).toString());
        updateXMLMarker(row, QStringLiteral("in"), QString::number(in + offset), elements);
    }
    markerTableDidChange();
}

// Creates the element with the document but doesn't attach it; the caller chooses the parent. An
// outPoint of -1 stands for a marker without a duration.
platform::XMLNode MyDocumentEdits::buildMarkerElement(const QString &name,
                                                      const QString &comment,
                                                      qint64 inPoint,
                                                      qint64 outPoint)
{
    // Built node by node: the name and comment become text, whatever characters they hold.
    platform::XMLDocument document = xmlDoc();
    platform::XMLNode marker = document.createElement(QStringLiteral("marker"));
    marker.addChild(document.createElement(QStringLiteral("name"), name));
    marker.addChild(document.createElement(QStringLiteral("comment"), comment));
    platform::XMLNode color = marker.addChild(document.createElement(QStringLiteral("color")));
    // Every new marker starts red, and insertMarker recolours it afterwards if another colour is
    // wanted.
    const std::pair<const char *, const char *> components[]
        = {{"alpha", "0"}, {"red", "255"}, {"green", "0"}, {"blue", "0"}};
    for (const auto &[component, value] : components)
        color.addChild(document.createElement(QString::fromLatin1(component), QString::fromLatin1(value)));
    marker.addChild(document.createElement(QStringLiteral("in"), QString::number(inPoint)));
    marker.addChild(document.createElement(QStringLiteral("out"), QString::number(outPoint)));
    return marker;
}

ReportRow MyDocumentEdits::addMarker()
{
    if (refuseWhileBusy())
        return nullptr;
    const ProjectMenu sequences = sequenceMenu();
    // Entry 0 of the menu isn't a sequence, so fewer than two entries means there is nowhere to
    // put a marker.
    if (sequences.size() < 2) {
        presentAlert(QStringLiteral("Unable to add marker"),
                     QStringLiteral("You need at least one sequence in your project in order to add a marker."));
        return nullptr;
    }
    const ReportRows rows = markerArray();
    // Values are compared as text because in points are stored that way. With firstSequence set,
    // only rows of sequence 1 count, since that is where the new marker will go.
    const auto taken = [&rows](const QString &key, const QVariant &value, bool firstSequence) {
        return std::any_of(rows.cbegin(), rows.cend(), [&](const ReportRow &row) {
            if (firstSequence && row->value(QStringLiteral("sequenceIndex")).toInt() != 1)
                return false;
            return row->value(key).toString() == value.toString();
        });
    };
    int number = 1;
    // Takes the lowest free number across the whole project: with "Marker 1" and "Marker 3"
    // present, the new one is "Marker 2".
    while (taken(QStringLiteral("name"), QStringLiteral("Marker %1").arg(number), false))
        ++number;
    qint64 inPoint = 0;
    // Steps by 5 frames until no marker of sequence 1 has that in point, so repeated commands
    // don't stack markers on one frame: with 0 and 5 taken, the new one lands on 10.
    while (taken(QStringLiteral("in"), QString::number(inPoint), true))
        inPoint += 5;
    return addMarkerWithName(
        QStringLiteral("Marker %1").arg(number), inPoint, -1, QString(), QStringLiteral("red"), QString());
}

// The overload for points already counted in frames. It places the marker directly in a sequence,
// as clip index 0 stands for no clip.
ReportRow MyDocumentEdits::addMarkerWithName(const QString &name,
                                             qint64 inPoint,
                                             qint64 outPoint,
                                             const QString &comment,
                                             const QString &colorName,
                                             const QString &parentName)
{
    if (refuseWhileBusy())
        return nullptr;
    return insertMarker(name, inPoint, outPoint, comment, colorName, sequenceIndexNamed(parentName), 0);
}

ReportRow MyDocumentEdits::addMarkerWithName(const QString &name,
                                             const QString &startTimecode,
                                             const QString &durationTimecode,
                                             const QString &comment,
                                             const QString &colorName,
                                             const QString &parentName,
                                             const QString &parentType)
{
    if (refuseWhileBusy())
        return nullptr;
    // The name is first tried as a sequence. For a clip parent, a match from clipNamed replaces
    // both indices; if no clip has that name, the marker goes to the sequence found here.
    int sequenceIndex = sequenceIndexNamed(parentName);
    int clipIndex = 0;
    if (parentType.compare(QLatin1String("clip"), Qt::CaseInsensitive) == 0) {
        if (const std::optional<std::pair<int, int>> place = clipNamed(parentName, startTimecode))
            std::tie(sequenceIndex, clipIndex) = *place;
    }
    const ProjectMenu sequences = sequenceMenu();
    // sequenceIndexNamed answers 1 even if the project has no sequence, so the index must be
    // checked before it is used.
    if (sequenceIndex >= sequences.size() || sequences.at(sequenceIndex).representedObject.isNull())
        return nullptr;
    const QVariantMap timing = markers::sequenceTiming(sequences.at(sequenceIndex).representedObject);
    const qint64 inPoint = markers::frameCountFromTimecode(startTimecode, timing);
    qint64 outPoint = -1;
    if (!durationTimecode.isEmpty()) {
        // A duration is a length and not a position, so the sequence's start frame is set to 0 in
        // a copy of the timing. In 100 with a duration of 24 frames gives out 124; an empty or
        // zero duration leaves -1.
        QVariantMap length = timing;
        length.insert(QStringLiteral("startFrame"), 0);
        const qint64 duration = markers::frameCountFromTimecode(durationTimecode, length);
        if (duration > 0)
            outPoint = inPoint + duration;
    }
    return insertMarker(name, inPoint, outPoint, comment, colorName, sequenceIndex, clipIndex);
}

// Falls back to 1, the first sequence, for an empty or unknown name. Of several sequences with one
// title the first is taken.
int MyDocumentEdits::sequenceIndexNamed(const QString &parentName) const
{
    const ProjectMenu sequences = sequenceMenu();
    for (qsizetype i = 1; !parentName.isEmpty() && i < sequences.size(); ++i) {
        if (sequences.at(i).title == parentName)
            return int(i);
    }
    return 1;
}

std::optional<std::pair<int, int>> MyDocumentEdits::clipNamed(const QString &clipName, const QString &startTimecode)
{
    // Clips of one name are often the same media cut in several times: the first whose media range holds the
    // marker's frame is meant, else the first of the name.
    std::optional<std::pair<int, int>> first;
    const ProjectMenu sequences = sequenceMenu();
    for (qsizetype s = 1; !clipName.isEmpty() && s < sequences.size(); ++s) {
        const platform::XMLNode sequence = sequences.at(s).representedObject;
        if (sequence.isNull())
            continue;
        // The frame is worked out anew for each sequence, because the same timecode can mean
        // another frame under another start or rate.
        const qint64 frame = markers::frameCountFromTimecode(startTimecode, markers::sequenceTiming(sequence));
        const ProjectMenu clips = clipMenuForSequence(sequence);
        for (qsizetype c = 1; c < clips.size(); ++c) {
            const platform::XMLNode clip = clips.at(c).representedObject;
            if (TWXMLParser::nameForNode(clip) != clipName)
                continue;
            const std::pair<int, int> place{int(s), int(c)};
            if (!first)
                first = place;
            const QString in = markers::childText(clip, QStringLiteral("in"));
            const QString out = markers::childText(clip, QStringLiteral("out"));
            // Both ends count as inside. With two clips of the name covering 0 to 100 and 200 to
            // 300, frame 250 picks the second, while 150 fits neither and falls back to the first.
            // A clip without in or out can only be that fallback.
            if (!in.isNull() && !out.isNull() && markers::integerValue(in) <= frame
                && frame <= markers::integerValue(out))
                return place;
        }
    }
    return first;
}

// The last stage of every added marker: it attaches the element to the tree and then builds a row
// with the kind of keys populateMarkerData would give it. Callers have already checked that
// editing is allowed. Null means that the sequence index was no good and nothing was changed.
ReportRow MyDocumentEdits::insertMarker(const QString &name,
                                        qint64 inPoint,
                                        qint64 outPoint,
                                        const QString &comment,
                                        const QString &colorName,
                                        int sequenceIndex,
                                        int clipIndex)
{
    const ProjectMenu sequences = sequenceMenu();
    if (sequenceIndex < 1 || sequenceIndex >= sequences.size()
        || sequences.at(sequenceIndex).representedObject.isNull())
        return nullptr;
    platform::XMLNode sequence = sequences.at(sequenceIndex).representedObject;
    // A clip index beyond the menu yields a null node, and the marker then goes into the sequence
    // itself.
    platform::XMLNode clip
        = clipIndex >= 1 ? clipMenuForSequence(sequence).value(clipIndex).representedObject : platform::XMLNode();
    platform::XMLNode element = buildMarkerElement(name, comment, inPoint, outPoint);
    const int colorIndex = colorName.isEmpty() ? 0 : markers::colorIndexForName(colorName);
    // Index 0 needs no change, as the element was built with that colour. The recolouring is done
    // before the element joins the tree.
    if (colorIndex != 0)
        setXMLMarkerColorIndex(colorIndex, TWXMLParser::nodeForQuery(QStringLiteral("./color[1]"), element));
    (clip.isNull() ? sequence : clip).addChild(element);

    // The sequence's timing, identity and clip keys go in first and the marker's own values last,
    // so a key of the same name in a clip context can't replace them.
    auto row = std::make_shared<QVariantMap>(markers::sequenceTiming(sequence));
    row->insert(QStringLiteral("markerElement"), nodeValue(element));
    row->insert(QStringLiteral("sequence"), nodeValue(sequence));
    row->insert(QStringLiteral("sequenceIndex"), sequenceIndex);
    const QString uuid = TWXMLParser::uuidForNode(sequence);
    if (!uuid.isNull())
        row->insert(QStringLiteral("sequenceUUID"), uuid);
    row->insert(QStringLiteral("sequenceName"), TWXMLParser::nameForNode(sequence));
    if (!clip.isNull()) {
        row->insert(markers::clipContext(clip));
        row->insert(QStringLiteral("clipIndex"), clipIndex);
    }
    markers::setParent(*row);
    row->insert(QStringLiteral("name"), name);
    if (!comment.isNull())
        row->insert(QStringLiteral("comment"), comment);
    row->insert(QStringLiteral("color"), colorIndex);
    row->insert(QStringLiteral("in"), QString::number(inPoint));
    row->insert(QStringLiteral("out"), QString::number(outPoint));
    {
        // The same row pointer goes into both lists under one lock, so a later cell edit through
        // the table also shows in the full array.
        std::lock_guard lock(m_documentLock);
        m_markerArray.append(row);
        m_markerTableArray.append(row);
    }
    markerTableDidChange();
    markChanged(row);
    return row;
}

// Serves markers and effects alike; the flag picks the lists and the tree call. It returns false
// if nothing is selected, the project is busy or the user declines, in each case before any
// change.
bool MyDocumentEdits::removeRows(const QList<int> &selectedRows, bool markers)
{
    if (selectedRows.isEmpty() || refuseWhileBusy())
        return false;
    const bool one = selectedRows.size() == 1;
    // The wording follows the count: one row gives "this marker", several give "these markers".
    if (!confirm(QStringLiteral("Are you sure you wish to remove %1 %2%3?")
                     .arg(one ? QStringLiteral("this") : QStringLiteral("these"),
                          markers ? QStringLiteral("marker") : QStringLiteral("effect"),
                          one ? QString() : QStringLiteral("s")),
                 QStringLiteral("Remove"),
                 QStringLiteral("Cancel")))
        return false;
    // The table copy stays fixed during the loop, so the selected indices keep their meaning while
    // the tree shrinks.
    const ReportRows table = markers ? markerTableArray() : effectTableArray();
    ReportRows remaining = markers ? markerArray() : effectArray();
    QList<int> rows = selectedRows;
    std::sort(rows.begin(), rows.end());
    for (int index : rows) {
        const ReportRow row = table.value(index);
        if (!row)
            continue;
        if (markers)
            removeXMLMarker(row);
        else
            removeXMLEffect(row);
        // Rows are compared by pointer, so only this very marker goes, even if another has the
        // same values.
        remaining.removeAll(row);
    }
    {
        std::lock_guard lock(m_documentLock);
        (markers ? m_markerArray : m_effectArray) = remaining;
    }
    // The table still lists the removed rows at this point; filtering again rebuilds it from the
    // shortened array.
    if (markers)
        populateFilteredMarkerData();
    else
        populateFilteredEffectData();
    return true;
}

bool MyDocumentEdits::removeMarkers(const QList<int> &selectedRows)
{
    return removeRows(selectedRows, true);
}

// ---- Cell edits ----------------------------------------------------------------------------------------------------

ProjectMenu MyDocumentEdits::clipMenuForRow(const ReportRow &row)
{
    // An empty menu comes back for a null row or for one whose sequence can't be found. A row
    // without a sequenceIndex reads as 0 and ends there too.
    const ProjectMenu sequences = sequenceMenu();
    const int index = row ? row->value(QStringLiteral("sequenceIndex")).toInt() : 0;
    if (index < 1 || index >= sequences.size() || sequences.at(index).representedObject.isNull())
        return {};
    return clipMenuForSequence(sequences.at(index).representedObject);
}

void MyDocumentEdits::setMarkerSequenceEdit(int sequenceIndex, const ReportRow &row)
{
    const ProjectMenu sequences = sequenceMenu();
    if (sequenceIndex < 1)
        return;
    const platform::XMLNode sequence
        = sequenceIndex < sequences.size() ? sequences.at(sequenceIndex).representedObject : platform::XMLNode();
    // The choice can't be carried out, so the table is told to refresh and the row keeps its
    // former sequence.
    if (sequence.isNull()) {
        markerTableDidChange();
        return;
    }
    clipMenuForSequence(sequence);
    // The new in point is worked out from the row as it stands, so this has to run before the new
    // sequence's timing is written over the old.
    updateXMLMarker(row, QStringLiteral("in"), markers::inPointForObject(*row, sequence, QStringLiteral("sequence")));
    setXMLMarkerSequence(sequence, platform::XMLNode(), row);
    row->insert(QStringLiteral("sequenceIndex"), sequenceIndex);
    row->insert(QStringLiteral("sequence"), nodeValue(sequence));
    row->insert(QStringLiteral("sequenceUUID"), TWXMLParser::uuidForNode(sequence));
    row->insert(QStringLiteral("sequenceName"), TWXMLParser::nameForNode(sequence));
    row->insert(markers::sequenceTiming(sequence));
    // The marker now lies directly in the sequence. Clip keys left behind would make setParent and
    // the list export treat it as a clip's marker.
    for (const QString &key : markers::clipKeys())
        row->remove(key);
    markers::setParent(*row);
    markerTableDidChange();
}

void MyDocumentEdits::setMarkerClipEdit(int clipIndex, const ReportRow &row)
{
    // Choosing "no clip" puts the marker back directly into its current sequence, by way of the
    // sequence edit.
    if (clipIndex <= 0) {
        const int sequenceIndex = row->value(QStringLiteral("sequenceIndex")).toInt();
        if (sequenceIndex >= 1)
            setMarkerSequenceEdit(sequenceIndex, row);
        return;
    }
    const ProjectMenu sequences = sequenceMenu();
    const int sequenceIndex = row->value(QStringLiteral("sequenceIndex")).toInt();
    const platform::XMLNode sequence = sequenceIndex >= 1 && sequenceIndex < sequences.size()
                                           ? sequences.at(sequenceIndex).representedObject
                                           : platform::XMLNode();
    const ProjectMenu clips = sequence.isNull() ? ProjectMenu() : clipMenuForSequence(sequence);
    const platform::XMLNode clip
        = clipIndex < clips.size() ? clips.at(clipIndex).representedObject : platform::XMLNode();
    if (clip.isNull()) {
        markerTableDidChange();
        return;
    }
    // Worked out while the row still describes the old place, and kept because it is needed twice:
    // for the element now and for the row after the merges below.
    const QString in = markers::inPointForObject(*row, clip, QStringLiteral("clip"));
    updateXMLMarker(row, QStringLiteral("in"), in);
    setXMLMarkerSequence(sequence, clip, row);
    const QString name = TWXMLParser::nameForNode(clip);
    if (name.isEmpty())
        return;
    // The old clip's keys go before the new ones are merged; a key the new clip lacks would
    // otherwise stay behind with the old value.
    for (const QString &key : markers::clipKeys())
        row->remove(key);
    row->insert(QStringLiteral("clipIndex"), clipIndex);
    row->insert(markers::sequenceTiming(sequence));
    row->insert(markers::clipContext(clip));
    // Written after the merges, so an in value from the clip's context can't stand in for the
    // marker's own.
    row->insert(QStringLiteral("in"), in);
    markers::setParent(*row);
    markerTableDidChange();
}

void MyDocumentEdits::setMarkerValue(const QVariant &value,
                                     const QString &column,
                                     int row,
                                     const QList<int> &selectedRows)
{
    if (refuseWhileBusy())
        return;
    const ReportRows table = markerTableArray();
    QList<int> rows = selectedRows;
    // Without a selection the edit applies to the row of the edited cell; with one, it applies to
    // the selected rows and the row argument is ignored.
    if (rows.isEmpty())
        rows.append(row);
    std::sort(rows.begin(), rows.end());
    // Moving to another sequence or clip is done for one marker only, the topmost of the
    // selection, since the value is a menu index and clip menus differ between sequences.
    if (column == QLatin1String("sequence") || column == QLatin1String("clip")) {
        const ReportRow first = table.value(rows.first());
        if (!first)
            return;
        if (column == QLatin1String("sequence"))
            setMarkerSequenceEdit(value.toInt(), first);
        else
            setMarkerClipEdit(value.toInt(), first);
        return;
    }
    // A checkbox value is written as "1" or "0", as QVariant would turn it into "true" or "false".
    QString text = value.typeId() == QMetaType::Bool ? QString::number(value.toBool() ? 1 : 0) : value.toString();
    for (int index : std::as_const(rows)) {
        const ReportRow target = table.value(index);
        if (!target)
            continue;
        QString written = text;
        if (column == QLatin1String("in")) {
            text = TWTimecode::timecodeFromUserString(
                text, target->value(QStringLiteral("dropFrame")).toBool(), QStringLiteral("01:00:00:00"));
            // Each row converts the timecode with its own timing, so one typed value can give
            // different frame numbers in sequences with different starts or rates.
            written = QString::number(markers::frameCountFromTimecode(text, *target));
        } else if (column == QLatin1String("out")) {
            text = TWTimecode::timecodeFromUserString(
                text, target->value(QStringLiteral("dropFrame")).toBool(), QStringLiteral("00:00:00:00"));
            // This column is typed as a duration but stored as an end point. With in 100 and
            // "00:00:02:00" at 25 frames without NTSC, the duration is 50 and 150 is written; a
            // duration of 0 writes -1, meaning none.
            QVariantMap length = *target;
            length.insert(QStringLiteral("startFrame"), 0);
            const qint64 duration = markers::frameCountFromTimecode(text, length);
            written = duration > 0 ? QString::number(
                          markers::integerValue(target->value(QStringLiteral("in")).toString()) + duration)
                                   : QStringLiteral("-1");
        }
        updateXMLMarker(target, column, written, std::nullopt);
    }
    markerTableDidChange();
}

} // namespace pembrill
