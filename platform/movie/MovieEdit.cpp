/*
 * Changes a movie held in memory: its tracks, samples, edit lists, sample descriptions, metadata
 * and chapters. An edit has to pass checkEditable, then alters either the parsed model (headers,
 * tables, edit list) or, for user data and metadata, the atom tree itself. Edits that touch timing
 * or the set of tracks end in posted, which recomputes durations and announces the change. The
 * model and the trees drift apart until synchronise writes the model back into them. Edit lengths
 * are in the movie's time scale, media times in the media's own.
 */
#include "MovieEdit.h"

#include "MacRoman.h"
#include "MovieSamples.h"
#include "NotificationCenter.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// Callers may pass a null errorText when they do not need the reason.
void setError(QString *errorText, const QString &text)
{
    if (errorText)
        *errorText = text;
}

Atom leaf(FourCC type, QByteArray payload)
{
    Atom atom;
    atom.type = type;
    atom.payload = std::move(payload);
    return atom;
}

// For a container the payload holds the bytes that stand before the first child, such as the
// version and flags of a 'meta'; the children are kept apart from it.
Atom container(FourCC type, std::vector<Atom> children = {}, QByteArray before = {})
{
    Atom atom;
    atom.type = type;
    atom.container = true;
    atom.payload = std::move(before);
    atom.children = std::move(children);
    return atom;
}

// Replaces the first child of the atom's type, or inserts it after the last child of one of the
// types in `after` (at the front when none is there).
void putChild(Atom &parent, Atom child, std::initializer_list<FourCC> after = {})
{
    for (Atom &existing : parent.children)
        if (existing.type == child.type) {
            // Overwriting in place keeps the atom's position among its siblings, so the order a
            // file came with survives. Later children of the same type are left alone.
            existing = std::move(child);
            return;
        }
    // The scan goes to the end, so the last match decides: with children mvhd, trak, trak, udta
    // and `after` holding only trak, the new child lands at index 3. The insertion can move the
    // children in memory, so pointers to them must be fetched again afterwards.
    auto position = parent.children.begin();
    for (auto it = parent.children.begin(); it != parent.children.end(); ++it)
        if (std::find(after.begin(), after.end(), it->type) != after.end())
            position = it + 1;
    parent.children.insert(position, std::move(child));
}

void removeChildren(Atom &parent, FourCC type)
{
    std::erase_if(parent.children, [type](const Atom &a) { return a.type == type; });
}

// Moves a time value between scales, for instance from movie units to media units: 300 at 600 per
// second is half a second, which is 12000 at 24000 per second.
int64_t convert(int64_t value, int32_t from, int32_t to)
{
    return MovieTime(value, from).convertedTo(to).timeValue;
}

QByteArray pascalName(const char *text)
{
    QByteArray name(text);
    // A Pascal string starts with its length in one byte, so the text must stay below 256 bytes.
    // "Video Media Handler" becomes the byte 19 followed by its 19 characters.
    return char(name.size()) + name;
}

QByteArray handlerName(FourCC mediaType)
{
    switch (mediaType) {
    case MediaType::video:
        return pascalName("Video Media Handler");
    case MediaType::sound:
        return pascalName("Sound Media Handler");
    case MediaType::timecode:
        return pascalName("Time Code Media Handler");
    case MediaType::text:
        return pascalName("Text Media Handler");
    default:
        return pascalName("Media Handler");
    }
}

// The media information header of a new media: 'vmhd', 'smhd', or a 'gmhd' with its type's atom.
Atom mediaInformationHeader(FourCC mediaType)
{
    // Built before the switch because each 'gmhd' variant below starts with this 'gmin'; the video
    // and sound cases return without using it.
    ByteWriter gmin;
    gmin.u32(0);
    gmin.u16(0x40);
    gmin.u16(0x8000);
    gmin.u16(0x8000);
    gmin.u16(0x8000);
    gmin.u16(0);
    gmin.u16(0);
    switch (mediaType) {
    case MediaType::video: {
        ByteWriter vmhd;
        vmhd.u32(1);
        vmhd.u16(0x40);
        vmhd.u16(0x8000);
        vmhd.u16(0x8000);
        vmhd.u16(0x8000);
        return leaf(fourCC("vmhd"), vmhd.take());
    }
    case MediaType::sound:
        return leaf(fourCC("smhd"), QByteArray(8, '\0'));
    case MediaType::timecode: {
        ByteWriter tcmi;
        tcmi.u32(0);
        tcmi.u16(0);  // font
        tcmi.u16(0);  // face
        tcmi.u16(12); // size
        tcmi.u16(0);
        tcmi.zeros(6); // text colour
        tcmi.zeros(6); // background colour
        tcmi.u8(0);    // font name
        return container(
            fourCC("gmhd"),
            {leaf(fourCC("gmin"), gmin.take()), container(fourCC("tmcd"), {leaf(fourCC("tcmi"), tcmi.take())})});
    }
    case MediaType::text: {
        ByteWriter text;
        // A default MovieMatrix is relied on to be the identity. Its values are written in their
        // stored fixed-point form, without conversion.
        const MovieMatrix identity;
        for (int32_t value : identity.values)
            text.i32(value);
        return container(fourCC("gmhd"), {leaf(fourCC("gmin"), gmin.take()), leaf(fourCC("text"), text.take())});
    }
    default:
        return container(fourCC("gmhd"), {leaf(fourCC("gmin"), gmin.take())});
    }
}

// The edit list as explicit entries: a track without one shows its whole media from time 0.
std::vector<EditListAtom::Entry> editEntries(const Track &track)
{
    const TrackData &data = track.data();
    // A list that is present but empty is returned as it is and means that nothing is shown. Only
    // a missing list stands for the whole media; newMedia depends on this difference.
    if (data.editList)
        return data.editList->entries;
    if (data.header.duration == 0)
        return {};
    EditListAtom::Entry entry;
    // The track header's duration is in the movie's time scale, as segment durations are, so it
    // needs no conversion here.
    entry.segmentDuration = int64_t(data.header.duration);
    entry.mediaTime = 0;
    return {entry};
}

// Splits the entries so that an edit starts at movie time `at` (padding with an empty edit when the
// track ends before it); answers the index of that edit.
size_t splitAt(std::vector<EditListAtom::Entry> &entries, int64_t at, int32_t movieScale, int32_t mediaScale)
{
    int64_t position = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        // Tested before the entry is looked at, so a time that falls on a boundary splits nothing
        // and no entry of length zero arises. At time 0 this answers index 0 for any list with
        // entries.
        if (position == at)
            return i;
        const int64_t end = position + entries[i].segmentDuration;
        if (at < end) {
            // The second half starts as a copy, so it keeps the rate. With movie scale 600 and
            // media scale 24000, splitting {1200, media time 0} at 300 leaves {300, 0} and {900,
            // 12000}, and the answer is index 1.
            EditListAtom::Entry second = entries[i];
            const int64_t into = at - position;
            entries[i].segmentDuration = into;
            second.segmentDuration -= into;
            // An empty edit (media time -1) has no media position to advance, and an edit with
            // rate 0 holds one picture, so both halves keep the same media time.
            if (second.mediaTime >= 0 && second.mediaRate != 0)
                second.mediaTime += convert(into, movieScale, mediaScale);
            entries.insert(entries.begin() + qsizetype(i) + 1, second);
            return i + 1;
        }
        position = end;
    }
    // The track is shorter than the requested time. With entries totalling 600 and `at` 900, an
    // empty edit of 300 is added, and the index returned is one past it, where the caller can
    // insert.
    if (at > position) {
        EditListAtom::Entry gap;
        gap.segmentDuration = at - position;
        gap.mediaTime = -1;
        entries.push_back(gap);
    }
    // Also reached without a gap when `at` is exactly the track's end; the index then means
    // appending.
    return entries.size();
}

// Turns edited text into the bytes of the item's declared data type, so that the type stored
// beside the value stays true. Types without a case of their own are written as UTF-8.
QByteArray encodeTextLike(const MetadataItem &item, const QString &value)
{
    switch (item.dataType) {
    case MetadataItem::UTF16BE: {
        QByteArray bytes;
        // The code units are written by hand, high byte first, whatever the host's byte order; no
        // byte order mark is added. "A" becomes 00 41, and a character outside the 16-bit range
        // gives its two surrogates, four bytes.
        for (QChar c : value) {
            bytes.append(char(c.unicode() >> 8));
            bytes.append(char(c.unicode() & 0xFF));
        }
        return bytes;
    }
    case MetadataItem::MacRoman:
        return stringToMacRoman(value);
    case MetadataItem::SignedIntBE:
    case MetadataItem::UnsignedIntBE: {
        ByteWriter writer;
        // Text that does not parse as a number gives 0. The width follows the item's present
        // value, so "7" in a two-byte item is written as 00 07; widths other than 1, 2 and 8
        // become four bytes.
        const qint64 number = value.toLongLong();
        if (item.value.size() == 1)
            writer.u8(uint8_t(number));
        else if (item.value.size() == 2)
            writer.u16(uint16_t(number));
        else if (item.value.size() == 8)
            writer.u64(uint64_t(number));
        else
            writer.u32(uint32_t(number));
        return writer.take();
    }
    case MetadataItem::Float32BE: {
        ByteWriter writer;
        writer.f32(value.toFloat());
        return writer.take();
    }
    case MetadataItem::Float64BE: {
        ByteWriter writer;
        writer.f64(value.toDouble());
        return writer.take();
    }
    default:
        return value.toUtf8();
    }
}

