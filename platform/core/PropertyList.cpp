/*
 * Converts property lists to QVariant trees and back through libplist. Reading checks the size,
 * measures nesting and growth on the raw bytes, lets libplist parse them and then copies the nodes
 * recursively with toVariant. Writing builds nodes with fromVariant, turns them into XML and hands
 * the bytes to SafeFile. Failures come back as an empty optional or false, with a message if the
 * caller passed a place for it.
 */
#include "PropertyList.h"

#include "SafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <plist/plist.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace platform {

namespace {
// Seconds between the Unix epoch and 2001-01-01, the property list epoch.
constexpr qint64 kPlistEpochOffset = 978307200;
// The root counts as depth 0, so toVariant accepts a node at depth 512 and refuses one at 513.
constexpr int kMaxDepth = 512;

// Owns a root node only: plist_free releases the children with their container, so a child must
// not be put in a PlistPtr of its own.
struct PlistDeleter
{
    void operator()(plist_t node) const
    {
        if (node)
            plist_free(node);
    }
};
using PlistPtr = std::unique_ptr<void, PlistDeleter>;

// A null node, a level too deep or an unsupported type yields nothing, and the containers above
// pass that on: the whole conversion fails instead of silently losing an item.
std::optional<QVariant> toVariant(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(node, &u);
        // Integers are signed 64-bit in lists written by the suite; larger values are stored as unsigned.
        return QVariant(static_cast<qint64>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING: {
        // The library allocates this copy of the text, so it is freed here once the QString has
        // been made.
        char *s = nullptr;
        plist_get_string_val(node, &s);
        QString text = QString::fromUtf8(s ? s : "");
        free(s);
        return QVariant(text);
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        // The node counts from 2001 and Qt from 1970: 0 seconds and 500000 microseconds become
        // 978307200500 ms. What is finer than a millisecond is dropped.
        const qint64 ms = (static_cast<qint64>(sec) + kPlistEpochOffset) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
    }
    case PLIST_DATA: {
        char *d = nullptr;
        uint64_t len = 0;
        plist_get_data_val(node, &d, &len);
        // An empty data node becomes an empty byte array, not a failure.
        QByteArray bytes(d ? d : "", static_cast<qsizetype>(d ? len : 0));
        free(d);
        return QVariant(bytes);
    }
    case PLIST_ARRAY: {
        // Walked with the library's iterator: an item by its index is found by counting from the first one
        // in arrays read from binary lists, which made reading a long array quadratic.
        QVariantList list;
        list.reserve(qsizetype(plist_array_get_size(node)));
        plist_array_iter it = nullptr;
        plist_array_new_iter(node, &it);
        if (!it)
            return QVariant(list);
        for (;;) {
            plist_t child = nullptr;
            plist_array_next_item(node, it, &child);
            if (!child)
                break;
            auto item = toVariant(child, depth + 1);
            if (!item) {
                // The iterator belongs to this function and is freed on each way out, while the
                // child still belongs to the array.
                free(it);
                return std::nullopt;
            }
            list.append(std::move(*item));
        }
        free(it);
        return QVariant(list);
    }
    case PLIST_DICT: {
        // The XML form of a UID, as the platform writes and reads it.
        plist_t uid = plist_dict_get_size(node) == 1 ? plist_dict_get_item(node, "CF$UID") : nullptr;
        // A dictionary whose single CF$UID entry is not an integer stays an ordinary map.
        if (uid && plist_get_node_type(uid) == PLIST_UINT) {
            uint64_t u = 0;
            plist_get_uint_val(uid, &u);
            return QVariant::fromValue(PropertyListUID{u});
        }
        // The map sorts by key, so the order of the entries in the file is not kept.
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return QVariant(map);
        for (;;) {
            char *key = nullptr;
            plist_t value = nullptr;
            // Each step allocates a copy of the key, which must be freed here; the value remains
            // the dictionary's. A null value marks the end.
            plist_dict_next_item(node, it, &key, &value);
            if (!value) {
                free(key);
                break;
            }
            auto item = toVariant(value, depth + 1);
            const QString k = QString::fromUtf8(key ? key : "");
            free(key);
            if (!item) {
                free(it);
                return std::nullopt;
            }
            map.insert(k, std::move(*item));
        }
        free(it);
        return QVariant(map);
    }
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(node, &u);
        return QVariant::fromValue(PropertyListUID{u});
    }
    default:
        return std::nullopt;
    }
}

