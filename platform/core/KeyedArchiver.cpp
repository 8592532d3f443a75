/*
 * Turns a graph of values and objects into a flat table of records that refer to each other by
 * index, stored as a binary property list, and rebuilds the graph from it. Writing starts at the
 * root: reference() gives each value a UID, nested values recurse through it, and finish() wraps
 * the finished table. Reading runs the other way: object() turns a UID back into a value, and the
 * objects' own initWithCoder calls lead back into it. Both directions keep a stack of contexts, so
 * the encode and decode calls act on the record on top. The first error is kept in the state, and
 * the entry points then return no result.
 */
#include "KeyedArchiver.h"

#include "PropertyList.h"
#include "SafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTimeZone>

#include <cmath>
#include <deque>
#include <limits>
#include <unordered_map>

namespace platform {

namespace {

const QString kArchiverName = QStringLiteral("NSKeyedArchiver");
constexpr qint64 kArchiveVersion = 100000;
const QString kNull = QStringLiteral("$null");
const QString kClassKey = QStringLiteral("$class");
const QString kRootKey = QStringLiteral("root");
const QString kObjectsKey = QStringLiteral("NS.objects");
const QString kKeysKey = QStringLiteral("NS.keys");
const QString kTimeKey = QStringLiteral("NS.time");
// Seconds between the Unix epoch and 2001-01-01, where the platform's dates count from.
constexpr qint64 kArchiveReferenceDateOffset = 978307200;
// Records inside records (an object's field, a list's member…) deeper than this are refused both ways.
constexpr int kMaxNesting = 512;

// Keeps a caller's keys apart from the archive's own "$class" and "$0", "$1"…: "$class" is stored
// as "$$class", while "name" stays as it is. Keys must pass through here both when written and
// when looked up, or the field is not found.
QString escapedKey(const QString &key)
{
    return key.startsWith(QLatin1Char('$')) ? QLatin1Char('$') + key : key;
}

QString genericKey(int index)
{
    return QLatin1Char('$') + QString::number(index);
}

// UIDs are a type of their own in the property list, so a stored integer 5 is never mistaken for a
// reference to entry 5.
bool isUid(const QVariant &value)
{
    return value.userType() == qMetaTypeId<PropertyListUID>();
}

// A number as property lists read them: a flag, an integer or a real.
bool isNumber(const QVariant &value)
{
    // The match is on the exact type: a QVariant holding an int or a float does not count.
    const int type = value.userType();
    return type == QMetaType::Bool || type == QMetaType::LongLong || type == QMetaType::Double;
}

// The record being worked on. When writing, the fields gather here; when reading, they are a copy
// of the stored record. The counter numbers the fields without a key and starts at 0 both ways,
// which is what makes the order of reading match the order of writing.
struct Context
{
    QVariantMap fields;
    int nextGenericKey = 0;
};

} // namespace

QStringList KeyedCoding::archiveClassChain() const
{
    return {archiveClassName(), QStringLiteral("NSObject")};
}

KeyedClassTable &KeyedClassTable::add(const QString &className, Factory factory)
{
    // Adding a name a second time replaces the earlier factory.
    m_factories.insert(className, std::move(factory));
    return *this;
}

ArchivedObject KeyedClassTable::make(const QString &className) const
{
    // A null result is how the unarchiver learns that a class may not be made; it then refuses the
    // archive.
    const auto it = m_factories.constFind(className);
    return it == m_factories.cend() ? nullptr : (*it)();
}

// ---- Writing ----

struct KeyedArchiver::State
{
    // Index 0 is taken by "$null" from the start, so UID 0 can stand for nothing and no real value
    // gets it.
    QVariantList objects{kNull};
    // Keyed by address, so two equal but separate objects get two records, while one object
    // reached twice gets one.
    std::unordered_map<const KeyedCoding *, quint64> objectIds;
    // Keeps every object written alive until the end, so that no address is taken by another object.
    std::vector<ArchivedObject> written;
    QHash<QString, quint64> stringIds;
    QHash<QString, quint64> classIds;
    std::deque<Context> contexts{Context()}; // references stay valid while records nest
    int nesting = 0;
    QString error;

    // Takes a place in the table before the content is known, so that nested records can be added
    // behind it and can already refer to it. On a fresh table the size goes from 1 to 2 and the id
    // is 1.
    quint64 reserve()
    {
        objects.append(kNull);
        return quint64(objects.size() - 1);
    }