// Builds a 'data' atom: four bytes of type, four of locale, then the value. Only the low 24 bits
// of the type are kept, which leaves the top byte 0. Five bytes of text make a payload of 13.
Atom dataAtom(uint32_t dataType, uint32_t locale, const QByteArray &value)
{
    ByteWriter writer;
    writer.u32(dataType & 0xFFFFFF);
    writer.u32(locale);
    writer.bytes(value);
    return leaf(fourCC("data"), writer.take());
}

// The 'keys' table of a QuickTime 'meta': namespace and key bytes per 1-based index.
std::vector<std::pair<FourCC, QByteArray>> readKeys(const Atom &keys)
{
    std::vector<std::pair<FourCC, QByteArray>> table;
    ByteReader reader(keys.payload);
    // Skips the version and flags, which stand before the count.
    reader.skip(4);
    const uint32_t count = reader.u32();
    // The count comes from the file, so the loop also stops once the reader has failed; a huge
    // count on a short table costs nothing.
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        const uint32_t sizeBytes = reader.u32();
        const FourCC keyNamespace = reader.u32();
        // The stored size includes its own 8 header bytes. Testing for less than 8 first keeps the
        // subtraction from wrapping to a huge number. At a bad entry the keys read so far are
        // kept, and their indexes still hold.
        if (!reader.ok() || sizeBytes < 8 || sizeBytes - 8 > reader.remaining())
            break;
        table.emplace_back(keyNamespace, reader.bytes(sizeBytes - 8));
    }
    return table;
}

// The inverse of readKeys: a zero version and flags word, the count, then the entries. A key of 10
// bytes is written with the size 18. The order of the table must not change, since the items in
// 'ilst' refer to keys by position.
QByteArray writeKeys(const std::vector<std::pair<FourCC, QByteArray>> &table)
{
    ByteWriter writer;
    writer.u32(0);
    writer.u32(uint32_t(table.size()));
    for (const auto &[keyNamespace, bytes] : table) {
        writer.u32(uint32_t(bytes.size() + 8));
        writer.u32(keyNamespace);
        writer.bytes(bytes);
    }
    return writer.take();
}

// The QuickTime metadata block of a movie or track: right under it, or (as some writers put it) inside its
// user data. Edits go to the block that is there, so a file never ends up with two.
Atom *quickTimeMeta(Atom &owner)
{
    // The 'keys' child is what tells this kind of 'meta' from an iTunes one, so a 'meta' without
    // it is passed over. When a block is returned, callers may take its 'keys' as present without
    // a test.
    Atom *meta = owner.child(fourCC("meta"));
    if (meta && meta->child(fourCC("keys")))
        return meta;
    if (Atom *udta = owner.child(fourCC("udta"))) {
        for (Atom &child : udta->children) {
            if (child.type == fourCC("meta") && child.child(fourCC("keys")))
                return &child;
        }
    }
    return nullptr;
}

// The key's four bytes are in the host's order, as the name of the parameter says, so they are
// copied straight into the number. Keys of another length give 0.
FourCC userDataCode(const QByteArray &hostOrderKey)
{
    FourCC code = 0;
    if (hostOrderKey.size() == 4)
        std::memcpy(&code, hostOrderKey.constData(), 4);
    return code;
}

// Visits the storage of one listed item; the callback gets the 'data' atom (or the user data atom).
bool visitItem(Atom &owner, const MetadataItem &item, const std::function<bool(Atom &, Atom &, size_t)> &visit)
{
    // The three storage formats count alike: indexInStorage is 1-based and counts the matches of
    // the item's key. For the two 'ilst' formats the callback gets the list, the entry and the
    // index of the 'data' atom within the entry; for user data it gets the 'udta', the atom itself
    // and its index in the 'udta'.
    if (item.storageFormat == MetadataItem::storageQuickTime) {
        Atom *meta = quickTimeMeta(owner);
        Atom *ilst = meta ? meta->child(fourCC("ilst")) : nullptr;
        if (!ilst)
            return false;
        const auto table = readKeys(*meta->child(fourCC("keys")));
        int seen = 0;
        for (size_t e = 0; e < ilst->children.size(); ++e) {
            Atom &entry = ilst->children[e];
            // An entry's type is not a character code here but the 1-based index of its key, so 0
            // and values beyond the table match nothing. The range tests must come first, as they
            // guard the lookup.
            if (entry.type == 0 || entry.type > table.size() || table[entry.type - 1].second != item.key)
                continue;
            // The type test stands before ++seen, so other children are not counted. The counter
            // runs on across entries with the same key: two entries with one 'data' each hold
            // items 1 and 2.
            for (size_t d = 0; d < entry.children.size(); ++d)
                if (entry.children[d].type == fourCC("data") && ++seen == item.indexInStorage)
                    return visit(*ilst, entry, d);
        }
        return false;
    }
    if (item.storageFormat == MetadataItem::storageUserData) {
        Atom *udta = owner.child(fourCC("udta"));
        if (!udta)
            return false;
        const FourCC code = userDataCode(item.key);
        int seen = 0;
        // Several user data atoms may share one code; the counter selects among them in their
        // order in the file.
        for (size_t i = 0; i < udta->children.size(); ++i)
            if (udta->children[i].type == code && ++seen == item.indexInStorage)
                return visit(*udta, udta->children[i], i);
        return false;
    }
    if (item.storageFormat == MetadataItem::storageiTunes) {
        // The list may lie in a 'meta' right under the owner or in one inside the user data. The
        // count starts afresh in each place, so a match under the owner is taken before one in the
        // user data.
        for (Atom *holder : {&owner, owner.child(fourCC("udta"))}) {
            if (!holder)
                continue;
            Atom *meta = holder->child(fourCC("meta"));
            Atom *ilst = meta ? meta->child(fourCC("ilst")) : nullptr;
            // A 'meta' with 'keys' is the QuickTime kind, whose entry types are indexes; reading
            // them as codes here would match wrongly.
            if (!ilst || meta->child(fourCC("keys")))
                continue;
            int seen = 0;
            for (Atom &entry : ilst->children) {
                QByteArray key = fourCCBytes(entry.type);
                if (entry.type == fourCC("----")) {
                    // Free-form entries all have the type '----' and are told apart by two child
                    // atoms. The first 4 bytes of each payload, version and flags, are dropped and
                    // the texts joined with a colon, as in "domain:name".
                    const Atom *mean = entry.child(fourCC("mean"));
                    const Atom *name = entry.child(fourCC("name"));
                    key = (mean ? mean->payload.mid(4) + ':' : QByteArray())
                          + (name ? name->payload.mid(4) : QByteArray());
                }
                if (key != item.key)
                    continue;
                for (size_t d = 0; d < entry.children.size(); ++d)
                    if (entry.children[d].type == fourCC("data") && ++seen == item.indexInStorage)
                        return visit(*ilst, entry, d);
            }
        }
    }
    return false;
}

bool setValueIn(Atom &owner, const MetadataItem &item, const QString &value)
{
    const QByteArray bytes = encodeTextLike(item, value);
    // The storage is found first and the change made inside the callback, so a missing item leaves
    // the tree untouched and the result is false.
    return visitItem(owner, item, [&](Atom &, Atom &entry, size_t index) {
        if (item.storageFormat == MetadataItem::storageUserData) {
            if ((entry.type >> 24) == 0xA9) {
                // International text: length, language, text.
                ByteWriter writer;
                writer.u16(uint16_t(bytes.size()));
                writer.u16(uint16_t(item.locale));
                writer.bytes(bytes);
                entry.payload = writer.take();
            } else {
                entry.payload = bytes;
            }
            return true;
        }
        // The whole 'data' atom is rebuilt instead of patched, which keeps its type and locale in
        // step with the item.
        entry.children[index] = dataAtom(item.dataType, item.locale, bytes);
        return true;
    });
}

// The callback erases from the vectors that visitItem is walking. This works because visitItem
// returns at once with the callback's answer and does not touch the vectors again.
bool removeIn(Atom &owner, const MetadataItem &item)
{
    return visitItem(owner, item, [&](Atom &parent, Atom &entry, size_t index) {
        if (item.storageFormat == MetadataItem::storageUserData) {
            parent.children.erase(parent.children.begin() + qsizetype(index));
            return true;
        }
        entry.children.erase(entry.children.begin() + qsizetype(index));
        // An entry can hold several values. It goes away only with its last 'data', since an entry
        // without a value would still name a key.
        if (!entry.child(fourCC("data"))) {
            const FourCC entryType = entry.type;
            for (size_t i = 0; i < parent.children.size(); ++i)
                if (&parent.children[i] == &entry) {
                    parent.children.erase(parent.children.begin() + qsizetype(i));
                    break;
                }
            (void)entryType;
        }
        return true;
    });
}

