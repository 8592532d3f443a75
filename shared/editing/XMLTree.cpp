/*
 * Wraps a libxml2 tree in small handles, each a shared reference to the document data and a plain
 * node pointer, so the tree lives while a handle to it does. Input is scanned for oversized tags,
 * parsed with entity declarations refused, and numbered for ordering. Queries borrow a context
 * from the document, renumber the tree first if an insertion made it stale, and hand the context
 * back. Edits go through insertNode() and detach(), which keep the list of loose nodes in step
 * with the tree. Saving builds all bytes in memory, then replaces the destination by a rename.
 */
#include "XMLTree.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringDecoder>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace detail {
// A document and the nodes it owns outside its tree: nodes detached from it and copies not yet inserted. Each of
// those is the top of a subtree without a parent; inserting it takes it off the list, detaching adds it.
struct XMLDocumentData
{
    // Takes the document over: the destructor frees it, so nobody else may.
    explicit XMLDocumentData(xmlDocPtr document)
        : doc(document)
    {}
    ~XMLDocumentData()
    {
        for (xmlXPathContextPtr context : idleQueryContexts)
            xmlXPathFreeContext(context);
        // The loose nodes first: freeing a node looks at its document's name dictionary.
        for (xmlNodePtr node : loose)
            xmlFreeNode(node);
        xmlFreeDoc(doc);
    }
    // A copy would free the same document and nodes a second time.
    XMLDocumentData(const XMLDocumentData &) = delete;
    XMLDocumentData &operator=(const XMLDocumentData &) = delete;

    // Query contexts are kept for the next query: making one registers the whole function library, which costs more
    // than a small query. A context serves one query at a time; threads that query at once take one each.
    xmlXPathContextPtr takeQueryContext()
    {
        {
            // The lock covers the list only. A new context is made after it is released, so a slow
            // creation does not hold up other threads. The result may be null when memory runs
            // out, which nodesForXPath() checks.
            std::lock_guard lock(queryContextMutex);
            if (!idleQueryContexts.empty()) {
                xmlXPathContextPtr context = idleQueryContexts.back();
                idleQueryContexts.pop_back();
                return context;
            }
        }
        return xmlXPathNewContext(doc);
    }
    void returnQueryContext(xmlXPathContextPtr context)
    {
        // As a new context starts.
        context->node = nullptr;
        context->contextSize = -1;
        context->proximityPosition = -1;
        context->namespaces = nullptr;
        context->nsNr = 0;
        // These two point at the finished query's handler and its local error string, which is
        // gone once that query returns.
        context->error = nullptr;
        context->userData = nullptr;
        xmlResetError(&context->lastError);
        // Locked only now: until it is back in the list the context belongs to this thread alone.
        std::lock_guard lock(queryContextMutex);
        idleQueryContexts.push_back(context);
    }
    std::mutex queryContextMutex;
    std::vector<xmlXPathContextPtr> idleQueryContexts;

    // Queries sort their results by numbers the library stores in the elements of the tree. Inserting elements
    // makes the numbers stale; the next query renumbers the tree once.
    void ensureOrdered()
    {
        // The usual case costs one atomic read. Acquire here pairs with the release below, so a
        // thread that sees false also sees the finished numbers.
        if (!orderStale.load(std::memory_order_acquire))
            return;
        std::lock_guard lock(orderMutex);
        // Asked again under the lock, since another thread may have renumbered the tree while this
        // one waited. The locks serve queries that run side by side; edits take none.
        if (orderStale.load(std::memory_order_relaxed)) {
            xmlXPathOrderDocElems(doc);
            orderStale.store(false, std::memory_order_release);
        }
    }

    xmlDocPtr doc = nullptr;
    // Raw pointers owned by this set. Attributes land here as well, since detach() adds whatever
    // it unlinks and xmlFreeNode() tells them apart by type.
    std::unordered_set<xmlNodePtr> loose;
    // May start as false: parsed and copied documents are numbered before they are wrapped, and an
    // empty one has no elements to number.
    std::atomic<bool> orderStale{false};
    std::mutex orderMutex;
};
} // namespace detail

