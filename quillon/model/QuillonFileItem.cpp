/*
 * Splits a file name into typed components (name runs, separators, a frame number, an extension),
 * holds them in an item and joins them back into a name. A new item is tokenised from its path,
 * then synchronize() stores the joined text as its file name, then resetPreview() gives it a
 * separate copy for proposed changes. Editing the components leaves the stored file name as it was
 * until synchronize() runs. Item fields are read and written under m_guard, one short lock per
 * access, so methods that combine several accessors work on copies. The coder methods at the end
 * save and restore an item.
 */
#include "QuillonFileItem.h"

#include <QDir>
#include <QTimeZone>

#include <algorithm>
#include <limits>

namespace quillon {

// Only "~" and "~/..." are expanded; a form such as "~name/x" comes back unchanged.
QString expandTildeInPath(const QString &path)
{
    if (path == QLatin1String("~"))
        return QDir::homePath();
    return path.startsWith(QLatin1String("~/")) ? QDir::homePath() + path.mid(1) : path;
}

QString lastPathComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The dot must have text on both sides, so ".profile" and "name." have no extension and come back
// whole. Only the last dot counts: "a.tar.gz" gives "a.tar" and "gz".
std::pair<QString, QString> splitExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0 && dot < name.size() - 1)
        return {name.left(dot), name.mid(dot + 1)};
    return {name, QString()};
}

// A space is not a separator, so "my file" stays one run. Because '-' is one, the digits after it
// form a run of their own and a frame number carries no sign.
bool isSeparatorCharacter(QChar character)
{
    switch (character.unicode()) {
    case '#':
    case '(':
    case ')':
    case '-':
    case '.':
    case '<':
    case '>':
    case '[':
    case ']':
    case '_':
    case '{':
    case '}':
        return true;
    default:
        return false;
    }
}

