/*
 * Turns the bin tree into a keyed archive and back, and carries out the edits to a bin's child
 * list. Saving starts at archiveBinTree, loading at unarchiveBinTree, and in between each class
 * pairs encodeWithCoder with an initWithCoder that must take the object fields in the order they
 * were written, because these have no key to tell them apart. Small helpers shared by the classes
 * convert lists, parents and texts, and report a field of the wrong kind to the coder. Parent
 * links are held weakly, so a caller has to keep the list of top-level items to keep the tree.
 */
#include "SorrelbyBins.h"

namespace sorrelby {

using platform::KeyedArchiver;
using platform::KeyedUnarchiver;

namespace {

QVariant listValue(const BinItemList &items)
{
    QVariantList values;
    values.reserve(items.size());
    for (const BinItemPtr &item : items)
        values.append(platform::archivedObject(item));
    return values;
}

// A list stored in the archive, or none when the field holds nothing. Entries of another kind refuse the archive.
template<class T>
QList<std::shared_ptr<T>> decodeList(KeyedUnarchiver &coder, const QVariant &value)
{
    // An absent field gives an empty list and no failure. A value of another type, or one entry
    // that does not cast to T, fails the coder and gives an empty list, so a list is never
    // returned with entries missing.
    QList<std::shared_ptr<T>> items;
    if (!value.isValid())
        return items;
    if (value.userType() != QMetaType::QVariantList) {
        coder.failWithError(QStringLiteral("A bin's list field holds no list"));
        return items;
    }
    for (const QVariant &entry : value.toList()) {
        std::shared_ptr<T> item = platform::archivedObjectCast<T>(entry);
        if (!item) {
            coder.failWithError(QStringLiteral("A bin's list holds an object of another kind"));
            return {};
        }
        items.append(item);
    }
    return items;
}

// The caller stores the result in the weak m_parent, so the link lasts only while something else
// owns the parent. An absent value means a top-level item and is no error.
BinItemPtr decodeParent(KeyedUnarchiver &coder)
{
    const QVariant value = coder.decodeObject();
    if (!value.isValid())
        return nullptr;
    BinItemPtr parent = platform::archivedObjectCast<TWBinItem>(value);
    if (!parent)
        coder.failWithError(QStringLiteral("A bin's parent is not a bin"));
    return parent;
}

// A null string becomes an invalid QVariant, because QVariant(QString()) would count as valid.
// decodeText turns the invalid value back into a null string, which keeps "no identifier yet"
// distinct from an empty text.
QVariant textValue(const QString &text)
{
    return text.isNull() ? QVariant() : QVariant(text);
}

QString decodeText(KeyedUnarchiver &coder)
{
    const QVariant value = coder.decodeObject();
    return value.isValid() ? value.toString() : QString();
}

} // namespace

// Only this bin's list changes: the child's own parent link is left alone, so a caller that needs
// it must call setParent as well.
void TWBinItem::addChild(const BinItemPtr &child)
{
    BinItemList list = m_children;
    list.append(child);
    m_children = list;
}

void TWBinItem::addChildren(const BinItemList &children)
{
    BinItemList list = m_children;
    list.append(children);
    m_children = list;
}

// Entries are compared by pointer, not by name: removing A from [A, B, A] leaves [B], and another
// bin with the same name stays. The removed child keeps its parent link.
void TWBinItem::removeChild(const BinItemPtr &child)
{
    if (!m_children.contains(child))
        return;
    // The argument may refer to an entry of m_children itself. Working on a copy keeps that entry
    // alive until the assignment at the end.
    BinItemList list = m_children;
    list.removeAll(child);
    m_children = list;
}

TWMediaItem::TWMediaItem(const QString &path, const QString &shortName, const QString &uuid)
    : m_filePath(path)
{
    m_binName = shortName;
    m_uuid = uuid;
}

// The parent is not written, so a clip read back has no parent link until setParent is called.
void TWMediaItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(textValue(m_filePath));
    coder.encodeObject(textValue(m_binName));
    coder.encodeObject(textValue(m_uuid));
}

void TWMediaItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_filePath = decodeText(coder);
    m_binName = decodeText(coder);
    m_uuid = decodeText(coder);
}

void TWRegularBin::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(textValue(m_binName));
    coder.encodeObject(listValue(m_children));
    coder.encodeObject(platform::archivedObject(parent()));
    // Written after the fields every reader knows, so that older readers stop before it.
    if (!m_uuid.isNull())
        coder.encodeObject(m_uuid);
}

void TWRegularBin::initWithCoder(KeyedUnarchiver &coder)
{
    m_binName = decodeText(coder);
    m_children = decodeList<TWBinItem>(coder, coder.decodeObject());
    m_parent = decodeParent(coder);
    // Being the last field, the identifier can be missing without shifting the others; decodeText
    // then leaves it null.
    m_uuid = decodeText(coder);
}

TWBinRangeItem::TWBinRangeItem(const QString &binName,
                               const QString &rangeExpression,
                               const BinItemPtr &parent,
                               qint64 rangeCount,
                               qint64 rangeCurrentIndex)
    : m_rangeExpression(rangeExpression)
    , m_rangeCount(rangeCount)
    , m_rangeCurrentIndex(rangeCurrentIndex)
{
    // These two members belong to the base class, so they cannot stand in the initializer list
    // above.
    m_binName = binName;
    m_parent = parent;
}

