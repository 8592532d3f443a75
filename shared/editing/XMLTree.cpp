#include "XMLTree.h"

#include <QFile>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <climits>

namespace platform {

namespace detail {
struct XMLDocumentData
{
    explicit XMLDocumentData(xmlDocPtr document)
        : doc(document)
    {}
    ~XMLDocumentData() { xmlFreeDoc(doc); }
    XMLDocumentData(const XMLDocumentData &) = delete;
    XMLDocumentData &operator=(const XMLDocumentData &) = delete;

    xmlDocPtr doc = nullptr;
};
} // namespace detail

namespace {

void initialiseLibrary()
{
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

QString fromXmlChars(const xmlChar *text)
{
    return text ? QString::fromUtf8(reinterpret_cast<const char *>(text)) : QString();
}

// Takes ownership of text allocated by the library.
QString takeXmlChars(xmlChar *text)
{
    QString result = fromXmlChars(text);
    if (text)
        xmlFree(text);
    return result;
}

xmlNodePtr asNode(void *node)
{
    return static_cast<xmlNodePtr>(node);
}

bool isDocumentType(xmlElementType type)
{
    return type == XML_DOCUMENT_NODE || type == XML_HTML_DOCUMENT_NODE;
}

// Nodes of the tree that callers see: the document type declaration and inclusion markers are left out.
bool isVisibleChild(xmlNodePtr node)
{
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
    case XML_ENTITY_REF_NODE:
        return true;
    default:
        return false;
    }
}

QString qualifiedName(xmlNodePtr node)
{
    if (!node->name)
        return QString();
    const QString local = fromXmlChars(node->name);
    if ((node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) && node->ns && node->ns->prefix)
        return fromXmlChars(node->ns->prefix) + QLatin1Char(':') + local;
    return local;
}

bool isTextType(xmlElementType type)
{
    return type == XML_TEXT_NODE || type == XML_CDATA_SECTION_NODE;
}

// Two siblings count as the same step of a path when they are of one kind (text and character data alike) and,
// for elements and processing instructions, of one name.
bool sameStep(xmlNodePtr a, xmlNodePtr b)
{
    if (isTextType(a->type) && isTextType(b->type))
        return true;
    if (a->type != b->type)
        return false;
    if (a->type == XML_ELEMENT_NODE || a->type == XML_PI_NODE)
        return qualifiedName(a) == qualifiedName(b);
    return true;
}

int stepIndex(xmlNodePtr node)
{
    int index = 1;
    for (xmlNodePtr sibling = node->prev; sibling; sibling = sibling->prev) {
        if (sameStep(sibling, node))
            ++index;
    }
    return index;
}

// The description of an XPath error; the library fills in only the code for these.
QString xpathErrorText(int code)
{
    switch (code) {
    case XML_XPATH_NUMBER_ERROR:
        return QStringLiteral("Number encoding");
    case XML_XPATH_UNFINISHED_LITERAL_ERROR:
        return QStringLiteral("Unfinished literal");
    case XML_XPATH_START_LITERAL_ERROR:
        return QStringLiteral("Start of literal");
    case XML_XPATH_VARIABLE_REF_ERROR:
        return QStringLiteral("Expected $ for variable reference");
    case XML_XPATH_UNDEF_VARIABLE_ERROR:
        return QStringLiteral("Undefined variable");
    case XML_XPATH_INVALID_PREDICATE_ERROR:
        return QStringLiteral("Invalid predicate");
    case XML_XPATH_UNCLOSED_ERROR:
        return QStringLiteral("Missing closing curly brace");
    case XML_XPATH_UNKNOWN_FUNC_ERROR:
        return QStringLiteral("Unregistered function");
    case XML_XPATH_INVALID_OPERAND:
        return QStringLiteral("Invalid operand");
    case XML_XPATH_INVALID_TYPE:
        return QStringLiteral("Invalid type");
    case XML_XPATH_INVALID_ARITY:
        return QStringLiteral("Invalid number of arguments");
    case XML_XPATH_MEMORY_ERROR:
        return QStringLiteral("Memory allocation error");
    case XML_XPATH_UNDEF_PREFIX_ERROR:
        return QStringLiteral("Undefined namespace prefix");
    case XML_XPATH_ENCODING_ERROR:
        return QStringLiteral("Encoding error");
    case XML_XPATH_INVALID_CHAR_ERROR:
        return QStringLiteral("Character out of XML range");
    default:
        return QStringLiteral("Invalid expression");
    }
}

#if LIBXML_VERSION >= 21200
void collectError(void *userData, const xmlError *error)
#else
void collectError(void *userData, xmlErrorPtr error)
#endif
{
    auto *text = static_cast<QString *>(userData);
    if (!text || !text->isEmpty() || !error)
        return;
    QString description = error->message ? QString::fromUtf8(error->message).trimmed() : QString();
    if (description.isEmpty())
        description = xpathErrorText(error->code);
    if (error->str1)
        description
            += QStringLiteral(" at character %1 of \"%2\"").arg(error->int1 + 1).arg(QString::fromUtf8(error->str1));
    *text = description;
}

void ignoreGenericError(void *, const char *, ...) {}

// The evaluator also prints some errors on its own (an unknown function); they are reported through the context's
// handler as well, so the printing is switched off for this thread while a query runs.
class GenericErrorsSilenced
{
public:
    GenericErrorsSilenced()
        : m_function(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    ~GenericErrorsSilenced() { xmlSetGenericErrorFunc(m_context, m_function); }
    GenericErrorsSilenced(const GenericErrorsSilenced &) = delete;
    GenericErrorsSilenced &operator=(const GenericErrorsSilenced &) = delete;

private:
    xmlGenericErrorFunc m_function = nullptr;
    void *m_context = nullptr;
};

} // namespace

XMLNode::XMLNode(std::shared_ptr<const detail::XMLDocumentData> document, void *node)
    : m_document(std::move(document))
    , m_node(node)
{
    if (!m_node)
        m_document.reset();
}

XMLNode::Kind XMLNode::kind() const
{
    if (!m_node)
        return Kind::Invalid;
    switch (asNode(m_node)->type) {
    case XML_DOCUMENT_NODE:
    case XML_HTML_DOCUMENT_NODE:
        return Kind::Document;
    case XML_ELEMENT_NODE:
        return Kind::Element;
    case XML_ATTRIBUTE_NODE:
        return Kind::Attribute;
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return Kind::Text;
    case XML_COMMENT_NODE:
        return Kind::Comment;
    case XML_PI_NODE:
        return Kind::ProcessingInstruction;
    default:
        return Kind::Other;
    }
}

QString XMLNode::name() const
{
    if (!m_node)
        return QString();
    const xmlNodePtr node = asNode(m_node);
    switch (node->type) {
    case XML_ELEMENT_NODE:
    case XML_ATTRIBUTE_NODE:
    case XML_PI_NODE:
        return qualifiedName(node);
    default:
        return QString();
    }
}

QString XMLNode::stringValue() const
{
    if (!m_node)
        return QString();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type)) {
        const xmlNodePtr root = xmlDocGetRootElement(reinterpret_cast<xmlDocPtr>(node));
        return root ? takeXmlChars(xmlXPathCastNodeToString(root)) : QString(QLatin1String(""));
    }
    return takeXmlChars(xmlXPathCastNodeToString(node));
}

