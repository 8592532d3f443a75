/*
 * Keeps the parameters in a plain list that is searched from the front. Both the constructor and
 * fromVariantMap() add through insert(), so a key occurs at most once and lookups can stop at the
 * first match.
 */
#include "NimbaraParams.h"

namespace nimbara {

// A repeated key keeps its first place and takes its last value: a=1, b=2, a=3 becomes a=3, b=2.
Params::Params(std::initializer_list<Item> items)
{
    for (const Item &item : items)
        insert(item.first, item.second);
}

Params Params::fromVariantMap(const QVariantMap &map)
{
    Params params;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        params.insert(it.key(), it.value());
    return params;
}

void Params::insert(const QString &key, const QVariant &value)
{
    for (Item &item : m_items) {
        if (item.first == key) {
            item.second = value;
            return;
        }
    }
    m_items.append({key, value});
}

// A key removed and then inserted again goes to the end. Removing an absent key changes nothing.
void Params::remove(const QString &key)
{
    m_items.removeIf([&key](const Item &item) { return item.first == key; });
}

bool Params::contains(const QString &key) const
{
    for (const Item &item : m_items) {
        if (item.first == key)
            return true;
    }
    return false;
}

// An absent key gives an invalid QVariant, as does a key stored with one; contains() tells them
// apart.
QVariant Params::value(const QString &key) const
{
    for (const Item &item : m_items) {
        if (item.first == key)
            return item.second;
    }
    return {};
}

QStringList Params::keys() const
{
    QStringList keys;
    for (const Item &item : m_items)
        keys << item.first;
    return keys;
}

QVariantMap Params::toVariantMap() const
{
    QVariantMap map;
    for (const Item &item : m_items)
        map.insert(item.first, item.second);
    return map;
}

QString Params::text(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 is written as 0.3.
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

} // namespace nimbara