// Adds a value under a key to the QuickTime metadata block, creating the block, the key or the
// item list where needed. An item that has the same key already is not replaced; the new one comes
// after it.
void addMdtaItem(Atom &owner, const QString &key, const QString &value)
{
    Atom *meta = quickTimeMeta(owner);
    if (!meta) {
        ByteWriter hdlr;
        hdlr.u32(0);
        hdlr.u32(0);
        hdlr.u32(fourCC("mdta"));
        hdlr.zeros(12);
        hdlr.u8(0);
        // QuickTime metadata right under the movie or track: a 'meta' without version and flags.
        Atom created = container(
            fourCC("meta"),
            {leaf(fourCC("hdlr"), hdlr.take()), leaf(fourCC("keys"), writeKeys({})), container(fourCC("ilst"))});
        removeChildren(owner, fourCC("meta"));
        putChild(owner,
                 std::move(created),
                 {fourCC("mvhd"), fourCC("tkhd"), fourCC("trak"), fourCC("udta"), fourCC("mdia")});
        // Fetched again because the atom was moved into the owner's children; a pointer to
        // `created` would be of no use.
        meta = owner.child(fourCC("meta"));
    }
    Atom *keys = meta->child(fourCC("keys"));
    auto table = readKeys(*keys);
    const QByteArray keyBytes = key.toUtf8();
    // 0 means not found, as the indexes start at 1. A key counts as present only if its namespace
    // matches as well as its bytes.
    uint32_t index = 0;
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].first == MetadataItem::keyFormatQuickTime && table[i].second == keyBytes)
            index = uint32_t(i + 1);
    if (!index) {
        // New keys go at the end, so the indexes that existing entries use stay right. With three
        // keys in the table, the new one gets index 4 and its entry is stored with type 4.
        table.emplace_back(MetadataItem::keyFormatQuickTime, keyBytes);
        index = uint32_t(table.size());
        keys->payload = writeKeys(table);
    }
    Atom *ilst = meta->child(fourCC("ilst"));
    if (!ilst) {
        meta->children.push_back(container(fourCC("ilst")));
        ilst = &meta->children.back();
    }
    Atom entry = container(index, {dataAtom(MetadataItem::UTF8, 0, value.toUtf8())});
    ilst->children.push_back(std::move(entry));
}

// Finds the owner's user data or creates it at the end. The reference points into the owner's
// children and holds only until that vector changes, so use it at once.
Atom &userData(Atom &owner)
{
    if (Atom *udta = owner.child(fourCC("udta")))
        return *udta;
    owner.children.push_back(container(fourCC("udta")));
    return owner.children.back();
}

// Sizes are stored as 16.16 fixed point, rounded to the nearest step: 1920 pixels become 1920 ×
// 65536 = 125829120.
QByteArray apertureDimension(double width, double height)
{
    ApertureDimension dimension;
    dimension.width = uint32_t(std::lround(width * 65536.0));
    dimension.height = uint32_t(std::lround(height * 65536.0));
    return dimension.payload();
}

} // namespace

// ---- Common ---------------------------------------------------------------------------------------

bool MovieEdit::checkEditable(const Movie &movie, QString *errorText)
{
    if (movie.m_editable) {
        // The count rises on each successful check, not once per user action. setApertureMode, for
        // example, passes through here twice, so the number tells that something may have changed,
        // not how many edits were made.
        ++movie.m_editCount;
        return true;
    }
    setError(errorText, QStringLiteral("The movie is not editable"));
    return false;
}

// Durations are recomputed before the notification goes out, so that observers read lengths that
// fit the edit. The movie must be owned by a shared_ptr, or shared_from_this throws.
void MovieEdit::posted(Movie &movie)
{
    MovieSamples::recomputeDurations(movie);
    QVariantMap info;
    info.insert(QStringLiteral("movie"), QVariant::fromValue(movie.shared_from_this()));
    NotificationCenter::defaultCenter().postNotification(movieEditedNotification(), &movie, info);
}

// ---- Tracks ---------------------------------------------------------------------------------------

std::shared_ptr<Track> MovieEdit::newTrack(Movie &movie, double width, double height, double volume, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return nullptr;
    // The header's counter may lag behind the tracks, so the ID is raised above each one in use.
    // With nextTrackID 3 and tracks 1 and 5, the new track gets 6 and the counter becomes 7.
    uint32_t id = std::max<uint32_t>(movie.m_header.nextTrackID, 1);
    for (const std::unique_ptr<Track> &track : movie.m_tracks)
        id = std::max(id, track->trackID() + 1);
    auto track = std::make_unique<Track>();
    track->m_movie = &movie;
    TrackHeaderAtom &header = track->m_data.header;
    header.trackID = id;
    header.creationTime = header.modificationTime = movie.m_header.modificationTime;
    header.width = uint32_t(std::lround(width * 65536.0));
    header.height = uint32_t(std::lround(height * 65536.0));
    // Volume is 8.8 fixed point: 1.0 becomes 256 and 0.5 becomes 128.
    header.volume = int16_t(std::lround(volume * 256.0));
    track->m_data.trakAtom = container(fourCC("trak"), {leaf(fourCC("tkhd"), header.payload())});
    movie.m_header.nextTrackID = id + 1;
    // Taken before the unique_ptr is moved into the movie, which owns the track from then on. The
    // caller gets a shared handle to that same object.
    const Track *raw = track.get();
    movie.m_tracks.push_back(std::move(track));
    posted(movie);
    return movie.share(raw);
}

bool MovieEdit::removeTrack(Movie &movie, uint32_t trackID, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    const auto it = std::find_if(
        movie.m_tracks.begin(), movie.m_tracks.end(), [trackID](const auto &t) { return t->trackID() == trackID; });
    if (it == movie.m_tracks.end()) {
        setError(errorText, QStringLiteral("The movie has no track %1").arg(trackID));
        return false;
    }
    // The track moves to a side list instead of being destroyed, so pointers to it that callers
    // still hold stay usable. The move must come before the erase, which drops the emptied slot.
    movie.m_removedTracks.push_back(std::move(*it));
    movie.m_tracks.erase(it);
    // Done after the track has left the list, so only the remaining tracks are searched. No
    // reference to the removed ID is left behind.
    removeReferencesTo(movie, trackID);
    posted(movie);
    return true;
}

void MovieEdit::removeReferencesTo(Movie &movie, uint32_t trackID)
{
    for (const std::unique_ptr<Track> &track : movie.m_tracks) {
        auto &references = track->m_data.references;
        if (!references)
            continue;
        for (auto &[type, ids] : references->references)
            std::erase(ids, trackID);
        // Empty parts are dropped from the inside out: first the ID, then a reference type without
        // IDs, then the whole atom. If a track's only reference was 'chap' to track 3, removing
        // track 3 leaves it with no references at all.
        std::erase_if(references->references, [](const auto &r) { return r.second.empty(); });
        if (references->references.empty())
            references.reset();
    }
}

bool MovieEdit::setEnabled(Track &track, bool enabled, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    uint32_t &flags = track.m_data.header.flags;
    flags = enabled ? (flags | TrackHeaderAtom::Enabled) : (flags & ~uint32_t(TrackHeaderAtom::Enabled));
    return true;
}

// Replaces the track's edits with at most two: an empty one up to the start, and one that shows
// media for the given duration. Cuts made earlier are lost; only the media time where the first of
// them began is kept.
bool MovieEdit::setRange(Track &track, const MovieTime &start, const MovieTime &duration, QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    const int32_t movieScale = movie.timeScale();
    const int64_t startValue = start.convertedTo(movieScale).timeValue;
    const int64_t durationValue = duration.convertedTo(movieScale).timeValue;
    if (startValue < 0 || durationValue < 0) {
        setError(errorText, QStringLiteral("A track range cannot be negative"));
        return false;
    }
    // Empty edits are skipped, as their media time is negative. Without an edit that shows media,
    // the track starts from media time 0.
    int64_t firstMediaTime = 0;
    for (const EditListAtom::Entry &entry : editEntries(track))
        if (entry.mediaTime >= 0) {
            firstMediaTime = entry.mediaTime;
            break;
        }
    EditListAtom edits;
    if (track.m_data.editList)
        edits.version = track.m_data.editList->version;
    // At movie scale 600, a start of 1 s and a duration of 2 s give {600, -1} and {1200,
    // firstMediaTime}, both at rate 0x10000, which is 1.0 in 16.16. An entry of length zero is
    // left out.
    if (startValue > 0)
        edits.entries.push_back({startValue, -1, 0x10000});
    if (durationValue > 0)
        edits.entries.push_back({durationValue, firstMediaTime, 0x10000});
    track.m_data.editList = std::move(edits);
    posted(movie);
    return true;
}

bool MovieEdit::setDimensions(Track &track, const QSizeF &size, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    // Only the size in the track header changes, in 16.16 fixed point. The encoded size in the
    // sample description is separate; see setEncodedSize.
    track.m_data.header.width = uint32_t(std::lround(size.width() * 65536.0));
    track.m_data.header.height = uint32_t(std::lround(size.height() * 65536.0));
    return true;
}

bool MovieEdit::setVolume(Track &track, double volume, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    track.m_data.header.volume = int16_t(std::lround(volume * 256.0));
    return true;
}

bool MovieEdit::setMatrix(Track &track, const MovieMatrix &matrix, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    track.m_data.header.matrix = matrix;
    return true;
}