XMLNode XMLNode::parent() const
{
    if (!m_node)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type))
        return XMLNode();
    return XMLNode(m_document, node->parent);
}

XMLNode XMLNode::previousSibling() const
{
    if (!m_node)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    if (!isVisibleChild(node))
        return XMLNode();
    xmlNodePtr sibling = node->prev;
    while (sibling && !isVisibleChild(sibling))
        sibling = sibling->prev;
    return XMLNode(m_document, sibling);
}

XMLNode XMLNode::nextSibling() const
{
    if (!m_node)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    if (!isVisibleChild(node))
        return XMLNode();
    xmlNodePtr sibling = node->next;
    while (sibling && !isVisibleChild(sibling))
        sibling = sibling->next;
    return XMLNode(m_document, sibling);
}

QList<XMLNode> XMLNode::children() const
{
    QList<XMLNode> result;
    if (!m_node)
        return result;
    const xmlNodePtr node = asNode(m_node);
    if (node->type != XML_ELEMENT_NODE && !isDocumentType(node->type))
        return result;
    for (xmlNodePtr child = node->children; child; child = child->next) {
        if (isVisibleChild(child))
            result.append(XMLNode(m_document, child));
    }
    return result;
}

XMLNode XMLNode::attributeForName(const QString &name) const
{
    if (!m_node || asNode(m_node)->type != XML_ELEMENT_NODE)
        return XMLNode();
    for (xmlAttrPtr attribute = asNode(m_node)->properties; attribute; attribute = attribute->next) {
        const xmlNodePtr attributeNode = reinterpret_cast<xmlNodePtr>(attribute);
        if (qualifiedName(attributeNode) == name)
            return XMLNode(m_document, attributeNode);
    }
    return XMLNode();
}

