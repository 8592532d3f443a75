// Writing effect and marker changes into the project's tree, and sending the changed sequences to Final Cut Pro.

#include "MyDocumentEdits.h"

#include "Format.h"
#include "TWAppleEvents.h"
#include "TWLog.h"
#include "TWXMLParser.h"

namespace pembrill {

namespace {

// The alerts also show this text when the tree exists but the row is null, because each edit tests
// both in one condition.
const QString kNoDocument = QStringLiteral("XML document cannot be found.");

// Looks at direct children only, so an element of the same name deeper down is not found. Without
// a match the result is a null node, which callers test before writing.
platform::XMLNode firstChildNamed(const platform::XMLNode &element, const QString &name)
{
    for (const platform::XMLNode &child : element.children()) {
        if (child.kind() == platform::XMLNode::Kind::Element && child.name() == name)
            return child;
    }
    return platform::XMLNode();
}

// Gives the element's first child of the name the text, or appends such a child.
void setChildText(platform::XMLDocument document, platform::XMLNode element, const QString &name, const QString &text)
{
    platform::XMLNode child = firstChildNamed(element, name);
    if (child.isNull())
        element.addChild(document.createElement(name, text));
    else
        child.setStringValue(text);
}

} // namespace

// Appends without looking for a duplicate. Both callers here test the list first, since a UUID
// held twice would put two copies of its sequence into the output of generateXMLOutput.
void MyDocumentEdits::addModifiedSequenceUUID(const QString &uuid)
{
    m_modifiedSequenceUUIDs.append(uuid);
}

// The common last step of the row edits: it records the row's sequence for the next send and
// reports the change. A null row or one without a sequence UUID adds nothing to the list, but the
// document still counts as changed.
void MyDocumentEdits::markChanged(const ReportRow &row)
{
    const QString uuid = row ? row->value(QStringLiteral("sequenceUUID")).toString() : QString();
    if (!uuid.isEmpty() && !m_modifiedSequenceUUIDs.contains(uuid))
        addModifiedSequenceUUID(uuid);
    documentDidChange(false);
}

// Writes one setting of an effect as a child element named by the key. The row is pointer-like, so
// an insert here changes the row the caller holds; only the "enabled" key is stored back into it,
// and other keys reach just the tree.
void MyDocumentEdits::updateXMLEffect(const ReportRow &row, const QString &key, const QString &value)
{
    TWLog::appendLog(QStringLiteral("Updating XML effect key %@ value %@..."), key, value);
    platform::XMLDocument document = xmlDoc();
    if (document.isNull() || !row) {
        TWLog::appendLog(QStringLiteral("Unable to change setting. XML document cannot be found."));
        presentAlert(QStringLiteral("Unable to change setting"), kNoDocument);
        return;
    }
    QString text = value;
    // The tree holds the flag as a word and the row as a number: "1" becomes "TRUE" and 1, and any
    // other value, an empty one included, becomes "FALSE" and 0.
    if (key == QLatin1String("enabled")) {
        const bool enabled = value == QLatin1String("1");
        text = enabled ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        row->insert(QStringLiteral("enabled"), enabled ? 1 : 0);
    }
    const platform::XMLNode element = rowNode(row, QStringLiteral("effectElement"));
    if (!element.isNull())
        setChildText(document, element, key, text);
    markChanged(row);
}

// Takes the effect's node out of the tree but leaves the row itself as it was. The sequence UUID
// that markChanged needs is a plain value in the row, so it can still be read after the node has
// gone.
void MyDocumentEdits::removeXMLEffect(const ReportRow &row)
{
    if (xmlDoc().isNull() || !row) {
        TWLog::appendLog(QStringLiteral("Unable to remove effect. XML document cannot be found."));
        presentAlert(QStringLiteral("Unable to remove effect"), kNoDocument);
        return;
    }
    platform::XMLNode element = rowNode(row, QStringLiteral("effectElement"));
    platform::XMLNode parent = element.parent();
    if (!parent.isNull())
        parent.removeChildAtIndex(element.index());
    markChanged(row);
}

// Breaks the colour index into components and writes them as four children of the colour element,
// creating those that are absent. Alpha is written as 0 for each index. It reports the change but
// records no sequence, so a caller must do that, as updateXMLMarker does through markChanged.
void MyDocumentEdits::setXMLMarkerColorIndex(int colorIndex, platform::XMLNode colorElement)
{
    int red = 0;
    int green = 0;
    int blue = 0;
    markers::componentsForColorIndex(colorIndex, &red, &green, &blue);
    const platform::XMLDocument document = xmlDoc();
    if (!colorElement.isNull() && !document.isNull()) {
        const std::pair<const char *, int> components[]
            = {{"alpha", 0}, {"red", red}, {"green", green}, {"blue", blue}};
        for (const auto &[name, component] : components)
            setChildText(document, colorElement, QString::fromLatin1(name), QString::number(component));
    }
    documentDidChange(false);
}

// Runs the marker query over the tree on each call. For edits to many rows, query once and pass
// the list to the other overload.
void MyDocumentEdits::updateXMLMarker(const ReportRow &row, const QString &key, const QString &value)
{
    updateXMLMarker(row, key, value, TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), xmlDoc()));
}

