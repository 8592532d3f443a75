#pragma once

#include "MovieEdit.h"

// Makes a movie editable for the life of the scope and not editable again when it ends, whichever way
// the change ends. Scopes are not nested: an operation that calls another opens its scope around the
// calls only, or works through functions that open none.
class TWMovieEditableScope
{
public:
    explicit TWMovieEditableScope(platform::Movie &movie)
        : m_movie(movie)
    {
        platform::MovieEdit::setEditable(m_movie, true);
    }
    ~TWMovieEditableScope() { platform::MovieEdit::setEditable(m_movie, false); }
    TWMovieEditableScope(const TWMovieEditableScope &) = delete;
    TWMovieEditableScope &operator=(const TWMovieEditableScope &) = delete;

private:
    platform::Movie &m_movie;
};

// Lets the model accept a settings change while keeping the movie's editable flag as the caller left
// it: the flag is restored to its earlier value when the scope ends.
class TWMovieEditableRestore
{
public:
    explicit TWMovieEditableRestore(platform::Movie &movie)
        : m_movie(movie)
        , m_wasEditable(platform::MovieEdit::isEditable(movie))
    {
        platform::MovieEdit::setEditable(m_movie, true);
    }
    ~TWMovieEditableRestore() { platform::MovieEdit::setEditable(m_movie, m_wasEditable); }
    TWMovieEditableRestore(const TWMovieEditableRestore &) = delete;
    TWMovieEditableRestore &operator=(const TWMovieEditableRestore &) = delete;

private:
    platform::Movie &m_movie;
    bool m_wasEditable = false;
};

// The movie a track belongs to, for changing it: a track handed to an operation is changed together with
// the movie that owns it.
inline platform::Movie &twMovieOfTrack(const platform::Track &track)
{
    return const_cast<platform::Movie &>(track.movie());
}