QString XMLNode::xPath() const
{
    if (!m_node)
        return QString();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type))
        return QStringLiteral("/");

    QString parentPath;
    if (node->parent && !isDocumentType(node->parent->type))
        parentPath = XMLNode(m_document, node->parent).xPath();

    switch (node->type) {
    case XML_ELEMENT_NODE:
        return parentPath + QLatin1Char('/') + qualifiedName(node) + QLatin1Char('[') + QString::number(stepIndex(node))
               + QLatin1Char(']');
    case XML_ATTRIBUTE_NODE:
        return parentPath + QStringLiteral("/@") + qualifiedName(node);
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
        return parentPath + QStringLiteral("/text()[") + QString::number(stepIndex(node)) + QLatin1Char(']');
    case XML_COMMENT_NODE:
        return parentPath + QStringLiteral("/comment()[") + QString::number(stepIndex(node)) + QLatin1Char(']');
    case XML_PI_NODE:
        return parentPath + QStringLiteral("/processing-instruction('") + qualifiedName(node) + QStringLiteral("')[")
               + QString::number(stepIndex(node)) + QLatin1Char(']');
    default:
        return parentPath.isEmpty() ? QStringLiteral("/") : parentPath;
    }
}

QList<XMLNode> XMLNode::nodesForXPath(const QString &query, QString *errorText) const
{
    QList<XMLNode> result;
    QString error;
    if (m_node && m_document) {
        const xmlXPathContextPtr context = xmlXPathNewContext(m_document->doc);
        if (!context) {
            error = QStringLiteral("Out of memory");
        } else {
            context->node = asNode(m_node);
            context->error = collectError;
            context->userData = &error;
            const QByteArray expression = query.toUtf8();
            const GenericErrorsSilenced silenced;
            const xmlXPathObjectPtr value
                = xmlXPathEval(reinterpret_cast<const xmlChar *>(expression.constData()), context);
            if (!value) {
                if (error.isEmpty())
                    error = xpathErrorText(0);
            } else if (value->type != XPATH_NODESET) {
                error = QStringLiteral("The expression does not give nodes");
            } else if (value->nodesetval) {
                const xmlNodeSetPtr nodes = value->nodesetval;
                result.reserve(nodes->nodeNr);
                for (int i = 0; i < nodes->nodeNr; ++i) {
                    const xmlNodePtr found = nodes->nodeTab[i];
                    // Namespace nodes are copies owned by the result; they are not part of the tree.
                    if (found && found->type != XML_NAMESPACE_DECL)
                        result.append(XMLNode(m_document, found));
                }
            }
            if (value)
                xmlXPathFreeObject(value);
            xmlXPathFreeContext(context);
        }
    }
    if (!error.isEmpty())
        result.clear();
    if (errorText)
        *errorText = error;
    return result;
}

