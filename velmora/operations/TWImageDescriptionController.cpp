/*
 * Turns sample description 1 of a video track into attribute rows for display, and turns an edited
 * row back into a change of that description. A change works on a local copy: the copy is read
 * from the track, one field or extension atom is altered, and MovieEdit::setSampleDescription puts
 * the whole description back, so a return before that call leaves the track's description as it
 * was. Setting and removing both run inside a TWMovieEditableScope. Labels, list positions and
 * colour triples are the contract between reading and writing and have to agree on both sides. The
 * overloads taking a movie pick its first track of type 1 and forward to the track versions.
 */
#include "TWImageDescriptionController.h"

#include "MovieBytes.h"
#include "MovieEdit.h"
#include "TWLog.h"
#include "TWMovieEditableScope.h"
#include "TWOperationResources.h"
#include "TWQuickTimeEditing.h"

#include <QFile>

#include <array>
#include <climits>
#include <cmath>

using platform::Atom;
using platform::fourCC;
using platform::FourCC;
using platform::ImageDescription;
using platform::Movie;
using platform::MovieEdit;

namespace {

// Resource names without their extension. The position is the colour space index that
// colorSpaceNames, colorSpaceProfile and the "Color Space" row share, so 5 means sRGB in each of
// them; a new entry has to go into both lists at the same place.
const std::array<const char *, 7> kProfileFiles
    = {"GenericGray", "GenericRGB", "GenericCMYK", "GenericRGBLinear", "AdobeRGB1998", "sRGB", "GenericGrayGamma2_2"};

const char *kFields = "Fields";

// setSampleDescription reports only success or failure, so this fixed code is what fills the
// number in the log lines of a refused write.
constexpr int16_t kImageEditRefused = TWQuickTimeEditing::editRefusedCode;

// The log line of a description whose value could not be written, where there is one.
const char *settingErrorLine(const QString &description)
{
    // The texts must match the row labels exactly. "Color", "Color Space" and "Fields" reach the
    // nullptr at the end, and the caller then logs nothing for them.
    if (description == QStringLiteral("Encoded width"))
        return "Error setting encoded width: %i";
    if (description == QStringLiteral("Encoded height"))
        return "Error setting encoded height: %i";
    if (description == QStringLiteral("Pixel aspect ratio"))
        return "Error setting pixel aspect ratio: %i";
    if (description == QStringLiteral("Gamma"))
        return "Error setting gamma: %i";
    if (description == QStringLiteral("Field Dominance"))
        return "Error setting field dominance: %i";
    return nullptr;
}
const char *kFieldDominance = "Field Dominance";

struct ColorAtoms
{
    // Empty when the description has no usable atom of that kind, which differs from an atom that
    // holds three zeros.
    std::optional<std::array<uint16_t, 3>> nclc; // primaries, transfer, matrix
    std::optional<QByteArray> profile;
};

// Parameters and profile are both kept in 'colr' atoms, told apart by the four-byte type that
// opens the payload. The first atom of each kind wins and later ones are passed over; a payload
// under 4 bytes cannot hold a type and is skipped.
ColorAtoms colorAtomsOf(const ImageDescription &image)
{
    ColorAtoms colors;
    for (const Atom &atom : image.extensions.atoms) {
        if (atom.type != fourCC("colr") || atom.payload.size() < 4)
            continue;
        platform::ByteReader reader(atom.payload);
        const FourCC type = reader.u32();
        // Ten bytes are the type (4) and three 16-bit numbers (6). Whatever an nclx payload holds
        // after them is not read.
        if ((type == fourCC("nclc") || type == fourCC("nclx")) && atom.payload.size() >= 10 && !colors.nclc) {
            const uint16_t primaries = reader.u16();
            const uint16_t transfer = reader.u16();
            const uint16_t matrix = reader.u16();
            colors.nclc = std::array<uint16_t, 3>{primaries, transfer, matrix};
        } else if ((type == fourCC("prof") || type == fourCC("rICC")) && !colors.profile) {
            // The type is cut off, so what remains can be compared byte for byte with a profile
            // file in colorSpaceIndexForProfile.
            colors.profile = atom.payload.mid(4);
        }
    }
    return colors;
}

// Decides by the payload's type, because the atom type alone would not tell the parameters from
// the profile. Setting and removing both rely on it to leave the other kind untouched.
bool isColorAtomOf(const Atom &atom, bool profile)
{
    if (atom.type != fourCC("colr") || atom.payload.size() < 4)
        return false;
    const FourCC type = platform::fourCCFromBytes(atom.payload.left(4));
    return profile ? (type == fourCC("prof") || type == fourCC("rICC"))
                   : (type == fourCC("nclc") || type == fourCC("nclx"));
}

// Replaces the colour atom of the kind (parameters or profile) or appends one.
void setColorAtom(ImageDescription &image, bool profile, const QByteArray &payload)
{
    // The payload replaces the old one whole, type included, so an nclx atom that receives
    // nclcPayload becomes an nclc atom. Its place among the extensions stays the same.
    for (Atom &atom : image.extensions.atoms)
        if (isColorAtomOf(atom, profile)) {
            atom.payload = payload;
            return;
        }
    Atom atom;
    atom.type = fourCC("colr");
    atom.payload = payload;
    image.extensions.atoms.push_back(atom);
}

// Takes away the first match only and returns at once, since the erase invalidates the iterator.
// False means that there was nothing of that kind.
bool removeColorAtom(ImageDescription &image, bool profile)
{
    auto &atoms = image.extensions.atoms;
    for (auto it = atoms.begin(); it != atoms.end(); ++it)
        if (isColorAtomOf(*it, profile)) {
            atoms.erase(it);
            return true;
        }
    return false;
}

Atom leaf(FourCC type, const QByteArray &payload)
{
    Atom atom;
    atom.type = type;
    atom.payload = payload;
    return atom;
}

// Gives 10 bytes, type first, which is exactly the least that colorAtomsOf accepts when it reads
// the atom back.
QByteArray nclcPayload(uint16_t primaries, uint16_t transfer, uint16_t matrix)
{
    platform::ByteWriter writer;
    writer.u32(fourCC("nclc"));
    writer.u16(primaries);
    writer.u16(transfer);
    writer.u16(matrix);
    return writer.take();
}

// One popup entry that carries its stored number beside its title, because the position in the
// list and the number in the file differ: "Bottom First (Temporal)" stands at position 2 but is
// stored as 6.
QVariantMap choice(const char *title, int number)
{
    return QVariantMap{{QString::fromLatin1(title), number}};
}

// The number of the chosen one-entry dictionary of a row's "popupvalues"; 0 when there is none.
int chosenNumber(const QVariantMap &row, const QVariant &value)
{
    // The value is a position in the list, not the stored number: position 3 of the "Field
    // Dominance" choices gives 9. A result of 0 can also be the real number of "Unknown", so the
    // caller has to decide what 0 means.
    const QVariantList choices = row.value(QStringLiteral("popupvalues")).toList();
    bool ok = false;
    const int index = value.toInt(&ok);
    if (!ok || index < 0 || index >= choices.size())
        return 0;
    const QVariantMap entry = choices.at(index).toMap();
    // first() must not be called on an empty map, which is what toMap gives for an entry that is
    // not a dictionary.
    return entry.isEmpty() ? 0 : entry.first().toInt();
}

// The common gate of reading, setting and removing: a null result makes each of them stop before
// it touches a description.
std::shared_ptr<platform::Track> videoTrackWithMedia(const TWMovTrack &track)
{
    const std::shared_ptr<platform::Track> platformTrack = track.track();
    if (track.trackType() != 1 || !platformTrack || !platformTrack->hasMedia())
        return nullptr;
    return platformTrack;
}

} // namespace

