#pragma once

#include "Movie.h"

#include <QString>

#include <exception>
#include <functional>
#include <vector>

// The metadata of a movie or of one of its tracks across user data, QuickTime metadata and iTunes
// items: what a metadata reference stands for. A reference with neither is a null reference.
struct TWMetaDataReference
{
    platform::Movie *movie = nullptr;
    platform::Track *track = nullptr;

    static TWMetaDataReference forMovie(platform::Movie &movie) { return {&movie, nullptr}; }
    static TWMetaDataReference forTrack(platform::Track &track) { return {nullptr, &track}; }
    bool isNull() const { return !movie && !track; }
};

// Setting a metadata value in the encoding each item's data type prescribes: the one writer behind the
// movie editor's metadata controller and the metadata command-line tool, which differ only in where
// their messages go. It depends on the movie model alone, so the smallest tool can link it.
class TWMetadataWriter
{
public:
    TWMetadataWriter() = delete;

    // Where a caller's messages go. Empty functions say nothing.
    struct Messages
    {
        // "Unable to set metadata - no metadata ref specified".
        std::function<void(const QString &line)> noReference;
        // The key about to be set (after the ¬ → © mend).
        std::function<void(const QString &key)> settingKey;
        // An exception caught while setting; the items changed before it stay changed.
        std::function<void(const std::exception &exception)> exception;
    };

    // Sets every text item whose presented key equals key (a last character U+00AC counts as U+00A9) to
    // value, encoded by the item's type (1 and 28 UTF-8, 2 UTF-16 big-endian, 3 Mac Roman; other types and
    // values the item's encoding cannot hold stay unchanged); when no item has the key, adds a UTF-8 item
    // with storage and key format 'mdta'. A key of the movie's title or copyright (TWMovieCommonText) sets
    // that text in every place the movie keeps it. The movie is editable for the change and not editable
    // afterwards, whichever way it ends.
    static void setValue(const QString &value,
                         const QString &key,
                         const TWMetaDataReference &reference,
                         platform::Movie &movie,
                         const Messages &messages);

    // The items of a reference in the model's order; empty for a null reference.
    static std::vector<platform::MetadataItem> itemsOf(const TWMetaDataReference &reference);
    // The key as stored, as text: reverse-domain keys as UTF-8, four-character codes as Mac Roman.
    static QString storedKeyText(const platform::MetadataItem &item);
    // The key as rows present it: the stored text, reversed for user data keys.
    static QString presentedKey(const platform::MetadataItem &item);
    // The text types: UTF-8 (1 and 28), UTF-16 big-endian (2) and Mac Roman (3).
    static bool isTextType(uint32_t dataType);
    static bool isUTF8Type(uint32_t dataType);
    static QString reverseString(const QString &text);
};
