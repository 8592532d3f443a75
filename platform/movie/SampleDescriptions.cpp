/*
 * Converts the body of a sample description to typed fields and back, for images, sound, timecode
 * and two forms of text. Each description's parse reads its fixed fields in order and checks the
 * reader after them, so a short body yields nothing instead of a half-filled record. Except in
 * TextStyleDescription, the bytes after them go to DescriptionExtensions, which splits them into
 * atoms. toSampleDescription writes the same fields in the same order, so a change to one side
 * needs the matching change to the other. The getters decode the atoms anew on each call, so an
 * edit to the list shows at once.
 */
#include "SampleDescriptions.h"

#include "MacRoman.h"

namespace platform {

// Returns the first atom of the type, or null. The pointer leads into the list, so it must not be
// kept across set or remove.
const Atom *DescriptionExtensions::find(FourCC type) const
{
    for (const Atom &atom : atoms)
        if (atom.type == type)
            return &atom;
    return nullptr;
}

// Replaces the first atom of the same type where it stands, which keeps the order of the list;
// later atoms of that type stay as they are. A new type goes to the end.
void DescriptionExtensions::set(Atom atom)
{
    for (Atom &existing : atoms) {
        if (existing.type == atom.type) {
            existing = std::move(atom);
            return;
        }
    }
    atoms.push_back(std::move(atom));
}

// Takes out one atom per call, the first of the type; repeat until false to clear duplicates.
bool DescriptionExtensions::remove(FourCC type)
{
    for (auto it = atoms.begin(); it != atoms.end(); ++it) {
        if (it->type == type) {
            atoms.erase(it);
            return true;
        }
    }
    return false;
}

QByteArray DescriptionExtensions::bytes() const
{
    ByteWriter writer;
    for (const Atom &atom : atoms)
        atom.serializeInto(writer);
    writer.bytes(trailing);
    return writer.take();
}

DescriptionExtensions DescriptionExtensions::parse(const QByteArray &bytes, uint64_t baseOffset)
{
    DescriptionExtensions extensions;
    // Extensions are leaves; a list that does not parse is kept whole as bytes.
    ByteReader reader(bytes);
    // An atom needs 8 bytes for its size and type. When fewer are left the loop ends and they go
    // into trailing.
    while (reader.remaining() >= 8) {
        const size_t start = reader.position();
        const uint32_t sizeBytes = reader.u32();
        const FourCC type = reader.u32();
        // The size counts its own 8-byte header, so a size of 20 means 12 bytes of payload.
        // Testing for less than 8 first keeps the unsigned subtraction from wrapping around.
        if (sizeBytes < 8 || sizeBytes - 8 > reader.remaining())
            break;
        Atom atom;
        atom.type = type;
        atom.fileOffset = baseOffset + start;
        atom.payload = reader.bytes(sizeBytes - 8);
        extensions.atoms.push_back(std::move(atom));
    }
    extensions.trailing = bytes.mid(qsizetype(reader.position()));
    return extensions;
}

QString ImageDescription::compressorName() const
{
    if (compressorNameField.isEmpty())
        return QString();
    // The first byte of the field is the length of the name. It is limited to the bytes behind it:
    // in a 32-byte field a length of 40 is read as 31.
    const int length = std::min<int>(uint8_t(compressorNameField[0]), int(compressorNameField.size()) - 1);
    return macRomanToString(compressorNameField.mid(1, length));
}

// A missing atom and one shorter than 8 bytes give the same empty result. The two numbers are
// passed on as stored, zero included.
std::optional<PixelAspectRatio> ImageDescription::pixelAspectRatio() const
{
    const Atom *atom = extensions.find(fourCC("pasp"));
    if (!atom)
        return std::nullopt;
    ByteReader reader(atom->payload);
    PixelAspectRatio ratio;
    ratio.horizontalSpacing = reader.u32();
    ratio.verticalSpacing = reader.u32();
    return reader.ok() ? std::optional(ratio) : std::nullopt;
}

// The value is returned as the stored 32-bit number, without scaling.
std::optional<uint32_t> ImageDescription::gamma() const
{
    const Atom *atom = extensions.find(fourCC("gama"));
    if (!atom)
        return std::nullopt;
    ByteReader reader(atom->payload);
    const uint32_t value = reader.u32();
    return reader.ok() ? std::optional(value) : std::nullopt;
}

// Decides how parseColorAtom reads the rest of the atom: as numeric codes or as the bytes of an
// ICC profile.
ColorParameters::Kind ColorParameters::kindOf(FourCC colorParameterType)
{
    if (colorParameterType == fourCC("nclc") || colorParameterType == fourCC("nclx"))
        return Kind::Parameters;
    if (colorParameterType == fourCC("prof") || colorParameterType == fourCC("rICC"))
        return Kind::Profile;
    return Kind::Invalid;
}

ColorParameters::Kind ColorParameters::kind() const
{
    return kindOf(colorParameterType);
}

namespace {

std::optional<ColorParameters> parseColorAtom(const Atom &atom)
{
    ByteReader reader(atom.payload);
    ColorParameters colour;
    colour.colorParameterType = reader.u32();
    if (colour.kind() == ColorParameters::Kind::Parameters) {
        colour.primaries = reader.u16();
        colour.transferFunction = reader.u16();
        colour.matrix = reader.u16();
        // Only 'nclx' has this extra byte, with the full-range flag in its top bit. Reading it for
        // 'nclc' as well would run past a payload of normal length and reject the atom.
        if (colour.colorParameterType == fourCC("nclx"))
            colour.fullRange = (reader.u8() & 0x80) != 0;
    } else {
        // Types of kind Invalid land here too, so a filled iccProfile does not prove that there is
        // a profile; check kind() first.
        colour.iccProfile = reader.bytes(reader.remaining());
    }
    return reader.ok() ? std::optional(colour) : std::nullopt;
}

} // namespace

// Looks at the first 'colr' atom alone, whatever its kind. If that one is too short, the result is
// empty even when another follows.
std::optional<ColorParameters> ImageDescription::colorParameters() const
{
    const Atom *atom = extensions.find(fourCC("colr"));
    return atom ? parseColorAtom(*atom) : std::nullopt;
}

// Searches every 'colr' atom, since a description can hold numeric parameters and a profile side
// by side. Atoms that are too short or of another kind are passed over.
std::optional<ColorParameters> ImageDescription::colorParameters(ColorParameters::Kind kind) const
{
    for (const Atom &atom : extensions.atoms) {
        if (atom.type != fourCC("colr"))
            continue;
        std::optional<ColorParameters> colour = parseColorAtom(atom);
        if (colour && colour->kind() == kind)
            return colour;
    }
    return std::nullopt;
}

std::optional<FieldInfo> ImageDescription::fieldInfo() const
{
    const Atom *atom = extensions.find(fourCC("fiel"));
    if (!atom)
        return std::nullopt;
    ByteReader reader(atom->payload);
    FieldInfo info;
    info.fieldCount = reader.u8();
    info.fieldDetail = reader.u8();
    return reader.ok() ? std::optional(info) : std::nullopt;
}

// The offset numerators are signed because the aperture's centre can lie on either side of the
// image's centre; the other six values are unsigned.
std::optional<CleanAperture> ImageDescription::cleanAperture() const
{
    const Atom *atom = extensions.find(fourCC("clap"));
    if (!atom)
        return std::nullopt;
    ByteReader reader(atom->payload);
    CleanAperture clap;
    clap.widthN = reader.u32();
    clap.widthD = reader.u32();
    clap.heightN = reader.u32();
    clap.heightD = reader.u32();
    clap.horizOffN = reader.i32();
    clap.horizOffD = reader.u32();
    clap.vertOffN = reader.i32();
    clap.vertOffD = reader.u32();
    return reader.ok() ? std::optional(clap) : std::nullopt;
}

// The format is not checked, so the caller must know that the description belongs to an image. The
// fixed part takes 70 bytes, 32 of them for the compressor name; a shorter body is refused, and
// the extensions start at offset 70 of the body.
std::optional<ImageDescription> ImageDescription::parse(const SampleDescription &description)
{
    ByteReader reader(description.body);
    ImageDescription image;
    image.codecType = description.format;
    image.dataReferenceIndex = description.dataReferenceIndex;
    image.version = reader.u16();
    image.revisionLevel = reader.u16();
    image.vendor = reader.u32();
    image.temporalQuality = reader.u32();
    image.spatialQuality = reader.u32();
    image.width = reader.u16();
    image.height = reader.u16();
    image.horizontalResolution = reader.u32();
    image.verticalResolution = reader.u32();
    image.dataSize = reader.u32();
    image.frameCount = reader.u16();
    image.compressorNameField = reader.bytes(32);
    image.depth = reader.i16();
    image.colorTableID = reader.i16();
    if (!reader.ok())
        return std::nullopt;
    image.extensions = DescriptionExtensions::parse(description.body.mid(qsizetype(reader.position())));
    return image;
}

SampleDescription ImageDescription::toSampleDescription() const
{
    ByteWriter writer;
    writer.u16(version);
    writer.u16(revisionLevel);
    writer.u32(vendor);
    writer.u32(temporalQuality);
    writer.u32(spatialQuality);
    writer.u16(width);
    writer.u16(height);
    writer.u32(horizontalResolution);
    writer.u32(verticalResolution);
    writer.u32(dataSize);
    writer.u16(frameCount);
    // The name must fill exactly 32 bytes, or the depth and all that follows would shift. A longer
    // field is cut, and one of 5 bytes gets 27 zeros.
    QByteArray name = compressorNameField.left(32);
    name.append(QByteArray(32 - name.size(), '\0'));
    writer.bytes(name);
    writer.i16(depth);
    writer.i16(colorTableID);
    writer.bytes(extensions.bytes());
    SampleDescription description;
    description.format = codecType;
    description.dataReferenceIndex = dataReferenceIndex;
    description.body = writer.take();
    return description;
}

std::optional<ChannelLayout> ChannelLayout::parse(const QByteArray &payload)
{
    ByteReader reader(payload);
    reader.skip(4); // version and flags
    ChannelLayout layout;
    layout.layoutTag = reader.u32();
    layout.channelBitmap = reader.u32();
    const uint32_t count = reader.u32();
    // One channel description takes 20 bytes: label, flags and three floats. The check comes
    // before the resize, so a false count cannot cause a huge allocation. It needs 64 bits:
    // 214748365 times 20 would wrap to 4 in 32 bits and pass.
    if (!reader.ok() || uint64_t(count) * 20 > reader.remaining())
        return std::nullopt;
    layout.descriptions.resize(count);
    for (AudioChannelDescription &channel : layout.descriptions) {
        channel.mChannelLabel = reader.u32();
        channel.mChannelFlags = reader.u32();
        for (float &coordinate : channel.mCoordinates)
            coordinate = reader.f32();
    }
    return reader.ok() ? std::optional(layout) : std::nullopt;
}

QByteArray ChannelLayout::payload() const
{
    ByteWriter writer;
    // Version and flags are written as zero whatever was read, since parse does not keep them. The
    // count below comes from the vector, so it matches the descriptions written.
    writer.u32(0);
    writer.u32(layoutTag);
    writer.u32(channelBitmap);
    writer.u32(uint32_t(descriptions.size()));
    for (const AudioChannelDescription &channel : descriptions) {
        writer.u32(channel.mChannelLabel);
        writer.u32(channel.mChannelFlags);
        for (float coordinate : channel.mCoordinates)
            writer.f32(coordinate);
    }
    return writer.take();
}

namespace {

// The sample rate and channel count of an MPEG-4 audio stream, from the decoder configuration in
// its 'esds' (MPEG-4 files always write 2 channels into the description itself).
struct AudioSpecificConfig
{
    double sampleRate = 0;
    uint32_t channels = 0;
};

std::optional<AudioSpecificConfig> audioSpecificConfig(const DescriptionExtensions &extensions)
{
    const Atom *esds = extensions.find(fourCC("esds"));
    // Declared outside the block because esds may point into its atoms until the function returns.
    DescriptionExtensions inner;
    if (!esds) {
        if (const Atom *wave = extensions.find(fourCC("wave"))) {
            inner = DescriptionExtensions::parse(wave->payload);
            esds = inner.find(fourCC("esds"));
        }
    }
    if (!esds)
        return std::nullopt;
    // Walk the descriptors (tag, size in 7-bit groups) to the decoder-specific information (tag 5).
    ByteReader reader(esds->payload);
    reader.skip(4);
    // The loop is flat although descriptors nest. For tags 3 and 4 only their own fields are
    // skipped, so the next round reads the first descriptor inside them; other tags before tag 5
    // are skipped whole by their size.
    while (reader.remaining() >= 2) {
        const uint8_t tag = reader.u8();
        uint32_t sizeBytes = 0;
        // A set top bit means that another size byte follows, up to four in all. The bytes 0x81
        // 0x02 give (1 << 7) | 2 = 130, and 0x80 0x80 0x80 0x22 gives 34.
        for (int i = 0; i < 4; ++i) {
            const uint8_t b = reader.u8();
            sizeBytes = (sizeBytes << 7) | (b & 0x7F);
            if (!(b & 0x80))
                break;
        }
        if (!reader.ok())
            return std::nullopt;
        if (tag == 3) { // elementary stream descriptor: ID, flags and optional fields
            // The comma expression skips the 2-byte ID before it reads the flags. The three tests
            // below must keep their order, as it is the order of the optional fields in the
            // stream.
            const uint8_t flags = (reader.skip(2), reader.u8());
            if (flags & 0x80)
                reader.skip(2);
            if (flags & 0x40)
                reader.skip(reader.u8());
            if (flags & 0x20)
                reader.skip(2);
        } else if (tag == 4) { // decoder configuration: 13 fixed bytes, then its descriptors
            reader.skip(13);
        } else if (tag == 5) {
            const QByteArray config = reader.bytes(std::min<size_t>(sizeBytes, reader.remaining()));
            // Object type, rate index and channel configuration take 5 + 4 + 4 = 13 bits, so two
            // bytes are the least that can hold them.
            if (config.size() < 2)
                return std::nullopt;
            // The first 8 bytes are packed with the first one on top, and missing bytes count as
            // zero. 64 bits are enough for the longest path below: 5 + 6 + 4 + 24 + 4 = 43.
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = (bits << 8) | (i < config.size() ? uint8_t(config[i]) : 0);
            int position = 5; // the object type
            // Returns the next count bits from the top and moves past them. The bytes 0x12 0x10
            // are 00010 0100 0010 000 in binary: after object type 2, take(4) gives rate index 4,
            // which is 44100 Hz, and the next take(4) gives 2 channels.
            const auto take = [&](int count) {
                const uint32_t value = uint32_t((bits >> (64 - position - count)) & ((1u << count) - 1));
                position += count;
                return value;
            };
            if (take(0) == 0 && (bits >> 59) == 31)
                position += 6; // escaped object type
            static const double rates[]
                = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
            AudioSpecificConfig result;
            const uint32_t rateIndex = take(4);
            // Index 15 means that the rate itself follows in 24 bits, which must be taken before
            // the channels. Indexes 13 and 14 have no rate and give 0, which makes sampleRate()
            // fall back to the description's field.
            result.sampleRate = rateIndex == 15 ? double(take(24)) : rateIndex < 13 ? rates[rateIndex] : 0;
            const uint32_t channelConfiguration = take(4);
            // Configurations 1 to 6 equal their channel count, but 7 stands for 8 channels. Zero
            // and values above 7 give 0, and channelsPerFrame() then uses the description's field.
            result.channels = channelConfiguration == 7 ? 8 : channelConfiguration < 7 ? channelConfiguration : 0;
            return result;
        } else {
            reader.skip(sizeBytes);
        }
    }
    return std::nullopt;
}

} // namespace

bool isLinearPCM(FourCC format)
{
    switch (format) {
    case fourCC("raw "):
    case fourCC("NONE"):
    case fourCC("twos"):
    case fourCC("sowt"):
    case fourCC("in24"):
    case fourCC("in32"):
    case fourCC("fl32"):
    case fourCC("fl64"):
    case fourCC("lpcm"):
        return true;
    default:
        return false;
    }
}

// Version 2 has its own floating-point rate, which comes first. The older field is 16.16 fixed
// point: 0xAC440000 / 65536 is 44100. It cannot hold 65536 Hz or more, so for 'mp4a' the decoder
// configuration is preferred when it gives a rate.
double SoundDescription::sampleRate() const
{
    if (version == 2)
        return audioSampleRate;
    if (format == fourCC("mp4a"))
        if (const auto config = audioSpecificConfig(extensions); config && config->sampleRate > 0)
            return config->sampleRate;
    return sampleRateFixed / 65536.0;
}

// Uses the same order of sources as sampleRate(), but falls back on its own: a configuration with
// a rate and no channel count still supplies the rate.
uint32_t SoundDescription::channelsPerFrame() const
{
    if (version == 2)
        return numAudioChannels;
    if (format == fourCC("mp4a"))
        if (const auto config = audioSpecificConfig(extensions); config && config->channels > 0)
            return config->channels;
    return numberOfChannels;
}

// A 'chan' atom directly in the description is final. If it does not parse, the one inside 'wave'
// is not tried.
std::optional<ChannelLayout> SoundDescription::channelLayout() const
{
    if (const Atom *chan = extensions.find(fourCC("chan")))
        return ChannelLayout::parse(chan->payload);
    if (const Atom *wave = extensions.find(fourCC("wave"))) {
        const DescriptionExtensions inner = DescriptionExtensions::parse(wave->payload);
        if (const Atom *chan = inner.find(fourCC("chan")))
            return ChannelLayout::parse(chan->payload);
    }
    return std::nullopt;
}

std::optional<SoundDescription> SoundDescription::parse(const SampleDescription &description)
{
    ByteReader reader(description.body);
    SoundDescription sound;
    sound.format = description.format;
    sound.dataReferenceIndex = description.dataReferenceIndex;
    // The version sets the length of the fixed part: 20 bytes for version 0, 36 for version 1 and
    // 56 for version 2. Other versions are refused, because without a known length the start of
    // the extensions cannot be found.
    sound.version = reader.u16();
    sound.revisionLevel = reader.u16();
    sound.vendor = reader.u32();
    sound.numberOfChannels = reader.u16();
    sound.sampleSizeBits = reader.u16();
    sound.compressionID = reader.i16();
    sound.packetSize = reader.u16();
    sound.sampleRateFixed = reader.u32();
    if (sound.version == 1) {
        sound.samplesPerPacket = reader.u32();
        sound.bytesPerPacket = reader.u32();
        sound.bytesPerFrame = reader.u32();
        sound.bytesPerSample = reader.u32();
    } else if (sound.version == 2) {
        sound.sizeOfStructOnly = reader.u32();
        sound.audioSampleRate = reader.f64();
        sound.numAudioChannels = reader.u32();
        sound.always7F000000 = reader.u32();
        sound.constBitsPerChannel = reader.u32();
        sound.formatSpecificFlags = reader.u32();
        sound.constBytesPerAudioPacket = reader.u32();
        sound.constLPCMFramesPerAudioPacket = reader.u32();
    } else if (sound.version != 0) {
        return std::nullopt;
    }
    if (!reader.ok())
        return std::nullopt;
    sound.extensions = DescriptionExtensions::parse(description.body.mid(qsizetype(reader.position())));
    return sound;
}

// The version alone decides which extra fields are written, so filling in the version 1 fields of
// a version 0 description has no effect on the result. sizeOfStructOnly is written as stored, not
// computed.
SampleDescription SoundDescription::toSampleDescription() const
{
    ByteWriter writer;
    writer.u16(version);
    writer.u16(revisionLevel);
    writer.u32(vendor);
    writer.u16(numberOfChannels);
    writer.u16(sampleSizeBits);
    writer.i16(compressionID);
    writer.u16(packetSize);
    writer.u32(sampleRateFixed);
    if (version == 1) {
        for (uint32_t value : {samplesPerPacket, bytesPerPacket, bytesPerFrame, bytesPerSample})
            writer.u32(value);
    } else if (version == 2) {
        writer.u32(sizeOfStructOnly);
        writer.f64(audioSampleRate);
        for (uint32_t value : {numAudioChannels,
                               always7F000000,
                               constBitsPerChannel,
                               formatSpecificFlags,
                               constBytesPerAudioPacket,
                               constLPCMFramesPerAudioPacket})
            writer.u32(value);
    }
    writer.bytes(extensions.bytes());
    SampleDescription description;
    description.format = format;
    description.dataReferenceIndex = dataReferenceIndex;
    description.body = writer.take();
    return description;
}

QString TimecodeDescription::reelName() const
{
    const Atom *name = sourceReference.find(fourCC("name"));
    if (!name) {
        // Some writers wrap the source reference in a user data atom.
        if (const Atom *udta = sourceReference.find(fourCC("udta"))) {
            const DescriptionExtensions inner = DescriptionExtensions::parse(udta->payload);
            if (const Atom *innerName = inner.find(fourCC("name"))) {
                ByteReader reader(innerName->payload);
                const uint16_t length = reader.u16();
                const uint16_t language = reader.u16();
                const QByteArray text = reader.bytes(std::min<size_t>(length, reader.remaining()));
                // Codes below 0x400 are Macintosh language codes, with text in MacRoman. Higher
                // ones are three letters packed in 5 bits each, where the first letter counts from
                // 1 and so adds at least 0x400: "eng" is 5 * 1024 + 14 * 32 + 7 = 0x15C7.
                return language < 0x400 ? macRomanToString(text) : QString::fromUtf8(text);
            }
        }
        return QString();
    }
    ByteReader reader(name->payload);
    const uint16_t length = reader.u16();
    const uint16_t language = reader.u16();
    const QByteArray text = reader.bytes(std::min<size_t>(length, reader.remaining()));
    return language < 0x400 ? macRomanToString(text) : QString::fromUtf8(text);
}

// The fixed part is 18 bytes. All that follows is taken as the source reference, the atom list
// that reelName() searches.
std::optional<TimecodeDescription> TimecodeDescription::parse(const SampleDescription &description)
{
    ByteReader reader(description.body);
    TimecodeDescription timecode;
    timecode.dataReferenceIndex = description.dataReferenceIndex;
    timecode.reserved = reader.u32();
    timecode.definition.flags = reader.u32();
    timecode.definition.timeScale = reader.i32();
    timecode.definition.frameDuration = reader.i32();
    timecode.definition.framesPerSecond = reader.u8();
    timecode.reserved2 = reader.u8();
    if (!reader.ok())
        return std::nullopt;
    timecode.sourceReference = DescriptionExtensions::parse(description.body.mid(qsizetype(reader.position())));
    return timecode;
}

SampleDescription TimecodeDescription::toSampleDescription() const
{
    ByteWriter writer;
    writer.u32(reserved);
    writer.u32(definition.flags);
    writer.i32(definition.timeScale);
    writer.i32(definition.frameDuration);
    writer.u8(definition.framesPerSecond);
    writer.u8(reserved2);
    writer.bytes(sourceReference.bytes());
    SampleDescription description;
    description.format = fourCC("tmcd");
    description.dataReferenceIndex = dataReferenceIndex;
    description.body = writer.take();
    return description;
}

std::optional<TextDescription> TextDescription::parse(const SampleDescription &description)
{
    ByteReader reader(description.body);
    TextDescription text;
    text.dataReferenceIndex = description.dataReferenceIndex;
    text.displayFlags = reader.u32();
    text.textJustification = reader.i32();
    for (uint16_t &c : text.backgroundColor)
        c = reader.u16();
    for (int16_t &v : text.defaultTextBox)
        v = reader.i16();
    text.reserved = reader.bytes(8);
    text.fontNumber = reader.u16();
    text.fontFace = reader.u16();
    text.reserved1 = reader.u8();
    text.reserved2 = reader.u16();
    for (uint16_t &c : text.foregroundColor)
        c = reader.u16();
    if (!reader.ok())
        return std::nullopt;
    // The font name is a Pascal string; writers of ISO text omit it.
    size_t extensionsStart = reader.position();
    if (reader.remaining() > 0) {
        const uint8_t length = reader.u8();
        // A length larger than the bytes left is not taken as a name, and the extensions then
        // start at that same byte.
        if (length <= reader.remaining()) {
            text.fontName = reader.bytes(length);
            extensionsStart = reader.position();
        }
    }
    text.extensions = DescriptionExtensions::parse(description.body.mid(qsizetype(extensionsStart)));
    return text;
}

// The length byte of the font name is written even when the name is empty, so a body that ended
// before it comes back one byte longer.
SampleDescription TextDescription::toSampleDescription() const
{
    ByteWriter writer;
    writer.u32(displayFlags);
    writer.i32(textJustification);
    for (uint16_t c : backgroundColor)
        writer.u16(c);
    for (int16_t v : defaultTextBox)
        writer.i16(v);
    QByteArray pad = reserved.left(8);
    pad.append(QByteArray(8 - pad.size(), '\0'));
    writer.bytes(pad);
    writer.u16(fontNumber);
    writer.u16(fontFace);
    writer.u8(reserved1);
    writer.u16(reserved2);
    for (uint16_t c : foregroundColor)
        writer.u16(c);
    // One byte can hold at most 255, and the name is cut at the same limit. If the two differed, a
    // reader would take the rest of the name for extensions.
    writer.u8(uint8_t(std::min<qsizetype>(fontName.size(), 255)));
    writer.bytes(fontName.left(255));
    writer.bytes(extensions.bytes());
    SampleDescription description;
    description.format = fourCC("text");
    description.dataReferenceIndex = dataReferenceIndex;
    description.body = writer.take();
    return description;
}

// TextDescription reads 'text' bodies too, and the format cannot tell the two layouts apart, so
// the caller chooses. They differ from the font face on: here one byte and a filler, then a 2-byte
// size; there a 2-byte face and three reserved bytes before the colour.
std::optional<TextStyleDescription> TextStyleDescription::parse(const SampleDescription &description)
{
    if (description.format != fourCC("text"))
        return std::nullopt;
    ByteReader reader(description.body);
    TextStyleDescription text;
    text.dataReferenceIndex = description.dataReferenceIndex;
    text.displayFlags = reader.u32();
    text.textJustification = reader.i32();
    for (uint16_t &c : text.backgroundColor)
        c = reader.u16();
    for (int16_t &v : text.defaultTextBox)
        v = reader.i16();
    text.startCharacter = reader.i32();
    text.lineHeight = reader.i16();
    text.ascent = reader.i16();
    text.fontNumber = reader.u16();
    text.fontFace = reader.u8();
    reader.u8(); // the face's filler byte
    text.fontSize = reader.u16();
    for (uint16_t &c : text.color)
        c = reader.u16();
    // Bytes after the colour are not read or kept. A font name or extensions there are therefore
    // lost when the result is written again.
    if (!reader.ok())
        return std::nullopt;
    return text;
}

SampleDescription TextStyleDescription::toSampleDescription() const
{
    ByteWriter writer;
    writer.u32(displayFlags);
    writer.i32(textJustification);
    for (uint16_t c : backgroundColor)
        writer.u16(c);
    for (int16_t v : defaultTextBox)
        writer.i16(v);
    writer.i32(startCharacter);
    writer.i16(lineHeight);
    writer.i16(ascent);
    writer.u16(fontNumber);
    writer.u8(fontFace);
    // The filler that parse reads and drops; without it the size and the colour would move up by
    // one byte.
    writer.u8(0);
    writer.u16(fontSize);
    for (uint16_t c : color)
        writer.u16(c);
    writer.u8(0); // the empty font name
    writer.u8(0); // pad to the record's even size
    SampleDescription description;
    description.format = fourCC("text");
    description.dataReferenceIndex = dataReferenceIndex;
    description.body = writer.take();
    return description;
}

} // namespace platform
