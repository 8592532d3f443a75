/*
 * Makes a new shared placeholder object on each request, never a common one.
 */
#include "TWPlaceholderMovie.h"

std::shared_ptr<TWPlaceholderMovie> TWPlaceholderMovie::placeholder()
{
    return std::make_shared<TWPlaceholderMovie>();
}