// libplist parses nesting by recursion and copies an object each time a binary list refers to it, so a list
// nested thousands deep overflows the stack and a small binary list whose objects refer to each other
// many times over grows without bound. Both are measured here, without a parser, before libplist sees them.
constexpr int kMaxXmlElementDepth = kMaxDepth + 3; // "plist", the containers, a leaf element
constexpr quint64 kMaxNodes = quint64(1) << 23;

// Skips to just after the text `end`; false when it does not occur.
bool skipPast(const char *&p, const char *limit, std::string_view end)
{
    const std::string_view rest(p, static_cast<size_t>(limit - p));
    const size_t at = rest.find(end);
    if (at == std::string_view::npos)
        return false;
    p += at + end.size();
    return true;
}

// Follows the tags without building anything. In <plist><array><string/></array></plist> the depth
// reaches 2, as the empty element adds nothing. Unterminated markup ends the scan with true,
// leaving the verdict to libplist.
bool xmlNestingWithin(const QByteArray &bytes, int limit)
{
    const char *p = bytes.constData();
    const char *end = p + bytes.size();
    int depth = 0;
    while (p < end) {
        const char *open = static_cast<const char *>(std::memchr(p, '<', static_cast<size_t>(end - p)));
        if (!open)
            break;
        p = open + 1;
        const std::string_view rest(p, static_cast<size_t>(end - p));
        bool closed = true;
        // Comments and CDATA are tested before the general "!" case because they may contain ">"
        // and tags that open nothing.
        if (rest.substr(0, 3) == "!--") {
            closed = skipPast(p, end, "-->");
        } else if (rest.substr(0, 8) == "![CDATA[") {
            closed = skipPast(p, end, "]]>");
        } else if (!rest.empty() && (rest[0] == '?' || rest[0] == '!')) {
            closed = skipPast(p, end, ">");
        } else if (!rest.empty() && rest[0] == '/') {
            --depth;
            closed = skipPast(p, end, ">");
        } else {
            // A start tag, up to its ">" outside quoted attribute values.
            char quote = 0;
            while (p < end && (quote || *p != '>')) {
                if (quote && *p == quote)
                    quote = 0;
                else if (!quote && (*p == '"' || *p == '\''))
                    quote = *p;
                ++p;
            }
            if (p >= end)
                break;
            // The byte before ">" exists even for "<>", where it is the "<" itself.
            const bool empty = p[-1] == '/';
            ++p;
            if (!empty && ++depth > limit)
                return false;
        }
        if (!closed)
            break;
    }
    return true;
}

// A big-endian unsigned number of 1 to 8 bytes at an offset; false when it lies outside the bytes.
bool readNumber(const QByteArray &bytes, quint64 offset, unsigned size, quint64 *value)
{
    // Comparing size with the bytes left avoids the sum offset + size, which could wrap for a huge
    // offset. The offset is tested first so that the subtraction cannot wrap either.
    if (size == 0 || size > 8 || offset > quint64(bytes.size()) || size > quint64(bytes.size()) - offset)
        return false;
    // The bytes 0x01 0x02 give 1 * 256 + 2 = 258.
    quint64 v = 0;
    for (unsigned i = 0; i < size; ++i)
        v = (v << 8) | static_cast<unsigned char>(bytes[static_cast<qsizetype>(offset + i)]);
    *value = v;
    return true;
}