    // All records of one class share one class entry. It is looked up by name alone, so the chain
    // given at the first use is the one stored.
    PropertyListUID classReference(const QString &name, const QStringList &chain)
    {
        auto it = classIds.constFind(name);
        if (it == classIds.cend()) {
            const quint64 id = reserve();
            objects[qsizetype(id)]
                = QVariantMap{{QStringLiteral("$classname"), name}, {QStringLiteral("$classes"), chain}};
            it = classIds.insert(name, id);
        }
        return PropertyListUID{*it};
    }

    // Keeps only the first error, as later ones may just follow from it. The walk is not stopped
    // here; finish() refuses the archive afterwards.
    void fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
    }

    // The record reserved at `id`: the fields `fill` writes into a context of its own, then the class.
    template<class Fill>
    void record(quint64 id, const QString &className, const QStringList &chain, Fill fill)
    {
        // Counts the records open at this moment, not their total: 512 inside each other pass, the
        // next one fails. This bounds the recursion and so the use of the call stack.
        if (++nesting > kMaxNesting) {
            fail(QStringLiteral("The objects are nested too deeply to archive"));
            --nesting;
            return;
        }
        contexts.emplace_back();
        fill();
        // The fields must be moved out before the pop destroys their context. After the pop the
        // enclosing record is on top again.
        QVariantMap fields = std::move(contexts.back().fields);
        contexts.pop_back();
        fields.insert(kClassKey, QVariant::fromValue(classReference(className, chain)));
        // The table is indexed only now, because fill() may have appended to it and moved its
        // storage; a reference taken earlier could dangle.
        objects[qsizetype(id)] = fields;
        --nesting;
    }

    QVariantList references(const QVariantList &values)
    {
        QVariantList out;
        out.reserve(values.size());
        for (const QVariant &value : values)
            out.append(QVariant::fromValue(reference(value)));
        return out;
    }

    PropertyListUID objectReference(const KeyedCoding &object, const ArchivedObject &owner)
    {
        // Compares the addresses of the KeyedCoding part, so the root passed by reference and a
        // shared pointer to it found deeper in the graph give the same id.
        const auto found = objectIds.find(&object);
        if (found != objectIds.end())
            return PropertyListUID{found->second};
        const quint64 id = reserve();
        // Must come before record(): a child that encodes its parent link comes back here while
        // the parent is still being written. With the parent at id 1, the child's link finds 1
        // instead of recursing without end.
        objectIds.emplace(&object, id);
        if (owner)
            written.push_back(owner);
        record(id, object.archiveClassName(), object.archiveClassChain(), [&] {
            KeyedArchiver *self = archiver;
            object.encodeWithCoder(*self);
        });
        return PropertyListUID{id};
    }

