// The binary form of property lists ("bplist00"), written here rather than by libplist, whose writer takes
// time growing with the square of the number of objects (minutes for the keyed archive of a long movie's
// frames). Texts, numbers, dates and UIDs are written once each and shared by reference, as the platform's
// own writer does; arrays, dictionaries and data are written where they occur.

#include "PropertyList.h"

#include <QDateTime>
#include <QHash>

#include <bit>
#include <limits>
#include <vector>

namespace platform {

namespace {

// Seconds between the Unix epoch and 2001-01-01, where the form's dates count from.
constexpr qint64 kReferenceDateOffset = 978307200;
constexpr int kMaxWrittenDepth = 512;

// One object of the list: its encoded bytes without references, then the indexes it refers to.
struct Object
{
    QByteArray head;
    std::vector<quint64> references;
};

void appendBigEndian(QByteArray &out, quint64 value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// The fewest bytes (1, 2, 4 or 8) that hold a value.
int widthOf(quint64 value)
{
    return value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : value <= 0xFFFFFFFFull ? 4 : 8;
}

// A marker with its count: the count in the low nibble, or 0xF followed by the count as an integer.
void appendMarker(QByteArray &out, unsigned kind, quint64 count)
{
    if (count < 15) {
        out.append(char((kind << 4) | count));
        return;
    }
    out.append(char((kind << 4) | 0xF));
    const int width = widthOf(count);
    out.append(char(0x10 | std::countr_zero(unsigned(width))));
    appendBigEndian(out, count, width);
}

void appendReal(QByteArray &out, unsigned marker, double value)
{
    out.append(char(marker));
    appendBigEndian(out, std::bit_cast<quint64>(value), 8);
}

class Writer
{
public:
    explicit Writer(QString *error)
        : m_error(error)
    {}

    // The index of a value's object; false with the reason when it cannot be written.
    bool add(const QVariant &value, int depth, quint64 *index)
    {
        if (depth > kMaxWrittenDepth)
            return fail(QStringLiteral("The property list is nested too deeply to write"));
        switch (value.typeId()) {
        case QMetaType::Bool:
            return shared(m_scalars, QByteArray(1, value.toBool() ? char(0x09) : char(0x08)), index);
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Short:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::Long:
            return shared(m_scalars, integer(value.toLongLong()), index);
        case QMetaType::UInt:
        case QMetaType::ULongLong:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULong: {
            const quint64 u = value.toULongLong();
            if (u <= quint64(std::numeric_limits<qint64>::max()))
                return shared(m_scalars, integer(qint64(u)), index);
            QByteArray bytes(1, char(0x14)); // 16 bytes, the upper 8 zero
            appendBigEndian(bytes, 0, 8);
            appendBigEndian(bytes, u, 8);
            return shared(m_scalars, bytes, index);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            QByteArray bytes;
            appendReal(bytes, 0x23, value.toDouble());
            return shared(m_scalars, bytes, index);
        }
        case QMetaType::QDateTime: {
            QByteArray bytes;
            const qint64 ms = value.toDateTime().toMSecsSinceEpoch() - kReferenceDateOffset * 1000;
            appendReal(bytes, 0x33, double(ms) / 1000.0);
            return shared(m_scalars, bytes, index);
        }
        case QMetaType::QString:
            return shared(m_scalars, text(value.toString()), index);
        case QMetaType::QByteArray: {
            const QByteArray data = value.toByteArray();
            Object object;
            appendMarker(object.head, 0x4, quint64(data.size()));
            object.head += data;
            *index = push(std::move(object));
            return true;
        }
        case QMetaType::QStringList:
        case QMetaType::QVariantList: {
            const QVariantList list = value.toList();
            const quint64 at = push(Object());
            std::vector<quint64> references(size_t(list.size()));
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (!add(list[i], depth + 1, &references[size_t(i)]))
                    return false;
            }
            appendMarker(m_objects[at].head, 0xA, quint64(list.size()));
            m_objects[at].references = std::move(references);
            *index = at;
            return true;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap map = value.toMap();
            const quint64 at = push(Object());
            std::vector<quint64> references(size_t(map.size()) * 2);
            size_t i = 0;
            for (auto it = map.cbegin(); it != map.cend(); ++it, ++i) {
                if (!add(it.key(), depth + 1, &references[i])
                    || !add(it.value(), depth + 1, &references[size_t(map.size()) + i]))
                    return false;
            }
            appendMarker(m_objects[at].head, 0xD, quint64(map.size()));
            m_objects[at].references = std::move(references);
            *index = at;
            return true;
        }
        default:
            break;
        }
        if (value.userType() == qMetaTypeId<PropertyListUID>()) {
            const quint64 uid = value.value<PropertyListUID>().value;
            const int width = widthOf(uid);
            QByteArray bytes(1, char(0x80 | (width - 1)));
            appendBigEndian(bytes, uid, width);
            return shared(m_scalars, bytes, index);
        }
        return fail(QStringLiteral("A value of type %1 cannot be stored in a property list")
                        .arg(QString::fromLatin1(value.typeName() ? value.typeName() : "null")));
    }

    QByteArray finish(quint64 top) const
    {
        const int referenceSize = widthOf(quint64(m_objects.size()));
        QByteArray out("bplist00");
        std::vector<quint64> offsets;
        offsets.reserve(m_objects.size());
        for (const Object &object : m_objects) {
            offsets.push_back(quint64(out.size()));
            out += object.head;
            for (const quint64 reference : object.references)
                appendBigEndian(out, reference, referenceSize);
        }
        const quint64 table = quint64(out.size());
        const int offsetSize = widthOf(table);
        for (const quint64 offset : offsets)
            appendBigEndian(out, offset, offsetSize);
        out.append(QByteArray(6, '\0'));
        out.append(char(offsetSize));
        out.append(char(referenceSize));
        appendBigEndian(out, quint64(m_objects.size()), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, table, 8);
        return out;
    }

private:
    static QByteArray integer(qint64 value)
    {
        // Integers of 1, 2 and 4 bytes are unsigned; a negative one takes 8 bytes.
        const int width = value < 0 ? 8 : widthOf(quint64(value));
        QByteArray bytes(1, char(0x10 | std::countr_zero(unsigned(width))));
        appendBigEndian(bytes, quint64(value), width);
        return bytes;
    }

    static QByteArray text(const QString &string)
    {
        QByteArray bytes;
        bool ascii = true;
        for (const QChar c : string)
            ascii = ascii && c.unicode() < 0x80;
        if (ascii) {
            appendMarker(bytes, 0x5, quint64(string.size()));
            bytes += string.toLatin1();
            return bytes;
        }
        appendMarker(bytes, 0x6, quint64(string.size()));
        for (const QChar c : string)
            appendBigEndian(bytes, c.unicode(), 2);
        return bytes;
    }

    quint64 push(Object object)
    {
        m_objects.push_back(std::move(object));
        return quint64(m_objects.size() - 1);
    }

    // A scalar written once: an equal one refers to the same object.
    bool shared(QHash<QByteArray, quint64> &written, const QByteArray &head, quint64 *index)
    {
        const auto it = written.constFind(head);
        if (it != written.cend()) {
            *index = *it;
            return true;
        }
        *index = push(Object{head, {}});
        written.insert(head, *index);
        return true;
    }

    bool fail(const QString &text)
    {
        if (m_error)
            *m_error = text;
        return false;
    }

    QString *m_error = nullptr;
    std::vector<Object> m_objects;
    QHash<QByteArray, quint64> m_scalars;
};

} // namespace

std::optional<QByteArray> PropertyList::toBinary(const QVariant &value, QString *error)
{
    Writer writer(error);
    quint64 top = 0;
    if (!writer.add(value, 0, &top))
        return std::nullopt;
    return writer.finish(top);
}

} // namespace platform
