/*
 * Flattens the metadata under one atom into a single list of items, whichever layout holds it.
 * readMetadataItems collects the 'meta' atoms of the owner and of its 'udta', and the handler type
 * of each decides which reader takes it. The readers append to one shared vector, so the order of
 * the calls is the order of the result. Damaged 'data' atoms and key tables yield no items rather
 * than an error.
 */
#include "MovieMetadata.h"

#include "MacRoman.h"

#include <QStringDecoder>

#include <cstring>
#include <map>

namespace platform {
namespace {

// The 'data' atoms of an item list entry: type indicator (version byte, 24-bit type), locale, value.
void appendDataItems(const Atom &entry, MetadataItem base, std::vector<MetadataItem> &out)
{
    for (const Atom *data : entry.childrenOf(fourCC("data"))) {
        ByteReader reader(data->payload);
        MetadataItem item = base;
        item.dataType = reader.u32() & 0xFFFFFF;
        item.locale = reader.u32();
        // One check covers both reads: a 'data' atom shorter than 8 bytes is dropped, while one of
        // exactly 8 gives an item with an empty value.
        if (!reader.ok())
            continue;
        item.value = reader.bytes(reader.remaining());
        out.push_back(std::move(item));
    }
}

void readQuickTimeMetadata(const Atom &meta, std::vector<MetadataItem> &out)
{
    const Atom *keys = meta.child(fourCC("keys"));
    const Atom *ilst = meta.child(fourCC("ilst"));
    if (!keys || !ilst)
        return;
    struct Key
    {
        FourCC keyNamespace = 0;
        QByteArray bytes;
    };
    std::vector<Key> table;
    ByteReader reader(keys->payload);
    reader.skip(4);
    const uint32_t count = reader.u32();
    // Each key takes at least 8 bytes, which bounds the count by the payload. The product is
    // 64-bit because a count of 0x20000000 would wrap to 0 in 32 bits and pass.
    if (!reader.ok() || uint64_t(count) * 8 > reader.remaining())
        return;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t sizeBytes = reader.u32();
        Key key;
        key.keyNamespace = reader.u32();
        // The size includes the 8 bytes of size and namespace, so 8 means an empty key; testing
        // that first keeps the subtraction from wrapping. One bad key gives up the whole 'meta'
        // before any item is added.
        if (!reader.ok() || sizeBytes < 8 || sizeBytes - 8 > reader.remaining())
            return;
        key.bytes = reader.bytes(sizeBytes - 8);
        table.push_back(std::move(key));
    }
    std::map<QByteArray, int> seen;
    for (const Atom &entry : ilst->children) {
        // The entry's type is the 1-based index of its key.
        if (entry.type == 0 || entry.type > table.size())
            continue;
        const Key &key = table[entry.type - 1];
        MetadataItem base;
        base.storageFormat = MetadataItem::storageQuickTime;
        base.keyFormat = key.keyNamespace;
        base.key = key.bytes;
        // The vector may already hold items of other atoms, so numbering starts at the ones added
        // here. An entry with two 'data' atoms yields items 1 and 2 of its key, and a later entry
        // with that key goes on at 3.
        const size_t before = out.size();
        appendDataItems(entry, base, out);
        for (size_t i = before; i < out.size(); ++i)
            out[i].indexInStorage = ++seen[key.bytes];
    }
}

void readiTunesMetadata(const Atom &meta, std::vector<MetadataItem> &out)
{
    const Atom *ilst = meta.child(fourCC("ilst"));
    if (!ilst)
        return;
    std::map<QByteArray, int> seen;
    for (const Atom &entry : ilst->children) {
        MetadataItem base;
        base.storageFormat = MetadataItem::storageiTunes;
        if (entry.type == fourCC("----")) {
            // Free-form: 'mean' (domain) and 'name' (key), each with version and flags first.
            const Atom *mean = entry.child(fourCC("mean"));
            const Atom *name = entry.child(fourCC("name"));
            if (!name)
                continue;
            base.keyFormat = MetadataItem::keyFormatiTunesLong;
            // A domain of com.example and a name of title give the key com.example:title; without
            // 'mean' the key is title alone, with no colon.
            base.key = (mean ? mean->payload.mid(4) + ':' : QByteArray()) + name->payload.mid(4);
        } else {
            base.keyFormat = MetadataItem::keyFormatiTunesShort;
            base.key = fourCCBytes(entry.type);
        }
        const size_t before = out.size();
        appendDataItems(entry, base, out);
        for (size_t i = before; i < out.size(); ++i)
            out[i].indexInStorage = ++seen[base.key];
    }
}

void readUserData(const Atom &udta, std::vector<MetadataItem> &out)
{
    std::map<FourCC, int> seen;
    for (const Atom &entry : udta.children) {
        if (entry.type == fourCC("meta"))
            continue;
        MetadataItem item;
        item.storageFormat = MetadataItem::storageUserData;
        item.keyFormat = MetadataItem::keyFormatUserData;
        item.key = userDataKeyBytes(entry.type);
        item.indexInStorage = ++seen[entry.type];
        item.value = entry.payload;
        // Items whose code starts with © hold international text: length, language, text.
        if ((entry.type >> 24) == 0xA9) {
            ByteReader reader(entry.payload);
            const uint16_t length = reader.u16();
            const uint16_t language = reader.u16();
            // If the length runs past the payload, the item keeps the whole payload, type Binary
            // and locale 0. The bytes 00 02 15 C7 48 69 pass: length 2, language 0x15C7, value
            // "Hi", typed UTF8 because the language is not below 0x400.
            if (reader.ok() && length <= reader.remaining()) {
                item.value = reader.bytes(length);
                item.locale = language;
                // Classic Mac language codes mean Mac-encoded text; packed ISO 639 codes mean UTF-8.
                item.dataType = language < 0x400 || language == 0x7FFF ? MetadataItem::MacRoman : MetadataItem::UTF8;
            }
        }
        out.push_back(std::move(item));
    }
}

} // namespace