// The order must follow kProfileFiles, since a row's value is an index into this list and is later
// handed to colorSpaceProfile.
QStringList TWImageDescriptionController::colorSpaceNames()
{
    return {QStringLiteral("Generic Gray"),
            QStringLiteral("Generic RGB"),
            QStringLiteral("Generic CMYK"),
            QStringLiteral("Generic RGB Linear"),
            QStringLiteral("Adobe RGB 1998"),
            QStringLiteral("sRGB"),
            QStringLiteral("Generic Gray 2.2 Gamma (10.6 only)")};
}

// An index out of range, a missing resource and a file that does not open all give an empty array;
// the "Color Space" change takes that as a refusal.
QByteArray TWImageDescriptionController::colorSpaceProfile(int index)
{
    if (index < 0 || index >= int(kProfileFiles.size()))
        return {};
    const QString path = TWOperationResources::pathForResource(
        QStringLiteral("profiles/") + QString::fromLatin1(kProfileFiles[size_t(index)]), QStringLiteral("icc"));
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// Walks the tag table to the 'desc' tag and reads its text in either of two layouts: a counted
// 8-bit string (type 'desc') or a table of UTF-16 records (type 'mluc'), of which only the first
// record is used.
QString TWImageDescriptionController::profileDescription(const QByteArray &profile)
{
    // Header of 128 bytes, then the tag table: a count and (signature, offset, size) per tag.
    if (profile.size() < 132)
        return {};
    const QByteArray tagTable = profile.mid(128);
    platform::ByteReader table(tagTable);
    const uint32_t count = table.u32();
    // The count comes from the profile itself, so the loop also stops once fewer than the 12 bytes
    // of an entry are left.
    for (uint32_t i = 0; i < count && table.remaining() >= 12; ++i) {
        const FourCC signature = table.u32();
        const uint32_t offset = table.u32();
        const uint32_t size = table.u32();
        // The offset counts from the start of the profile, not from the tag table. Both numbers
        // are widened before the addition so that with a 64-bit qsizetype the sum cannot wrap.
        // Twelve bytes are the type, four skipped bytes and the first count, which are read below
        // without a further check.
        if (signature != fourCC("desc") || qsizetype(offset) + qsizetype(size) > profile.size() || size < 12)
            continue;
        const QByteArray tag = profile.mid(offset, size);
        platform::ByteReader reader(tag);
        const FourCC type = reader.u32();
        reader.u32();
        if (type == fourCC("desc")) {
            const uint32_t length = reader.u32();
            // The stated length is held to what the tag really contains, and the text then ends at
            // its first zero byte, so a counted terminator does not get into the string.
            QByteArray text = reader.bytes(std::min<size_t>(length, reader.remaining()));
            if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
                text.truncate(zero);
            return QString::fromLatin1(text);
        }
        if (type == fourCC("mluc")) {
            const uint32_t records = reader.u32();
            reader.u32(); // record size
            // A record takes 12 bytes: language and country, length, and offset, 4 bytes each.
            if (records == 0 || reader.remaining() < 12)
                return {};
            reader.u32(); // language and country of the first record
            const uint32_t length = reader.u32();
            const uint32_t textOffset = reader.u32();
            // This offset counts from the start of the tag, so it is checked against the tag's
            // size and not against the bytes the reader has left.
            if (qsizetype(textOffset) + qsizetype(length) > tag.size())
                return {};
            const QByteArray utf16 = tag.mid(textOffset, length);
            QString text;
            // The text is big-endian, high byte first: 00 41 becomes U+0041, "A". An odd last byte
            // is dropped, and a surrogate pair comes through as two units in their order.
            for (qsizetype c = 0; c + 1 < utf16.size(); c += 2)
                text.append(QChar(char16_t((uint8_t(utf16[c]) << 8) | uint8_t(utf16[c + 1]))));
            return text;
        }
    }
    return {};
}

// Tries equal bytes over all the spaces before it compares any description, so an exact copy is
// never given to an earlier space that merely has the same text. Within each pass the lowest index
// wins.
std::optional<int> TWImageDescriptionController::colorSpaceIndexForProfile(const QByteArray &profile)
{
    for (int index = 0; index < int(kProfileFiles.size()); ++index)
        if (colorSpaceProfile(index) == profile)
            return index;
    // A profile written by another system's copy of the space: same description, other bytes.
    const QString description = profileDescription(profile);
    // Without this return, an empty description would equal that of a space whose profile file
    // could not be read.
    if (description.isEmpty())
        return std::nullopt;
    for (int index = 0; index < int(kProfileFiles.size()); ++index)
        if (profileDescription(colorSpaceProfile(index)) == description)
            return index;
    return std::nullopt;
}

// Also gives nullopt when the track has no sample description 1. "Color", "Fields" and "Field
// Dominance" rows are added even if their atoms are absent; the other rows depend on a usable
// value.
std::optional<QVariantList> TWImageDescriptionController::imageDescriptionExtensionsForTrack(const TWMovTrack &track)
{
    const std::shared_ptr<platform::Track> platformTrack = videoTrackWithMedia(track);
    if (!platformTrack)
        return std::nullopt;
    TWLog::appendLog(QStringLiteral("ImageDescription count: %i"), int(platformTrack->sampleDescriptionCount()));
    const std::optional<ImageDescription> image = platformTrack->imageDescription(1);
    if (!image)
        return std::nullopt;

    QVariantList rows;
    // The encoded size is the description's own width and height.
    const int encodedWidth = image->width;
    const int encodedHeight = image->height;
    TWLog::appendLog(QStringLiteral("encoded width: %i"), encodedWidth);
    TWLog::appendLog(QStringLiteral("encoded height: %i"), encodedHeight);
    if (encodedWidth > 0)
        rows.append(QVariantMap{{QStringLiteral("description"), QStringLiteral("Encoded width")},
                                {QStringLiteral("value"), QString::number(encodedWidth)}});
    if (encodedHeight > 0)
        rows.append(QVariantMap{{QStringLiteral("description"), QStringLiteral("Encoded height")},
                                {QStringLiteral("value"), QString::number(encodedHeight)}});

    const platform::PixelAspectRatio pasp = image->pixelAspectRatio().value_or(platform::PixelAspectRatio{});
    TWLog::appendLog(QStringLiteral("par: %u:%u"), pasp.horizontalSpacing, pasp.verticalSpacing);
    // A zero on either side makes no ratio, so the row is left out.
    if (pasp.horizontalSpacing != 0 && pasp.verticalSpacing != 0)
        rows.append(QVariantMap{
            {QStringLiteral("description"), QStringLiteral("Pixel aspect ratio")},
            {QStringLiteral("value"), QStringLiteral("%1:%2").arg(pasp.horizontalSpacing).arg(pasp.verticalSpacing)}});

    // Gamma is a 16.16 fixed-point number: 144179 / 65536 = 2.199997, shown as "2.20". A stored
    // value with the top bit set turns negative here and gets no row.
    const int32_t gammaFixed = int32_t(image->gamma().value_or(0));
    const double gamma = gammaFixed * (1.0 / 65536.0);
    TWLog::appendLog(QStringLiteral("gamma: %f"), gamma);
    if (gammaFixed > 0)
        rows.append(
            QVariantMap{{QStringLiteral("description"), QStringLiteral("Gamma")},
                        {QStringLiteral("value"), QString::asprintf("%0.2f", gamma)},
                        {QStringLiteral("combovalues"), QStringList{QStringLiteral("1.8"), QStringLiteral("2.2")}}});

    const ColorAtoms colors = colorAtomsOf(*image);
    const std::array<uint16_t, 3> nclc = colors.nclc.value_or(std::array<uint16_t, 3>{0, 0, 0});
    TWLog::appendLog(QStringLiteral("color: %u %u %u"), unsigned(nclc[0]), unsigned(nclc[1]), unsigned(nclc[2]));
    // Position 3 is "Custom...", which also covers an absent atom, shown with three zeros. The
    // triples below must match those that imageDescriptionExtension writes for positions 0 to 2;
    // otherwise a chosen standard would come back as custom.
    int colorValue = 3;
    if (nclc == std::array<uint16_t, 3>{6, 1, 6})
        colorValue = 0;
    else if (nclc == std::array<uint16_t, 3>{5, 1, 6})
        colorValue = 1;
    else if (nclc == std::array<uint16_t, 3>{1, 1, 1})
        colorValue = 2;
    // The three numbers travel with the row because a change to "Custom..." takes them from the
    // row and not from the value.
    rows.append(QVariantMap{
        {QStringLiteral("description"), QStringLiteral("Color")},
        {QStringLiteral("value"), colorValue},
        {QStringLiteral("popupvalues"),
         QStringList{QStringLiteral("NTSC"), QStringLiteral("PAL"), QStringLiteral("HD"), QStringLiteral("Custom...")}},
        {QStringLiteral("primaries"), int(nclc[0])},
        {QStringLiteral("transfer"), int(nclc[1])},
        {QStringLiteral("matrix"), int(nclc[2])}});

    if (colors.profile) {
        TWLog::appendLog(QStringLiteral("color space found"));
        // A profile that matches none of the named spaces gets no row, since the popup would have
        // no position for it.
        if (const std::optional<int> index = colorSpaceIndexForProfile(*colors.profile))
            rows.append(QVariantMap{{QStringLiteral("description"), QStringLiteral("Color Space")},
                                    {QStringLiteral("value"), *index},
                                    {QStringLiteral("popupvalues"), colorSpaceNames()}});
    }

    // Only a field count of 2 selects "Interlaced"; any other count, or no atom, shows as
    // "Progressive".
    const platform::FieldInfo fields = image->fieldInfo().value_or(platform::FieldInfo{});
    rows.append(
        QVariantMap{{QStringLiteral("description"), QString::fromLatin1(kFields)},
                    {QStringLiteral("value"), fields.fieldCount == 2 ? 1 : 0},
                    {QStringLiteral("popupvalues"), QVariantList{choice("Progressive", 1), choice("Interlaced", 2)}}});
    // Maps the stored detail to its position in the choices below: 1, 6, 9 and 14 become 1 to 4,
    // and any other number shows as "Unknown". The cases and the list have to be changed together.
    int dominance = 0;
    switch (fields.fieldDetail) {
    case 1:
        dominance = 1;
        break;
    case 6:
        dominance = 2;
        break;
    case 9:
        dominance = 3;
        break;
    case 14:
        dominance = 4;
        break;
    default:
        break;
    }
    rows.append(QVariantMap{{QStringLiteral("description"), QString::fromLatin1(kFieldDominance)},
                            {QStringLiteral("value"), dominance},
                            {QStringLiteral("popupvalues"),
                             QVariantList{choice("Unknown", 0),
                                          choice("Top First (Temporal)", 1),
                                          choice("Bottom First (Temporal)", 6),
                                          choice("First Line Early (Spatial)", 9),
                                          choice("First Line Late (Spatial)", 14)}}});
    return rows;
}

// The row's "description" selects the branch, and the value is read by that branch's own rules:
// text for sizes, ratio and gamma, a list position for the popups. False means that the label is
// unknown, the value was refused or the description could not be written.
bool TWImageDescriptionController::imageDescriptionExtension(const QVariantMap &row,
                                                             const QVariant &value,
                                                             const TWMovTrack &track)
{
    const std::shared_ptr<platform::Track> platformTrack = videoTrackWithMedia(track);
    if (!platformTrack)
        return false;
    Movie &movie = twMovieOfTrack(*platformTrack);
    TWMovieEditableScope editable(movie);
    std::optional<ImageDescription> image = platformTrack->imageDescription(1);
    if (!image)
        return false;

    const QString description = row.value(QStringLiteral("description")).toString();
    if (description == QStringLiteral("Encoded width") || description == QStringLiteral("Encoded height")) {
        const int size = value.toInt();
        // The field has 16 bits, so 65535 is the largest size accepted. Text that is no number
        // converts to 0 and is refused by the same test.
        if (size <= 0 || size > UINT16_MAX)
            return false;
        (description == QStringLiteral("Encoded width") ? image->width : image->height) = uint16_t(size);
    } else if (description == QStringLiteral("Pixel aspect ratio")) {
        const QStringList parts = value.toString().split(QLatin1Char(':'));
        if (parts.size() != 2)
            return false;
        const uint32_t horizontal = parts[0].trimmed().toUInt();
        const uint32_t vertical = parts[1].trimmed().toUInt();
        // toUInt gives 0 for text that is no number, so this refuses "a:1" as well as "0:1".
        // Spaces around the colon are allowed: "40 : 33" gives 40 and 33.
        if (horizontal == 0 || vertical == 0)
            return false;
        platform::ByteWriter writer;
        writer.u32(horizontal);
        writer.u32(vertical);
        image->extensions.set(leaf(fourCC("pasp"), writer.take()));
    } else if (description == QStringLiteral("Gamma")) {
        const double gamma = value.toDouble();
        TWLog::appendLog(QStringLiteral("gamma obj: %@"), value);
        TWLog::appendLog(QStringLiteral("gamma float: %f"), gamma);
        // Written as a negated comparison so that NaN is refused too; gamma <= 0 would be false
        // for it.
        if (!(gamma > 0))
            return false;
        // To 16.16, cut and not rounded: 2.2 * 65536 = 144179.2 is stored as 144179. The upper
        // limit keeps the number positive for the reader, which takes it as signed. A gamma below
        // 1/65536 is cut to 0 and refused next.
        const double fixed = std::min(std::trunc(gamma * 65536.0), double(INT32_MAX));
        if (!(fixed > 0))
            return false;
        platform::ByteWriter writer;
        writer.u32(uint32_t(fixed));
        image->extensions.set(leaf(fourCC("gama"), writer.take()));
    } else if (description == QStringLiteral("Color")) {
        std::array<uint16_t, 3> nclc{};
        switch (value.toInt()) {
        case 0:
            nclc = {6, 1, 6};
            break;
        case 1:
            nclc = {5, 1, 6};
            break;
        case 2:
            nclc = {1, 1, 1};
            break;
        default:
            // A number missing from the row counts as 0, and only the low 16 bits of each are
            // kept.
            nclc = {uint16_t(row.value(QStringLiteral("primaries")).toUInt()),
                    uint16_t(row.value(QStringLiteral("transfer")).toUInt()),
                    uint16_t(row.value(QStringLiteral("matrix")).toUInt())};
            break;
        }
        setColorAtom(*image, false, nclcPayload(nclc[0], nclc[1], nclc[2]));
    } else if (description == QStringLiteral("Color Space")) {
        bool ok = false;
        const int index = value.toInt(&ok);
        // The ok flag matters because a failed conversion also returns 0, which is the index of
        // Generic Gray.
        const QByteArray profile = ok ? colorSpaceProfile(index) : QByteArray();
        if (profile.isEmpty())
            return false;
        // The payload needs its type in front of the profile; colorAtomsOf takes these four bytes
        // off again.
        setColorAtom(*image, true, platform::fourCCBytes(fourCC("prof")) + profile);
    } else if (description == QString::fromLatin1(kFields) || description == QString::fromLatin1(kFieldDominance)) {
        const int number = chosenNumber(row, value);
        const bool count = description == QString::fromLatin1(kFields);
        // For the field count 0 is no choice, so it can only mean that none was found. For the
        // dominance it is the number of "Unknown" and is written.
        if (count && number == 0)
            return false;
        // One 'fiel' atom holds both numbers, so the present pair is read first and the number not
        // being changed is written back with it.
        platform::FieldInfo fields = image->fieldInfo().value_or(platform::FieldInfo{});
        (count ? fields.fieldCount : fields.fieldDetail) = uint8_t(number);
        platform::ByteWriter writer;
        writer.u8(fields.fieldCount);
        writer.u8(fields.fieldDetail);
        image->extensions.set(leaf(fourCC("fiel"), writer.take()));
    } else {
        return false;
    }

    // Up to here only the local copy has changed; this is the step that alters the track.
    if (!MovieEdit::setSampleDescription(*platformTrack, image->toSampleDescription(), 1)) {
        if (const char *line = settingErrorLine(description))
            TWLog::appendLog(QString::fromLatin1(line), int(kImageEditRefused));
        return false;
    }
    if (description == QStringLiteral("Pixel aspect ratio")) {
        // The aperture dimensions are made again from the changed description, and shown as the clean
        // aperture unless the movie asks for the production aperture.
        MovieEdit::removeApertureDimensions(movie);
        MovieEdit::generateApertureDimensions(movie);
        if (TWQuickTimeEditing::apertureModeForMovie(movie) != fourCC("prod"))
            TWQuickTimeEditing::setApertureMode(fourCC("clea"), movie);
    }
    return true;
}

bool TWImageDescriptionController::imageDescriptionExtension(const QVariantMap &row,
                                                             const QVariant &value,
                                                             Movie &movie)
{
    // Holding the pointer in a local keeps the track object alive during the call below, which
    // takes it by reference.
    const std::shared_ptr<TWMovTrack> track = TWMovTrack::firstTrackOfType(1, movie);
    if (!track) {
        TWLog::appendLog(QStringLiteral("The movie has no video track"));
        return false;
    }
    return imageDescriptionExtension(row, value, *track);
}

// Follows the same read, alter and write back path as a change, but reports a refused write only
// to the log. An unknown label alters nothing, and the description is then written back as it was
// read.
void TWImageDescriptionController::removeAttribute(const QVariantMap &row, const TWMovTrack &track)
{
    const std::shared_ptr<platform::Track> platformTrack = videoTrackWithMedia(track);
    if (!platformTrack)
        return;
    TWMovieEditableScope editable(twMovieOfTrack(*platformTrack));
    std::optional<ImageDescription> image = platformTrack->imageDescription(1);
    if (!image)
        return;
    const QString description = row.value(QStringLiteral("description")).toString();
    if (description == QStringLiteral("Encoded width") || description == QStringLiteral("Encoded height")) {
        // The encoded size is the description's own width and height: nothing to take away.
    } else if (description == QStringLiteral("Pixel aspect ratio")) {
        image->extensions.remove(fourCC("pasp"));
    } else if (description == QStringLiteral("Gamma")) {
        image->extensions.remove(fourCC("gama"));
    } else if (description == QStringLiteral("Color")) {
        // Removes only the parameters; a profile in another 'colr' atom stays, and the next branch
        // does the reverse.
        removeColorAtom(*image, false);
    } else if (description == QStringLiteral("Color Space")) {
        removeColorAtom(*image, true);
    } else if (description == QString::fromLatin1(kFields) || description == QString::fromLatin1(kFieldDominance)) {
        // Both labels share this atom, so removing either one takes away the field count and the
        // dominance together.
        image->extensions.remove(fourCC("fiel"));
    }
    if (!MovieEdit::setSampleDescription(*platformTrack, image->toSampleDescription(), 1))
        TWLog::appendLog(QStringLiteral("Error removing attribute: %d"), int(kImageEditRefused));
}

// Does nothing, without a log line, when the movie has no video track.
void TWImageDescriptionController::removeAttribute(const QVariantMap &row, Movie &movie)
{
    if (const std::shared_ptr<TWMovTrack> track = TWMovTrack::firstTrackOfType(1, movie))
        removeAttribute(row, *track);
}

bool TWImageDescriptionController::setPixelAspectRatio(const QString &ratio, Movie &movie)
{
    // The label is all this row needs, because the ratio branch takes its numbers from the value
    // alone.
    return imageDescriptionExtension(
        QVariantMap{{QStringLiteral("description"), QStringLiteral("Pixel aspect ratio")}}, ratio, movie);
}
