#pragma once

// Bin-name range expressions: "Reel [1-10]" names the bins Reel 1 to Reel 10. The text before the first "[" is a
// prefix, the text after the first "]" a suffix, and the list between them holds literals and numeric ranges
// separated by ",": "A-B" or "A-BxS" (step S), counting down when A > B, at most 1000 names per range. Numbers are
// written without leading zeros. Names repeat only once, in the place of their first occurrence.
//
// Never fails: a malformed expression gives fewer names or none, so it can be expanded after every keystroke.

#include <QString>
#include <QStringList>

namespace sorrelby {

class TWBinRangeParser
{
public:
    static QStringList arrayFromExpression(const QString &expression);
};

} // namespace sorrelby