bool MovieEdit::transformMatrix(Track &track, MatrixTransform transform, QString *errorText)
{
    // Row vectors: [x y 1] × M. The change is applied after the current matrix: M' = M × T.
    double t[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    switch (transform) {
    case MatrixTransform::RotateRight: // clockwise on screen (y grows downward)
        // Multiplying [x y 1] by this gives x' = -y and y' = x, so the point (1, 0) moves to (0,
        // 1): from the right to below, as y grows downward.
        t[0][0] = 0, t[0][1] = 1, t[1][0] = -1, t[1][1] = 0;
        break;
    case MatrixTransform::RotateLeft:
        t[0][0] = 0, t[0][1] = -1, t[1][0] = 1, t[1][1] = 0;
        break;
    case MatrixTransform::Rotate180:
        t[0][0] = -1, t[1][1] = -1;
        break;
    case MatrixTransform::Flop:
        t[0][0] = -1;
        break;
    case MatrixTransform::Flip:
        t[1][1] = -1;
        break;
    }
    const MovieMatrix &current = track.m_data.header.matrix;
    // The product is formed in floating point from a copy, since the stored matrix mixes two
    // fixed-point formats that cannot be multiplied directly.
    double m[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = current.value(r * 3 + c);
    MovieMatrix result;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // The translation in the last row is turned as well: an offset of (100, 50) becomes
            // (-50, 100) on RotateRight. The change is about the origin, and nothing is added to
            // bring the picture back to positive coordinates.
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += m[r][k] * t[k][c];
            // The first two columns are 16.16 and the third is 2.30, so the 1 in the lower right
            // corner is stored as 1 << 30, while the 1 in the upper left is 65536.
            const double unit = c == 2 ? double(1 << 30) : 65536.0;
            result.values[size_t(r * 3 + c)] = int32_t(std::lround(sum * unit));
        }
    // The editable check is left to setMatrix; up to here nothing in the track has changed.
    return setMatrix(track, result, errorText);
}

bool MovieEdit::setTrackReferences(Track &track,
                                   FourCC referenceType,
                                   const std::vector<uint32_t> &trackIDs,
                                   QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    auto &references = track.m_data.references;
    if (!references)
        references = TrackReferenceAtom();
    auto &list = references->references;
    // The given IDs replace the former ones of this type instead of joining them. To add one, pass
    // the present list with the new ID at its end, as addChapters does. An empty list removes the
    // type.
    std::erase_if(list, [referenceType](const auto &r) { return r.first == referenceType; });
    if (!trackIDs.empty())
        list.emplace_back(referenceType, trackIDs);
    // No references at all are kept as an absent value, not an empty one, because synchronise
    // writes a 'tref' whenever the value is there.
    if (list.empty())
        references.reset();
    return true;
}

bool MovieEdit::setApertureDimensions(Track &track, const ApertureDimensionsAtom &aperture, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    track.m_data.aperture = aperture;
    return true;
}

bool MovieEdit::generateApertureDimensions(Movie &movie, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    for (const std::unique_ptr<Track> &track : movie.m_tracks) {
        // Only the first sample description is used. Tracks without an image description, such as
        // sound, keep what they have.
        const std::optional<ImageDescription> image = track->imageDescription(1);
        if (!image)
            continue;
        // Without a pixel aspect ratio, or with a zero in it, pixels count as square. The zero
        // test also guards the division.
        double aspect = 1.0;
        if (const std::optional<PixelAspectRatio> pasp = image->pixelAspectRatio();
            pasp && pasp->horizontalSpacing && pasp->verticalSpacing)
            aspect = double(pasp->horizontalSpacing) / pasp->verticalSpacing;
        // The clean size is the full encoded size unless a clean aperture with non-zero
        // denominators narrows it.
        double cleanWidth = image->width;
        double cleanHeight = image->height;
        if (const std::optional<CleanAperture> clap = image->cleanAperture(); clap && clap->widthD && clap->heightD) {
            cleanWidth = double(clap->widthN) / clap->widthD;
            cleanHeight = double(clap->heightN) / clap->heightD;
        }
        ApertureDimensionsAtom aperture;
        // Widths are stretched by the pixel aspect and heights stay. For 1440 × 1080 with pixels
        // of 4:3, the production aperture is 1920 × 1080, while the encoded pixels stay 1440 ×
        // 1080.
        aperture.cleanAperture = ApertureDimension::parse(apertureDimension(cleanWidth * aspect, cleanHeight));
        aperture.productionAperture = ApertureDimension::parse(apertureDimension(image->width * aspect, image->height));
        aperture.encodedPixels = ApertureDimension::parse(apertureDimension(image->width, image->height));
        track->m_data.aperture = aperture;
    }
    return true;
}

bool MovieEdit::removeApertureDimensions(Movie &movie, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    for (const std::unique_ptr<Track> &track : movie.m_tracks)
        track->m_data.aperture.reset();
    return true;
}

bool MovieEdit::setApertureMode(Movie &movie, FourCC mode, QString *errorText)
{
    // The dimensions come first, so that the mode is not stored when they could not be made. The
    // mode itself is a user data item holding the four bytes of its code.
    if (!generateApertureDimensions(movie, errorText))
        return false;
    return setUserDataItem(movie, fourCC("apmd"), fourCCBytes(mode), errorText);
}

// ---- Media ----------------------------------------------------------------------------------------

bool MovieEdit::newMedia(Track &track, FourCC mediaType, int32_t timeScale, QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    // Later conversions between movie and media time need a positive scale, so zero and negative
    // ones are refused before anything changes.
    if (timeScale <= 0) {
        setError(errorText, QStringLiteral("A media time scale must be above 0"));
        return false;
    }
    MediaData media;
    media.present = true;
    media.header.timeScale = uint32_t(timeScale);
    media.header.creationTime = media.header.modificationTime = movie.m_header.modificationTime;
    media.header.language = 0x55C4; // "und"
    media.handler.componentType = fourCC("mhlr");
    media.handler.componentSubtype = mediaType;
    media.handler.nameBytes = handlerName(mediaType);
    // This 'hndl' reference stands for samples held in memoryData instead of in a file. addSample
    // looks for it by type and stores its index in the descriptions.
    DataReference memory;
    memory.type = fourCC("hndl");
    media.dataReferences.references.push_back(memory);
    track.m_data.media = std::move(media);
    // New media is shown once it is inserted into the track.
    track.m_data.editList = EditListAtom();
    Atom &trak = track.m_data.trakAtom;
    // The old media atoms go as a whole. What is built below holds only the parts the model has no
    // field for; synchronise adds the headers, the data references and the sample tables from the
    // model.
    removeChildren(trak, fourCC("mdia"));
    ByteWriter dataHandler;
    dataHandler.u32(0);
    dataHandler.u32(fourCC("dhlr"));
    dataHandler.u32(fourCC("alis"));
    dataHandler.zeros(12);
    dataHandler.bytes(pascalName("Alias Data Handler"));
    Atom minf = container(fourCC("minf"),
                          {mediaInformationHeader(mediaType),
                           leaf(fourCC("hdlr"), dataHandler.take()),
                           container(fourCC("dinf")),
                           container(fourCC("stbl"))});
    trak.children.push_back(container(fourCC("mdia"), {std::move(minf)}));
    // A sound track made with volume 0 would be silent, so it gets 1.0, which is 0x100 in 8.8. A
    // volume that is already set is kept.
    if (mediaType == MediaType::sound && track.m_data.header.volume == 0)
        track.m_data.header.volume = 0x100;
    // The lookup tables must be rebuilt from the new, empty media before the durations are
    // recomputed or a caller asks for samples.
    track.indexTables();
    posted(movie);
    return true;
}

std::optional<int64_t> MovieEdit::addSample(Track &track,
                                            const QByteArray &bytes,
                                            uint32_t durationInMediaScale,
                                            const SampleDescription &description,
                                            bool syncSample,
                                            QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return std::nullopt;
    MediaData &media = track.m_data.media;
    if (!media.present) {
        setError(errorText, QStringLiteral("The track has no media"));
        return std::nullopt;
    }
    auto &references = media.dataReferences.references;
    size_t memoryIndex = 0;
    // Indexes are 1-based, so 0 is free to mean not found. If there are several references into
    // memory, the last one wins.
    for (size_t i = 0; i < references.size(); ++i)
        if (references[i].type == fourCC("hndl"))
            memoryIndex = i + 1;
    if (!memoryIndex) {
        DataReference memory;
        memory.type = fourCC("hndl");
        references.push_back(memory);
        memoryIndex = references.size();
    }
    SampleDescription stored = description;
    // Set before the comparison, so that a description is reused only if it also points to the
    // samples in memory. The caller's own index is ignored.
    stored.dataReferenceIndex = uint16_t(memoryIndex);
    auto &descriptions = media.sampleDescriptions.descriptions;
    size_t descriptionIndex = 0;
    for (size_t i = 0; i < descriptions.size(); ++i)
        if (descriptions[i].entryBytes() == stored.entryBytes())
            descriptionIndex = i + 1;
    if (!descriptionIndex) {
        descriptions.push_back(stored);
        descriptionIndex = descriptions.size();
    }
    std::vector<SampleRecord> samples = MovieSamples::expand(track);
    SampleRecord record;
    // The offset counts from the start of memoryData, so it must be read before the bytes are
    // appended: after samples of 100 and 50 bytes, the third one starts at 150.
    record.offset = uint64_t(media.memoryData.size());
    record.sizeBytes = uint32_t(bytes.size());
    record.duration = durationInMediaScale;
    record.sync = syncSample;
    record.descriptionIndex = uint32_t(descriptionIndex);
    samples.push_back(record);
    media.memoryData.append(bytes);
    // Read before the tables are rebuilt, while it still gives the media's length without the new
    // sample. That length is the time where the sample begins, and it is what the caller gets
    // back.
    const int64_t mediaTime = int64_t(media.header.duration);
    // Rebuilds the track's tables from the full list of samples, because one more sample can alter
    // several of them at once. posted then brings the durations up to date.
    MovieSamples::compact(track, samples);
    posted(*track.m_movie);
    return mediaTime;
}

// Shows a stretch of media in the track from trackTime on. The samples must be in the media
// already; only the edit list changes.
bool MovieEdit::insertMedia(
    Track &track, const MovieTime &trackTime, int64_t mediaTime, int64_t mediaDuration, QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    if (!track.hasMedia() || mediaTime < 0 || mediaDuration <= 0) {
        setError(errorText, QStringLiteral("Nothing to insert"));
        return false;
    }
    // The length is converted to the movie's scale, as edit lists need, while the media time stays
    // in the media's scale: 48000 units at 48000 per second become 600 at a movie scale of 600.
    insertEdit(track, trackTime, convert(mediaDuration, track.mediaTimeScale(), movie.timeScale()), mediaTime);
    posted(movie);
    return true;
}

bool MovieEdit::insertEmptySegment(Track &track,
                                   const MovieTime &trackTime,
                                   const MovieTime &duration,
                                   QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    // A media time of -1 marks an edit that shows nothing. Whatever follows trackTime moves back
    // by the duration.
    insertEdit(track, trackTime, duration.convertedTo(movie.timeScale()).timeValue, -1);
    posted(movie);
    return true;
}

void MovieEdit::setEditEntries(Track &track, std::vector<EditListAtom::Entry> entries)
{
    if (!track.m_data.editList)
        track.m_data.editList = EditListAtom();
    track.m_data.editList->entries = std::move(entries);
}

void MovieEdit::insertEdit(Track &track, const MovieTime &trackTime, int64_t segmentDuration, int64_t mediaTime)
{
    const int32_t movieScale = track.m_movie->timeScale();
    std::vector<EditListAtom::Entry> entries = editEntries(track);
    // A track without media may report scale 0, so the scale is held to at least 1 for the
    // conversion. The index returned is where the new entry goes, and the entries from there on
    // move back.
    const size_t at = splitAt(
        entries, trackTime.convertedTo(movieScale).timeValue, movieScale, std::max(track.mediaTimeScale(), 1));
    EditListAtom::Entry entry;
    entry.segmentDuration = segmentDuration;
    entry.mediaTime = mediaTime;
    // Inserting an edit of 200 at 300 into a single entry of 1000 gives lengths 300, 200 and 700:
    // nothing is overwritten and the track grows by 200.
    entries.insert(entries.begin() + qsizetype(at), entry);
    setEditEntries(track, std::move(entries));
}

// Copies the source's sample records, not the sample bytes. The data references and descriptions
// they need are added to this media first, then the records with renumbered indexes, and at last
// an edit that shows exactly the wanted range.
bool MovieEdit::insertSegment(Track &track,
                              const Track &source,
                              const MovieTimeRange &sourceRange,
                              const MovieTime &trackTime,
                              QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    if (!source.hasMedia() || !track.hasMedia() || source.mediaType() != track.mediaType()) {
        setError(errorText, QStringLiteral("The source track's media cannot be inserted into this track"));
        return false;
    }
    // The range is given in the source movie's time and must start where the source shows media,
    // as an empty edit has no media time to begin from.
    const std::optional<int64_t> sourceStart = source.mediaTimeAtMovieTime(sourceRange.time);
    if (!sourceStart) {
        setError(errorText, QStringLiteral("The source range shows no media"));
        return false;
    }
    // The source's samples join this media, read through a reference to the source's file.
    MediaData &media = track.m_data.media;
    const std::vector<DataReference> &sourceReferences = source.dataReferences();
    // Maps the source's 1-based reference indexes to this media's. Slot 0 is unused, which is why
    // there is one more slot than references.
    std::vector<uint16_t> referenceMap(sourceReferences.size() + 1, 0);
    for (size_t i = 0; i < sourceReferences.size(); ++i) {
        DataReference reference = sourceReferences[i];
        if (reference.selfContained() || reference.type == fourCC("hndl")) {
            // Samples in the source's memory have no place in a file that a reference could name,
            // so they cannot be reached from here.
            if (reference.type == fourCC("hndl")) {
                setError(errorText, QStringLiteral("The source track holds samples that are not written yet"));
                return false;
            }
            // "Self-contained" means the source's own file, which is a different file once seen
            // from this movie. The reference is therefore turned into an explicit file URL, with
            // the NUL byte that ends the string.
            reference.type = fourCC("url ");
            reference.versionFlags = 0;
            reference.data
                = QUrl::fromLocalFile(QFileInfo(source.movie().filePath()).absoluteFilePath()).toEncoded() + '\0';
        } else if (reference.type == fourCC("url ")) {
            const QString path = reference.path();
            // A relative path counts from the source movie's folder. It is made absolute from
            // there, as this movie may lie somewhere else.
            if (!QFileInfo(path).isAbsolute())
                reference.data
                    = QUrl::fromLocalFile(QFileInfo(source.movie().filePath()).dir().filePath(path)).toEncoded() + '\0';
        }
        auto &references = media.dataReferences.references;
        size_t found = 0;
        // A reference that is the same in type, data and flags is used again, so inserting from
        // one source repeatedly does not make the list longer each time.
        for (size_t j = 0; j < references.size(); ++j)
            if (references[j].type == reference.type && references[j].data == reference.data
                && references[j].versionFlags == reference.versionFlags)
                found = j + 1;
        if (!found) {
            references.push_back(reference);
            found = references.size();
        }
        referenceMap[i + 1] = uint16_t(found);
    }
    std::vector<uint32_t> descriptionMap(source.sampleDescriptionCount() + 1, 0);
    auto &descriptions = media.sampleDescriptions.descriptions;
    for (size_t i = 1; i <= source.sampleDescriptionCount(); ++i) {
        SampleDescription description = *source.sampleDescription(i);
        // The new index is set before the descriptions are compared: two that are otherwise equal
        // but point to different files must stay separate. An index outside the source's table
        // falls back to 1.
        description.dataReferenceIndex
            = description.dataReferenceIndex < referenceMap.size() ? referenceMap[description.dataReferenceIndex] : 1;
        size_t found = 0;
        for (size_t j = 0; j < descriptions.size(); ++j)
            if (descriptions[j].entryBytes() == description.entryBytes())
                found = j + 1;
        if (!found) {
            descriptions.push_back(description);
            found = descriptions.size();
        }
        descriptionMap[i] = uint32_t(found);
    }
    // The samples from the sync sample at or before the start through the one showing the end.
    const int64_t sourceDuration = MovieTime(sourceRange.duration).convertedTo(source.mediaTimeScale()).timeValue;
    std::vector<SampleRecord> sourceSamples = MovieSamples::expand(source);
    const std::optional<uint32_t> startSample = source.sampleIndexAtMediaTime(*sourceStart);
    if (!startSample || sourceSamples.empty()) {
        setError(errorText, QStringLiteral("The source range shows no media"));
        return false;
    }
    uint32_t first = *startSample;
    // Samples between sync samples cannot be decoded alone, so the copy reaches back to the
    // nearest one before the start. If the range starts in sample 10 and sample 8 is the last sync
    // sample, samples 8 and 9 come along but are not shown.
    while (first > 0 && !sourceSamples[first].sync)
        --first;
    // The end of the range is exclusive, hence the 1 taken off: a range from 100 to 200 asks for
    // the sample at 199. If no sample is found there, the copy runs to the source's last sample.
    const std::optional<uint32_t> lastShown
        = source.sampleIndexAtMediaTime(*sourceStart + std::max<int64_t>(sourceDuration - 1, 0));
    const uint32_t last = lastShown ? *lastShown : uint32_t(sourceSamples.size() - 1);
    std::vector<SampleRecord> samples = MovieSamples::expand(track);
    // The media's length before the copy, which is the media time where the first copied sample
    // will begin. It must be read before compact rebuilds the tables.
    const int64_t base = int64_t(media.header.duration);
    const int64_t firstTime = source.sampleDecodeTime(first);
    for (uint32_t i = first; i <= last && i < sourceSamples.size(); ++i) {
        SampleRecord record = sourceSamples[i];
        record.descriptionIndex
            = record.descriptionIndex < descriptionMap.size() ? descriptionMap[record.descriptionIndex] : 1;
        // Durations move to this media's time scale.
        record.duration = uint32_t(convert(record.duration, source.mediaTimeScale(), track.mediaTimeScale()));
        samples.push_back(record);
    }
    // At this point the track's media holds the samples, but its edits do not show them yet;
    // insertMedia at the end does that and posts the change.
    MovieSamples::compact(track, samples);
    // Skips the samples that were copied only for decoding. With base 5000, the first copied
    // sample at 800 and the range starting at 1000, both at the same scale, the edit starts at
    // 5200.
    const int64_t mediaStart
        = base + convert(*sourceStart - firstTime, source.mediaTimeScale(), track.mediaTimeScale());
    const int64_t mediaLength = convert(sourceDuration, source.mediaTimeScale(), track.mediaTimeScale());
    return insertMedia(track, trackTime, mediaStart, mediaLength, errorText);
}

// Cuts a range of movie time out of the track, and what follows moves up. Only the edit list is
// changed; the samples stay in the media, so the cut frees no space.
bool MovieEdit::deleteSegment(Track &track, const MovieTimeRange &range, QString *errorText)
{
    Movie &movie = *track.m_movie;
    if (!checkEditable(movie, errorText))
        return false;
    const int32_t movieScale = movie.timeScale();
    const int32_t mediaScale = std::max(track.mediaTimeScale(), 1);
    std::vector<EditListAtom::Entry> entries = editEntries(track);
    const int64_t start = range.time.convertedTo(movieScale).timeValue;
    const int64_t end = start + MovieTime(range.duration).convertedTo(movieScale).timeValue;
    int64_t total = 0;
    for (const auto &entry : entries)
        total += entry.segmentDuration;
    // The range must have a length and begin inside the track. It may run past the end, in which
    // case it is cut off there.
    if (start < 0 || end <= start || start >= total) {
        setError(errorText, QStringLiteral("Nothing to delete"));
        return false;
    }
    // The second split works on the list the first one left, so both indexes fit it. Deleting 200
    // to 500 from one entry of 1000 gives 200, 300, 500 with from = 1 and to = 2, and 700 remain.
    const size_t from = splitAt(entries, start, movieScale, mediaScale);
    // Holding the end to the total keeps splitAt from adding an empty edit at the end.
    const size_t to = splitAt(entries, std::min(end, total), movieScale, mediaScale);
    entries.erase(entries.begin() + qsizetype(from), entries.begin() + qsizetype(to));
    setEditEntries(track, std::move(entries));
    posted(movie);
    return true;
}

// ---- Sample descriptions --------------------------------------------------------------------------

bool MovieEdit::setSampleDescription(Track &track,
                                     const SampleDescription &description,
                                     size_t index,
                                     QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    auto &descriptions = track.m_data.media.sampleDescriptions.descriptions;
    // Descriptions are numbered from 1, as the sample records refer to them. The entry is replaced
    // in place, so samples that use this number take on the new description at once.
    if (index < 1 || index > descriptions.size()) {
        setError(errorText, QStringLiteral("The track has no sample description %1").arg(index));
        return false;
    }
    descriptions[index - 1] = description;
    return true;
}

namespace {

// Reads the first image description, lets `change` alter that copy and stores it back. The
// editable check sits in setSampleDescription, so on a movie that cannot be edited the change runs
// on the copy alone and is dropped.
template<typename Change>
bool changeImage(Track &track, QString *errorText, Change change)
{
    std::optional<ImageDescription> image = track.imageDescription(1);
    if (!image) {
        setError(errorText, QStringLiteral("The track has no image description"));
        return false;
    }
    change(*image);
    return MovieEdit::setSampleDescription(track, image->toSampleDescription(), 1, errorText);
}

} // namespace

// Only the 'pasp' extension is written. Aperture dimensions stored in the track were computed from
// the former ratio; generateApertureDimensions has to run again to match the new one.
bool MovieEdit::setPixelAspectRatio(Track &track,
                                    uint32_t horizontalSpacing,
                                    uint32_t verticalSpacing,
                                    QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        ByteWriter writer;
        writer.u32(horizontalSpacing);
        writer.u32(verticalSpacing);
        image.extensions.set(leaf(fourCC("pasp"), writer.take()));
    });
}

