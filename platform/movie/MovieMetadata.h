#pragma once

// Metadata items of a movie or a track across the three ways a file stores them: user data ('udta'
// items), QuickTime metadata ('meta' with 'keys' and 'ilst', key format 'mdta') and iTunes-style
// items ('ilst' under a 'meta' whose handler is 'mdir').

#include "MovieAtom.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace platform {

struct MetadataItem
{
    // Storage formats and key formats.
    static constexpr FourCC storageUserData = fourCC("udta");
    static constexpr FourCC storageQuickTime = fourCC("mdta");
    static constexpr FourCC storageiTunes = fourCC("itms");
    static constexpr FourCC keyFormatUserData = fourCC("udta");
    static constexpr FourCC keyFormatQuickTime = fourCC("mdta");
    static constexpr FourCC keyFormatiTunesShort = fourCC("itsk");
    static constexpr FourCC keyFormatiTunesLong = fourCC("itlk");
    // Well-known data types.
    enum DataType : uint32_t {
        Binary = 0,
        UTF8 = 1,
        UTF16BE = 2,
        MacRoman = 3,
        JPEG = 13,
        PNG = 14,
        SignedIntBE = 21,
        UnsignedIntBE = 22,
        Float32BE = 23,
        Float64BE = 24,
        UTF8Sort = 28,
    };

    FourCC storageFormat = 0;
    FourCC keyFormat = 0;
    // The key's bytes. A user data key is the item's code as a host-order 32-bit number, so on a
    // little-endian machine "©nam" is handed out as the bytes "man©" (reversed); 'mdta' keys are
    // the reverse-domain text; iTunes short keys are the item's code in file order.
    QByteArray key;
    uint32_t dataType = Binary;
    uint32_t locale = 0;
    QByteArray value;
    // Position among the items of the same storage format and key (1-based), for the writing side.
    int indexInStorage = 1;

    // The value as text for the text data types (1, 2, 3, 28); empty for the others.
    QString valueText() const;
};

// Every item under a 'moov' or 'trak': QuickTime metadata first, then user data in file order,
// then iTunes items, each in file order.
std::vector<MetadataItem> readMetadataItems(const Atom &owner);

// The handler subtype of a 'meta' atom: 'mdta' for QuickTime metadata, 'mdir' for iTunes items.
FourCC metadataHandlerType(const Atom &meta);

// The key bytes of a user data code as the host-order number holds them.
QByteArray userDataKeyBytes(FourCC code);

} // namespace platform
