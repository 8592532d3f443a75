#pragma once

// Apple events as values: an event (class, ID, target application and keyed parameters) and its reply, each
// parameter a typed descriptor. The suite talks to one outside editor this way; the channel that delivers events
// is AppleEventChannel.

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

namespace platform {

// A four-character code ("KeyG", "fcpP", "utf8") as the 32-bit big-endian number the events carry.
using AECode = std::uint32_t;

constexpr AECode aeCode(const char (&text)[5])
{
    return (AECode(static_cast<unsigned char>(text[0])) << 24) | (AECode(static_cast<unsigned char>(text[1])) << 16)
           | (AECode(static_cast<unsigned char>(text[2])) << 8) | AECode(static_cast<unsigned char>(text[3]));
}
QString aeCodeString(AECode code);

// Descriptor types.
namespace AEType {
constexpr AECode fileReference = aeCode("fsrf");
constexpr AECode utf8Text = aeCode("utf8");
constexpr AECode fileURL = aeCode("furl");
constexpr AECode boolean = aeCode("bool");
constexpr AECode longInteger = aeCode("long");
constexpr AECode list = aeCode("list");
constexpr AECode record = aeCode("reco");
} // namespace AEType

// Result codes of the event manager (0 is success).
namespace AEError {
constexpr int noErr = 0;
constexpr int processNotFound = -600;     // no running application answers to the target
constexpr int descriptorNotFound = -1701; // a reply or record without the asked parameter
constexpr int eventNotHandled = -1708;    // the application does not know the event
constexpr int timeout = -1712;            // no reply within the time-out
constexpr int eventFailed = -10000;       // the application could not carry the event out
} // namespace AEError

// Time-outs in ticks (sixtieths of a second). The default is about a minute.
constexpr long kAEDefaultTimeoutTicks = -1;
constexpr long kAEDefaultTimeoutResolvedTicks = 3600;

// A typed value. Lists hold items, records hold keyed fields; the other types hold bytes.
class AEDesc
{
public:
    AEDesc() = default;

    AECode type() const { return m_type; }
    bool isNull() const { return m_type == 0; }
    const QByteArray &data() const { return m_data; }

    // A reference to an existing file or folder: none when nothing is at the path. It holds the absolute path.
    static std::optional<AEDesc> fileReference(const QString &path);
    static AEDesc utf8Text(const QByteArray &utf8);
    // A file URL's text: the path with percent escapes for what a URL cannot hold, without a scheme.
    static AEDesc fileURL(const QString &path);
    static AEDesc boolean(bool value);
    static AEDesc longInteger(std::int32_t value);
    static AEDesc list(const QList<AEDesc> &items);
    static AEDesc record(const QList<std::pair<AECode, AEDesc>> &fields);

    // Readers: none when the descriptor is of another type (or malformed).
    std::optional<QString> filePath() const;    // of a file reference
    std::optional<QString> fileURLPath() const; // of a file URL, percent escapes decoded
    std::optional<QByteArray> utf8Bytes() const;
    std::optional<bool> booleanValue() const;
    std::optional<std::int32_t> longValue() const;
    const QList<AEDesc> &items() const { return m_items; }
    // The field of a record; a null descriptor when there is none.
    AEDesc field(AECode key) const;
    const QList<std::pair<AECode, AEDesc>> &fields() const { return m_fields; }

private:
    AEDesc(AECode type, QByteArray data)
        : m_type(type)
        , m_data(std::move(data))
    {}

    AECode m_type = 0;
    QByteArray m_data;
    QList<AEDesc> m_items;
    QList<std::pair<AECode, AEDesc>> m_fields;
};

// An event, or a reply (which has no class, ID or target). Parameters keep the order they were put in; putting a
// keyword again replaces its value.
class AppleEvent
{
public:
    AppleEvent() = default;
    AppleEvent(AECode eventClass, AECode eventID, AECode targetSignature)
        : m_eventClass(eventClass)
        , m_eventID(eventID)
        , m_target(targetSignature)
    {}

    AECode eventClass() const { return m_eventClass; }
    AECode eventID() const { return m_eventID; }
    AECode targetSignature() const { return m_target; }

    void putParameter(AECode keyword, const AEDesc &value);
    bool hasParameter(AECode keyword) const;
    // A null descriptor when the parameter is missing.
    AEDesc parameter(AECode keyword) const;
    QList<AECode> keywords() const;

private:
    AECode m_eventClass = 0;
    AECode m_eventID = 0;
    AECode m_target = 0;
    QList<std::pair<AECode, AEDesc>> m_parameters;
};

} // namespace platform