bool MovieEdit::setGamma(Track &track, double gamma, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        ByteWriter writer;
        // 16.16 fixed point: a gamma of 2.2 is stored as 144179.
        writer.u32(uint32_t(std::lround(gamma * 65536.0)));
        image.extensions.set(leaf(fourCC("gama"), writer.take()));
    });
}

namespace {

// The 'colr' extensions of one kind.
auto colorAtomOfKind(ColorParameters::Kind kind)
{
    // The kind is captured by value, because the predicate is used after this function has
    // returned. The length test must precede the read of the four type bytes, which name the sort
    // of 'colr'.
    return [kind](const Atom &atom) {
        return atom.type == fourCC("colr") && atom.payload.size() >= 4
               && ColorParameters::kindOf(fourCCFromBytes(atom.payload.left(4))) == kind;
    };
}

} // namespace

bool MovieEdit::setColorParameters(Track &track, const ColorParameters &color, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        ByteWriter writer;
        writer.u32(color.colorParameterType);
        // The four-byte type decides what follows: the raw ICC profile, or three 16-bit codes.
        // 'nclx' adds one byte whose top bit says full range, so its payload is 11 bytes and that
        // of other coded types 10.
        if (color.kind() == ColorParameters::Kind::Profile) {
            writer.bytes(color.iccProfile);
        } else {
            writer.u16(color.primaries);
            writer.u16(color.transferFunction);
            writer.u16(color.matrix);
            if (color.colorParameterType == fourCC("nclx"))
                writer.u8(color.fullRange ? 0x80 : 0);
        }
        Atom atom = leaf(fourCC("colr"), writer.take());
        auto &atoms = image.extensions.atoms;
        // An image may carry a profile and coded colours side by side, both as 'colr'. The search
        // is therefore by kind, so that setting one does not overwrite the other.
        const auto same = std::find_if(atoms.begin(), atoms.end(), colorAtomOfKind(color.kind()));
        if (color.kind() == ColorParameters::Kind::Invalid)
            image.extensions.set(std::move(atom));
        else if (same != atoms.end())
            *same = std::move(atom);
        else
            atoms.push_back(std::move(atom));
    });
}