// Works in three steps: find the marker's element, turn the key and value into a field and its
// text while updating the row, then write that text into the tree. Chapter, scoring, compression
// and TWCUSTOM_ keys have no element of their own and are kept as tags inside the comment; other
// keys name a child element directly.
void MyDocumentEdits::updateXMLMarker(const ReportRow &row,
                                      const QString &key,
                                      const QString &value,
                                      const std::optional<QList<platform::XMLNode>> &markerList)
{
    TWLog::appendLog(QStringLiteral("Updating XML marker key %@ with value %@"), key, value);
    platform::XMLDocument document = xmlDoc();
    if (document.isNull() || !row) {
        TWLog::appendLog(QStringLiteral("Unable to change setting. XML document cannot be found."));
        presentAlert(QStringLiteral("Unable to change setting"), kNoDocument);
        return;
    }
    platform::XMLNode element = rowNode(row, QStringLiteral("markerElement"));
    // The candidates matter only for a row that has no element. An absent list leads to a fresh
    // query, while a list that is present but empty is taken as it is and matches nothing.
    if (element.isNull()) {
        // A row without its element: the marker of the same in point, name, sequence and clip.
        const QList<platform::XMLNode> candidates
            = markerList ? *markerList : TWXMLParser::nodesForQuery(QStringLiteral(".//marker"), document);
        for (const platform::XMLNode &marker : candidates) {
            if (TWXMLParser::stringValueForQuery(QStringLiteral("./in[1]/text()"), marker)
                    != row->value(QStringLiteral("in")).toString()
                || TWXMLParser::nameForNode(marker) != row->value(QStringLiteral("name")).toString())
                continue;
            const platform::XMLNode sequence = TWXMLParser::node(marker, QStringLiteral("sequence"));
            if (TWXMLParser::uuidForNode(sequence) != row->value(QStringLiteral("sequenceUUID")).toString())
                continue;
            platform::XMLNode clip = TWXMLParser::node(marker, QStringLiteral("clipitem"));
            if (clip.isNull())
                clip = TWXMLParser::node(marker, QStringLiteral("clip"));
            // The clip is compared only when the marker has one, and then both UUID and id must
            // agree. A marker without a clip is accepted on its in point, name and sequence alone.
            if (!clip.isNull()
                && (TWXMLParser::uuidForNode(clip) != row->value(QStringLiteral("clipUUID")).toString()
                    || TWXMLParser::idAttributeForNode(clip) != row->value(QStringLiteral("clipID")).toString()))
                continue;
            element = marker;
            break;
        }
    }
    // Must come before the inserts below, so that the comment is worked out from the row as it
    // stood before this edit.
    QString comment = markers::commentForEdit(*row, key, value);
    QString field = QStringLiteral("comment");
    QString text;
    const std::pair<const char *, const char *> flags[]
        = {{"chapter", " <CHAPTER>"}, {"scoring", " <SCORING>"}, {"compression", " <COMPRESSION>"}};
    bool flagKey = false;
    for (const auto &[flag, tagText] : flags) {
        if (key != QLatin1String(flag))
            continue;
        flagKey = true;
        const QString tag = QString::fromLatin1(tagText);
        // The chapter test leaves out the leading space, so a tag at the very start of the comment
        // is recognised too. With value "1", "Intro" becomes " <CHAPTER>Intro", while
        // "<CHAPTER>Intro" stays as it is.
        const QString test = key == QLatin1String("chapter") ? tag.mid(1) : tag;
        if (value == QLatin1String("1")) {
            row->insert(key, 1);
            if (!comment.contains(test))
                comment.prepend(tag);
        } else {
            // Any value but "1" switches the flag off. The removal includes the leading space, so
            // " <CHAPTER>Intro" goes back to "Intro".
            row->insert(key, 0);
            comment.remove(tag);
        }
    }
    if (flagKey) {
        text = comment;
    } else if (key.startsWith(QLatin1String("TWCUSTOM_"))) {
        row->insert(key, value);
        // For the key TWCUSTOM_A and the value x this appends "<TWCUSTOM_A>x<_TWCUSTOM_A>"; an
        // empty value appends nothing. Both strings go into one arg call because chained calls
        // would also replace a "%1" or "%2" typed by the user.
        if (!value.isEmpty())
            comment += QStringLiteral("<%1>%2<_%1>").arg(key, value);
        text = comment;
    } else if (key == QLatin1String("comment")) {
        // The tree gets the text from commentForEdit, while the row keeps the value just as it was
        // entered.
        text = comment;
        row->insert(key, value);
    } else {
        // The key itself names the child element. The row keeps a colour as an integer and other
        // values as strings, whereas the text stays a string for the tree.
        field = key;
        text = value;
        row->insert(key, key == QLatin1String("color") ? QVariant(int(markers::integerValue(value))) : QVariant(value));
    }
    TWLog::appendLog(QStringLiteral("Marker comment: %@"), text);

    if (!element.isNull()) {
        platform::XMLNode child = firstChildNamed(element, field);
        // A colour is made of component children instead of text, so a missing element is created
        // empty and then filled by setXMLMarkerColorIndex.
        if (field == QLatin1String("color")) {
            if (child.isNull())
                child = element.addChild(document.createElement(field));
            setXMLMarkerColorIndex(int(markers::integerValue(text)), child);
        } else if (child.isNull()) {
            element.addChild(document.createElement(field, text));
        } else {
            child.setStringValue(text);
        }
    }
    markChanged(row);
}

