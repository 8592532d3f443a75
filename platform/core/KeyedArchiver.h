#pragma once

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace platform {

class KeyedArchiver;
class KeyedUnarchiver;

// Keyed archives: an object graph written and read in the platform's keyed archive form, a binary property
// list {"$archiver": "NSKeyedArchiver", "$version": 100000, "$objects": [...], "$top": {"root": UID}} whose
// "$objects" holds every object once and whose references are property-list UIDs, so archives written
// elsewhere by the platform's own archiver read here and ours read there.
//
// What an archive holds, as QVariant:
//   - nothing (an invalid QVariant): the "$null" object, UID 0;
//   - bool, integers (qint64), double, QString, QByteArray: stored inline in "$objects";
//   - QDateTime (NSDate, "NS.time"), QVariantList and QStringList (NSArray, "NS.objects"), QVariantMap
//     (NSDictionary, "NS.keys"/"NS.objects"), KeyedArchiveSet (NSSet): the platform's classes; read back
//     also from their mutable forms (and NSMutableString "NS.string", NSMutableData "NS.data");
//   - an ArchivedObject: an object of one of the suite's classes (KeyedCoding), recorded under its class
//     name with the fields its encodeWithCoder writes.
// Objects of the suite's classes are recorded once, by identity, and every further reference to the same
// object (a second owner, a parent link that closes a cycle) refers to that record; reading gives the same
// shared object back for each. Texts are recorded once by value. Lists, dictionaries and dates are values.
//
// Reading is safe on archives from anywhere (a cache file, a drag from another process): only the classes
// the caller names in its KeyedClassTable are made, the nesting of records is bounded, a list that contains
// itself is refused, and a damaged archive gives an error, never a partial graph.
//
// One archiver or unarchiver belongs to one call on one thread; the static entry points are thread-safe.

// A set of the platform's set class; its members in the order they were stored or read.
struct KeyedArchiveSet
{
    QVariantList members;
    bool operator==(const KeyedArchiveSet &) const = default;
};

// An object of the suite's own classes that archives itself.
class KeyedCoding
{
public:
    virtual ~KeyedCoding() = default;

    // The class name recorded in the archive ("TWMediaItem").
    virtual QString archiveClassName() const = 0;
    // The class and its ancestors, recorded under "$classes"; by default the class and "NSObject".
    virtual QStringList archiveClassChain() const;
    // Writes the fields: objects without a key are read back in the order written.
    virtual void encodeWithCoder(KeyedArchiver &coder) const = 0;
    // Reads the fields into an object its class table made. The object is already known to the unarchiver,
    // so a field that refers back to it (a child's parent link) receives this very object; such an object
    // may not yet have read its own fields.
    virtual void initWithCoder(KeyedUnarchiver &coder) = 0;
};

using ArchivedObject = std::shared_ptr<KeyedCoding>;

} // namespace platform

// Declared before the templates below: their non-dependent uses of the metatype name it at their definition.
Q_DECLARE_METATYPE(platform::KeyedArchiveSet)
Q_DECLARE_METATYPE(platform::ArchivedObject)

namespace platform {

// A value that holds an object of the suite's classes, for encodeObject and lists of objects.
template<std::derived_from<KeyedCoding> T>
QVariant archivedObject(const std::shared_ptr<T> &object)
{
    return object ? QVariant::fromValue(ArchivedObject(object)) : QVariant();
}

// The object a value holds when it is of class T; null otherwise.
template<std::derived_from<KeyedCoding> T>
std::shared_ptr<T> archivedObjectCast(const QVariant &value)
{
    if (value.userType() != qMetaTypeId<ArchivedObject>())
        return nullptr;
    return std::dynamic_pointer_cast<T>(value.value<ArchivedObject>());
}

// The classes of the suite an unarchiver may make, by their archived class names.
class KeyedClassTable
{
public:
    using Factory = std::function<ArchivedObject()>;

    KeyedClassTable &add(const QString &className, Factory factory);
    // T is default-constructible; its archiveClassName() gives the name.
    template<std::derived_from<KeyedCoding> T>
    KeyedClassTable &add()
    {
        return add(T().archiveClassName(), [] { return std::make_shared<T>(); });
    }

    ArchivedObject make(const QString &className) const;
    bool contains(const QString &className) const { return m_factories.contains(className); }

private:
    QHash<QString, Factory> m_factories;
};

class KeyedArchiver
{
public:
    // The archive of a value (anything listed above) under the top key "root".
    static std::optional<QByteArray> archivedDataWithRootObject(const QVariant &root, QString *error = nullptr);
    static std::optional<QByteArray> archivedDataWithRootObject(const KeyedCoding &root, QString *error = nullptr);
    // The same written whole to a file (SafeFile: nothing planted at the name is written through).
    static bool archiveRootObject(const QVariant &root, const QString &path, QString *error = nullptr);

    // In encodeWithCoder. A key beginning with "$" is stored with one more "$", as the platform does.
    void encodeObject(const QVariant &value);                     // the next field without a key ("$0", "$1"…)
    void encodeObject(const QVariant &value, const QString &key); // a reference to the value's record
    void encodeBool(bool value, const QString &key);              // the flag itself, under the key
    void encodeInt64(qint64 value, const QString &key);           // the integer itself (also for 32-bit fields)
    void encodeDouble(double value, const QString &key);          // the real itself

    KeyedArchiver(const KeyedArchiver &) = delete;
    KeyedArchiver &operator=(const KeyedArchiver &) = delete;

private:
    KeyedArchiver();
    ~KeyedArchiver();
    struct State;
    std::unique_ptr<State> m_state;
};

class KeyedUnarchiver
{
public:
    // The root value of an archive; none with the reason when it is not a keyed archive, is damaged, or
    // holds a class the table does not list.
    static std::optional<QVariant> unarchiveObjectWithData(const QByteArray &bytes,
                                                           const KeyedClassTable &classes,
                                                           QString *error = nullptr);
    static std::optional<QVariant> unarchiveObjectWithFile(const QString &path,
                                                           const KeyedClassTable &classes,
                                                           QString *error = nullptr);
    // The root object when it is of class T; null with the reason otherwise.
    template<std::derived_from<KeyedCoding> T>
    static std::shared_ptr<T> unarchiveObjectOfClass(const QByteArray &bytes,
                                                     const KeyedClassTable &classes,
                                                     QString *error = nullptr)
    {
        const std::optional<QVariant> root = unarchiveObjectWithData(bytes, classes, error);
        std::shared_ptr<T> object = root ? archivedObjectCast<T>(*root) : nullptr;
        if (root && !object && error)
            *error = QStringLiteral("The archive holds another kind of object");
        return object;
    }

    // In initWithCoder. An absent field reads as nothing (objects) or 0 (numbers); a number stored as a
    // flag, an integer or a real reads as any of the three.
    QVariant decodeObject(); // the next field without a key
    QVariant decodeObject(const QString &key);
    bool containsValue(const QString &key) const;
    bool decodeBool(const QString &key);
    qint64 decodeInt64(const QString &key);
    // A stored integer outside the 32-bit range makes the whole archive unreadable, as on the platform.
    qint32 decodeInt32(const QString &key);
    double decodeDouble(const QString &key);
    // An object that finds its fields unusable refuses the whole archive.
    void failWithError(const QString &error);

    KeyedUnarchiver(const KeyedUnarchiver &) = delete;
    KeyedUnarchiver &operator=(const KeyedUnarchiver &) = delete;

private:
    KeyedUnarchiver();
    ~KeyedUnarchiver();
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace platform
