#pragma once

#include <QString>

// Counter values kept as text, as users type them: "007", "A001", "Card_09", "Reel 12". The next value keeps
// the number's width ("007" → "008", "99" → "100") and leaves the text in front of the number alone. Numbers
// of any length count on without overflow. Thread-safe (no state).
class TWCounterText
{
public:
    // The text with its trailing number counted up by one:
    // - a text of decimal digits only (the empty text included) is its value plus one, padded with zeros to
    //   its old length ("" → "1");
    // - otherwise the tail after the last character that is neither a letter nor a digit (the whole text when
    //   there is none) must end in a digit, else the text comes back unchanged ("Reel 12B", "Take-"); the
    //   number is the tail from its first digit on, read by its leading digits ("1B2" reads 1), and its value
    //   plus one, padded to the number's length, replaces it ("A1B2" → "A002", "Card_09" → "Card_10").
    static QString incrementNumber(const QString &text);
    // The text with "0" in front until it has the length; a text that long or longer comes back unchanged.
    static QString padNumberString(const QString &text, int length);
};