// Removal goes through the parent by the node's index there; an element without a parent is left
// alone. As with effects, the row is not touched.
void MyDocumentEdits::removeXMLMarker(const ReportRow &row)
{
    if (xmlDoc().isNull() || !row) {
        presentAlert(QStringLiteral("Unable to remove marker"), kNoDocument);
        return;
    }
    platform::XMLNode element = rowNode(row, QStringLiteral("markerElement"));
    platform::XMLNode parent = element.parent();
    if (!parent.isNull())
        parent.removeChildAtIndex(element.index());
    markChanged(row);
}

// Moves a marker's element into the given clip, or into the sequence when the clip is null. With
// no element or no container it returns before anything is changed or recorded.
void MyDocumentEdits::setXMLMarkerSequence(const platform::XMLNode &sequence,
                                           const platform::XMLNode &clip,
                                           const ReportRow &row)
{
    platform::XMLNode element = rowNode(row, QStringLiteral("markerElement"));
    if (element.isNull())
        return;
    platform::XMLNode container = clip.isNull() ? sequence : clip;
    if (container.isNull())
        return;
    // The element is taken out of its old parent first, as a tree node can have only one parent.
    element.detach();
    container.addChild(element);
    // The UUID comes from the target sequence and not through markChanged, which would read the
    // one stored in the row.
    const QString uuid = TWXMLParser::uuidForNode(sequence);
    if (!uuid.isEmpty() && !m_modifiedSequenceUUIDs.contains(uuid))
        addModifiedSequenceUUID(uuid);
    documentDidChange(false);
}

// ---- Send -------------------------------------------------------------------------------------------------------