// The objects an object of a binary list refers to (the members of an array, a set or a dictionary).
bool binaryReferences(const QByteArray &bytes, quint64 offset, unsigned referenceSize, std::vector<quint64> *out)
{
    out->clear();
    quint64 marker = 0;
    if (!readNumber(bytes, offset, 1, &marker))
        return false;
    // The upper half of the marker is the type: 0xA an array, 0xC a set, 0xD a dictionary. Other
    // objects refer to nothing and succeed with an empty list.
    const quint64 kind = marker >> 4;
    if (kind != 0xA && kind != 0xC && kind != 0xD)
        return true;
    quint64 count = marker & 0xF;
    quint64 at = offset + 1;
    // A lower half of 0xF means that the count follows as an integer object. For 0xAF 0x10 0x14
    // the integer is 1 byte wide, the count is 20 and the references start at offset + 3.
    if (count == 0xF) {
        quint64 intMarker = 0;
        if (!readNumber(bytes, at, 1, &intMarker) || (intMarker >> 4) != 0x1 || (intMarker & 0xF) > 3)
            return false;
        const unsigned size = 1u << (intMarker & 0xF);
        if (!readNumber(bytes, at + 1, size, &count))
            return false;
        at += 1 + size;
    }
    // A dictionary stores a reference for each key and another for each value.
    const quint64 references = kind == 0xD ? count * 2 : count;
    // Testing count first keeps the product below from wrapping, and the second test limits the
    // reservation to references the file has room for.
    if (count > quint64(bytes.size())
        || references * referenceSize > quint64(bytes.size()) - std::min(at, quint64(bytes.size())))
        return false;
    out->reserve(static_cast<size_t>(references));
    for (quint64 i = 0; i < references; ++i) {
        quint64 reference = 0;
        if (!readNumber(bytes, at + i * referenceSize, referenceSize, &reference))
            return false;
        out->push_back(reference);
    }
    return true;
}

// False when a binary list nests deeper than the limit, refers to itself, or would grow beyond kMaxNodes
// objects once every reference is copied. A list whose frame cannot be read is left to libplist to refuse.
bool binaryShapeWithin(const QByteArray &bytes, int limit)
{
    constexpr quint64 trailerSize = 32;
    // Shorter than the 8-byte header and the trailer together, so there is no frame to measure.
    if (quint64(bytes.size()) < 8 + trailerSize)
        return true;
    const quint64 trailer = quint64(bytes.size()) - trailerSize;
    quint64 offsetSize = 0;
    quint64 referenceSize = 0;
    quint64 objectCount = 0;
    quint64 top = 0;
    quint64 table = 0;
    if (!readNumber(bytes, trailer + 6, 1, &offsetSize) || !readNumber(bytes, trailer + 7, 1, &referenceSize)
        || !readNumber(bytes, trailer + 8, 8, &objectCount) || !readNumber(bytes, trailer + 16, 8, &top)
        || !readNumber(bytes, trailer + 24, 8, &table))
        return true;
    // The order matters: offsetSize is known to be nonzero before the division, and table not to
    // exceed trailer before the subtraction. The last test makes the offset table fit in the file,
    // which also bounds the two vectors allocated below.
    if (offsetSize < 1 || offsetSize > 8 || referenceSize < 1 || referenceSize > 8 || objectCount == 0
        || top >= objectCount || table > trailer || objectCount > (trailer - table) / offsetSize)
        return true;

    // The walk is depth first with a stack of its own, so a deep list cannot exhaust the call
    // stack here. An object's depth is unknown, then visiting while its frame is on the stack,
    // then its measured height. Each object is entered once, so the work follows the size of the
    // file and not that of the expanded tree.
    constexpr int unknown = -1;
    constexpr int visiting = -2;
    std::vector<int> depth(static_cast<size_t>(objectCount), unknown);
    std::vector<quint64> nodes(static_cast<size_t>(objectCount), 0);
    struct Frame
    {
        quint64 object = 0;
        std::vector<quint64> references;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    const auto enter = [&](quint64 object) {
        quint64 offset = 0;
        Frame frame;
        frame.object = object;
        if (!readNumber(bytes, table + object * offsetSize, static_cast<unsigned>(offsetSize), &offset)
            || !binaryReferences(bytes, offset, static_cast<unsigned>(referenceSize), &frame.references))
            frame.references.clear(); // unreadable: libplist decides
        depth[static_cast<size_t>(object)] = visiting;
        stack.push_back(std::move(frame));
    };
    enter(top);
    while (!stack.empty()) {
        Frame &frame = stack.back();
        if (frame.next < frame.references.size()) {
            const quint64 child = frame.references[frame.next++];
            if (child >= objectCount)
                continue;
            if (depth[static_cast<size_t>(child)] == visiting)
                return false; // a list that contains itself
            // Entering may reallocate the stack and leave `frame` dangling, so the loop must go
            // round and fetch it again before using it.
            if (depth[static_cast<size_t>(child)] == unknown)
                enter(child);
            continue;
        }
        // The children are measured by now. An object without references gets depth 0 and a total
        // of 1.
        int deepest = -1;
        quint64 total = 1;
        for (const quint64 child : frame.references) {
            if (child >= objectCount)
                continue;
            deepest = std::max(deepest, depth[static_cast<size_t>(child)]);
            // Shared children count once per reference. With arrays that each refer twice to the
            // one below, 22 levels above a leaf give 8388607 nodes, which passes; the 23rd is
            // capped at 8388609 and refused. The cap also keeps the sum from overflowing.
            total = std::min(kMaxNodes + 1, total + nodes[static_cast<size_t>(child)]);
        }
        const size_t index = static_cast<size_t>(frame.object);
        depth[index] = deepest + 1;
        nodes[index] = total;
        if (depth[index] > limit || total > kMaxNodes)
            return false;
        stack.pop_back();
    }
    return true;
}

// The caller owns the returned node until it is added to a container, which then owns it. Null
// means that a value could not be stored, and containers pass it up.
plist_t fromVariant(const QVariant &value, QString *error)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
        // Negative numbers travel as their two's complement: -1 becomes 18446744073709551615,
        // which the cast in toVariant turns back into -1.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toUtf8().constData());
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        return plist_new_data(b.constData(), static_cast<uint64_t>(b.size()));
    }
    case QMetaType::QDateTime: {
        const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kPlistEpochOffset * 1000;
        // Rounding down keeps the fraction positive for dates before 2001: -1500 ms becomes -2
        // seconds and 500000 microseconds.
        const qint64 sec = static_cast<qint64>(std::floor(static_cast<double>(ms) / 1000.0));
        const qint64 usec = (ms - sec * 1000) * 1000;
        return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(usec));
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant &item : value.toList()) {
            plist_t child = fromVariant(item, error);
            if (!child) {
                // Frees the children appended so far along with the array.
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t child = fromVariant(it.value(), error);
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        // The id of this type is assigned at run time, so it cannot be a case label.
        if (value.userType() == qMetaTypeId<PropertyListUID>())
            return plist_new_uid(value.value<PropertyListUID>().value);
        if (error)
            *error = QStringLiteral("A value of type %1 cannot be stored in a property list")
                         .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "null"));
        return nullptr;
    }
}
} // namespace

