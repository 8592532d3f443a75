#pragma once

// XPath helpers over Final Cut Pro XML ("xmeml"): queries, the name, uuid and id of an element, ancestor and
// sibling search, and the group of track items that transitions join to a clip. Class operations only, no state;
// callable from any thread.
//
// Queries are evaluated as written. A value that goes into a query goes in through stringLiteralForQuery(), so that
// names with quotes, "&", accented letters, tabs or line feeds match as they stand in the file.

#include "XMLTree.h"

#include <QList>
#include <QString>
#include <QStringList>

class TWXMLParser
{
public:
    using XMLNode = platform::XMLNode;

    // Escapes text for XML written by hand: every character from U+00A0 up becomes one decimal reference
    // ("&#233;", "&#128512;"), "&" becomes "&amp;" unless it already starts "&amp;", a carriage return becomes
    // "&#13;", and the other control characters below 20 are dropped (each logged "Stripped character %C").
    static QString escapeQueryString(const QString &query);

    // The value as an XPath string literal: in double quotes, in single quotes when it holds a double quote, or as
    // a concat() of both kinds when it holds both.
    static QString stringLiteralForQuery(const QString &value);

    // All nodes the query finds from the element, in document order; empty when none or when the element is null.
    // An evaluation error is logged "XML parsing error: %@".
    static QList<XMLNode> nodesForQuery(const QString &query, const XMLNode &element);
    // The first of nodesForQuery(), or a null node.
    static XMLNode nodeForQuery(const QString &query, const XMLNode &element);
    // The string value of the first node found, or a null string. Errors are not logged.
    static QString stringValueForQuery(const QString &query, const XMLNode &element);
    // The string values of all nodes found, in order; empty when none. Errors are not logged.
    static QStringList stringValuesForQuery(const QString &query, const XMLNode &node);
    // The query's results on each node, joined in the order of the nodes (repeats kept). Errors are not logged.
    static QList<XMLNode> queryNodes(const QList<XMLNode> &nodes, const QString &withXPath);
    // The results of each query on the node, in query order, each node once (its first place kept). Each
    // evaluation error is logged.
    static QList<XMLNode> node(const XMLNode &node, const QStringList &nodesFromQueries);

    // The element's "id" attribute with percent escapes replaced; null when it has none or the escapes are not
    // valid UTF-8.
    static QString idAttributeForNode(const XMLNode &element);
    // The file-system path of a "pathurl" text ("file://localhost/Volumes/A%20B/c.mov" gives "/Volumes/A B/c.mov");
    // null for a null text or one that is not a URL.
    static QString filenameFromPathURLString(const QString &text);

    // The text of the element's first "name" child, else (unless immediateChildOnly) of the first "name" anywhere
    // below it, percent escapes replaced where they can be; else the "id" attribute (name only); else null.
    static QString nameForNode(const XMLNode &element);
    static QString nameForNode(const XMLNode &element, bool immediateChildOnly);
    // The same for "uuid", without the "id" fallback.
    static QString uuidForNode(const XMLNode &element);
    static QString uuidForNode(const XMLNode &element, bool immediateChildOnly);

    // The nearest ancestor with the element name; null when none, or when an ancestor whose name is among the
    // limits comes first.
    static XMLNode node(const XMLNode &node, const QString &parentWithName);
    static XMLNode node(const XMLNode &node, const QString &parentWithName, const QStringList &limits);

    // The node's next sibling, else the next sibling of its nearest ancestor that has one; null when none has.
    static XMLNode nextSiblingForNode(const XMLNode &node);

    // The track item with its neighbours joined to it through transitions (a "start" or "end" of -1 at the joint),
    // in track order. rangeStart and rangeEnd, when given, receive the group's outer start and end frames (-1 when
    // the track ran out of items while still joined, 0 when a frame text is missing).
    static QList<XMLNode> affectedNodesForClip(const XMLNode &clip);
    static QList<XMLNode> affectedNodesForClip(const XMLNode &clip, qint64 *rangeStart, qint64 *rangeEnd);
};