namespace {

// Where the parser met the first declaration of an entity (0 when it met none).
struct EntityRefusal
{
    int line = 0;
};

void stopAtEntity(void *context)
{
    auto *parser = static_cast<xmlParserCtxtPtr>(context);
    auto *refusal = static_cast<EntityRefusal *>(parser->_private);
    if (refusal->line == 0)
        refusal->line = std::max(1, xmlSAX2GetLineNumber(context));
    xmlStopParser(parser);
}

void refuseEntity(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    stopAtEntity(context);
}

void refuseUnparsedEntity(void *context, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *)
{
    stopAtEntity(context);
}

} // namespace

XMLDocument XMLDocument::fromData(const QByteArray &data, QString *errorText)
{
    return fromDataWithURL(data, QByteArray(), errorText);
}

XMLDocument XMLDocument::fromFile(const QString &path, QString *errorText)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return XMLDocument();
    }
    return fromDataWithURL(file.readAll(), QFile::encodeName(path), errorText);
}

XMLDocument XMLDocument::fromDataWithURL(const QByteArray &data, const QByteArray &url, QString *errorText)
{
    initialiseLibrary();
    if (errorText)
        errorText->clear();
    if (data.size() > INT_MAX) {
        if (errorText)
            *errorText = QStringLiteral("The document is too large");
        return XMLDocument();
    }
    const xmlParserCtxtPtr parser = xmlNewParserCtxt();
    if (!parser) {
        if (errorText)
            *errorText = QStringLiteral("Out of memory");
        return XMLDocument();
    }
    // Files come from other people: no network, no external DTD, entities left unsubstituted; errors are returned,
    // never printed. A document whose DTD declares entities is refused as soon as the first declaration is read:
    // project XML never uses them, and expanding nested ones on reading could take any time and memory.
    const int options
        = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOCDATA | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    EntityRefusal refusal;
    parser->_private = &refusal;
    parser->sax->entityDecl = refuseEntity;
    parser->sax->unparsedEntityDecl = refuseUnparsedEntity;
    const xmlDocPtr doc = xmlCtxtReadMemory(parser,
                                            data.constData(),
                                            static_cast<int>(data.size()),
                                            url.isEmpty() ? nullptr : url.constData(),
                                            nullptr,
                                            options);
    if (refusal.line > 0 && doc)
        xmlFreeDoc(doc);
    if (refusal.line > 0) {
        if (errorText)
            *errorText
                = QStringLiteral("Line %1: The document declares entities, which are not read").arg(refusal.line);
        xmlFreeParserCtxt(parser);
        return XMLDocument();
    }
    if (!doc) {
        if (errorText) {
            const xmlError *error = xmlCtxtGetLastError(parser);
            if (error && error->message)
                *errorText
                    = QStringLiteral("Line %1: %2").arg(error->line).arg(QString::fromUtf8(error->message).trimmed());
            else
                *errorText = QStringLiteral("The document could not be parsed");
        }
        xmlFreeParserCtxt(parser);
        return XMLDocument();
    }
    xmlFreeParserCtxt(parser);
    // Numbers the elements once, so that queries sort their results into document order quickly.
    xmlXPathOrderDocElems(doc);
    auto shared = std::make_shared<const detail::XMLDocumentData>(doc);
    return XMLDocument(shared, reinterpret_cast<xmlNodePtr>(doc));
}

XMLNode XMLDocument::rootElement() const
{
    if (!m_node || !m_document)
        return XMLNode();
    return XMLNode(m_document, xmlDocGetRootElement(m_document->doc));
}

} // namespace platform