namespace {

void initialiseLibrary()
{
    // A local static is initialised once even when several threads arrive together; the others
    // wait until the library is ready.
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

QString fromXmlChars(const xmlChar *text)
{
    // Keeps null and empty apart: no text gives a null string, an empty text an empty one.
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

// Nodes of the tree that callers see, and the ones that can be inserted as children: the document type declaration
// and inclusion markers are left out.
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
    // An element "clip" with the prefix "x" reads "x:clip". A default namespace has no prefix, so
    // it leaves the bare local name.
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
    // XPath's text() matches plain text and CDATA alike, so both must count for the index that
    // xPath() writes.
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
    // Positions in XPath start at 1: among the siblings a, b, a the second a finds one equal step
    // before it and gets 2.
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
// Receives the query's error string as userData and keeps the first error only; once the text is
// filled, later reports return at once.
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
    // int1 is an offset from 0 into the expression in str1, so an error at offset 0 is shown as
    // character 1.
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
    // The current handler and its context are saved by the initialisers, before the body replaces
    // them.
    GenericErrorsSilenced()
        : m_function(xmlGenericError)
        , m_context(xmlGenericErrorContext)
    {
        xmlSetGenericErrorFunc(nullptr, ignoreGenericError);
    }
    // Puts back what was set before, so an application's own handler survives a query. The library
    // takes the context first and the function second.
    ~GenericErrorsSilenced() { xmlSetGenericErrorFunc(m_context, m_function); }
    GenericErrorsSilenced(const GenericErrorsSilenced &) = delete;
    GenericErrorsSilenced &operator=(const GenericErrorsSilenced &) = delete;

private:
    xmlGenericErrorFunc m_function = nullptr;
    void *m_context = nullptr;
};

bool canHaveChildren(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE || isDocumentType(node->type);
}

bool isAncestorOrSelf(xmlNodePtr candidate, xmlNodePtr node)
{
    // Climbs from the node, which is short compared with searching the candidate's subtree.
    // insertNode() uses it to keep an element out of its own descendants.
    for (xmlNodePtr current = node; current; current = current->parent) {
        if (current == candidate)
            return true;
    }
    return false;
}

// True for a node of the document's tree, false for one in a detached subtree.
bool isInTree(xmlNodePtr node)
{
    // The top of a loose subtree is an ordinary node without a parent, while a node in the tree
    // always ends at the document.
    xmlNodePtr top = node;
    while (top->parent)
        top = top->parent;
    return isDocumentType(top->type);
}

// The library keeps an element's order number where other nodes keep their text; a subtree that leaves the tree
// drops its numbers, so that queries inside it compare places the slow, exact way.
void clearOrderNumbers(xmlNodePtr node)
{
    // Text nodes keep their characters in this same field, so clearing it there would lose the
    // text.
    if (node->type != XML_ELEMENT_NODE)
        return;
    node->content = nullptr;
    for (xmlNodePtr child = node->children; child; child = child->next)
        clearOrderNumbers(child);
}

// Links a parentless node among a parent's children, before a child or at the end. Unlike the library's own
// insertion this never merges text nodes, so no node that a caller holds is freed.
void linkChild(xmlNodePtr parent, xmlNodePtr before, xmlNodePtr node)
{
    // The node must already be unlinked, and before must be a child of this parent. Both
    // directions of the sibling chain and the parent's first and last pointers are set here;
    // inserting before a child leaves the last one unchanged.
    node->parent = parent;
    if (!before) {
        node->prev = parent->last;
        node->next = nullptr;
        if (parent->last)
            parent->last->next = node;
        else
            parent->children = node;
        parent->last = node;
    } else {
        node->next = before;
        node->prev = before->prev;
        if (before->prev)
            before->prev->next = node;
        else
            parent->children = node;
        before->prev = node;
    }
}

bool isValidName(const QByteArray &name)
{
    // xmlValidateQName() answers 0 for a valid name, and its second argument 0 refuses spaces
    // around it. "track" and "x:track" pass; "1a" does not.
    return !name.isEmpty() && xmlValidateQName(reinterpret_cast<const xmlChar *>(name.constData()), 0) == 0;
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes the bytes to a new file beside the destination and renames it into place once every byte is on disk. Every
// write is checked, a short one included (a full disk or a size limit shows up as a short write first), so a
// failure at any point leaves the destination as it was and no temporary file behind.
bool replaceFileAtomically(const QString &path, const QByteArray &data, QString *errorText)
{
    const QFileInfo destination(path);
    const QByteArray target = QFile::encodeName(destination.absoluteFilePath());
    // The same folder means the same file system, which rename() needs. For "/a/b.xml" the names
    // start with "/a/.b.xml.tmp-".
    const QByteArray stem = QFile::encodeName(destination.absolutePath() + QStringLiteral("/.") + destination.fileName()
                                              + QStringLiteral(".tmp-"));
    int fd = -1;
    QByteArray temporary;
    // O_EXCL makes open() fail rather than reuse a file that exists. Only that failure is worth
    // another random name; any other ends the loop at once with errno still set for the message.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = stem + QByteArray::number(QRandomGenerator::global()->generate64(), 36);
        // The mode of a plain save: the process's umask applies.
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        *errorText = systemErrorText(errno);
        return false;
    }
    // The error comes in as an argument because close() and unlink() may change errno.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        *errorText = systemErrorText(error);
        return false;
    };
    // A replaced file keeps its permissions.
    struct stat old;
    // The mask keeps the permission bits and drops the file type: 0100640 becomes 0640. Without an
    // old file stat() fails and the mode from open() stays. It is done before any data is written.
    if (::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(errno);
    const char *bytes = data.constData();
    qsizetype remaining = data.size();
    while (remaining > 0) {
        // May take less than asked: if 4096 of 10000 bytes are written, the next round starts at
        // byte 4096 with 5904 left.
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(remaining));
        if (written < 0) {
            // A signal interrupted the call before it wrote anything, so the same bytes are tried
            // again.
            if (errno == EINTR)
                continue;
            return fail(errno);
        }
        // No progress and no error would repeat this loop for ever, so it counts as an
        // input/output error.
        if (written == 0)
            return fail(EIO);
        bytes += written;
        remaining -= written;
    }
    // Has to come before the rename: otherwise a crash could leave the final name on a file whose
    // data never reached the disk.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Closing can still report a failed write. fail() is not used from here on, since it would
    // close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        *errorText = systemErrorText(error);
        return false;
    }
    // Replaces an existing file in one step, so a reader sees either the old content or the new.
    if (::rename(temporary.constData(), target.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        *errorText = systemErrorText(error);
        return false;
    }
    return true;
}

const xmlChar *xmlText(const QByteArray &bytes)
{
    // The pointer is good only while the byte array lives, so callers keep the array in a named
    // variable.
    return reinterpret_cast<const xmlChar *>(bytes.constData());
}

} // namespace