bool MovieEdit::removeColorParameters(Track &track, ColorParameters::Kind kind, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        auto &atoms = image.extensions.atoms;
        const auto found = std::find_if(atoms.begin(), atoms.end(), colorAtomOfKind(kind));
        // Only the first match is removed. Having none is not an error: the description is stored
        // back unchanged and the result is true.
        if (found != atoms.end())
            atoms.erase(found);
    });
}

bool MovieEdit::setFieldInfo(Track &track, const FieldInfo &fields, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        ByteWriter writer;
        writer.u8(fields.fieldCount);
        writer.u8(fields.fieldDetail);
        image.extensions.set(leaf(fourCC("fiel"), writer.take()));
    });
}

bool MovieEdit::removeImageExtension(Track &track, FourCC extensionType, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) { image.extensions.remove(extensionType); });
}

// Changes the pixel size the codec works with, in the description alone. The size at which the
// track is displayed is set by setDimensions.
bool MovieEdit::setEncodedSize(Track &track, uint16_t width, uint16_t height, QString *errorText)
{
    return changeImage(track, errorText, [&](ImageDescription &image) {
        image.width = width;
        image.height = height;
    });
}

// ---- User data and metadata -----------------------------------------------------------------------

bool MovieEdit::setMetadataValue(Movie &movie, const MetadataItem &item, const QString &value, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    // Metadata has no copy in the model: the atom tree is the only place it is kept, so the edit
    // is made there directly and synchronise carries it along.
    if (!setValueIn(movie.m_moov, item, value)) {
        setError(errorText, QStringLiteral("The movie has no such metadata item"));
        return false;
    }
    return true;
}

bool MovieEdit::setMetadataValue(Track &track, const MetadataItem &item, const QString &value, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    // The edit goes to the track's own tree, not to the 'trak' inside the movie's tree, because
    // synchronise replaces the latter with a copy of the former.
    if (!setValueIn(track.m_data.trakAtom, item, value)) {
        setError(errorText, QStringLiteral("The track has no such metadata item"));
        return false;
    }
    return true;
}

bool MovieEdit::addMetadataItem(Movie &movie, const QString &key, const QString &value, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    addMdtaItem(movie.m_moov, key, value);
    return true;
}

bool MovieEdit::addMetadataItem(Track &track, const QString &key, const QString &value, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    addMdtaItem(track.m_data.trakAtom, key, value);
    return true;
}

bool MovieEdit::removeMetadataItem(Movie &movie, const MetadataItem &item, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    // The item is found by its key and its position among equal keys. Removing one shifts the
    // numbers of those behind it, so items listed before the removal must be read anew.
    if (!removeIn(movie.m_moov, item)) {
        setError(errorText, QStringLiteral("The movie has no such metadata item"));
        return false;
    }
    return true;
}

bool MovieEdit::removeMetadataItem(Track &track, const MetadataItem &item, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    if (!removeIn(track.m_data.trakAtom, item)) {
        setError(errorText, QStringLiteral("The track has no such metadata item"));
        return false;
    }
    return true;
}

bool MovieEdit::addUserDataText(Movie &movie, FourCC code, const QString &text, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    // Length, language (packed ISO 639 "und", which marks UTF-8 text), the text.
    constexpr uint16_t undeterminedLanguage = 0x55C4;
    const QByteArray bytes = text.toUtf8();
    ByteWriter writer;
    // The length field has 16 bits, so the text is cut at 65535 bytes, and both the field and the
    // bytes written use that same limit.
    writer.u16(uint16_t(std::min<qsizetype>(bytes.size(), UINT16_MAX)));
    writer.u16(undeterminedLanguage);
    writer.bytes(bytes.left(UINT16_MAX));
    userData(movie.m_moov).children.push_back(leaf(code, writer.take()));
    return true;
}

bool MovieEdit::addiTunesTextItem(Movie &movie, FourCC code, const QString &text, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    Atom *list = nullptr;
    for (Atom *holder : {&movie.m_moov, movie.m_moov.child(fourCC("udta"))}) {
        if (!holder)
            continue;
        // A list counts only if its 'meta' has no 'keys' and its handler is 'mdir', which marks
        // the iTunes layout. If several qualify, the last one found is used, so one in the user
        // data goes before one right under the movie.
        for (Atom &meta : holder->children)
            if (meta.type == fourCC("meta") && !meta.child(fourCC("keys")) && meta.child(fourCC("ilst"))
                && metadataHandlerType(meta) == fourCC("mdir"))
                list = meta.child(fourCC("ilst"));
    }
    if (!list) {
        // A new list in the user data, unless something else is kept as its 'meta' there.
        Atom &udta = userData(movie.m_moov);
        // Adding a second 'meta' beside a foreign one would make lookups ambiguous, as child
        // searches by type alone. The request is refused and the other block stays as it was.
        if (udta.child(fourCC("meta"))) {
            setError(errorText, QStringLiteral("The movie's user data holds other metadata"));
            return false;
        }
        ByteWriter hdlr;
        hdlr.u32(0);
        hdlr.u32(0);
        hdlr.u32(fourCC("mdir"));
        hdlr.u32(fourCC("appl"));
        hdlr.zeros(8);
        hdlr.u8(0);
        // The four zero bytes before the children are the version and flags that this kind of
        // 'meta' has; the QuickTime block made in addMdtaItem goes without them.
        udta.children.push_back(container(
            fourCC("meta"), {leaf(fourCC("hdlr"), hdlr.take()), container(fourCC("ilst"))}, QByteArray(4, '\0')));
        list = udta.children.back().child(fourCC("ilst"));
    }
    // Items are appended without a search for the same code, so a second call with that code gives
    // a second item. setMetadataValue changes an existing one.
    list->children.push_back(container(code, {dataAtom(MetadataItem::UTF8, 0, text.toUtf8())}));
    return true;
}

