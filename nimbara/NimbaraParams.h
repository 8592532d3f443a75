#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <initializer_list>

namespace nimbara {

// Form parameters and upload settings: keys keep the order in which they were first set, because requests
// carry them in that order.
class Params
{
public:
    using Item = QPair<QString, QVariant>;

    Params() = default;
    Params(std::initializer_list<Item> items);
    // In the map's (sorted) order.
    static Params fromVariantMap(const QVariantMap &map);

    // Replaces the value of a key in place, or appends the key.
    void insert(const QString &key, const QVariant &value);
    void remove(const QString &key);
    bool contains(const QString &key) const;
    QVariant value(const QString &key) const;
    QStringList keys() const;
    const QList<Item> &items() const { return m_items; }
    bool isEmpty() const { return m_items.isEmpty(); }
    qsizetype size() const { return m_items.size(); }
    QVariantMap toVariantMap() const;

    // A value as the service reads it: texts as they are, numbers in decimal, switches as "1" or "0".
    static QString text(const QVariant &value);

    bool operator==(const Params &other) const { return m_items == other.m_items; }

private:
    QList<Item> m_items;
};

} // namespace nimbara
