#pragma once

// A read-only XML tree with XPath 1.0 queries, for the project files the suite reads (Final Cut Pro XML of both
// kinds). A node is a small value that keeps its document alive, so a node taken from a query stays valid after the
// document object itself is gone. Documents are read without network access, without loading external DTDs and
// without substituting entities, and whitespace-only text between elements is dropped.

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

    // The node's path from the document, every step indexed among the siblings of its kind and name:
    // "/xmeml[1]/project[1]/children[1]/sequence[2]", "/xmeml[1]/sequence[1]/@id", ".../name[1]/text()[1]";
    // "/" for the document itself.
    QString xPath() const;

    // Evaluates an XPath 1.0 expression with this node as the context node. The nodes found, in document order;
    // empty when none. When the expression cannot be evaluated (or gives a number, text or boolean in place of
    // nodes) the result is empty and errorText, when given, receives the reason; otherwise errorText is cleared.
    QList<XMLNode> nodesForXPath(const QString &query, QString *errorText = nullptr) const;

    friend bool operator==(const XMLNode &a, const XMLNode &b) { return a.m_node == b.m_node; }
    friend bool operator!=(const XMLNode &a, const XMLNode &b) { return a.m_node != b.m_node; }
    friend size_t qHash(const XMLNode &node, size_t seed = 0) { return ::qHash(node.m_node, seed); }

private:
    friend class XMLDocument;
    XMLNode(std::shared_ptr<const detail::XMLDocumentData> document, void *node);

    std::shared_ptr<const detail::XMLDocumentData> m_document;
    void *m_node = nullptr;
};

// The document node itself: queries on it run from the document ("./xmeml[1]/sequence[1]").
class XMLDocument : public XMLNode
{
public:
    XMLDocument() = default;

    // Parses the bytes; a null document when they are not well-formed XML (errorText, when given, says why).
    static XMLDocument fromData(const QByteArray &data, QString *errorText = nullptr);
    // Reads and parses a file; a null document when it cannot be read or parsed.
    static XMLDocument fromFile(const QString &path, QString *errorText = nullptr);

    XMLNode rootElement() const;

private:
    XMLDocument(std::shared_ptr<const detail::XMLDocumentData> document, void *node)
        : XMLNode(std::move(document), node)
    {}
    static XMLDocument fromDataWithURL(const QByteArray &data, const QByteArray &url, QString *errorText);
};

} // namespace platform
