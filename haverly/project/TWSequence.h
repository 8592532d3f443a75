#pragma once

// One sequence of the project a Haverly document lists: its title, the sequence element as read (for a Final Cut
// Pro 7 project of version 7 and later first only the element of the project's table of contents, a placeholder),
// the user's tick, and what the last clean-up run made of it.
//
// Threads: the listing thread makes the objects, the table reads and ticks them on the main thread and the
// processing thread fills in the results, so every field is read and written under the object's own lock. The
// elements handed out are shared: they are edited only by the processing thread, while the progress sheet keeps
// the window from reading them.

#include "XMLTree.h"

#include <QList>
#include <QString>

#include <memory>
#include <mutex>

namespace haverly {

class TWSequence
{
public:
    // From a document (its root element is used) or an element: the title read from it, unticked.
    static std::shared_ptr<TWSequence> sequenceWithXMLRepresentation(const platform::XMLNode &xml);
    // The same, marked as a placeholder whose whole XML has still to be fetched from Final Cut Pro.
    static std::shared_ptr<TWSequence> sequencePlaceholderWithXML(const platform::XMLNode &xml);

    QString title() const;
    void setTitle(const QString &title);
    platform::XMLNode xmlRepresentation() const;
    void setXmlRepresentation(const platform::XMLNode &xml);
    // The cleaned-up copy of the last run (null until then, and after a run that was cancelled).
    platform::XMLNode processedXMLRepresentation() const;
    void setProcessedXMLRepresentation(const platform::XMLNode &xml);
    // 1 when the user ticked the sequence, else 0.
    int selected() const;
    void setSelected(int selected);
    bool isPlaceholder() const;
    void setIsPlaceholder(bool placeholder);
    // The uuid given to the processed copy by the last run.
    QString newUUID() const;
    void setNewUUID(const QString &uuid);

    // The sequence's uuid, read from its element each time (null without one).
    QString uuid() const;
    // Takes the title from the element and unticks the sequence; nothing without an element.
    void populateFromXMLRepresentation();

private:
    mutable std::mutex m_mutex;
    QString m_title;
    platform::XMLNode m_xmlRepresentation;
    platform::XMLNode m_processedXMLRepresentation;
    int m_selected = 0;
    bool m_isPlaceholder = false;
    QString m_newUUID;
};

using SequenceList = QList<std::shared_ptr<TWSequence>>;

} // namespace haverly