XMLNode::XMLNode(std::shared_ptr<detail::XMLDocumentData> document, void *node)
    : m_document(std::move(document))
    , m_node(node)
{
    // A null handle drops its document, so an empty result does not keep a whole tree in memory.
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
    // CDATA counts as text, so callers that join neighbouring texts need no case for it.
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
    // The library gives text and comment nodes internal names; these are not passed on.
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
        // A document without a root gives an empty string, not null, which is kept for a null
        // handle.
        return root ? takeXmlChars(xmlXPathCastNodeToString(root)) : QString(QLatin1String(""));
    }
    // The XPath string value joins all text below an element: <a>x<b>y</b></a> gives "xy".
    return takeXmlChars(xmlXPathCastNodeToString(node));
}

XMLNode XMLNode::parent() const
{
    if (!m_node)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type))
        return XMLNode();
    // For an attribute this is its element. For the top of a detached subtree the pointer is null,
    // and so is the handle.
    return XMLNode(m_document, node->parent);
}

XMLNode XMLNode::previousSibling() const
{
    if (!m_node)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    // An attribute's own links lead to other attributes, so without this test they would be
    // reported as siblings.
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
    // An attribute keeps its value in child nodes of its own; stopping here keeps those out of the
    // callers' sight.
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
        // Compares the name with its prefix: "x:id" is found under that name and not under "id".
        if (qualifiedName(attributeNode) == name)
            return XMLNode(m_document, attributeNode);
    }
    return XMLNode();
}

QList<XMLNode> XMLNode::attributes() const
{
    QList<XMLNode> result;
    if (!m_node || asNode(m_node)->type != XML_ELEMENT_NODE)
        return result;
    for (xmlAttrPtr attribute = asNode(m_node)->properties; attribute; attribute = attribute->next)
        result.append(XMLNode(m_document, reinterpret_cast<xmlNodePtr>(attribute)));
    return result;
}

qsizetype XMLNode::childCount() const
{
    // Builds the whole list to count it, as childAtIndex() does to pick one, so a loop over many
    // children should call children() once.
    return children().size();
}

XMLNode XMLNode::childAtIndex(qsizetype index) const
{
    const QList<XMLNode> all = children();
    return index >= 0 && index < all.size() ? all[index] : XMLNode();
}

qsizetype XMLNode::index() const
{
    const XMLNode up = parent();
    // An attribute has a parent but is not among its children, so it gets -1 like a node without a
    // parent.
    return up.isNull() || kind() == Kind::Attribute ? -1 : up.children().indexOf(*this);
}

XMLNode XMLNode::rootDocument() const
{
    if (!m_document)
        return XMLNode();
    // Works from a detached node too: it gives the document that owns the node, even though no
    // parent link leads there.
    return XMLNode(m_document, reinterpret_cast<xmlNodePtr>(m_document->doc));
}