// Keeps at most one new atom per type: an existing one gets the new payload in place, otherwise a
// leaf is added. addUserDataItem for tracks differs, as it appends each time.
bool MovieEdit::setUserDataItem(Movie &movie, FourCC type, const QByteArray &value, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    Atom &udta = userData(movie.m_moov);
    if (Atom *existing = udta.child(type))
        existing->payload = value;
    else
        udta.children.push_back(leaf(type, value));
    return true;
}

bool MovieEdit::removeUserDataItem(Movie &movie, FourCC type, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    // Removes each atom of the type. Missing user data or a missing item is no error, so callers
    // can use this to make sure that the item is gone.
    if (Atom *udta = movie.m_moov.child(fourCC("udta")))
        removeChildren(*udta, type);
    return true;
}

bool MovieEdit::addUserDataItem(Track &track, FourCC type, const QByteArray &value, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    userData(track.m_data.trakAtom).children.push_back(leaf(type, value));
    return true;
}

bool MovieEdit::removeUserDataItem(Track &track, FourCC type, QString *errorText)
{
    if (!checkEditable(*track.m_movie, errorText))
        return false;
    if (Atom *udta = track.m_data.trakAtom.child(fourCC("udta")))
        removeChildren(*udta, type);
    return true;
}

bool MovieEdit::setUserDataFlag(Movie &movie, FourCC type, bool on, QString *errorText)
{
    // Off is the item's absence, as players read it; a zero byte would leave the setting's item behind.
    if (!on)
        return removeUserDataItem(movie, type, errorText);
    return setUserDataItem(movie, type, QByteArray(1, '\1'), errorText);
}

bool MovieEdit::setControllerType(Movie &movie, FourCC controller, QString *errorText)
{
    return setUserDataItem(movie, fourCC("ctyp"), fourCCBytes(controller), errorText);
}

// ---- Chapters -------------------------------------------------------------------------------------

bool MovieEdit::removeChapters(Movie &movie, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    // The IDs are gathered before the references are cleared below, as they are found only through
    // those references. They are kept as numbers because removing tracks changes the list.
    std::vector<uint32_t> chapterTracks;
    for (const std::unique_ptr<Track> &track : movie.m_tracks)
        for (uint32_t id : track->trackReferences(fourCC("chap")))
            chapterTracks.push_back(id);
    for (const std::unique_ptr<Track> &track : movie.m_tracks)
        setTrackReferences(*track, fourCC("chap"), {}, nullptr);
    // A list of chapters in the movie's user data stays, emptied: chapters added afterwards go into it too.
    if (Atom *udta = movie.m_moov.child(fourCC("udta"))) {
        if (Atom *chpl = udta->child(fourCC("chpl"))) {
            // Parsing and writing back keeps the list's other fields as they were read. A payload
            // that does not parse cannot be emptied this way, so the atom is dropped.
            if (std::optional<ChapterListAtom> list = ChapterListAtom::parse(chpl->payload)) {
                list->entries.clear();
                chpl->payload = list->payload();
            } else {
                removeChildren(*udta, fourCC("chpl"));
            }
        }
    }
    for (uint32_t id : chapterTracks) {
        // A chapter track that something else still refers to stays.
        const auto it = std::find_if(
            movie.m_tracks.begin(), movie.m_tracks.end(), [id](const auto &t) { return t->trackID() == id; });
        // Two tracks may name the same chapter track, which puts its ID in the list twice. On the
        // second round it is no longer found and is skipped.
        if (it != movie.m_tracks.end())
            removeTrack(movie, id, nullptr);
    }
    posted(movie);
    return true;
}

std::shared_ptr<Track> MovieEdit::addChapters(Movie &movie,
                                              Track &target,
                                              const std::vector<std::pair<QString, MovieTime>> &chapters,
                                              QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return nullptr;
    if (chapters.empty()) {
        setError(errorText, QStringLiteral("No chapters to add"));
        return nullptr;
    }
    // The ID is noted before the movie changes, and the target is looked up by it again at the
    // end.
    const uint32_t targetID = target.trackID();
    std::shared_ptr<Track> track = newTrack(movie, 0, 0, 0, errorText);
    // The media gets the movie's own time scale, so chapter starts and sample durations are the
    // same numbers and no rounding comes in between.
    if (!track || !newMedia(*track, MediaType::text, movie.timeScale(), errorText))
        return nullptr;
    const int32_t scale = movie.timeScale();
    std::vector<std::pair<QString, int64_t>> sorted;
    // Times before the movie's start are raised to 0. The sort is stable, so chapters with equal
    // times keep the order in which they were given.
    for (const auto &[name, start] : chapters)
        sorted.emplace_back(name, std::max<int64_t>(start.convertedTo(scale).timeValue, 0));
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.second < b.second; });
    // The last chapter runs to the end of the movie. If it starts at or after that end, one unit
    // is granted so that its length stays positive. Starts 0, 600 and 1500 in a movie of 3000 last
    // 600, 900 and 1500.
    const int64_t movieEnd = std::max<int64_t>(int64_t(movie.m_header.duration), sorted.back().second + 1);
    TextDescription text;
    text.displayFlags = 0;
    const SampleDescription description = text.toSampleDescription();
    for (size_t i = 0; i < sorted.size(); ++i) {
        const int64_t end = i + 1 < sorted.size() ? sorted[i + 1].second : movieEnd;
        const QByteArray name = sorted[i].first.toUtf8();
        // A text sample is a 16-bit length, the text, and then the 'encd' atom of 12 bytes. The
        // name "Intro" makes 2 + 5 + 12 = 19 bytes. The length leaves out the atom, which is how
        // readers find where the text stops.
        ByteWriter sample;
        sample.u16(uint16_t(std::min<qsizetype>(name.size(), 0xFFFF)));
        sample.bytes(name.left(0xFFFF));
        // The text encoding atom: UTF-8.
        sample.u32(12);
        sample.u32(fourCC("encd"));
        sample.u32(0x100);
        if (!addSample(*track,
                       sample.take(),
                       uint32_t(std::max<int64_t>(end - sorted[i].second, 1)),
                       description,
                       true,
                       errorText))
            return nullptr;
    }
    Track &chapterTrack = *track;
    // The media has no gaps, so it is laid in at time 0 as one edit. The empty segment added next
    // pushes that edit back to the first chapter's start.
    insertMedia(chapterTrack, MovieTime(0, scale), 0, int64_t(chapterTrack.m_data.media.header.duration), nullptr);
    // A first chapter after the start keeps its time: the track shows nothing before it.
    if (sorted.front().second > 0)
        insertEmptySegment(chapterTrack, MovieTime(0, scale), MovieTime(sorted.front().second, scale), nullptr);
    // The flags are assigned as a whole, so Enabled is not among them: the track serves as a list
    // of chapters and is not displayed as text over the picture.
    chapterTrack.m_data.header.flags = TrackHeaderAtom::InMovie | TrackHeaderAtom::InPreview;
    if (std::shared_ptr<Track> targetTrack = movie.trackWithID(targetID)) {
        // The new track joins the ones already referenced, since setTrackReferences replaces the
        // whole list of a type.
        std::vector<uint32_t> ids = targetTrack->trackReferences(fourCC("chap"));
        ids.push_back(chapterTrack.trackID());
        setTrackReferences(*targetTrack, fourCC("chap"), ids, nullptr);
    }
    // A movie that keeps its chapters as a list in its user data as well gets the same chapters there.
    Atom *udta = movie.m_moov.child(fourCC("udta"));
    if (Atom *chpl = udta ? udta->child(fourCC("chpl")) : nullptr) {
        // If the old list does not parse, a fresh one takes its place. Times in it count 10000000
        // per second, so a chapter at 1.5 s is stored as 15000000.
        ChapterListAtom list = ChapterListAtom::parse(chpl->payload).value_or(ChapterListAtom());
        list.entries.clear();
        for (const auto &[name, start] : sorted)
            list.entries.push_back({MovieTime(start, scale).convertedTo(10000000).timeValue, name.toUtf8()});
        chpl->payload = list.payload();
    }
    posted(movie);
    return track;
}

// ---- Header atoms ----------------------------------------------------------------------------------

