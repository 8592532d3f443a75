#pragma once

#include "KeyedArchiver.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <compare>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>

namespace quillon {

// The kinds of name pieces the tokeniser makes, and the date piece of the conform task.
namespace kinds {
inline const QString kFilename = QStringLiteral("Filename");
inline const QString kSeparator = QStringLiteral("Separator");
inline const QString kFrameNumber = QStringLiteral("Frame Number");
inline const QString kFileExtension = QStringLiteral("File Extension");
inline const QString kDate = QStringLiteral("Date");
// The entries of a conform format besides the tokeniser's kinds.
inline const QString kText = QStringLiteral("Text");
inline const QString kCreatedDate = QStringLiteral("Created Date");
inline const QString kTodaysDate = QStringLiteral("Today's Date");
} // namespace kinds

// The twelve characters that cut a base name into runs; the space and everything else belong to runs.
bool isSeparatorCharacter(QChar character);

// The path rules of a batch: a leading "~" expanded, the last component, and a name split at its extension (the
// text after its last ".", none when the dot opens or ends the name).
QString expandTildeInPath(const QString &path);
QString lastPathComponent(const QString &path);
std::pair<QString, QString> splitExtension(const QString &name);

// One piece of a name: its kind and its value, text, a number or a date.
struct Component
{
    using Value = std::variant<QString, std::uint64_t, QDateTime>;
    QString kind;
    Value value;

    static Component text(const QString &kind, const QString &text) { return {kind, Value(text)}; }
    static Component number(const QString &kind, std::uint64_t number) { return {kind, Value(number)}; }
    static Component date(const QDateTime &date) { return {kinds::kDate, Value(date)}; }

    bool isText() const { return std::holds_alternative<QString>(value); }
    bool isNumber() const { return std::holds_alternative<std::uint64_t>(value); }
    QString textValue() const { return isText() ? std::get<QString>(value) : QString(); }
    std::uint64_t numberValue() const { return isNumber() ? std::get<std::uint64_t>(value) : 0; }
    // The one-entry map the component stands for in archives and tests: {kind: value}.
    QVariantMap toMap() const;
    static std::optional<Component> fromMap(const QVariantMap &map);
    bool operator==(const Component &) const = default;
};
using ComponentList = QList<Component>;

// A date as joining writes it: "YYYY-MM-DD HH:MM:SS +HHMM" in local time.
QString defaultDateText(const QDateTime &date);

// The typing rule of a run: a run of ASCII digits that reads back as the same signed 64-bit value becomes that
// number; every other text (the empty text and longer runs included) stays text.
std::optional<std::uint64_t> typedValue(const QString &text);

// One file or folder of a renaming batch: where it lies, its name, that name cut into components, and the
// preview copy on which previews are computed. Readers on other threads see each object field whole: every field
// is read and written under the item's guard, and readers get copies.
class TWFileItem : public platform::KeyedCoding
{
public:
    using Ptr = std::shared_ptr<TWFileItem>;

    TWFileItem() = default;
    TWFileItem(const TWFileItem &) = delete;
    TWFileItem &operator=(const TWFileItem &) = delete;

    // An item for a path ("~" expanded), tokenised, synchronised and with a fresh preview copy.
    static Ptr fileItemWithFile(const QString &path);

    // Replaces the components by the tokenised last component of the path (and the padding when a frame number
    // is found).
    void generateComponentsFromFile(const QString &path);
    QString proposedFileName() const;
    QString paddedFrameNumber() const;
    std::optional<std::uint64_t> frameNumber() const;
    // Sets, adds (a "." and the number before the extension) or, with none, removes the frame number.
    void setFrameNumber(std::optional<std::uint64_t> number);
    // The file name becomes the joined components.
    void synchronize();
    // The preview copy becomes a fresh copy of this item.
    void resetPreview();
    ComponentList mutableComponentCopy() const { return components(); }
    QString fullPath() const;
    QString displayName() const;
    // Frame order (an item without a frame number after one with) and the preview copies' names.
    std::weak_ordering frameNumberCompare(const TWFileItem &other) const;
    std::weak_ordering previewFilenameCompare(const TWFileItem &other) const;
    // A copy without a preview copy of its own.
    Ptr copy() const;

    QString fileName() const;
    void setFileName(const QString &name);
    QString containerDir() const;
    void setContainerDir(const QString &folder);
    std::uint64_t paddingLength() const;
    void setPaddingLength(std::uint64_t length);
    ComponentList components() const;
    void setComponents(const ComponentList &components);
    Ptr previewObject() const;
    void setPreviewObject(const Ptr &preview);
    bool isConflicting() const;
    void setIsConflicting(bool conflicting);
    bool isDir() const;
    void setIsDir(bool isDir);

    // Keyed archive: the container, the name and the components without keys, then the padding and the flags.
    QString archiveClassName() const override { return QStringLiteral("TWFileItem"); }
    void encodeWithCoder(platform::KeyedArchiver &coder) const override;
    void initWithCoder(platform::KeyedUnarchiver &coder) override;

private:
    static ComponentList tokenise(const QString &path, std::optional<std::uint64_t> *padding);

    mutable std::mutex m_guard;
    QString m_fileName;
    QString m_containerDir;
    std::uint64_t m_paddingLength = 0;
    ComponentList m_components;
    Ptr m_previewObject;
    bool m_isConflicting = false;
    bool m_isDir = false;
};

} // namespace quillon