QByteArray XMLNode::xmlData(bool prettyPrint) const
{
    if (!m_node || !m_document)
        return QByteArray();
    const xmlNodePtr node = asNode(m_node);
    const int format = prettyPrint ? 1 : 0;
    QByteArray result;
    if (isDocumentType(node->type)) {
        xmlChar *memory = nullptr;
        int size = 0;
        // The document's own encoding, so that the declaration says what it said.
        const char *encoding
            = m_document->doc->encoding ? reinterpret_cast<const char *>(m_document->doc->encoding) : nullptr;
        xmlDocDumpFormatMemoryEnc(m_document->doc, &memory, &size, encoding, format);
        // If the library cannot write the document, memory stays null and the result is empty,
        // which saveToFile() takes as failure.
        if (memory) {
            result = QByteArray(reinterpret_cast<const char *>(memory), size);
            xmlFree(memory);
        }
        return result;
    }
    const xmlOutputBufferPtr output = xmlAllocOutputBuffer(nullptr);
    if (!output)
        return result;
    // A single node is written as UTF-8 without an XML declaration, whatever encoding the document
    // has.
    xmlNodeDumpOutput(output, m_document->doc, node, 0, format, "UTF-8");
    xmlOutputBufferFlush(output);
    // Copies the bytes first, because closing the buffer frees them.
    result = QByteArray(reinterpret_cast<const char *>(xmlOutputBufferGetContent(output)),
                        static_cast<qsizetype>(xmlOutputBufferGetSize(output)));
    xmlOutputBufferClose(output);
    return result;
}

bool XMLNode::detach()
{
    if (!m_node || !m_document)
        return false;
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type))
        return false;
    // A node without a parent is loose already, so there is nothing to do and the call still
    // succeeds.
    if (!node->parent)
        return true;
    // Must be asked before unlinking, which cuts the way up to the document.
    const bool wasInTree = isInTree(node);
    xmlUnlinkNode(node);
    // The document owns the node from here on, so handles to it stay usable and it can be inserted
    // again. What remains in the tree keeps its relative order, so no renumbering is asked for.
    m_document->loose.insert(node);
    if (wasInTree)
        clearOrderNumbers(node);
    return true;
}

XMLNode XMLNode::copy() const
{
    if (!m_node || !m_document)
        return XMLNode();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type)) {
        const xmlDocPtr copied = xmlCopyDoc(m_document->doc, 1);
        if (!copied)
            return XMLNode();
        // The copied elements carry no order numbers, so they are numbered before the new document
        // is shared.
        xmlXPathOrderDocElems(copied);
        return XMLDocument(std::make_shared<detail::XMLDocumentData>(copied), copied);
    }
    if (!isVisibleChild(node))
        return XMLNode();
    const xmlNodePtr copied = xmlDocCopyNode(node, m_document->doc, 1);
    if (!copied)
        return XMLNode();
    // The copy has no parent yet; on this list it is freed with the document if nobody inserts it.
    m_document->loose.insert(copied);
    return XMLNode(m_document, copied);
}

// The one way into the tree for every insertion. The checks come first, so a refused call changes
// nothing. beforePointer must be a child of the parent, or null to append. The caller goes on with
// the returned handle, which may be a copy.
XMLNode XMLNode::insertNode(const XMLNode &node, void *parentPointer, void *beforePointer)
{
    if (node.isNull() || !m_document || !parentPointer)
        return XMLNode();
    const xmlNodePtr parent = asNode(parentPointer);
    xmlNodePtr before = asNode(beforePointer);
    const xmlNodePtr moving = asNode(node.m_node);
    if (!canHaveChildren(parent) || !isVisibleChild(moving))
        return XMLNode();
    const bool sameDocument = node.m_document == m_document;
    if (isDocumentType(parent->type)) {
        // A document holds one element and no text.
        if (moving->type != XML_ELEMENT_NODE && moving->type != XML_COMMENT_NODE && moving->type != XML_PI_NODE)
            return XMLNode();
        const xmlNodePtr root = xmlDocGetRootElement(m_document->doc);
        // A second root is refused, except when the node being moved is the root itself, which may
        // change its place among the comments.
        if (moving->type == XML_ELEMENT_NODE && root && !(sameDocument && root == moving))
            return XMLNode();
    }
    xmlNodePtr inserted = moving;
    if (!sameDocument) {
        // A node from another document is copied, because its memory belongs to that document; the
        // original stays where it was.
        inserted = xmlDocCopyNode(moving, m_document->doc, 1);
        if (!inserted)
            return XMLNode();
    } else {
        // Putting an element below itself would form a ring that no longer hangs on the document.
        if (isAncestorOrSelf(moving, parent))
            return XMLNode();
        // The node is its own insertion point. Unlinking it would take away the very place to
        // insert at, so it stays.
        if (before == moving)
            return node;
        // A node with a parent is not on the loose list and one without a parent is. Leaving it on
        // the list after insertion would free it twice.
        if (moving->parent)
            xmlUnlinkNode(moving);
        else
            m_document->loose.erase(moving);
    }
    linkChild(parent, before, inserted);
    // In the tree the next query renumbers everything. In a detached subtree, numbers brought from
    // a former place would sort results wrongly, so they are cleared.
    if (isInTree(parent))
        m_document->orderStale.store(true, std::memory_order_release);
    else
        clearOrderNumbers(inserted);
    return XMLNode(m_document, inserted);
}