    PropertyListUID reference(const QVariant &value)
    {
        if (!value.isValid())
            return PropertyListUID{0};
        const int type = value.userType();
        // The ids of the suite's own metatypes are not compile-time constants, so they are
        // compared with if, here and after the switch, rather than as case labels.
        if (type == qMetaTypeId<ArchivedObject>()) {
            const ArchivedObject object = value.value<ArchivedObject>();
            return object ? objectReference(*object, object) : PropertyListUID{0};
        }
        switch (type) {
        case QMetaType::QString: {
            const QString text = value.toString();
            // Equal texts share one entry. The placeholder at index 0 is not in this hash, so a
            // real text "$null" gets an entry of its own and does not turn into nothing.
            auto it = stringIds.constFind(text);
            if (it == stringIds.cend()) {
                objects.append(text);
                it = stringIds.insert(text, quint64(objects.size() - 1));
            }
            return PropertyListUID{*it};
        }
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::QByteArray:
            // Plain values get a new entry each time, even when equal. A float is widened to
            // double first.
            objects.append(type == QMetaType::Float ? QVariant(value.toDouble()) : value);
            return PropertyListUID{quint64(objects.size() - 1)};
        case QMetaType::QDateTime: {
            const QDateTime date = value.toDateTime();
            if (!date.isValid())
                return PropertyListUID{0};
            const quint64 id = reserve();
            // Milliseconds since 1970 become seconds since 2001: 978307201500 - 978307200000 =
            // 1500, stored as 1.5. The subtraction is done in integers, so it loses no precision.
            const double seconds = double(date.toMSecsSinceEpoch() - kArchiveReferenceDateOffset * 1000) / 1000.0;
            record(id, QStringLiteral("NSDate"), {QStringLiteral("NSDate"), QStringLiteral("NSObject")}, [&] {
                contexts.back().fields.insert(kTimeKey, seconds);
            });
            return PropertyListUID{id};
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const quint64 id = reserve();
            record(id, QStringLiteral("NSArray"), {QStringLiteral("NSArray"), QStringLiteral("NSObject")}, [&] {
                QVariantList members = references(value.toList());
                contexts.back().fields.insert(kObjectsKey, members);
            });
            return PropertyListUID{id};
        }
        case QMetaType::QVariantMap: {
            const quint64 id = reserve();
            const QVariantMap map = value.toMap();
            record(
                id, QStringLiteral("NSDictionary"), {QStringLiteral("NSDictionary"), QStringLiteral("NSObject")}, [&] {
                    // Two parallel lists, where position i of one belongs to position i of the
                    // other. For {"a": 1, "b": 2} as the root at id 1, the entries are "a" at 2, 1
                    // at 3, "b" at 4 and 2 at 5, giving keys [2, 4] and objects [3, 5]; the class
                    // entry follows at 6.
                    QVariantList keys;
                    QVariantList values;
                    for (auto it = map.cbegin(); it != map.cend(); ++it) {
                        keys.append(QVariant::fromValue(reference(it.key())));
                        values.append(QVariant::fromValue(reference(it.value())));
                    }
                    contexts.back().fields.insert(kKeysKey, keys);
                    contexts.back().fields.insert(kObjectsKey, values);
                });
            return PropertyListUID{id};
        }
        default:
            break;
        }
        if (type == qMetaTypeId<KeyedArchiveSet>()) {
            const quint64 id = reserve();
            record(id, QStringLiteral("NSSet"), {QStringLiteral("NSSet"), QStringLiteral("NSObject")}, [&] {
                // The members are written as they come; duplicates are not removed.
                QVariantList members = references(value.value<KeyedArchiveSet>().members);
                contexts.back().fields.insert(kObjectsKey, members);
            });
            return PropertyListUID{id};
        }
        // The UID returned below only lets the walk go on; with the error set, finish() gives no
        // archive that could hold this gap.
        fail(QStringLiteral("A value of type %1 cannot be archived")
                 .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "unknown")));
        return PropertyListUID{0};
    }

    // Expects a key that is already escaped. A second value under the same key replaces the first.
    void put(const QString &key, const QVariant &value) { contexts.back().fields.insert(key, value); }

    // Call it last, as it takes the table as it stands. The property-list writer gets the address
    // of the same error string, which is what the caller receives when no bytes come back. On
    // success errorOut is left untouched.
    std::optional<QByteArray> finish(const PropertyListUID &root, QString *errorOut)
    {
        if (error.isEmpty()) {
            const QVariantMap archive{{QStringLiteral("$archiver"), kArchiverName},
                                      {QStringLiteral("$version"), kArchiveVersion},
                                      {QStringLiteral("$objects"), objects},
                                      {QStringLiteral("$top"), QVariantMap{{kRootKey, QVariant::fromValue(root)}}}};
            if (auto bytes = PropertyList::toBinary(archive, &error))
                return bytes;
        }
        if (errorOut)
            *errorOut = error;
        return std::nullopt;
    }

    KeyedArchiver *archiver = nullptr;
};

KeyedArchiver::KeyedArchiver()
    : m_state(std::make_unique<State>())
{
    m_state->archiver = this;
}

// Defined here and not in the header, because unique_ptr needs the complete State to destroy it.
KeyedArchiver::~KeyedArchiver() = default;

std::optional<QByteArray> KeyedArchiver::archivedDataWithRootObject(const QVariant &root, QString *error)
{
    KeyedArchiver archiver;
    const PropertyListUID reference = archiver.m_state->reference(root);
    return archiver.m_state->finish(reference, error);
}

std::optional<QByteArray> KeyedArchiver::archivedDataWithRootObject(const KeyedCoding &root, QString *error)
{
    KeyedArchiver archiver;
    // No owner is passed, so the root is not kept alive here; the caller must hold it until the
    // call returns.
    const PropertyListUID reference = archiver.m_state->objectReference(root, nullptr);
    return archiver.m_state->finish(reference, error);
}

bool KeyedArchiver::archiveRootObject(const QVariant &root, const QString &path, QString *error)
{
    // The archive is complete in memory before the file is touched, so a graph that cannot be
    // archived leaves the path alone.
    const std::optional<QByteArray> bytes = archivedDataWithRootObject(root, error);
    return bytes && SafeFile::write(path, *bytes, error);
}

