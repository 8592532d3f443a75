#include "TWMovieCommonText.h"

#include "MacRoman.h"
#include "MovieEdit.h"
#include "TWMovieEditableScope.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <vector>

using platform::FourCC;
using platform::fourCC;
using platform::MetadataItem;
using platform::Movie;
using platform::MovieEdit;

namespace {

// The order of quickTimeKeys is also the reading priority, since text() ranks items by their index
// in it.
struct Places
{
    QStringList quickTimeKeys; // the first is the movie's own display key
    FourCC userDataCode = 0;
    FourCC iTunesCode = 0;
};

const Places &placesOf(TWMovieCommonText::Kind kind)
{
    static const Places title{{QStringLiteral("com.apple.quicktime.displayname"),
                               QStringLiteral("com.apple.quicktime.title"),
                               QStringLiteral("title")},
                              fourCC("\xA9nam"),
                              fourCC("\xA9nam")};
    // The literal is split because "c" is a hex digit: written as one string, the \xA9 escape
    // would swallow it. The title's code needs no split, as "n" is not one.
    static const Places copyright{{QStringLiteral("com.apple.quicktime.copyright"), QStringLiteral("copyright")},
                                  fourCC("\xA9"
                                         "cpy"),
                                  fourCC("cprt")};
    return kind == TWMovieCommonText::Kind::Title ? title : copyright;
}

// The code's four characters as rows present them (Mac Roman, in file order).
QString codeText(FourCC code)
{
    return platform::macRomanToString(platform::fourCCBytes(code));
}

bool isQuickTimePlace(const MetadataItem &item, const Places &places)
{
    return item.keyFormat == MetadataItem::keyFormatQuickTime
           && places.quickTimeKeys.contains(QString::fromUtf8(item.key));
}

bool isUserDataPlace(const MetadataItem &item, const Places &places)
{
    // User data keys are compared in their stored byte form, which differs from the plain code
    // bytes used for iTunes items.
    return item.keyFormat == MetadataItem::keyFormatUserData
           && item.key == platform::userDataKeyBytes(places.userDataCode);
}

bool isiTunesPlace(const MetadataItem &item, const Places &places)
{
    return item.keyFormat == MetadataItem::keyFormatiTunesShort && item.key == platform::fourCCBytes(places.iTunesCode);
}

bool isPlace(const MetadataItem &item, const Places &places)
{
    return isQuickTimePlace(item, places) || isUserDataPlace(item, places) || isiTunesPlace(item, places);
}

// False also for every non-text data type, so setText removes such an item instead of leaving an
// outdated value in it.
bool canHoldText(const MetadataItem &item, const QString &text)
{
    switch (item.dataType) {
    case MetadataItem::MacRoman: {
        bool ok = false;
        platform::stringToMacRoman(text, &ok);
        return ok;
    }
    case MetadataItem::UTF8:
    case MetadataItem::UTF8Sort:
    case MetadataItem::UTF16BE:
        return true;
    default:
        return false;
    }
}

// Whether readers take the movie for an MPEG-4 file, whose texts they look for among the iTunes items.
bool keepsiTunesItems(const Movie &movie)
{
    const QString extension = QFileInfo(movie.filePath()).suffix().toLower();
    if (extension == QLatin1String("mp4") || extension == QLatin1String("m4v") || extension == QLatin1String("m4a"))
        return true;
    // With another extension, a single item in iTunes storage is enough.
    const std::vector<MetadataItem> items = movie.metadataItems();
    return std::any_of(items.begin(), items.end(), [](const MetadataItem &item) {
        return item.storageFormat == MetadataItem::storageiTunes;
    });
}

// Removes the items, later ones of a place first so that the positions of the earlier ones stay right.
void removeItems(Movie &movie, std::vector<MetadataItem> items)
{
    // Works only if the items arrive in the model's order, as both callers collect them.
    std::reverse(items.begin(), items.end());
    for (const MetadataItem &item : items)
        MovieEdit::removeMetadataItem(movie, item);
}

} // namespace