XMLNode XMLNode::addChild(const XMLNode &child)
{
    return m_node ? insertNode(child, m_node, nullptr) : XMLNode();
}

XMLNode XMLNode::insertChild(const XMLNode &child, qsizetype index)
{
    if (!m_node)
        return XMLNode();
    const QList<XMLNode> all = children();
    if (index < 0 || index > all.size())
        return XMLNode();
    // The index is read before the child moves. With a, b, c, moving a to 2 puts it before c and
    // gives b, a, c; moving it to 3 appends it.
    return insertNode(child, m_node, index == all.size() ? nullptr : all[index].m_node);
}

XMLNode XMLNode::insertSiblingBefore(const XMLNode &sibling)
{
    // A node without a parent has no place beside it, and an attribute cannot have siblings
    // inserted.
    if (!m_node || !isVisibleChild(asNode(m_node)) || !asNode(m_node)->parent)
        return XMLNode();
    return insertNode(sibling, asNode(m_node)->parent, m_node);
}

XMLNode XMLNode::insertSiblingAfter(const XMLNode &sibling)
{
    if (!m_node || !isVisibleChild(asNode(m_node)) || !asNode(m_node)->parent)
        return XMLNode();
    if (sibling == *this)
        return sibling;
    // A null next appends. If the sibling already follows this node, it is its own insertion point
    // and insertNode() leaves it there.
    return insertNode(sibling, asNode(m_node)->parent, asNode(m_node)->next);
}

XMLNode XMLNode::removeChildAtIndex(qsizetype index)
{
    XMLNode child = childAtIndex(index);
    // The removed child remains owned by the document, so the returned handle can be inserted
    // elsewhere.
    if (child.isNull() || !child.detach())
        return XMLNode();
    return child;
}

bool XMLNode::setAttribute(const QString &name, const QString &value)
{
    if (!m_node || asNode(m_node)->type != XML_ELEMENT_NODE)
        return false;
    const QByteArray nameBytes = name.toUtf8();
    // Checked here because xmlSetProp() would accept a name that makes the written file
    // unreadable.
    if (!isValidName(nameBytes))
        return false;
    const QByteArray valueBytes = value.toUtf8();
    // Changes an existing attribute of this name and does not add a second one.
    return xmlSetProp(asNode(m_node), xmlText(nameBytes), xmlText(valueBytes)) != nullptr;
}

bool XMLNode::removeAttributeForName(const QString &name)
{
    XMLNode attribute = attributeForName(name);
    // The attribute moves to the loose list, so a handle that still points at it stays valid.
    return !attribute.isNull() && attribute.detach();
}

bool XMLNode::setStringValue(const QString &value)
{
    if (!m_node || !m_document)
        return false;
    const xmlNodePtr node = asNode(m_node);
    const QByteArray bytes = value.toUtf8();
    switch (node->type) {
    case XML_ELEMENT_NODE: {
        // children() is a list made beforehand, so unlinking does not disturb the loop. The
        // children are detached and not freed, since callers may hold handles to them.
        for (XMLNode child : children())
            child.detach();
        // Children the caller never sees (none in practice) go as well.
        while (node->children) {
            const xmlNodePtr rest = node->children;
            xmlUnlinkNode(rest);
            m_document->loose.insert(rest);
        }
        // An empty value leaves the element with no child at all.
        if (!bytes.isEmpty()) {
            // Takes the text literally: "&" stays one character and is escaped only when the
            // document is written.
            const xmlNodePtr text = xmlNewDocText(m_document->doc, xmlText(bytes));
            if (!text)
                return false;
            linkChild(node, nullptr, text);
        }
        return true;
    }
    case XML_TEXT_NODE:
    case XML_CDATA_SECTION_NODE:
    case XML_COMMENT_NODE:
    case XML_PI_NODE:
        // These store their text as it stands.
        xmlNodeSetContent(node, xmlText(bytes));
        return true;
    case XML_ATTRIBUTE_NODE: {
        const xmlAttrPtr attribute = reinterpret_cast<xmlAttrPtr>(node);
        // The old value is freed at once, unlike an element's children, because children() never
        // hands out the nodes inside an attribute.
        if (attribute->children)
            xmlFreeNodeList(attribute->children);
        attribute->children = nullptr;
        attribute->last = nullptr;
        // Built by hand, since xmlNodeSetContent() would read "&" in an attribute's text as the
        // start of a reference.
        const xmlNodePtr text = xmlNewDocText(m_document->doc, xmlText(bytes));
        if (!text)
            return false;
        text->parent = node;
        attribute->children = text;
        attribute->last = text;
        return true;
    }
    default:
        return false;
    }
}