void KeyedArchiver::encodeObject(const QVariant &value)
{
    // The value is recorded first: its nested records push and pop contexts of their own, and
    // afterwards back() is this object's context again. Those records count their keys separately,
    // so this object's numbers run on without gaps.
    const PropertyListUID reference = m_state->reference(value);
    Context &context = m_state->contexts.back();
    context.fields.insert(genericKey(context.nextGenericKey++), QVariant::fromValue(reference));
}

void KeyedArchiver::encodeObject(const QVariant &value, const QString &key)
{
    const PropertyListUID reference = m_state->reference(value);
    m_state->put(escapedKey(key), QVariant::fromValue(reference));
}

void KeyedArchiver::encodeBool(bool value, const QString &key)
{
    // Numbers and flags lie in the record itself, not in the object table; field() tells them from
    // references by their type.
    m_state->put(escapedKey(key), value);
}

void KeyedArchiver::encodeInt64(qint64 value, const QString &key)
{
    m_state->put(escapedKey(key), value);
}

void KeyedArchiver::encodeDouble(double value, const QString &key)
{
    m_state->put(escapedKey(key), value);
}

// ---- Reading ----

struct KeyedUnarchiver::State
{
    const KeyedClassTable *classes = nullptr;
    QVariantList objects;
    // Values already read, by id. This is what gives two owners of one object the same shared
    // pointer.
    QHash<quint64, QVariant> decoded;
    // The records being read right now; meeting one of them again means a cycle that cannot be
    // built.
    QSet<quint64> decoding;
    // Starts empty, unlike the writer's stack, so the decode calls check for that before they use
    // back().
    std::deque<Context> contexts;
    int nesting = 0;
    QString error;
    KeyedUnarchiver *unarchiver = nullptr;

    void fail(const QString &text)
    {
        if (error.isEmpty())
            error = text;
    }

    // Returns an empty value so that callers can report and leave in one statement. Inside
    // platformValue() that becomes a filled optional, so the class table is not asked about a
    // damaged record.
    QVariant damaged()
    {
        fail(QStringLiteral("The archive is damaged"));
        return {};
    }

    QVariantList members(const QVariantMap &record, const QString &key)
    {
        QVariantList out;
        const QVariant list = record.value(key);
        if (list.userType() != QMetaType::QVariantList) {
            damaged();
            return out;
        }
        // Each member must be a reference, and the loop ends at the first error, so one bad entry
        // discards the whole list.
        for (const QVariant &item : list.toList()) {
            if (!isUid(item)) {
                damaged();
                return {};
            }
            out.append(object(item.value<PropertyListUID>().value));
            if (!error.isEmpty())
                return {};
        }
        return out;
    }

