#pragma once

// Typed views of sample description entries: video (image descriptions and their extensions),
// sound (versions 0, 1 and 2, channel layout), timecode and text. Each reads itself from a
// SampleDescription and writes itself back to one; extension atoms it does not know stay as bytes.

#include "MovieAtom.h"
#include "MovieAtoms.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// Extension atoms after the fixed part of a description, in file order, with helpers to find,
// replace and remove one.
struct DescriptionExtensions
{
    std::vector<Atom> atoms;
    QByteArray trailing; // bytes after the last extension that do not form an atom

    const Atom *find(FourCC type) const;
    void set(Atom atom); // replaces the first atom of that type, or appends
    bool remove(FourCC type);
    QByteArray bytes() const;
    static DescriptionExtensions parse(const QByteArray &bytes, uint64_t baseOffset = 0);
};

struct PixelAspectRatio
{
    uint32_t horizontalSpacing = 0;
    uint32_t verticalSpacing = 0;
};

// 'colr': 'nclc' (QuickTime), 'nclx' (with a full-range flag) or 'prof'/'rICC' (an ICC profile). A description
// may carry one of each kind: the colour parameters and a profile, in two 'colr' extensions.
struct ColorParameters
{
    enum class Kind { Invalid = 0, Parameters, Profile };

    FourCC colorParameterType = 0;
    uint16_t primaries = 0;
    uint16_t transferFunction = 0;
    uint16_t matrix = 0;
    bool fullRange = false; // 'nclx' only
    QByteArray iccProfile;  // 'prof' and 'rICC'

    // Profile for 'prof' and 'rICC', Parameters for 'nclc' and 'nclx', Invalid for anything else.
    Kind kind() const;
    static Kind kindOf(FourCC colorParameterType);
};

struct FieldInfo
{
    uint8_t fieldCount = 0;  // 1 progressive, 2 interlaced
    uint8_t fieldDetail = 0; // 0 unknown, 1 top first, 6 bottom first, 9, 14 spatial orders
};

struct CleanAperture
{
    uint32_t widthN = 0, widthD = 1, heightN = 0, heightD = 1;
    int32_t horizOffN = 0;
    uint32_t horizOffD = 1;
    int32_t vertOffN = 0;
    uint32_t vertOffD = 1;
};

struct ImageDescription
{
    FourCC codecType = 0;
    uint16_t dataReferenceIndex = 1;
    uint16_t version = 0;
    uint16_t revisionLevel = 0;
    FourCC vendor = 0;
    uint32_t temporalQuality = 0;
    uint32_t spatialQuality = 0;
    uint16_t width = 0; // the encoded width and height
    uint16_t height = 0;
    uint32_t horizontalResolution = 72 << 16;
    uint32_t verticalResolution = 72 << 16;
    uint32_t dataSize = 0;
    uint16_t frameCount = 1;
    QByteArray compressorNameField = QByteArray(32, '\0'); // Pascal string in 32 bytes
    int16_t depth = 24;
    int16_t colorTableID = -1;
    DescriptionExtensions extensions;

    QString compressorName() const;
    std::optional<PixelAspectRatio> pixelAspectRatio() const;
    std::optional<uint32_t> gamma() const; // 16.16 fixed point
    // The first 'colr' extension, of either kind; and the first of one kind.
    std::optional<ColorParameters> colorParameters() const;
    std::optional<ColorParameters> colorParameters(ColorParameters::Kind kind) const;
    std::optional<FieldInfo> fieldInfo() const;
    std::optional<CleanAperture> cleanAperture() const;

    static std::optional<ImageDescription> parse(const SampleDescription &description);
    SampleDescription toSampleDescription() const;
};

// A Core Audio channel description: label, flags and three coordinates.
struct AudioChannelDescription
{
    uint32_t mChannelLabel = 0;
    uint32_t mChannelFlags = 0;
    std::array<float, 3> mCoordinates{0, 0, 0};

    bool operator==(const AudioChannelDescription &) const = default;
};

// 'chan': a Core Audio channel layout.
struct ChannelLayout
{
    uint32_t layoutTag = 0;
    uint32_t channelBitmap = 0;
    std::vector<AudioChannelDescription> descriptions;

    static std::optional<ChannelLayout> parse(const QByteArray &payload);
    QByteArray payload() const;
};

// Linear PCM sound formats: frames of a fixed number of bytes, their rate stated only by the description.
bool isLinearPCM(FourCC format);

