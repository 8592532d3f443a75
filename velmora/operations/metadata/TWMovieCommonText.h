#pragma once

#include "Movie.h"

#include <QString>

#include <optional>

// The texts that a movie keeps in several places at once, its title and its copyright, handled by one rule
// wherever they are set or removed (the editor's rows, the metadata operations, the batch).
//
// A movie may keep each of them as QuickTime metadata keys ("com.apple.quicktime.displayname",
// "com.apple.quicktime.title" and "title" for the title; "com.apple.quicktime.copyright" and "copyright" for
// the copyright), as a user data item ('\xA9nam', '\xA9cpy') and as an iTunes item ('\xA9nam', 'cprt'). Other
// programs read different ones of these, so a text is set in every place the movie keeps it, and it is always
// kept where every reader looks: in the user data of a QuickTime movie, in the iTunes items of an MPEG-4
// file (or of a movie that has iTunes items). Removing a text removes it from every place.
//
// Class operations on the open movie; they leave the movie's editable flag as they found it.
class TWMovieCommonText
{
public:
    enum class Kind { Title = 1, Copyright };

    TWMovieCommonText() = delete;

    // The names of the movie attributes that stand for the texts in metadata rows.
    static inline const QString copyrightAttribute = QStringLiteral("QTMovieCopyrightAttribute");
    static inline const QString displayNameAttribute = QStringLiteral("QTMovieDisplayNameAttribute");
    static std::optional<Kind> kindOfAttribute(const QString &attribute);

    // The kind a metadata key stands for: any of the QuickTime keys above, or the four-character code of the
    // user data or iTunes item as rows present it ("\u00A9nam", "cprt") or as user data stores it ("man\u00A9").
    static std::optional<Kind> kindOfKey(const QString &key);

    // The text as the movie shows it: the first place that holds it, QuickTime keys first, then the user
    // data, then the iTunes items. Empty when the movie keeps none.
    static QString text(const platform::Movie &movie, Kind kind);

    // Sets the text in every place the movie keeps it. A place whose encoding cannot hold the text loses its
    // item; the place every reader looks at is added when the movie lacks it. An empty text removes it.
    static void setText(platform::Movie &movie, Kind kind, const QString &text);
    static void removeText(platform::Movie &movie, Kind kind);
};