platform::XMLNode MyDocumentEdits::renameSequence(const platform::XMLNode &sequence)
{
    // A copy in a document of its own, so that nothing of it stays in the project.
    platform::XMLNode copy = platform::XMLNode::elementFromText(sequence.xmlString());
    if (copy.isNull())
        return copy;
    // The id is read from the original, so clearing the copy's attributes cannot lose it. An id of
    // "seq1" gives "seq1-Processed", which serves as both the id and the name.
    const QString newID = TWXMLParser::idAttributeForNode(sequence) + QStringLiteral("-Processed");
    for (const platform::XMLNode &attribute : copy.attributes())
        copy.removeAttributeForName(attribute.name());
    copy.setAttribute(QStringLiteral("id"), newID);
    platform::XMLNode name = firstChildNamed(copy, QStringLiteral("name"));
    if (!name.isNull())
        name.setStringValue(newID);
    // A fresh UUID gives the copy an identity of its own, apart from the sequence it was made
    // from. Only the copy's direct uuid child is replaced; those nested deeper keep their values.
    platform::XMLNode uuid = firstChildNamed(copy, QStringLiteral("uuid"));
    if (!uuid.isNull())
        uuid.setStringValue(TWAppleEvents::generateUUID());
    return copy;
}

// Builds the document as text: a bin with its own new UUID, then one renamed copy for each
// recorded sequence that is still found. The project's tree is only read.
QString MyDocumentEdits::generateXMLOutput()
{
    QString text = platform::format(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE xmeml><xmeml "
                                                   "version=\"%i\"><bin><uuid>%@</uuid><updatebehavior>add</"
                                                   "updatebehavior><name>Pembrill</name><children>"),
                                    TWAppleEvents::maximumXMEMLVersion(),
                                    TWAppleEvents::generateUUID());
    TWLog::appendLog(QStringLiteral("Modified sequence UUIDs: %@"), m_modifiedSequenceUUIDs.join(QStringLiteral(", ")));
    const platform::XMLDocument document = xmlDoc();
    for (const QString &uuid : std::as_const(m_modifiedSequenceUUIDs)) {
        // The literal brings its own quotes, which is why the queries have none around %1.
        const QString literal = TWXMLParser::stringLiteralForQuery(uuid);
        platform::XMLNode found
            = TWXMLParser::nodeForQuery(QStringLiteral(".//sequence/uuid[text()=%1]").arg(literal), document);
        // Some sequences carry the UUID in their item history and not as a direct child, so that
        // place is tried second. A UUID found in neither is skipped and the rest are still sent.
        if (found.isNull())
            found = TWXMLParser::nodeForQuery(QStringLiteral(".//sequence/itemhistory/uuid[text()=%1]").arg(literal),
                                              document);
        if (found.isNull())
            continue;
        // Both queries end at a uuid element, so the sequence has to be reached from there before
        // it can be copied.
        const platform::XMLNode sequence
            = found.name() == QLatin1String("sequence") ? found : TWXMLParser::node(found, QStringLiteral("sequence"));
        const platform::XMLNode copy = renameSequence(sequence);
        if (!copy.isNull())
            text += copy.xmlString();
    }
    text += QStringLiteral("</children></bin></xmeml>");
    return text;
}

void MyDocumentEdits::sendToFCP()
{
    TWLog::appendLog(QStringLiteral("Sending to Final Cut Pro..."));
    // Tested before the progress display starts, so this early return has no display to close.
    if (m_modifiedSequenceUUIDs.isEmpty()) {
        presentAlert(
            QStringLiteral("No changes to send to Final Cut Pro"),
            QStringLiteral(
                "Pembrill only sends modified sequences to Final Cut Pro and no sequences have been changed yet."));
        return;
    }
    startProgress(QStringLiteral("Sending to Final Cut Pro..."));
    const bool sent = TWAppleEvents::sendXMLToFCP(generateXMLOutput(), projectFilePath());
    endProgress();
    // The list is cleared only after a successful send. After a failure it stays, and the next
    // attempt sends the same sequences again.
    if (sent) {
        documentDidChange(true);
        m_modifiedSequenceUUIDs.clear();
        presentAlert(QStringLiteral("Changes successfully sent to Final Cut Pro"),
                     QStringLiteral("Sequences have been duplicated and placed inside the Pembrill bin."));
    } else {
        presentAlert(QStringLiteral("Unable to send to Final Cut Pro"),
                     QStringLiteral("An error occurred while sending data."));
    }
}

} // namespace pembrill
