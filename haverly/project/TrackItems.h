#pragma once

// The clips, generators and transitions of one video track with their "start" and "end" frames as XPath reads them
// (the number of the first such child, none when it is missing or no number), in track order, for the track
// collapse. The collapse asks, for every item of the track above, which items of this track a frame range meets
// and where an item would go: the queries that define the answers (insideQueries(), meetingQueries(),
// placeQuery()) read every item of the track each time, so a track of n items below n items would cost n * n
// query steps. The list answers the same from numbers it reads once, and is kept in step with the collapse's edits
// of the track; its answers equal the queries' (tested against them).
//
// Not thread-safe; used by one rule on one track pair at a time.

#include "XMLTree.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace haverly {

class TrackItems
{
public:
    // The queries, with the frame numbers formatted with "%i". A track's items whose range lies inside
    // [rangeStart, rangeEnd), and those joined on both sides:
    static QStringList insideQueries(qint64 rangeStart, qint64 rangeEnd);
    // A track's items that may meet [rangeStart, rangeEnd): starting inside it, ending inside it, spanning it,
    // joined on both sides, or a clip whose own frames begin before it and run on into a transition (the four
    // range queries alone miss such a clip when the range lies within those frames).
    static QStringList meetingQueries(qint64 rangeStart, qint64 rangeEnd);
    // The last item that ends at or before a frame, after which an item starting there goes.
    static QString placeQuery(qint64 frame);

    explicit TrackItems(const platform::XMLNode &track);

    // The answers of the queries above: each query's items in track order, the queries in their order, each item
    // once; and the last item of placeQuery() (null when none).
    QList<platform::XMLNode> inside(qint64 rangeStart, qint64 rangeEnd) const;
    QList<platform::XMLNode> meeting(qint64 rangeStart, qint64 rangeEnd) const;
    platform::XMLNode place(qint64 frame) const;

    // Keeping in step: an item inserted into the track (read where it now stands), items whose frames changed or
    // that left the track.
    void inserted(const platform::XMLNode &item);
    void changed(const QList<platform::XMLNode> &items);

private:
    struct Entry
    {
        platform::XMLNode node;
        double start = 0;
        double end = 0;
        bool transition = false;
    };
    static Entry read(const platform::XMLNode &item);
    qsizetype indexOf(const platform::XMLNode &item) const;
    template<typename Predicate>
    void collect(QList<platform::XMLNode> &found,
                 QSet<platform::XMLNode> &seen,
                 bool withTransitions,
                 Predicate &&matches) const;

    platform::XMLNode m_track;
    std::vector<Entry> m_entries;
};

} // namespace haverly