XMLNode XMLNode::elementFromText(const QString &markup, QString *errorText)
{
    const XMLDocument document = XMLDocument::fromData(markup.toUtf8(), errorText);
    if (document.isNull())
        return XMLNode();
    // The handle keeps the small document behind it alive. Inserting the element into another
    // document makes a copy there.
    return document.rootElement();
}

QString XMLNode::xPath() const
{
    if (!m_node)
        return QString();
    const xmlNodePtr node = asNode(m_node);
    if (isDocumentType(node->type))
        return QStringLiteral("/");

    QString parentPath;
    // Stays empty below the document, so paths come out like "/xmeml[1]/sequence[2]/name[1]". In a
    // detached subtree the path starts at its top node.
    if (node->parent && !isDocumentType(node->parent->type))
        parentPath = XMLNode(m_document, node->parent).xPath();

    switch (node->type) {
    case XML_ELEMENT_NODE:
        return parentPath + QLatin1Char('/') + qualifiedName(node) + QLatin1Char('[') + QString::number(stepIndex(node))
               + QLatin1Char(']');
    // Needs no index, as an element has one attribute of a name at most.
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
        // A node without a step of its own answers with its parent's path.
        return parentPath.isEmpty() ? QStringLiteral("/") : parentPath;
    }
}

QList<XMLNode> XMLNode::nodesForXPath(const QString &query, QString *errorText) const
{
    QList<XMLNode> result;
    QString error;
    if (m_node && m_document) {
        // Comes before the evaluation, which relies on the numbers to sort what it finds.
        m_document->ensureOrdered();
        const xmlXPathContextPtr context = m_document->takeQueryContext();
        if (!context) {
            error = QStringLiteral("Out of memory");
        } else {
            // Relative queries such as "./name" start at this node.
            context->node = asNode(m_node);
            context->error = collectError;
            context->userData = &error;
            const QByteArray expression = query.toUtf8();
            // Lives to the end of this block, so the old handler is back before the method
            // returns.
            const GenericErrorsSilenced silenced;
            const xmlXPathObjectPtr value
                = xmlXPathEval(reinterpret_cast<const xmlChar *>(expression.constData()), context);
            if (!value) {
                if (error.isEmpty())
                    error = xpathErrorText(0);
            } else if (value->type != XPATH_NODESET) {
                // A valid query may still give a number or a text: count(clipitem) ends here as an
                // error and not as an empty list.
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
            // The context goes back after its last use, in failure as in success; from then on
            // another thread may take it.
            m_document->returnQueryContext(context);
        }
    }
    // An error voids the answer, so a caller never gets a partial list along with a message.
    if (!error.isEmpty())
        result.clear();
    // Written on success too, which clears an older message.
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
    // fromDataWithURL() stored the address of its local EntityRefusal here before parsing.
    auto *refusal = static_cast<EntityRefusal *>(parser->_private);
    // The first declaration wins. The line is at least 1, because 0 means that none was met.
    if (refusal->line == 0)
        refusal->line = std::max(1, xmlSAX2GetLineNumber(context));
    xmlStopParser(parser);
}

// Replaces the handler that would store the entity, so nothing is kept that could be expanded
// later.
void refuseEntity(void *context, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    stopAtEntity(context);
}

// Entities that name a non-XML resource are reported through a callback of their own, so they need
// this second one.
void refuseUnparsedEntity(void *context, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *)
{
    stopAtEntity(context);
}

// libxml2 compares each attribute of an element with every one before it, so an element with 200,000 attributes takes
// minutes to read. Project files hold a few dozen at most; more than this many are refused before parsing.
constexpr int kMaxAttributesPerElement = 5000;

// Skips past the text `end` (counting the lines passed); false when it does not occur.
bool skipPast(const char *&p, const char *limit, std::string_view end, int *line)
{
    const std::string_view rest(p, size_t(limit - p));
    const size_t at = rest.find(end);
    // Leaves p and the line count as they were, so the caller decides what an unclosed construct
    // means.
    if (at == std::string_view::npos)
        return false;
    *line += int(std::count(p, p + at, '\n'));
    p += at + end.size();
    return true;
}

// The line of the first start tag with more than `limit` attributes (each attribute's value is quoted, so its
// quotes are counted), or 0 when there is none. Comments, CDATA sections, declarations and processing instructions
// are skipped; no parser is involved, so the cost is one pass over the bytes.
int lineOfAnElementWithTooManyAttributes(const QByteArray &document, int limit)
{
    QByteArray utf8;
    const QByteArray head = document.left(4);
    // UTF-16 is recognised by its byte order mark or by "<?" in two-byte units. The lengths are
    // given because these patterns contain zero bytes, where a C string would end. Converted, the
    // text can be scanned for single-byte marks.
    if (head.startsWith("\xFF\xFE") || head.startsWith(QByteArray("<\0?\0", 4)))
        utf8 = QString(QStringDecoder(QStringDecoder::Utf16LE)(document)).toUtf8();
    else if (head.startsWith("\xFE\xFF") || head.startsWith(QByteArray("\0<\0?", 4)))
        utf8 = QString(QStringDecoder(QStringDecoder::Utf16BE)(document)).toUtf8();
    // utf8 is still null for other input, which is then scanned in place without a copy.
    const QByteArray &bytes = utf8.isNull() ? document : utf8;
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    int line = 1;
    while (p < end) {
        const char *open = static_cast<const char *>(std::memchr(p, '<', size_t(end - p)));
        if (!open)
            break;
        line += int(std::count(p, open, '\n'));
        p = open + 1;
        const std::string_view rest(p, size_t(end - p));
        bool closed = true;
        if (rest.substr(0, 3) == "!--") {
            closed = skipPast(p, end, "-->", &line);
        } else if (rest.substr(0, 8) == "![CDATA[") {
            closed = skipPast(p, end, "]]>", &line);
        } else if (!rest.empty() && (rest[0] == '?' || rest[0] == '!' || rest[0] == '/')) {
            // Goes to the nearest ">". A document type with inner declarations is therefore passed
            // piece by piece, each "<!" taken as a new start.
            closed = skipPast(p, end, ">", &line);
        } else {
            const int tagLine = line;
            int attributes = 0;
            char quote = 0;
            // A ">" inside quotes does not end the tag: <a b="1>2" c="3"> is read to its real end
            // and counts two attributes.
            for (; p < end && (quote || *p != '>'); ++p) {
                if (*p == '\n')
                    ++line;
                // Only the kind of quote that opened a value closes it, so the apostrophe in
                // "it's" is not counted.
                if (quote && *p == quote) {
                    quote = 0;
                } else if (!quote && (*p == '"' || *p == '\'')) {
                    quote = *p;
                    // With the limit of 5000, the 5000th value passes and the 5001st is refused,
                    // reported at the line where the tag began.
                    if (++attributes > limit)
                        return tagLine;
                }
            }
            // The data ended inside a tag. The scan reports nothing and leaves the message to the
            // parser.
            if (p == end)
                break;
            ++p;
        }
        // Without its end mark a comment or section takes up the rest of the data, so no start tag
        // can follow.
        if (!closed)
            break;
    }
    return 0;
}

} // namespace