    // A record of the platform's own classes; nothing (with no error) when the class is not one of them.
    std::optional<QVariant> platformValue(const QString &className, const QVariantMap &record)
    {
        if (className == QLatin1String("NSArray") || className == QLatin1String("NSMutableArray"))
            return QVariant(members(record, kObjectsKey));
        if (className == QLatin1String("NSSet") || className == QLatin1String("NSMutableSet"))
            return QVariant::fromValue(KeyedArchiveSet{members(record, kObjectsKey)});
        if (className == QLatin1String("NSDictionary") || className == QLatin1String("NSMutableDictionary")) {
            const QVariantList keys = members(record, kKeysKey);
            const QVariantList values = members(record, kObjectsKey);
            // Unequal counts would leave keys without values or values without keys.
            if (keys.size() != values.size())
                return damaged();
            QVariantMap map;
            for (qsizetype i = 0; i < keys.size(); ++i) {
                if (keys[i].userType() != QMetaType::QString) {
                    fail(QStringLiteral("The archive holds a dictionary whose keys are not texts"));
                    return QVariant();
                }
                // If a key occurs twice, the later value wins.
                map.insert(keys[i].toString(), values[i]);
            }
            return QVariant(map);
        }
        if (className == QLatin1String("NSDate")) {
            const QVariant time = record.value(kTimeKey);
            // The limit keeps the conversion below in range: 1e14 seconds are 1e17 milliseconds,
            // far under the 64-bit maximum of about 9.2e18. Infinities and NaN are refused for the
            // same reason. A stored 1.5 gives 1500 + 978307200000, and the date comes back in UTC.
            if (!isNumber(time) || !std::isfinite(time.toDouble()) || std::fabs(time.toDouble()) > 1e14)
                return damaged();
            const auto ms = qint64(std::llround(time.toDouble() * 1000.0)) + kArchiveReferenceDateOffset * 1000;
            return QVariant(QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc()));
        }
        if (className == QLatin1String("NSMutableString") || className == QLatin1String("NSString")) {
            const QVariant text = record.value(QStringLiteral("NS.string"));
            return text.userType() == QMetaType::QString ? text : damaged();
        }
        if (className == QLatin1String("NSMutableData") || className == QLatin1String("NSData")) {
            const QVariant data = record.value(QStringLiteral("NS.data"));
            return data.userType() == QMetaType::QByteArray ? data : damaged();
        }
        // A filled optional holding nothing: the class is known and its value is empty. The
        // nullopt below means the class is not one of these, and sends object() to the class
        // table.
        if (className == QLatin1String("NSNull"))
            return QVariant();
        return std::nullopt;
    }

    QVariant object(quint64 id)
    {
        if (!error.isEmpty())
            return {};
        // Ids come from the data, so each is checked before it is used as an index.
        if (id >= quint64(objects.size()))
            return damaged();
        // Also answers references to an object whose initWithCoder is still running, which is how
        // a parent link closes its cycle.
        const auto cached = decoded.constFind(id);
        if (cached != decoded.cend())
            return *cached;
        // UID 0 is nothing ("$null"); a text "$null" elsewhere is a text.
        if (id == 0)
            return {};
        const QVariant &stored = objects.at(qsizetype(id));
        // Numbers, texts and bytes stand in the table as they are. A bare list there is damage,
        // since arrays come as records with a class.
        if (stored.userType() != QMetaType::QVariantMap)
            return isNumber(stored) || stored.userType() == QMetaType::QString
                           || stored.userType() == QMetaType::QByteArray
                       ? stored
                       : damaged();

        const QVariantMap record = stored.toMap();
        const QVariant classReference = record.value(kClassKey);
        if (!isUid(classReference))
            return damaged();
        const quint64 classId = classReference.value<PropertyListUID>().value;
        if (classId >= quint64(objects.size()) || objects.at(qsizetype(classId)).userType() != QMetaType::QVariantMap)
            return damaged();
        const QVariant className = objects.at(qsizetype(classId)).toMap().value(QStringLiteral("$classname"));
        if (className.userType() != QMetaType::QString)
            return damaged();
        const QString name = className.toString();

        // Catches sets and dictionaries too. Objects from the class table do not end here, because
        // they are in the cache before their fields are read.
        if (decoding.contains(id)) {
            fail(QStringLiteral("The archive holds a list that contains itself"));
            return {};
        }
        if (++nesting > kMaxNesting) {
            fail(QStringLiteral("The archive is nested too deeply to read"));
            --nesting;
            return {};
        }
        QVariant result;
        decoding.insert(id);
        // The platform's names are tried first, so a table entry called "NSArray" would have no
        // effect.
        if (std::optional<QVariant> value = platformValue(name, record)) {
            result = *value;
        } else if (ArchivedObject made = classes->make(name)) {
            // Known before its fields are read, so that references back to it find it.
            result = QVariant::fromValue(made);
            decoded.insert(id, result);
            decoding.remove(id);
            // The new context makes the decode calls inside initWithCoder read this record,
            // starting at "$0". It must be popped before returning, or the enclosing object would
            // go on reading the wrong fields.
            contexts.push_back(Context{record, 0});
            made->initWithCoder(*unarchiver);
            contexts.pop_back();
        } else {
            fail(QStringLiteral("The archive holds an object of the class “%1”, which cannot be read here").arg(name));
        }
        decoding.remove(id);
        --nesting;
        // An error anywhere below drops this result as well, so it passes up through all open
        // records to the root.
        if (!error.isEmpty())
            return {};
        decoded.insert(id, result);
        return result;
    }

    // A field's value: what a UID refers to, or the value stored in place.
    QVariant field(const QString &storedKey)
    {
        if (!error.isEmpty() || contexts.empty())
            return {};
        // An absent key gives an invalid value, not an error.
        const QVariant value = contexts.back().fields.value(storedKey);
        return isUid(value) ? object(value.value<PropertyListUID>().value) : value;
    }

    QVariant number(const QString &key)
    {
        const QVariant value = field(escapedKey(key));
        // A missing field or one of another kind, such as a text, counts as 0 and does not fail
        // the archive.
        return isNumber(value) ? value : QVariant(qint64(0));
    }
};

KeyedUnarchiver::KeyedUnarchiver()
    : m_state(std::make_unique<State>())
{
    m_state->unarchiver = this;
}

