#pragma once

// An XML tree with XPath 1.0 queries and edits, for the project files the suite reads and writes (Final Cut Pro XML
// of both kinds, preference files of editing applications). A node is a small value that keeps its document alive,
// so a node taken from a query stays valid after the document object itself is gone, and after it was detached.
// Documents are read without network access, without loading external DTDs and without substituting entities;
// whitespace-only text between elements is dropped, and CDATA sections, the document type declaration and entity
// references are kept so that a saved file still says what it said.
//
// Threads: any number of threads may read and query one document at once. Edits change the document in place:
// while one thread edits a document, no other thread may read it. Edits leave every node handle valid: a node
// taken out of the tree (detach, a replaced text, a removed attribute) lives on, owned by its document, and can be
// inserted again.
//
// Edits follow one rule across documents: a node inserted into another document is copied into it, and the
// inserted copy is what the call returns; inside one document the node itself moves.

#include <QByteArray>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <memory>

namespace platform {

namespace detail {
struct XMLDocumentData;
}

class XMLNode
{
public:
    enum class Kind { Invalid = 0, Document, Element, Attribute, Text, Comment, ProcessingInstruction, Other };

    XMLNode() = default;

    bool isNull() const { return m_node == nullptr; }
    Kind kind() const;
    // The qualified name of an element, an attribute or a processing instruction; empty for other nodes.
    QString name() const;
    // The XPath string value: the text of all descendant text nodes of an element or a document, the value of an
    // attribute, the content of a text or comment node.
    QString stringValue() const;

    // An attribute's parent is its element; the document has none.
    XMLNode parent() const;
    XMLNode previousSibling() const;
    XMLNode nextSibling() const;
    // The child nodes (attributes are not children).
    QList<XMLNode> children() const;
    XMLNode attributeForName(const QString &name) const;
    // The element's attributes, in document order.
    QList<XMLNode> attributes() const;
    qsizetype childCount() const;
    XMLNode childAtIndex(qsizetype index) const;
    // The node's place among its parent's children; -1 without a parent.
    qsizetype index() const;
    // The document the node belongs to (also while it is detached).
    XMLNode rootDocument() const;

    // The node's path from the document, every step indexed among the siblings of its kind and name:
    // "/xmeml[1]/project[1]/children[1]/sequence[2]", "/xmeml[1]/sequence[1]/@id", ".../name[1]/text()[1]";
    // "/" for the document itself.
    QString xPath() const;

    // Evaluates an XPath 1.0 expression with this node as the context node. The nodes found, in document order;
    // empty when none. When the expression cannot be evaluated (or gives a number, text or boolean in place of
    // nodes) the result is empty and errorText, when given, receives the reason; otherwise errorText is cleared.
    QList<XMLNode> nodesForXPath(const QString &query, QString *errorText = nullptr) const;

    // The node's markup in UTF-8; for a document the whole file, declaration and document type included, in the
    // encoding its declaration names.
    // Pretty printed, elements that hold only elements are indented by two spaces a level.
    QByteArray xmlData(bool prettyPrint = false) const;
    QString xmlString(bool prettyPrint = false) const { return QString::fromUtf8(xmlData(prettyPrint)); }

    // Editing. Each answers false (or a null node) and changes nothing when the edit does not make sense: a null
    // node, a child for a node that has no children, a node inserted into itself or below itself, a second root
    // element, text beside the root element.

    // Takes the node out of its parent. It stays valid and can be inserted again; detaching a node without a
    // parent does nothing.
    bool detach();
    // A deep copy that belongs to the same document but has no parent. A document's copy is a new document.
    XMLNode copy() const;
    // Inserts a node as the last child, as the child at an index (0 to childCount()), or as the sibling right
    // before or after this node. A node that has a parent leaves it first. The inserted node: the node itself,
    // or its copy when it belongs to another document.
    XMLNode addChild(const XMLNode &child);
    XMLNode insertChild(const XMLNode &child, qsizetype index);
    XMLNode insertSiblingBefore(const XMLNode &sibling);
    XMLNode insertSiblingAfter(const XMLNode &sibling);
    // Detaches the child at an index; the child, or a null node when the index is out of range.
    XMLNode removeChildAtIndex(qsizetype index);
    // Sets (adds or replaces) and removes an element's attribute. The value is text, stored as it stands.
    bool setAttribute(const QString &name, const QString &value);
    bool removeAttributeForName(const QString &name);
    // The text of a text, comment, processing instruction or attribute node; for an element, its children are
    // replaced by one text node holding the value (none for an empty value). Stored as it stands.
    bool setStringValue(const QString &value);

    // An element made from markup ("<bin><name>A &amp; B</name></bin>"), in a document of its own; null, with
    // errorText, when the markup is not one well-formed element.
    static XMLNode elementFromText(const QString &markup, QString *errorText = nullptr);

    friend bool operator==(const XMLNode &a, const XMLNode &b) { return a.m_node == b.m_node; }
    friend bool operator!=(const XMLNode &a, const XMLNode &b) { return a.m_node != b.m_node; }
    friend size_t qHash(const XMLNode &node, size_t seed = 0) { return ::qHash(node.m_node, seed); }

private:
    friend class XMLDocument;
    XMLNode(std::shared_ptr<detail::XMLDocumentData> document, void *node);
    XMLNode insertNode(const XMLNode &node, void *parent, void *before);

    std::shared_ptr<detail::XMLDocumentData> m_document;
    void *m_node = nullptr;
};

// The document node itself: queries on it run from the document ("./xmeml[1]/sequence[1]").
class XMLDocument : public XMLNode
{
public:
    // Strict parsing refuses what is not well-formed; lenient parsing repairs what it can (unclosed or
    // mismatched tags, stray "&", undeclared entities) and refuses only what has no element at all.
    enum class Parsing { Strict = 0, Lenient };

    XMLDocument() = default;

    // A document without a root element, ready to be filled.
    static XMLDocument emptyDocument();
    // Parses the bytes; a null document when they are not well-formed XML (errorText, when given, says why).
    static XMLDocument fromData(const QByteArray &data,
                                QString *errorText = nullptr,
                                Parsing parsing = Parsing::Strict);
    // Reads and parses a file; a null document when it cannot be read or parsed.
    static XMLDocument fromFile(const QString &path, QString *errorText = nullptr, Parsing parsing = Parsing::Strict);

    XMLNode rootElement() const;
    // Makes the element the root, in place of the current one (which stays valid, detached).
    bool setRootElement(const XMLNode &element);
    // A new element of this document, without a parent, holding the text when one is given.
    XMLNode createElement(const QString &name, const QString &text = QString());

    // Writes the document to a file through a temporary file in the same folder, renamed into place only when it
    // was written whole: a failed save leaves an existing file as it was. A new file gets the permissions of a
    // plain save; a replaced file keeps its own.
    bool saveToFile(const QString &path, bool prettyPrint, QString *errorText = nullptr) const;

private:
    friend class XMLNode;
    XMLDocument(std::shared_ptr<detail::XMLDocumentData> document, void *node)
        : XMLNode(std::move(document), node)
    {}
    static XMLDocument fromDataWithURL(const QByteArray &data,
                                       const QByteArray &url,
                                       QString *errorText,
                                       Parsing parsing);
};

} // namespace platform