XMLDocument XMLDocument::emptyDocument()
{
    initialiseLibrary();
    const xmlDocPtr doc = xmlNewDoc(reinterpret_cast<const xmlChar *>("1.0"));
    if (!doc)
        return XMLDocument();
    // Allocated by the library's own function, because xmlFreeDoc() frees it along with the
    // document.
    doc->encoding = xmlStrdup(reinterpret_cast<const xmlChar *>("UTF-8"));
    auto shared = std::make_shared<detail::XMLDocumentData>(doc);
    return XMLDocument(shared, reinterpret_cast<xmlNodePtr>(doc));
}

XMLDocument XMLDocument::fromData(const QByteArray &data, QString *errorText, Parsing parsing)
{
    // An empty URL marks data that came from memory, so messages name no file.
    return fromDataWithURL(data, QByteArray(), errorText, parsing);
}

XMLDocument XMLDocument::fromFile(const QString &path, QString *errorText, Parsing parsing)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (errorText)
            *errorText = file.errorString();
        return XMLDocument();
    }
    return fromDataWithURL(file.readAll(), QFile::encodeName(path), errorText, parsing);
}

XMLDocument XMLDocument::fromDataWithURL(const QByteArray &data,
                                         const QByteArray &url,
                                         QString *errorText,
                                         Parsing parsing)
{
    initialiseLibrary();
    if (errorText)
        errorText->clear();
    // The parser takes the size as an int; a larger one would be cut by the conversion below.
    if (data.size() > INT_MAX) {
        if (errorText)
            *errorText = QStringLiteral("The document is too large");
        return XMLDocument();
    }
    if (const int line = lineOfAnElementWithTooManyAttributes(data, kMaxAttributesPerElement)) {
        if (errorText) {
            *errorText = QStringLiteral("Line %1: An element has more than %2 attributes, which are not read")
                             .arg(line)
                             .arg(kMaxAttributesPerElement);
            // With a file the message starts with its name only, not with the folder it lies in.
            if (!url.isEmpty())
                *errorText = QStringLiteral("“%1”: ").arg(QFileInfo(QFile::decodeName(url)).fileName()) + *errorText;
        }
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
    int options = XML_PARSE_NONET | XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // Lets the parser go on after an error and return what it could repair.
    if (parsing == Parsing::Lenient)
        options |= XML_PARSE_RECOVER;
    // Must outlive the parse, as the callbacks write into it through _private.
    EntityRefusal refusal;
    parser->_private = &refusal;
    // Set on this parser's own handler table, so other documents being parsed are not affected.
    parser->sax->entityDecl = refuseEntity;
    parser->sax->unparsedEntityDecl = refuseUnparsedEntity;
    // XML_PARSE_NOBLANKS drops ignorable white space between elements, so walks along siblings go
    // from item to item and a pretty-printed save can indent afresh.
    xmlDocPtr doc = xmlCtxtReadMemory(parser,
                                      data.constData(),
                                      static_cast<int>(data.size()),
                                      url.isEmpty() ? nullptr : url.constData(),
                                      nullptr,
                                      options);
    // Tested before the tree itself, since a stopped parse may still return part of one, above all
    // in lenient mode.
    if (refusal.line > 0) {
        if (doc)
            xmlFreeDoc(doc);
        if (errorText)
            *errorText
                = QStringLiteral("Line %1: The document declares entities, which are not read").arg(refusal.line);
        xmlFreeParserCtxt(parser);
        return XMLDocument();
    }
    if (doc && !xmlDocGetRootElement(doc)) {
        // Repairs that leave no element at all did not find a document.
        xmlFreeDoc(doc);
        doc = nullptr;
    }
    if (!doc) {
        if (errorText) {
            // The error belongs to the parser, so its text has to be copied before the parser is
            // freed.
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
    // The tree does not belong to the parser and outlives it.
    xmlFreeParserCtxt(parser);
    // Numbers the elements once, so that queries sort their results into document order quickly.
    xmlXPathOrderDocElems(doc);
    auto shared = std::make_shared<detail::XMLDocumentData>(doc);
    return XMLDocument(shared, reinterpret_cast<xmlNodePtr>(doc));
}

XMLNode XMLDocument::rootElement() const
{
    if (!m_node || !m_document)
        return XMLNode();
    return XMLNode(m_document, xmlDocGetRootElement(m_document->doc));
}

} // namespace platform

namespace platform {

bool XMLDocument::setRootElement(const XMLNode &element)
{
    if (!m_node || !m_document || element.isNull() || element.kind() != Kind::Element)
        return false;
    XMLNode old = rootElement();
    // Setting the root that is already there succeeds and changes nothing.
    if (old == element)
        return true;
    XMLNode before;
    if (!old.isNull()) {
        // Remembers what follows the old root, so the new one takes the same place among the
        // comments around it.
        before = XMLNode(m_document, asNode(old.m_node)->next);
        // Has to go first, since insertNode() refuses a second element in a document. The old root
        // stays loose, so an element from inside it can become the new root.
        old.detach();
    }
    if (insertNode(element, m_node, before.m_node).isNull()) {
        // Puts the old root back in its place, so a refused change does not leave the document
        // without one.
        if (!old.isNull())
            insertNode(old, m_node, before.m_node);
        return false;
    }
    return true;
}

XMLNode XMLDocument::createElement(const QString &name, const QString &text)
{
    if (!m_node || !m_document)
        return XMLNode();
    const QByteArray nameBytes = name.toUtf8();
    if (!isValidName(nameBytes))
        return XMLNode();
    const xmlNodePtr element = xmlNewDocNode(m_document->doc, nullptr, xmlText(nameBytes), nullptr);
    if (!element)
        return XMLNode();
    // Owned by the document from the start: an element that is never inserted is freed with it.
    m_document->loose.insert(element);
    XMLNode result(m_document, element);
    if (!text.isEmpty())
        result.setStringValue(text);
    return result;
}

bool XMLDocument::saveToFile(const QString &path, bool prettyPrint, QString *errorText) const
{
    if (errorText)
        errorText->clear();
    // The whole text exists in memory before the disk is touched, so a document that cannot be
    // written out leaves the destination alone.
    const QByteArray data = xmlData(prettyPrint);
    if (data.isEmpty()) {
        if (errorText)
            *errorText = QStringLiteral("The document could not be written out");
        return false;
    }
    // replaceFileAtomically() writes its message without a null test, while errorText here may be
    // null, so a local string stands between them.
    QString error;
    if (!replaceFileAtomically(path, data, &error)) {
        if (errorText)
            *errorText = error;
        return false;
    }
    return true;
}

} // namespace platform