KeyedUnarchiver::~KeyedUnarchiver() = default;

std::optional<QVariant> KeyedUnarchiver::unarchiveObjectWithData(const QByteArray &bytes,
                                                                 const KeyedClassTable &classes,
                                                                 QString *error)
{
    auto refuse = [&](const QString &text) -> std::optional<QVariant> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QString readError;
    const std::optional<QVariant> list = PropertyList::fromData(bytes, &readError);
    if (!list)
        return refuse(readError);
    const QVariantMap archive = list->toMap();
    const QVariant objects = archive.value(QStringLiteral("$objects"));
    const QVariant top = archive.value(QStringLiteral("$top"));
    // toMap() gives an empty map for anything that is not one, so the lookups above do no harm and
    // the kind of the list can be checked here with the rest.
    if (list->userType() != QMetaType::QVariantMap || archive.value(QStringLiteral("$archiver")) != kArchiverName
        || objects.userType() != QMetaType::QVariantList || top.userType() != QMetaType::QVariantMap)
        return refuse(QStringLiteral("Not a keyed archive"));
    const QVariant root = top.toMap().value(kRootKey);
    if (!isUid(root))
        return refuse(QStringLiteral("The archive has no root object"));

    // Lives only during this call, so an object must not keep the coder it gets in initWithCoder.
    KeyedUnarchiver unarchiver;
    State &state = *unarchiver.m_state;
    state.classes = &classes;
    state.objects = objects.toList();
    QVariant value = state.object(root.value<PropertyListUID>().value);
    if (!state.error.isEmpty())
        return refuse(state.error);
    // An archive of "$null" returns a filled optional with an invalid value; only a refusal
    // returns nullopt.
    return value;
}

std::optional<QVariant> KeyedUnarchiver::unarchiveObjectWithFile(const QString &path,
                                                                 const KeyedClassTable &classes,
                                                                 QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return std::nullopt;
    }
    return unarchiveObjectWithData(file.readAll(), classes, error);
}

QVariant KeyedUnarchiver::decodeObject()
{
    if (m_state->contexts.empty())
        return {};
    // The counter moves on even when the field is absent, so a class must read its unkeyed fields
    // in the same order and number as it writes them.
    return m_state->field(genericKey(m_state->contexts.back().nextGenericKey++));
}

QVariant KeyedUnarchiver::decodeObject(const QString &key)
{
    return m_state->field(escapedKey(key));
}

bool KeyedUnarchiver::containsValue(const QString &key) const
{
    // True also for a key under which nothing was stored, since that is written as a reference to
    // UID 0.
    return !m_state->contexts.empty() && m_state->contexts.back().fields.contains(escapedKey(key));
}

bool KeyedUnarchiver::decodeBool(const QString &key)
{
    // Any number other than zero is true, 0.5 included.
    return m_state->number(key).toDouble() != 0.0;
}

qint64 KeyedUnarchiver::decodeInt64(const QString &key)
{
    const QVariant value = m_state->number(key);
    // Flags and integers skip the detour through double, which would round integers beyond 2^53.
    if (value.userType() != QMetaType::Double)
        return value.toLongLong();
    const double real = value.toDouble();
    // Beyond the 64-bit range (or no number at all) the platform's answer is undefined; take the nearest.
    if (!(real == real))
        return 0;
    // The bound is 2^63, one more than the largest qint64, so equality must be caught too: casting
    // it would be undefined. Values in between are cut toward zero, 2.9 to 2 and -2.9 to -2.
    if (real >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    if (real <= -9.2233720368547758e18)
        return std::numeric_limits<qint64>::min();
    return qint64(real);
}

qint32 KeyedUnarchiver::decodeInt32(const QString &key)
{
    const qint64 value = decodeInt64(key);
    // 3000000000, for example, is over 2147483647 and fails the archive. The 0 only lets the
    // caller's initWithCoder run on to its end.
    if (value < std::numeric_limits<qint32>::min() || value > std::numeric_limits<qint32>::max()) {
        failWithError(QStringLiteral("The value under the key “%1” does not fit in 32 bits").arg(key));
        return 0;
    }
    return qint32(value);
}

double KeyedUnarchiver::decodeDouble(const QString &key)
{
    return m_state->number(key).toDouble();
}

void KeyedUnarchiver::failWithError(const QString &error)
{
    // Nothing is thrown: initWithCoder goes on, but its further decode calls give nothing or 0,
    // and the entry point reports the error once the walk has unwound.
    m_state->fail(error);
}

} // namespace platform
