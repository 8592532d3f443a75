// The list of a track's items answers what the collapse's queries answer, before and after edits of the track.

#include "TrackItems.h"

#include "TWXMLParser.h"

#include <gtest/gtest.h>

namespace {

using haverly::TrackItems;
using platform::XMLNode;

QStringList idsOf(const QList<XMLNode> &nodes)
{
    QStringList result;
    for (const XMLNode &node : nodes)
        result.append(node.attributeForName(QStringLiteral("id")).stringValue());
    return result;
}

// Every range of a grid, empty and reversed ones included, and every place.
void expectSameAnswers(const TrackItems &items, const XMLNode &track)
{
    for (qint64 from = -3; from <= 60; from += 3) {
        for (qint64 to = from - 3; to <= 63; to += 4) {
            SCOPED_TRACE(QStringLiteral("[%1, %2)").arg(from).arg(to).toStdString());
            EXPECT_EQ(idsOf(items.inside(from, to)),
                      idsOf(TWXMLParser::node(track, TrackItems::insideQueries(from, to))));
            EXPECT_EQ(idsOf(items.meeting(from, to)),
                      idsOf(TWXMLParser::node(track, TrackItems::meetingQueries(from, to))));
        }
        EXPECT_EQ(items.place(from), TWXMLParser::nodeForQuery(TrackItems::placeQuery(from), track)) << from;
    }
}

} // namespace

TEST(TrackItems, AnswersAsTheQueriesDo)
{
    // Joined items, transitions, generators, frames that are no whole numbers or no numbers at all, and items that
    // are not in time order.
    XMLNode track = XMLNode::elementFromText(
        QStringLiteral("<track>"
                       "<clipitem id=\"a\"><start>0</start><end>10</end></clipitem>"
                       "<clipitem id=\"b\"><start>12</start><end>-1</end></clipitem>"
                       "<transitionitem id=\"t\"><start>20</start><end>26</end></transitionitem>"
                       "<clipitem id=\"c\"><start>-1</start><end>-1</end></clipitem>"
                       "<transitionitem id=\"u\"><start>30</start><end>34</end></transitionitem>"
                       "<generatoritem id=\"g\"><start>-1</start><end>40</end></generatoritem>"
                       "<clipitem id=\"d\"><start> 42 </start><end>45.5</end></clipitem>"
                       "<clipitem id=\"e\"><start>abc</start><end>50</end></clipitem>"
                       "<clipitem id=\"f\"><end>52</end></clipitem>"
                       "<clipitem id=\"h\"><start>1e3</start><end>-.5</end></clipitem>"
                       "<clipitem id=\"i\"><start>5</start><end>55</end></clipitem>"
                       "<enabled>TRUE</enabled>"
                       "</track>"));
    ASSERT_FALSE(track.isNull());
    TrackItems items(track);
    expectSameAnswers(items, track);

    // Kept in step with the collapse's edits: an item moved in, frames changed, an item split and one gone.
    XMLNode moved
        = XMLNode::elementFromText(QStringLiteral("<clipitem id=\"m\"><start>46</start><end>48</end></clipitem>"));
    XMLNode d = TWXMLParser::nodeForQuery(QStringLiteral("./clipitem[@id=\"d\"]"), track);
    items.inserted(d.insertSiblingAfter(moved));
    XMLNode first = track.childAtIndex(0);
    items.inserted(track.insertChild(
        XMLNode::elementFromText(QStringLiteral("<clipitem id=\"front\"><start>-5</start><end>-2</end></clipitem>")),
        0));
    XMLNode i = TWXMLParser::nodeForQuery(QStringLiteral("./clipitem[@id=\"i\"]"), track);
    XMLNode head = i.copy();
    head.setAttribute(QStringLiteral("id"), QStringLiteral("i-head"));
    TWXMLParser::nodeForQuery(QStringLiteral("./end"), head).setStringValue(QStringLiteral("20"));
    TWXMLParser::nodeForQuery(QStringLiteral("./start"), i).setStringValue(QStringLiteral("30"));
    items.inserted(i.insertSiblingBefore(head));
    items.changed({i});
    first.detach();
    items.changed({first, d});
    expectSameAnswers(items, track);
}