std::optional<TWMovieCommonText::Kind> TWMovieCommonText::kindOfKey(const QString &key)
{
    for (const Kind kind : {Kind::Title, Kind::Copyright}) {
        const Places &places = placesOf(kind);
        const QString userData = codeText(places.userDataCode);
        QString stored = userData;
        std::reverse(stored.begin(), stored.end());
        if (places.quickTimeKeys.contains(key) || key == userData || key == stored
            || key == codeText(places.iTunesCode))
            return kind;
    }
    return std::nullopt;
}

std::optional<TWMovieCommonText::Kind> TWMovieCommonText::kindOfAttribute(const QString &attribute)
{
    if (attribute == copyrightAttribute)
        return Kind::Copyright;
    if (attribute == displayNameAttribute)
        return Kind::Title;
    return std::nullopt;
}

QString TWMovieCommonText::text(const Movie &movie, Kind kind)
{
    const Places &places = placesOf(kind);
    const std::vector<MetadataItem> items = movie.metadataItems();
    for (const auto &isPlaceOfKind : {isQuickTimePlace, isUserDataPlace, isiTunesPlace}) {
        // QuickTime keys in the order of their list.
        std::vector<const MetadataItem *> found;
        for (const MetadataItem &item : items)
            if (isPlaceOfKind(item, places))
                found.push_back(&item);
        // Items with the same key keep the model's order. User data and iTunes keys are not in the
        // list, so they all rank -1 and stay as found.
        std::stable_sort(found.begin(), found.end(), [&places](const MetadataItem *a, const MetadataItem *b) {
            return places.quickTimeKeys.indexOf(QString::fromUtf8(a->key))
                   < places.quickTimeKeys.indexOf(QString::fromUtf8(b->key));
        });
        // An empty item does not end the search: with an empty display name and a filled "title",
        // the latter is returned.
        for (const MetadataItem *item : found)
            if (!item->valueText().isEmpty())
                return item->valueText();
    }
    return QString();
}

void TWMovieCommonText::setText(Movie &movie, Kind kind, const QString &text)
{
    if (text.isEmpty()) {
        removeText(movie, kind);
        return;
    }
    const Places &places = placesOf(kind);
    const TWMovieEditableRestore editable(movie);
    // Decided before any change, because removing unfit items below could take away the last
    // iTunes item and alter the answer.
    const bool iTunes = keepsiTunesItems(movie);
    bool readersPlaceHolds = false;
    std::vector<MetadataItem> unfit;
    for (const MetadataItem &item : movie.metadataItems()) {
        if (!isPlace(item, places))
            continue;
        // A refused write counts as unfit too, so no place is left showing the old text.
        if (canHoldText(item, text) && MovieEdit::setMetadataValue(movie, item, text)) {
            readersPlaceHolds
                = readersPlaceHolds || (iTunes ? isiTunesPlace(item, places) : isUserDataPlace(item, places));
            continue;
        }
        unfit.push_back(item);
    }
    removeItems(movie, unfit);
    // Adding now would duplicate the item. A .mov holding only the "title" key does not return
    // here: that key is updated, and a user data item is added as well.
    if (readersPlaceHolds)
        return;
    // The place every reader looks at; a movie whose user data cannot take an item list keeps the text in
    // its user data.
    if (!iTunes || !MovieEdit::addiTunesTextItem(movie, places.iTunesCode, text))
        MovieEdit::addUserDataText(movie, places.userDataCode, text);
}

void TWMovieCommonText::removeText(Movie &movie, Kind kind)
{
    const Places &places = placesOf(kind);
    const TWMovieEditableRestore editable(movie);
    std::vector<MetadataItem> items;
    // Matches are collected first and removed afterwards, so the list is not changed while it is
    // being walked.
    for (const MetadataItem &item : movie.metadataItems())
        if (isPlace(item, places))
            items.push_back(item);
    removeItems(movie, items);
}
