#pragma once

// The bin tree Sorrelby builds for one editing project: regular bins made by the user, the empty bins of a bin
// range, smart bins filled by filters and the bins of a smart range, with the project's clips as leaves. The same
// objects are shown in the document's outline, filled by the rule engines, written as xmeml bins and archived into
// the per-project settings file (keyed archive: class names, unkeyed fields in a fixed order, integer keys).
//
// A container owns its children; `parent` is a back link that never keeps the parent alive. Changing a child list
// puts a new list in place of the old one, so a list handed out earlier stays as it was. Not thread-safe: one tree
// is changed by one thread at a time.

#include "KeyedArchiver.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace sorrelby {

class TWBinItem;
using BinItemPtr = std::shared_ptr<TWBinItem>;
using BinItemList = QList<BinItemPtr>;

// What every item of the tree has: a kind, and for bins a name, a parent and (for most) an identifier.
class TWBinItem : public platform::KeyedCoding, public std::enable_shared_from_this<TWBinItem>
{
public:
    enum class Kind { MediaItem, RegularBin, BinRangeItem, SmartBin, SmartRangeItem };

    virtual Kind kind() const = 0;

    QString binName() const { return m_binName; }
    void setBinName(const QString &name) { m_binName = name; }
    std::shared_ptr<TWBinItem> parent() const { return m_parent.lock(); }
    void setParent(const std::shared_ptr<TWBinItem> &parent) { m_parent = parent; }
    // The bin's identifier; null until it is first written.
    QString uuid() const { return m_uuid; }
    void setUuid(const QString &uuid) { m_uuid = uuid; }

    // The children of a regular bin, smart bin or smart range bin; none for the others.
    BinItemList children() const { return m_children; }
    void setChildren(const BinItemList &children) { m_children = children; }
    // Appends (even an item already there) and removes every entry that is that very item.
    void addChild(const BinItemPtr &child);
    void addChildren(const BinItemList &children);
    void removeChild(const BinItemPtr &child);

protected:
    QString m_binName;
    std::weak_ptr<TWBinItem> m_parent;
    QString m_uuid;
    BinItemList m_children;
};

// One clip of the project inside a smart bin or smart range (a leaf); its name is `shortName`.
class TWMediaItem : public TWBinItem
{
public:
    TWMediaItem() = default;
    TWMediaItem(const QString &path, const QString &shortName, const QString &uuid);

    Kind kind() const override { return Kind::MediaItem; }
    QString filePath() const { return m_filePath; }
    void setFilePath(const QString &path) { m_filePath = path; }
    QString shortName() const { return m_binName; }
    void setShortName(const QString &name) { m_binName = name; }

    QString archiveClassName() const override { return QStringLiteral("TWMediaItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    QString m_filePath;
};

// A bin made by the user, holding other bins. Its identifier is given when the bin is first saved into an XML
// file and archived with it, so a second save replaces the bin rather than adding it again; archives written
// before it existed read without one.
class TWRegularBin : public TWBinItem
{
public:
    static inline const QString kUntitledName = QStringLiteral("Untitled Bin");

    TWRegularBin() { m_binName = kUntitledName; }

    Kind kind() const override { return Kind::RegularBin; }

    QString archiveClassName() const override { return QStringLiteral("TWRegularBin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;
};

// One empty bin of a bin range.
class TWBinRangeItem : public TWBinItem
{
public:
    TWBinRangeItem() = default;
    TWBinRangeItem(const QString &binName,
                   const QString &rangeExpression,
                   const BinItemPtr &parent,
                   qint64 rangeCount,
                   qint64 rangeCurrentIndex);

    Kind kind() const override { return Kind::BinRangeItem; }
    QString rangeExpression() const { return m_rangeExpression; }
    void setRangeExpression(const QString &expression) { m_rangeExpression = expression; }
    qint64 rangeCount() const { return m_rangeCount; }
    void setRangeCount(qint64 count) { m_rangeCount = count; }
    qint64 rangeCurrentIndex() const { return m_rangeCurrentIndex; }
    void setRangeCurrentIndex(qint64 index) { m_rangeCurrentIndex = index; }

    QString archiveClassName() const override { return QStringLiteral("TWBinRangeItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    QString m_rangeExpression;
    qint64 m_rangeCount = 0;
    qint64 m_rangeCurrentIndex = 0;
};

// One filter row of a smart bin: the clip field tested (0 to 21), the operator (0 to 5) and the text.
class TWSmartBinFilter : public platform::KeyedCoding
{
public:
    TWSmartBinFilter() = default;
    TWSmartBinFilter(qint64 filterType, qint64 filterMatch, const QString &filterString)
        : m_filterType(filterType)
        , m_filterMatch(filterMatch)
        , m_filterString(filterString)
    {}

    qint64 filterType() const { return m_filterType; }
    void setFilterType(qint64 type) { m_filterType = type; }
    qint64 filterMatch() const { return m_filterMatch; }
    void setFilterMatch(qint64 match) { m_filterMatch = match; }
    QString filterString() const { return m_filterString; }
    void setFilterString(const QString &text) { m_filterString = text; }

    QString archiveClassName() const override { return QStringLiteral("TWSmartBinFilter"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    qint64 m_filterType = 0;
    qint64 m_filterMatch = 0;
    QString m_filterString;
};

using FilterList = QList<std::shared_ptr<TWSmartBinFilter>>;

// A bin filled with the clips that pass its filters: match type 0 takes a clip passing every filter, 1 a clip
// passing one.
class TWSmartBin : public TWBinItem
{
public:
    TWSmartBin() = default;

    Kind kind() const override { return Kind::SmartBin; }
    FilterList filterArray() const { return m_filterArray; }
    void setFilterArray(const FilterList &filters) { m_filterArray = filters; }
    qint64 matchType() const { return m_matchType; }
    void setMatchType(qint64 matchType) { m_matchType = matchType; }

    QString archiveClassName() const override { return QStringLiteral("TWSmartBin"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    FilterList m_filterArray;
    qint64 m_matchType = 0;
};

// One bin of a smart range: the clips whose value for the criterion (0 to 18) is the bin's name.
class TWSmartRangeItem : public TWBinItem
{
public:
    TWSmartRangeItem() = default;
    TWSmartRangeItem(const QString &name, qint64 criteria)
        : m_criteria(criteria)
    {
        m_binName = name;
    }

    Kind kind() const override { return Kind::SmartRangeItem; }
    qint64 criteria() const { return m_criteria; }
    void setCriteria(qint64 criteria) { m_criteria = criteria; }
    // The names compared without regard to case (the preview's order).
    int nameCompare(const TWSmartRangeItem &other) const;

    QString archiveClassName() const override { return QStringLiteral("TWSmartRangeItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    qint64 m_criteria = 0;
};

// The keyed archive of a list of top-level items, and the list back; none when the data is not such an archive
// (only the six classes above are made).
std::optional<QByteArray> archiveBinTree(const BinItemList &items, QString *error = nullptr);
std::optional<BinItemList> unarchiveBinTree(const QByteArray &data, QString *error = nullptr);

} // namespace sorrelby