bool MovieEdit::setMovieAtom(Movie &movie, const Atom &moov, QString *errorText)
{
    if (!checkEditable(movie, errorText))
        return false;
    const Atom *mvhd = moov.child(fourCC("mvhd"));
    const std::optional<MovieHeaderAtom> header = mvhd ? MovieHeaderAtom::parse(mvhd->payload) : std::nullopt;
    // The scale must fit a positive 32-bit signed number, as the edits keep it in int32_t, and
    // zero would make time conversions meaningless.
    if (!header || header->timeScale == 0 || header->timeScale > 0x7FFFFFFF) {
        setError(errorText, QStringLiteral("The movie header does not read"));
        return false;
    }
    const std::vector<const Atom *> traks = moov.childrenOf(fourCC("trak"));
    if (traks.size() != movie.m_tracks.size()) {
        setError(errorText, QStringLiteral("The movie header holds other tracks"));
        return false;
    }
    std::vector<TrackData> read;
    for (size_t i = 0; i < traks.size(); ++i) {
        Track track;
        track.m_movie = &movie;
        track.m_data.trakAtom = *traks[i];
        QString buildError;
        // The tracks are matched by position, and the IDs must agree there too: the same tracks in
        // another order are refused.
        if (!track.build(&buildError) || track.trackID() != movie.m_tracks[i]->trackID()) {
            setError(errorText,
                     buildError.isEmpty() ? QStringLiteral("The movie header holds other tracks") : buildError);
            return false;
        }
        // Samples added but not yet written live outside the atoms, so they are carried over. They
        // are copied, not moved, because a later track may still fail the checks.
        track.m_data.media.memoryData = movie.m_tracks[i]->m_data.media.memoryData;
        read.push_back(std::move(track.m_data));
    }
    for (size_t i = 0; i < read.size(); ++i) {
        // Only the data inside each Track is exchanged. The objects stay, so pointers to them
        // remain good, but their lookup tables must be rebuilt to match.
        movie.m_tracks[i]->m_data = std::move(read[i]);
        movie.m_tracks[i]->indexTables();
    }
    movie.m_moov = moov;
    movie.m_header = *header;
    posted(movie);
    return true;
}

// ---- Synchronising the atom trees -----------------------------------------------------------------

void MovieEdit::synchronise(Track &track)
{
    TrackData &data = track.m_data;
    Atom &trak = data.trakAtom;
    trak.type = fourCC("trak");
    trak.container = true;
    putChild(trak, leaf(fourCC("tkhd"), data.header.payload()));
    if (data.aperture)
        putChild(trak, data.aperture->toAtom(), {fourCC("tkhd")});
    else
        removeChildren(trak, fourCC("tapt"));
    // The 'edts' atom is written only if there are entries. The type list gives the atoms it has
    // to come after, which matters only if the track has none yet.
    if (data.editList && !data.editList->entries.empty())
        putChild(trak,
                 container(fourCC("edts"), {leaf(fourCC("elst"), data.editList->payload())}),
                 {fourCC("tkhd"), fourCC("tapt"), fourCC("clip"), fourCC("matt")});
    else
        removeChildren(trak, fourCC("edts"));
    if (data.references)
        putChild(trak,
                 data.references->toAtom(),
                 {fourCC("tkhd"), fourCC("tapt"), fourCC("clip"), fourCC("matt"), fourCC("edts")});
    else
        removeChildren(trak, fourCC("tref"));
    if (!data.media.present)
        return;
    MediaData &media = data.media;
    // Fetched only now, after the last insertion into the track's children, as each of those may
    // move them in memory. The same holds further down: a child's pointer is taken after its
    // parent stopped changing.
    Atom *mdia = trak.child(fourCC("mdia"));
    if (!mdia) {
        trak.children.push_back(container(fourCC("mdia")));
        mdia = &trak.children.back();
    }
    putChild(*mdia, leaf(fourCC("mdhd"), media.header.payload()));
    putChild(*mdia, leaf(fourCC("hdlr"), media.handler.payload()), {fourCC("mdhd")});
    Atom *minf = mdia->child(fourCC("minf"));
    if (!minf) {
        // A media that came without 'minf' gets the header that fits its handler type, just as
        // newMedia makes it.
        mdia->children.push_back(container(fourCC("minf"), {mediaInformationHeader(media.handler.componentSubtype)}));
        minf = &mdia->children.back();
    }
    Atom *dinf = minf->child(fourCC("dinf"));
    if (!dinf) {
        putChild(*minf,
                 container(fourCC("dinf")),
                 {fourCC("vmhd"), fourCC("smhd"), fourCC("gmhd"), fourCC("nmhd"), fourCC("hdlr")});
        dinf = minf->child(fourCC("dinf"));
    }
    putChild(*dinf, leaf(fourCC("dref"), media.dataReferences.payload()));
    Atom *stbl = minf->child(fourCC("stbl"));
    if (!stbl) {
        minf->children.push_back(container(fourCC("stbl")));
        stbl = &minf->children.back();
    }
    // The tables the model keeps, in the usual order; other children (sample groups and the like)
    // stay behind them.
    std::vector<Atom> rest;
    // Sorts the children into those written anew from the model, which are dropped here, and the
    // rest, which is moved aside. 'stco' and 'co64' are both dropped, as the offsets may now need
    // the other one.
    for (Atom &child : stbl->children)
        switch (child.type) {
        case fourCC("stsd"):
        case fourCC("stts"):
        case fourCC("ctts"):
        case fourCC("cslg"):
        case fourCC("stss"):
        case fourCC("stsc"):
        case fourCC("stsz"):
        case fourCC("stco"):
        case fourCC("co64"):
            break;
        default:
            rest.push_back(std::move(child));
        }
    std::vector<Atom> tables;
    // No 'stsd' for a media without descriptions: readers refuse one with no entries, and with it the file.
    if (!media.sampleDescriptions.descriptions.empty())
        tables.push_back(leaf(fourCC("stsd"), media.sampleDescriptions.payload()));
    tables.push_back(leaf(fourCC("stts"), media.timeToSample.payload()));
    if (media.compositionOffsets) {
        // Negative offsets only in a version-1 table, with the 'cslg' that readers shift the times by;
        // a version-0 table holds offsets that are all positive.
        CompositionOffsetAtom ctts = *media.compositionOffsets;
        const bool negative = ctts.hasNegativeOffsets();
        // The version is the top byte of this word, so 1 << 24 means version 1 with no flags. A
        // local copy is altered, and the model keeps its own value.
        ctts.versionFlags = negative ? 1u << 24 : 0;
        tables.push_back(leaf(fourCC("ctts"), ctts.payload()));
        if (negative)
            tables.push_back(leaf(fourCC("cslg"), CompositionShiftAtom::forTables(media.timeToSample, ctts).payload()));
    }
    // Without an 'stss' the format treats each sample as a sync sample, so a missing table is left
    // missing; an empty one would mean the opposite.
    if (media.syncSamples)
        tables.push_back(leaf(fourCC("stss"), media.syncSamples->payload()));
    tables.push_back(leaf(fourCC("stsc"), media.sampleToChunk.payload()));
    tables.push_back(leaf(fourCC("stsz"), media.sampleSizes.payload()));
    // The type comes from the table itself: 32-bit 'stco' or 64-bit 'co64'.
    tables.push_back(leaf(media.chunkOffsets.type(), media.chunkOffsets.payload()));
    for (Atom &other : rest)
        tables.push_back(std::move(other));
    stbl->children = std::move(tables);
}

// Brings the whole movie tree up to date: durations, then each track's tree, then the movie
// header, and last the copies of the tracks inside 'moov'. The order matters, as each step writes
// out what the one before has settled.
void MovieEdit::synchronise(Movie &movie)
{
    MovieSamples::recomputeDurations(movie);
    uint32_t nextID = movie.m_header.nextTrackID;
    for (const std::unique_ptr<Track> &track : movie.m_tracks) {
        synchronise(*track);
        // The counter only grows, so an ID that was once given out is not used again for another
        // track.
        nextID = std::max(nextID, track->trackID() + 1);
    }
    movie.m_header.nextTrackID = nextID;
    Atom &moov = movie.m_moov;
    moov.type = fourCC("moov");
    moov.container = true;
    putChild(moov, leaf(fourCC("mvhd"), movie.m_header.payload()));
    // The size serves as a mark for "no 'trak' found". Otherwise the tracks go where the first one
    // stood, which keeps the surrounding atoms in their order.
    size_t position = moov.children.size();
    for (size_t i = 0; i < moov.children.size(); ++i)
        if (moov.children[i].type == fourCC("trak")) {
            position = i;
            break;
        }
    // With no track in the tree yet, they go after the later of 'mvhd' and 'iods', ahead of user
    // data and metadata.
    if (position == moov.children.size())
        for (size_t i = 0; i < moov.children.size(); ++i)
            if (moov.children[i].type == fourCC("mvhd") || moov.children[i].type == fourCC("iods"))
                position = i + 1;
    std::vector<Atom> children;
    for (size_t i = 0; i < moov.children.size(); ++i) {
        // The tracks are written as one group in the model's order: mvhd, trak, udta, trak becomes
        // mvhd, both tracks, udta. The old 'trak' atoms are dropped, which is also how removed
        // tracks leave the tree.
        if (i == position)
            for (const std::unique_ptr<Track> &track : movie.m_tracks)
                children.push_back(track->m_data.trakAtom);
        if (moov.children[i].type != fourCC("trak"))
            children.push_back(std::move(moov.children[i]));
    }
    // The loop never reaches a position behind the last child, so tracks that belong at the very
    // end are added here.
    if (position >= moov.children.size())
        for (const std::unique_ptr<Track> &track : movie.m_tracks)
            children.push_back(track->m_data.trakAtom);
    moov.children = std::move(children);
}

} // namespace platform
