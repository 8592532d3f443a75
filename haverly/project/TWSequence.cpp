/*
 * Holds one listed sequence: its element, the title read from it, the tick and the results of a
 * run. The factories store the element first and then derive the title from it, so an object is
 * filled in before anyone else can see it. The accessors each take the object's mutex for a single
 * field, and the methods that parse XML fetch the element through its accessor and work on it
 * after the lock is released.
 */
#include "TWSequence.h"

#include "TWXMLParser.h"

namespace haverly {

namespace {

platform::XMLNode elementOf(const platform::XMLNode &xml)
{
    if (xml.kind() != platform::XMLNode::Kind::Document)
        return xml;
    // The first element child is the root; comments or processing instructions before it are
    // skipped. A document without an element yields a null node, which leaves the sequence without
    // title and uuid.
    for (const platform::XMLNode &child : xml.children()) {
        if (child.kind() == platform::XMLNode::Kind::Element)
            return child;
    }
    return platform::XMLNode();
}

} // namespace

std::shared_ptr<TWSequence> TWSequence::sequenceWithXMLRepresentation(const platform::XMLNode &xml)
{
    auto sequence = std::make_shared<TWSequence>();
    sequence->setXmlRepresentation(elementOf(xml));
    sequence->populateFromXMLRepresentation();
    return sequence;
}

std::shared_ptr<TWSequence> TWSequence::sequencePlaceholderWithXML(const platform::XMLNode &xml)
{
    std::shared_ptr<TWSequence> sequence = sequenceWithXMLRepresentation(xml);
    sequence->setIsPlaceholder(true);
    return sequence;
}

QString TWSequence::title() const
{
    std::lock_guard lock(m_mutex);
    return m_title;
}

void TWSequence::setTitle(const QString &title)
{
    std::lock_guard lock(m_mutex);
    m_title = title;
}

platform::XMLNode TWSequence::xmlRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_xmlRepresentation;
}

void TWSequence::setXmlRepresentation(const platform::XMLNode &xml)
{
    std::lock_guard lock(m_mutex);
    m_xmlRepresentation = xml;
}

platform::XMLNode TWSequence::processedXMLRepresentation() const
{
    std::lock_guard lock(m_mutex);
    return m_processedXMLRepresentation;
}

void TWSequence::setProcessedXMLRepresentation(const platform::XMLNode &xml)
{
    std::lock_guard lock(m_mutex);
    m_processedXMLRepresentation = xml;
}

int TWSequence::selected() const
{
    std::lock_guard lock(m_mutex);
    return m_selected;
}

void TWSequence::setSelected(int selected)
{
    std::lock_guard lock(m_mutex);
    m_selected = selected;
}

bool TWSequence::isPlaceholder() const
{
    std::lock_guard lock(m_mutex);
    return m_isPlaceholder;
}

void TWSequence::setIsPlaceholder(bool placeholder)
{
    std::lock_guard lock(m_mutex);
    m_isPlaceholder = placeholder;
}

QString TWSequence::newUUID() const
{
    std::lock_guard lock(m_mutex);
    return m_newUUID;
}

void TWSequence::setNewUUID(const QString &uuid)
{
    std::lock_guard lock(m_mutex);
    m_newUUID = uuid;
}

QString TWSequence::uuid() const
{
    const platform::XMLNode xml = xmlRepresentation();
    return xml.isNull() ? QString() : TWXMLParser::uuidForNode(xml);
}

void TWSequence::populateFromXMLRepresentation()
{
    // Fetched before the lock below is taken: the accessor locks the same mutex, which is not
    // recursive, so calling it with the lock held would deadlock. The title is likewise parsed
    // outside the lock.
    const platform::XMLNode xml = xmlRepresentation();
    if (xml.isNull())
        return;
    const QString title = TWXMLParser::nameForNode(xml);
    std::lock_guard lock(m_mutex);
    m_title = title;
    m_selected = 0;
}

} // namespace haverly