// The two integers go by key, so only the order of the four object fields (name, expression,
// parent, identifier) has to match initWithCoder. Children are not written for this kind.
void TWBinRangeItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(textValue(m_binName));
    coder.encodeObject(textValue(m_rangeExpression));
    coder.encodeInt64(m_rangeCount, QStringLiteral("rangeCount"));
    coder.encodeInt64(m_rangeCurrentIndex, QStringLiteral("rangeCurrentIndex"));
    coder.encodeObject(platform::archivedObject(parent()));
    coder.encodeObject(textValue(m_uuid));
}

void TWBinRangeItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_binName = decodeText(coder);
    m_rangeExpression = decodeText(coder);
    m_rangeCount = coder.decodeInt64(QStringLiteral("rangeCount"));
    m_rangeCurrentIndex = coder.decodeInt64(QStringLiteral("rangeCurrentIndex"));
    m_parent = decodeParent(coder);
    m_uuid = decodeText(coder);
}

void TWSmartBinFilter::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeInt64(m_filterType, QStringLiteral("filterType"));
    coder.encodeInt64(m_filterMatch, QStringLiteral("filterMatch"));
    coder.encodeObject(textValue(m_filterString));
}

void TWSmartBinFilter::initWithCoder(KeyedUnarchiver &coder)
{
    m_filterType = coder.decodeInt64(QStringLiteral("filterType"));
    m_filterMatch = coder.decodeInt64(QStringLiteral("filterMatch"));
    m_filterString = decodeText(coder);
}

void TWSmartBin::encodeWithCoder(KeyedArchiver &coder) const
{
    // Built by hand because listValue takes only bin items and a filter is not one. The filters
    // come first in the archive, before the name, unlike in the other bins.
    QVariantList filters;
    for (const std::shared_ptr<TWSmartBinFilter> &filter : m_filterArray)
        filters.append(platform::archivedObject(filter));
    coder.encodeObject(filters);
    coder.encodeObject(textValue(m_binName));
    coder.encodeInt64(m_matchType, QStringLiteral("matchType"));
    coder.encodeObject(listValue(m_children));
    coder.encodeObject(platform::archivedObject(parent()));
    coder.encodeObject(textValue(m_uuid));
}

void TWSmartBin::initWithCoder(KeyedUnarchiver &coder)
{
    m_filterArray = decodeList<TWSmartBinFilter>(coder, coder.decodeObject());
    m_binName = decodeText(coder);
    m_matchType = coder.decodeInt64(QStringLiteral("matchType"));
    m_children = decodeList<TWBinItem>(coder, coder.decodeObject());
    m_parent = decodeParent(coder);
    m_uuid = decodeText(coder);
}

// Gives a value below, equal to or above zero, as a sort needs. The comparison goes character by
// character: "b" comes after "A", but "Reel 10" comes before "Reel 2". Names differing only in
// case compare as equal.
int TWSmartRangeItem::nameCompare(const TWSmartRangeItem &other) const
{
    return m_binName.compare(other.m_binName, Qt::CaseInsensitive);
}

void TWSmartRangeItem::encodeWithCoder(KeyedArchiver &coder) const
{
    coder.encodeObject(textValue(m_binName));
    coder.encodeInt64(m_criteria, QStringLiteral("criteria"));
    coder.encodeObject(listValue(m_children));
    coder.encodeObject(platform::archivedObject(parent()));
    coder.encodeObject(textValue(m_uuid));
}

void TWSmartRangeItem::initWithCoder(KeyedUnarchiver &coder)
{
    m_binName = decodeText(coder);
    m_criteria = coder.decodeInt64(QStringLiteral("criteria"));
    m_children = decodeList<TWBinItem>(coder, coder.decodeObject());
    m_parent = decodeParent(coder);
    m_uuid = decodeText(coder);
}

std::optional<QByteArray> archiveBinTree(const BinItemList &items, QString *error)
{
    return KeyedArchiver::archivedDataWithRootObject(listValue(items), error);
}

std::optional<BinItemList> unarchiveBinTree(const QByteArray &data, QString *error)
{
    // A new archivable class must be added here too, under the name its archiveClassName returns,
    // or its objects cannot be read back.
    platform::KeyedClassTable classes;
    classes.add<TWMediaItem>()
        .add<TWRegularBin>()
        .add<TWBinRangeItem>()
        .add<TWSmartBin>()
        .add<TWSmartRangeItem>()
        .add<TWSmartBinFilter>();
    const std::optional<QVariant> root = KeyedUnarchiver::unarchiveObjectWithData(data, classes, error);
    if (!root)
        return std::nullopt;
    // The root must be a list, as archiveBinTree writes it. An empty list is a valid result and
    // differs from the nullopt of a failure.
    if (root->userType() != QMetaType::QVariantList) {
        if (error)
            *error = QStringLiteral("The archive holds no list of bins");
        return std::nullopt;
    }
    BinItemList items;
    for (const QVariant &entry : root->toList()) {
        BinItemPtr item = platform::archivedObjectCast<TWBinItem>(entry);
        // A clip is a bin item by type but may only stand inside a bin, so the cast alone is not
        // enough at the top level. One wrong entry refuses the whole archive.
        if (!item || item->kind() == TWBinItem::Kind::MediaItem) {
            if (error)
                *error = QStringLiteral("The archive's list holds an object that is not a bin");
            return std::nullopt;
        }
        items.append(item);
    }
    return items;
}

} // namespace sorrelby
