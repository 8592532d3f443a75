#pragma once

#include <memory>

// The movie argument of a recorded batch edit until the edit is replayed on a movie: an object without
// state that stands where the movie goes.
class TWPlaceholderMovie
{
public:
    // A new placeholder; it lives as long as something refers to it.
    static std::shared_ptr<TWPlaceholderMovie> placeholder();
};