struct SoundDescription
{
    FourCC format = 0;
    uint16_t dataReferenceIndex = 1;
    uint16_t version = 0;
    uint16_t revisionLevel = 0;
    FourCC vendor = 0;
    uint16_t numberOfChannels = 0; // versions 0 and 1 (3 in version 2)
    uint16_t sampleSizeBits = 0;
    int16_t compressionID = 0;
    uint16_t packetSize = 0;
    uint32_t sampleRateFixed = 0; // 16.16; in version 2 always 1.0
    // Version 1.
    uint32_t samplesPerPacket = 0;
    uint32_t bytesPerPacket = 0;
    uint32_t bytesPerFrame = 0;
    uint32_t bytesPerSample = 0;
    // Version 2.
    uint32_t sizeOfStructOnly = 72;
    double audioSampleRate = 0;
    uint32_t numAudioChannels = 0;
    uint32_t always7F000000 = 0x7F000000;
    uint32_t constBitsPerChannel = 0;
    uint32_t formatSpecificFlags = 0;
    uint32_t constBytesPerAudioPacket = 0;
    uint32_t constLPCMFramesPerAudioPacket = 0;
    DescriptionExtensions extensions;

    double sampleRate() const;
    uint32_t channelsPerFrame() const;
    // The channel layout, at the description level or inside its 'wave' atom.
    std::optional<ChannelLayout> channelLayout() const;

    static std::optional<SoundDescription> parse(const SampleDescription &description);
    SampleDescription toSampleDescription() const;
};

// The timecode definition of a 'tmcd' description, and the description itself.
struct TimecodeDefinition
{
    enum Flag : uint32_t { DropFrame = 0x1, Max24Hour = 0x2, NegativeTimesOK = 0x4, Counter = 0x8 };
    uint32_t flags = 0;
    int32_t timeScale = 0;
    int32_t frameDuration = 0;
    uint8_t framesPerSecond = 0; // frames per second, or frames per counter tick in counter mode

    bool dropFrame() const { return flags & DropFrame; }
    bool counter() const { return flags & Counter; }
};

struct TimecodeDescription
{
    uint16_t dataReferenceIndex = 1;
    uint32_t reserved = 0;
    TimecodeDefinition definition;
    uint8_t reserved2 = 0;
    DescriptionExtensions sourceReference; // user data of the source: 'name' holds the reel

    // The reel name of the source reference's 'name' item (a length, a language and the text).
    QString reelName() const;
    static std::optional<TimecodeDescription> parse(const SampleDescription &description);
    SampleDescription toSampleDescription() const;
};

struct TextDescription
{
    uint16_t dataReferenceIndex = 1;
    uint32_t displayFlags = 0;
    int32_t textJustification = 0;
    std::array<uint16_t, 3> backgroundColor{0, 0, 0};
    std::array<int16_t, 4> defaultTextBox{0, 0, 0, 0}; // top, left, bottom, right
    QByteArray reserved = QByteArray(8, '\0');
    uint16_t fontNumber = 0;
    uint16_t fontFace = 0;
    uint8_t reserved1 = 0;
    uint16_t reserved2 = 0;
    std::array<uint16_t, 3> foregroundColor{0, 0, 0};
    QByteArray fontName; // the Pascal string's text
    DescriptionExtensions extensions;

    static std::optional<TextDescription> parse(const SampleDescription &description);
    SampleDescription toSampleDescription() const;
};

// The styled text description the text media writes for its own samples (60 bytes in all, no
// extensions): the text fields of TextDescription up to the default text box, then the default style
// record (first character, line height, ascent, font number, face, font size and colour) and an empty
// font name, followed by one pad byte.
struct TextStyleDescription
{
    static constexpr int kEntrySizeBytes = 60;
    uint16_t dataReferenceIndex = 1;
    uint32_t displayFlags = 0;
    int32_t textJustification = 0;
    std::array<uint16_t, 3> backgroundColor{0, 0, 0};
    std::array<int16_t, 4> defaultTextBox{0, 0, 0, 0}; // top, left, bottom, right
    int32_t startCharacter = 0;
    int16_t lineHeight = 0;
    int16_t ascent = 0;
    uint16_t fontNumber = 0;
    uint8_t fontFace = 0;
    uint16_t fontSize = 0;
    std::array<uint16_t, 3> color{0, 0, 0}; // red, green, blue, 0 to 65535

    static std::optional<TextStyleDescription> parse(const SampleDescription &description);
    SampleDescription toSampleDescription() const;
};

} // namespace platform