std::optional<QVariant> PropertyList::fromData(const QByteArray &bytes, QString *error)
{
    // The library takes 32-bit lengths; this bound keeps the casts below from cutting the size.
    if (bytes.isEmpty() || bytes.size() > 0x7fffffff) {
        if (error)
            *error = QStringLiteral("Not a property list");
        return std::nullopt;
    }
    plist_t root = nullptr;
    const bool binary = plist_is_binary(bytes.constData(), static_cast<uint32_t>(bytes.size()));
    // Both limits let through one level more than toVariant, whose own depth test makes the exact
    // decision.
    if (binary ? !binaryShapeWithin(bytes, kMaxDepth + 1) : !xmlNestingWithin(bytes, kMaxXmlElementDepth)) {
        if (error)
            *error = QStringLiteral("The property list is nested too deeply or too large to read");
        return std::nullopt;
    }
    if (binary)
        plist_from_bin(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    else
        plist_from_xml(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    PlistPtr owner(root);
    // The parsers' return values are not used; a root still null is the sign of failure.
    if (!root) {
        if (error)
            *error = QStringLiteral("Not a property list");
        return std::nullopt;
    }
    auto result = toVariant(root, 0);
    if (!result && error)
        *error = QStringLiteral("The property list holds a value that cannot be read");
    return result;
}

std::optional<QVariant> PropertyList::readFile(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return std::nullopt;
    }
    return fromData(f.readAll(), error);
}

std::optional<QByteArray> PropertyList::toXml(const QVariant &value, QString *error)
{
    PlistPtr root(fromVariant(value, error));
    if (!root)
        return std::nullopt;
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(root.get(), &xml, &len);
    if (!xml) {
        if (error)
            *error = QStringLiteral("Unable to write the property list");
        return std::nullopt;
    }
    // Copied before the library's buffer is released.
    QByteArray out(xml, static_cast<qsizetype>(len));
    plist_to_xml_free(xml);
    return out;
}

bool PropertyList::writeFile(const QVariant &value, const QString &path, QString *error, bool makeFolders)
{
    // The conversion is complete before SafeFile is called, so a value that cannot be stored
    // leaves an existing file untouched.
    const auto xml = toXml(value, error);
    if (!xml)
        return false;
    SafeFile::Options options;
    options.makeFolders = makeFolders;
    return SafeFile::write(path, *xml, error, options);
}

} // namespace platform