QByteArray userDataKeyBytes(FourCC code)
{
    QByteArray bytes(4, '\0');
    std::memcpy(bytes.data(), &code, 4);
    return bytes;
}

QString MetadataItem::valueText() const
{
    switch (dataType) {
    case UTF8:
    case UTF8Sort: {
        QByteArray text = value;
        // Text ends at the first zero byte, so a terminator and what follows it are cut off.
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        return QString::fromUtf8(text);
    }
    case MacRoman: {
        QByteArray text = value;
        const int zero = text.indexOf('\0');
        if (zero >= 0)
            text.truncate(zero);
        return macRomanToString(text);
    }
    case UTF16BE: {
        auto decoder = QStringDecoder(QStringDecoder::Utf16BE);
        return decoder(value);
    }
    default:
        return QString();
    }
}

FourCC metadataHandlerType(const Atom &meta)
{
    const Atom *hdlr = meta.child(fourCC("hdlr"));
    if (!hdlr)
        return 0;
    // Without a 'hdlr' the result is 0, which matches neither handler readMetadataItems looks for,
    // so such a 'meta' is passed over.
    ByteReader reader(hdlr->payload);
    reader.skip(8);
    return reader.u32();
}

std::vector<MetadataItem> readMetadataItems(const Atom &owner)
{
    std::vector<MetadataItem> items;
    const Atom *udta = owner.child(fourCC("udta"));
    std::vector<const Atom *> metas;
    for (const Atom *meta : owner.childrenOf(fourCC("meta")))
        metas.push_back(meta);
    if (udta)
        for (const Atom *meta : udta->childrenOf(fourCC("meta")))
            metas.push_back(meta);
    for (const Atom *meta : metas)
        if (metadataHandlerType(*meta) == fourCC("mdta"))
            readQuickTimeMetadata(*meta, items);
    if (udta)
        readUserData(*udta, items);
    for (const Atom *meta : metas)
        if (metadataHandlerType(*meta) == fourCC("mdir"))
            readiTunesMetadata(*meta, items);
    return items;
}

} // namespace platform