QString defaultDateText(const QDateTime &date)
{
    const QDateTime local = date.toLocalTime();
    const int offset = local.offsetFromUtc();
    // The sign is printed separately, so the hours and minutes come from the absolute offset:
    // -12600 seconds is 210 minutes, which gives "-0330".
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss "))
           + QStringLiteral("%1%2%3")
                 .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                 .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QVariantMap Component::toMap() const
{
    QVariant stored;
    if (isText())
        stored = textValue();
    else if (isNumber())
        stored = QVariant::fromValue(static_cast<qint64>(numberValue()));
    else
        stored = std::get<QDateTime>(value);
    return {{kind, stored}};
}

// Reverses toMap(), where the single key is the kind and the type of the stored value selects the
// alternative. A map of any other size, or a value of another type, gives nullopt. Several integer
// types are accepted although toMap() writes only qint64.
std::optional<Component> Component::fromMap(const QVariantMap &map)
{
    if (map.size() != 1)
        return std::nullopt;
    const QString kind = map.firstKey();
    const QVariant stored = map.first();
    switch (stored.typeId()) {
    case QMetaType::QString:
        return text(kind, stored.toString());
    case QMetaType::QDateTime:
        return Component{kind, Value(stored.toDateTime())};
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
        return number(kind, stored.toULongLong());
    default:
        return std::nullopt;
    }
}

std::optional<std::uint64_t> typedValue(const QString &text)
{
    // Checked before converting because toLongLong would also accept a sign, and "+5" has to stay
    // text to be joined back unchanged.
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // A digit run too large for a signed 64-bit integer fails here and stays text in tokenise().
    if (!ok || value < 0 || value > std::numeric_limits<qint64>::max())
        return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

TWFileItem::Ptr TWFileItem::fileItemWithFile(const QString &path)
{
    const QString expanded = expandTildeInPath(path);
    auto item = std::make_shared<TWFileItem>();
    const qsizetype slash = expanded.lastIndexOf(QLatin1Char('/'));
    // For "/a.txt" the folder is left empty, since fullPath() adds the slash itself; a bare name
    // gets ".".
    item->setContainerDir(slash <= 0 ? (slash == 0 ? QString() : QStringLiteral(".")) : expanded.left(slash));
    item->generateComponentsFromFile(expanded);
    item->synchronize();
    item->resetPreview();
    return item;
}

// "shot_v2.0010.exr" becomes "shot", "_", "v2", ".", 10, ".", "exr", with padding 4. The extension
// is cut off first, so in "shot.0010" the digits are the extension and not a frame number. padding
// is written only when a frame number is found, and must not be null then.
ComponentList TWFileItem::tokenise(const QString &path, std::optional<std::uint64_t> *padding)
{
    const auto [base, extension] = splitExtension(lastPathComponent(path));
    ComponentList list;
    list.reserve(8);
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < base.size(); ++i) {
        if (!isSeparatorCharacter(base.at(i)))
            continue;
        // The run may be empty: "a__b" gives "a", "_", "", "_", "b", so text and separators keep
        // alternating.
        list.append(Component::text(kinds::kFilename, base.mid(runStart, i - runStart)));
        list.append(Component::text(kinds::kSeparator, QString(base.at(i))));
        runStart = i + 1;
    }
    // Only the run that ends the base name can become the frame number; digits in earlier runs
    // stay text. A base name ending in a separator adds nothing here.
    if (runStart < base.size()) {
        const QString run = base.mid(runStart);
        if (const std::optional<std::uint64_t> number = typedValue(run)) {
            list.append(Component::number(kinds::kFrameNumber, *number));
            *padding = static_cast<std::uint64_t>(run.size());
        } else {
            list.append(Component::text(kinds::kFilename, run));
        }
    }
    if (!extension.isEmpty()) {
        list.append(Component::text(kinds::kSeparator, QStringLiteral(".")));
        list.append(Component::text(kinds::kFileExtension, extension));
    }
    return list;
}

void TWFileItem::generateComponentsFromFile(const QString &path)
{
    std::optional<std::uint64_t> padding;
    ComponentList list = tokenise(path, &padding);
    // Without a frame number in the new name, the item keeps the padding length it had.
    std::lock_guard lock(m_guard);
    m_components = std::move(list);
    if (padding)
        m_paddingLength = *padding;
}

QString TWFileItem::proposedFileName() const
{
    const ComponentList list = components();
    QString name;
    for (const Component &component : list) {
        if (component.isText())
            name += component.textValue();
        else if (component.isNumber())
            name += component.kind == kinds::kFrameNumber ? paddedFrameNumber()
                                                          : QString::number(component.numberValue());
        else
            name += defaultDateText(std::get<QDateTime>(component.value));
    }
    return name;
}

// The padding length is a minimum width: with 4, 10 gives "0010" and 12345 stays whole. Without a
// frame number the text is zeros alone, as many as the width.
QString TWFileItem::paddedFrameNumber() const
{
    const std::optional<std::uint64_t> number = frameNumber();
    QString text = number ? QString::number(*number) : QString();
    const std::uint64_t width = paddingLength();
    if (width > static_cast<std::uint64_t>(text.size()))
        text.prepend(QString(static_cast<qsizetype>(width - text.size()), QLatin1Char('0')));
    return text;
}

std::optional<std::uint64_t> TWFileItem::frameNumber() const
{
    std::lock_guard lock(m_guard);
    for (const Component &component : m_components) {
        if (component.kind == kinds::kFrameNumber && component.isNumber())
            return component.numberValue();
    }
    return std::nullopt;
}

// Sets, adds or removes the frame number in the components. The padding length is not touched, so
// a new number is printed at the item's current width.
void TWFileItem::setFrameNumber(std::optional<std::uint64_t> number)
{
    ComponentList list = components();
    const auto frame
        = std::find_if(list.begin(), list.end(), [](const Component &c) { return c.kind == kinds::kFrameNumber; });
    if (number) {
        if (frame != list.end()) {
            frame->value = *number;
        } else {
            const bool extension = !list.isEmpty() && list.last().kind == kinds::kFileExtension;
            // Steps back over the extension and the "." before it; the max covers a list that
            // holds the extension alone.
            const qsizetype at = extension ? std::max<qsizetype>(list.size() - 2, 0) : list.size();
            list.insert(at, Component::number(kinds::kFrameNumber, *number));
            // Inserting at the same index pushes the number right, so the separator lands before
            // it: "shot.exr" with 10 becomes "shot", ".", 10, ".", "exr".
            list.insert(at, Component::text(kinds::kSeparator, QStringLiteral(".")));
        }
    } else {
        if (frame == list.end())
            return;
        qsizetype at = frame - list.begin();
        list.removeAt(at);
        // The separator before the number goes with it, so "shot.10.exr" turns into "shot.exr" and
        // not "shot..exr".
        if (at > 0 && list.at(at - 1).kind == kinds::kSeparator)
            list.removeAt(at - 1);
    }
    setComponents(list);
}

void TWFileItem::synchronize()
{
    setFileName(proposedFileName());
}

void TWFileItem::resetPreview()
{
    setPreviewObject(copy());
}

QString TWFileItem::fullPath() const
{
    // Both parts are read under one lock, so the path cannot mix a folder and a name from either
    // side of a change.
    std::lock_guard lock(m_guard);
    return m_containerDir + QLatin1Char('/') + m_fileName;
}

QString TWFileItem::displayName() const
{
    const QString path = fullPath();
    const QString home = QDir::homePath();
    // The added slash keeps a sibling such as "/home/abc" from being shortened when home is
    // "/home/ab".
    if (path == home || path.startsWith(home + QLatin1Char('/')))
        return QLatin1Char('~') + path.mid(home.size());
    return path;
}

// Items without a frame number sort before those with one and are equivalent to each other. Each
// item is locked on its own in turn, so no two guards are held at once.
std::weak_ordering TWFileItem::frameNumberCompare(const TWFileItem &other) const
{
    const std::optional<std::uint64_t> mine = frameNumber();
    const std::optional<std::uint64_t> theirs = other.frameNumber();
    if (!theirs)
        return mine ? std::weak_ordering::greater : std::weak_ordering::equivalent;
    if (!mine)
        return std::weak_ordering::less;
    return *mine <=> *theirs;
}

// Compares the names stored in the previews, case-sensitively, so "B" comes before "a". An item
// without a preview counts as an empty name.
std::weak_ordering TWFileItem::previewFilenameCompare(const TWFileItem &other) const
{
    const Ptr mine = previewObject();
    const Ptr theirs = other.previewObject();
    const QString a = mine ? mine->fileName() : QString();
    const QString b = theirs ? theirs->fileName() : QString();
    const int order = a.compare(b, Qt::CaseSensitive);
    return order < 0 ? std::weak_ordering::less
                     : (order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent);
}

// The preview object is left out, so a preview made by resetPreview() has none of its own and no
// chain of copies builds up. Only the source is locked, as the new item is not yet visible to
// other threads.
TWFileItem::Ptr TWFileItem::copy() const
{
    auto item = std::make_shared<TWFileItem>();
    std::lock_guard lock(m_guard);
    item->m_containerDir = m_containerDir;
    item->m_fileName = m_fileName;
    item->m_paddingLength = m_paddingLength;
    item->m_components = m_components;
    item->m_isConflicting = m_isConflicting;
    item->m_isDir = m_isDir;
    return item;
}

// Getters return by value, so callers can keep and change the result after the lock is released.
// For the preview object that value is a pointer, and the preview behind it stays shared.
#define QUILLON_GUARDED(Type, getter, setter, field) \
    Type TWFileItem::getter() const \
    { \
        std::lock_guard lock(m_guard); \
        return field; \
    } \
    void TWFileItem::setter(const Type &value) \
    { \
        std::lock_guard lock(m_guard); \
        field = value; \
    }

QUILLON_GUARDED(QString, fileName, setFileName, m_fileName)
QUILLON_GUARDED(QString, containerDir, setContainerDir, m_containerDir)
QUILLON_GUARDED(ComponentList, components, setComponents, m_components)
QUILLON_GUARDED(TWFileItem::Ptr, previewObject, setPreviewObject, m_previewObject)
#undef QUILLON_GUARDED

std::uint64_t TWFileItem::paddingLength() const
{
    std::lock_guard lock(m_guard);
    return m_paddingLength;
}

void TWFileItem::setPaddingLength(std::uint64_t length)
{
    std::lock_guard lock(m_guard);
    m_paddingLength = length;
}

bool TWFileItem::isConflicting() const
{
    std::lock_guard lock(m_guard);
    return m_isConflicting;
}

void TWFileItem::setIsConflicting(bool conflicting)
{
    std::lock_guard lock(m_guard);
    m_isConflicting = conflicting;
}

bool TWFileItem::isDir() const
{
    std::lock_guard lock(m_guard);
    return m_isDir;
}

void TWFileItem::setIsDir(bool isDir)
{
    std::lock_guard lock(m_guard);
    m_isDir = isDir;
}

void TWFileItem::encodeWithCoder(platform::KeyedArchiver &coder) const
{
    QVariantList list;
    for (const Component &component : components())
        list.append(component.toMap());
    // These three objects have no keys, so their order is the format: initWithCoder() must read
    // folder, name and components in the same sequence. The preview is not stored.
    coder.encodeObject(containerDir());
    coder.encodeObject(fileName());
    coder.encodeObject(list);
    coder.encodeInt64(static_cast<qint64>(paddingLength()), QStringLiteral("paddingLength"));
    coder.encodeInt64(isConflicting() ? 1 : 0, QStringLiteral("isConflicting"));
    coder.encodeInt64(isDir() ? 1 : 0, QStringLiteral("isDir"));
}

void TWFileItem::initWithCoder(platform::KeyedUnarchiver &coder)
{
    const QString folder = coder.decodeObject().toString();
    const QString name = coder.decodeObject().toString();
    ComponentList list;
    for (const QVariant &entry : coder.decodeObject().toList()) {
        const std::optional<Component> component = Component::fromMap(entry.toMap());
        // An entry that is not a map converts to an empty one and is rejected here too. The item's
        // fields are set only after the whole list has been read, so a failure leaves them
        // unchanged.
        if (!component) {
            coder.failWithError(QStringLiteral("A file item holds a component that is not a one-entry map"));
            return;
        }
        list.append(*component);
    }
    setContainerDir(folder);
    setFileName(name);
    setComponents(list);
    // A negative length is raised to 0, because the unsigned cast would turn it into an enormous
    // width for paddedFrameNumber() to fill with zeros.
    setPaddingLength(
        static_cast<std::uint64_t>(std::max<qint64>(coder.decodeInt64(QStringLiteral("paddingLength")), 0)));
    setIsConflicting(coder.decodeInt64(QStringLiteral("isConflicting")) != 0);
    setIsDir(coder.decodeInt64(QStringLiteral("isDir")) != 0);
}

} // namespace quillon
