// The operations on a name's text, its extension and its letter case. Component operations edit the text runs or
// the extension in place, so the frame number keeps its kind; text operations cut and insert in the base name and
// tokenise the result anew.
#include "QuillonBatch.h"
#include "QuillonIcu.h"

#include "TWLog.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <limits>

namespace quillon {

namespace {

// Case mapping of the root locale, so that the result does not depend on where the program runs.
QString upper(const QString &text)
{
    // The case mapping works in place on this copy and can change the length: "ß" becomes "SS".
    icu::UnicodeString mapped = toUnicode(text);
    return fromUnicode(mapped.toUpper(icu::Locale::getRoot()));
}

QString lower(const QString &text)
{
    // With the root locale "I" gives "i" under a Turkish system setting too, where the system's
    // own rules would give a dotless one.
    icu::UnicodeString mapped = toUnicode(text);
    return fromUnicode(mapped.toLower(icu::Locale::getRoot()));
}

// Each word (delimited by white space only) with its first character upper case and the rest lower case.
QString capitalized(const QString &text)
{
    // Each pass copies one stretch of white space unchanged and then maps one word, so spacing
    // survives: "my  bIG file" becomes "My  Big File".
    QString result;
    qsizetype at = 0;
    while (at < text.size()) {
        qsizetype end = at;
        while (end < text.size() && text.at(end).isSpace())
            ++end;
        result += text.mid(at, end - at);
        at = end;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        // No word follows when the text ends in white space; that white space has already been
        // copied above.
        if (end > at) {
            // A character beyond the first 65536 code points takes two UTF-16 units, and both must
            // reach upper together to be mapped as one character. The check against end keeps a
            // lone high surrogate at the end of a word from reaching past it.
            const qsizetype first = text.at(at).isHighSurrogate() && at + 1 < end ? 2 : 1;
            result += upper(text.mid(at, first)) + lower(text.mid(at + first, end - at - first));
        }
        at = end;
    }
    return result;
}

// The run without the characters outside the letter, mark and number categories; the run itself when nothing
// would remain.
QString alphanumericOnly(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    // Going by code points lets a character made of two UTF-16 units be judged by its own category
    // instead of as two surrogates, which would both be dropped.
    for (const char32_t character : text.toUcs4()) {
        // Marks are kept so that an accent stored as a separate code point stays with its letter.
        // A space belongs to none of the three groups, so "take 2b" becomes "take2b".
        if (U_GET_GC_MASK(character) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK))
            kept.append(QString::fromUcs4(&character, 1));
    }
    // An empty run also ends up here; it is logged and returned empty.
    if (kept.isEmpty()) {
        TWLog::appendLog(QStringLiteral("string length is 0"));
        return text;
    }
    return kept;
}

// The integer value of a setting: typed numbers as they are; texts from their leading white space, sign and
// digits (a text without digits gives 0). Values beyond the 64-bit range saturate.
qint64 integerValue(const QVariantMap &settings, const char *key)
{
    const QVariant value = settings.value(QString::fromLatin1(key));
    // A missing key gives an invalid variant, which converts to 0, so an absent setting counts as
    // 0.
    if (value.typeId() != QMetaType::QString)
        return value.toLongLong();
    const QString text = value.toString();
    qsizetype at = 0;
    while (at < text.size() && text.at(at).isSpace())
        ++at;
    bool negative = false;
    // One sign at most is taken: in "--5" the second "-" is no digit, the loop below stops at once
    // and the result is 0.
    if (at < text.size() && (text.at(at) == u'-' || text.at(at) == u'+'))
        negative = text.at(at++) == u'-';
    qint64 result = 0;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    for (; at < text.size() && text.at(at) >= u'0' && text.at(at) <= u'9'; ++at) {
        const int digit = text.at(at).unicode() - u'0';
        // The test is made before multiplying, so the product cannot overflow. With
        // 922337203685477580 read so far, a digit 7 still fits and gives exactly the limit, while
        // an 8 saturates. Once at the limit, further digits leave it there.
        result = result > (limit - digit) / 10 ? limit : result * 10 + digit;
    }
    // Saturation stops at the largest positive value, whose negation still fits, so this cannot
    // overflow.
    return negative ? -result : result;
}

// A count or position as a length compares: a negative value is larger than any name.
bool withinLength(qint64 value, qsizetype length)
{
    // The comparison is strict: a count equal to the length fails, which keeps the removing
    // operations from emptying a name.
    return value >= 0 && value < length;
}

} // namespace

// Works on the component list, so a frame number in front of the extension keeps its kind and
// value.
bool BatchDocumentModel::processChangeFileExtension(const QVariantMap &settings, const ItemList &files)
{
    return runTextOperation("-[MyDocument processChangeFileExtension:files:]",
                            settings,
                            files,
                            "fileExt",
                            [](ComponentList &list, const QString &extension) {
                                // Only the extension goes; the separator before it stays and is
                                // used again. From "shot", ".", "mov" the new extension "png"
                                // gives "shot.png".
                                if (!list.isEmpty() && list.last().kind == kinds::kFileExtension)
                                    list.removeLast();
                                // A name such as "shot" has no separator at its end, so the "." is
                                // added first.
                                if (list.isEmpty() || list.last().kind != kinds::kSeparator)
                                    list.append(Component::text(kinds::kSeparator, QStringLiteral(".")));
                                list.append(Component::text(kinds::kFileExtension, extension));
                            });
}

bool BatchDocumentModel::processRemoveFileExtension(const QVariantMap &settings, const ItemList &files)
{
    return runComponentOperation(
        "-[MyDocument processRemoveFileExtension:files:]", settings, files, [](ComponentList &list) {
            // A list that does not end in an extension is left as it is.
            if (list.isEmpty() || list.last().kind != kinds::kFileExtension)
                return;
            list.removeLast();
            // The separator that joined the extension goes with it, so "shot.mov" becomes "shot"
            // and not "shot.".
            if (!list.isEmpty() && list.last().kind == kinds::kSeparator)
                list.removeLast();
        });
}

bool BatchDocumentModel::processAddPrefix(const QVariantMap &settings, const ItemList &files)
{
    // The prefix becomes a component of its own and is not tokenised, so digits in it stay text
    // and cannot be taken for the frame number.
    return runTextOperation(
        "-[MyDocument processAddPrefix:files:]",
        settings,
        files,
        "prefix",
        [](ComponentList &list, const QString &prefix) { list.prepend(Component::text(kinds::kFilename, prefix)); });
}

bool BatchDocumentModel::processAddSuffix(const QVariantMap &settings, const ItemList &files)
{
    // Read once, outside the edit, because it is the same for the whole batch.
    const bool beforeFrame = settings.value(QStringLiteral("addBeforeFrame")).toLongLong() != 0;
    return runTextOperation("-[MyDocument processAddSuffix:files:]",
                            settings,
                            files,
                            "suffix",
                            [beforeFrame](ComponentList &list, const QString &suffix) {
                                // The search runs from the back for the piece the suffix follows.
                                // With "shot", ".", 12, ".", "mov" and the suffix "_v2" it stops
                                // at index 2 and gives "shot.12_v2.mov"; with addBeforeFrame set
                                // it passes over the number, stops at index 0 and gives
                                // "shot_v2.12.mov". A Filename piece behind the number is found
                                // first in both cases.
                                qsizetype after = 0;
                                for (qsizetype i = list.size() - 1; i >= 0; --i) {
                                    const QString &kind = list.at(i).kind;
                                    if (kind == kinds::kFilename || (!beforeFrame && kind == kinds::kFrameNumber)) {
                                        after = i;
                                        break;
                                    }
                                }
                                // The bound matters for an empty list, where after + 1 would lie
                                // beyond the end.
                                list.insert(std::min(after + 1, list.size()),
                                            Component::text(kinds::kFilename, suffix));
                            });
}

bool BatchDocumentModel::processRemoveCharactersFromStart(const QVariantMap &settings, const ItemList &files)
{
    const qint64 count = integerValue(settings, "charCount");
    return runBaseNameOperation(
        "-[MyDocument processRemoveCharactersFromStart:files:]", settings, files, [count](const QString &base) {
            // A count of 3 turns "IMG_01" into "_01"; a count of 6 or more, or a negative one,
            // leaves the name alone.
            return withinLength(count, base.size()) ? base.mid(count) : base;
        });
}

bool BatchDocumentModel::processRemoveCharactersFromEnd(const QVariantMap &settings, const ItemList &files)
{
    const qint64 count = integerValue(settings, "charCount");
    return runBaseNameOperation(
        "-[MyDocument processRemoveCharactersFromEnd:files:]", settings, files, [count](const QString &base) {
            // The extension is not part of base, so a count of 3 turns "IMG_01.jpg" into
            // "IMG.jpg".
            return withinLength(count, base.size()) ? base.left(base.size() - count) : base;
        });
}

bool BatchDocumentModel::processRemoveCharacterRange(const QVariantMap &settings, const ItemList &files)
{
    // Both positions count from 0 and both ends are included: 1 to 2 turns "abcd" into "ad".
    const qint64 start = integerValue(settings, "rangeStart");
    const qint64 end = integerValue(settings, "rangeEnd");
    return runBaseNameOperation(
        "-[MyDocument processRemoveCharacterRange:files:]", settings, files, [start, end](const QString &base) {
            // A range outside the name leaves it; a negative start counts from the first character; the whole
            // name is never removed.
            const qint64 from = std::max<qint64>(start, 0);
            // An end past the last character leaves the name too: 2 to 9 changes nothing in
            // "abcd". In processReplaceCharactersInRange such an end is accepted.
            if (end < 0 || start > end || end >= base.size() || (from == 0 && end == base.size() - 1))
                return base;
            return base.left(from) + base.mid(end + 1);
        });
}

bool BatchDocumentModel::processConvertSpacesToUnderscores(const QVariantMap &settings, const ItemList &files)
{
    // Only the space character U+0020 is replaced; tabs and other white space stay. The run is
    // taken by value because replace edits it in place.
    return runRunOperation(
        "-[MyDocument processConvertSpacesToUnderscores:files:]", settings, files, kinds::kFilename, [](QString run) {
            return run.replace(u' ', u'_');
        });
}

bool BatchDocumentModel::processStripNonAlphanumeric(const QVariantMap &settings, const ItemList &files)
{
    // Separators are components of their own and never reach alphanumericOnly, so the name keeps
    // its structure.
    return runRunOperation(
        "-[MyDocument processStripNonAlphanumeric:files:]", settings, files, kinds::kFilename, alphanumericOnly);
}

bool BatchDocumentModel::processRemoveTrailingSpaces(const QVariantMap &settings, const ItemList &files)
{
    // White space goes from both ends of each run, inside the name as well: the run " take "
    // before a separator becomes "take". Spaces between words stay.
    return runRunOperation(
        "-[MyDocument processRemoveTrailingSpaces:files:]", settings, files, kinds::kFilename, [](const QString &run) {
            return run.trimmed();
        });
}

bool BatchDocumentModel::processUppercase(const QVariantMap &settings, const ItemList &files)
{
    // The extension is a different kind and keeps its case: "shot.Mov" becomes "SHOT.Mov".
    return runRunOperation("-[MyDocument processUppercase:files:]", settings, files, kinds::kFilename, upper);
}

bool BatchDocumentModel::processLowercase(const QVariantMap &settings, const ItemList &files)
{
    return runRunOperation("-[MyDocument processLowercase:files:]", settings, files, kinds::kFilename, lower);
}

bool BatchDocumentModel::processLowercaseFileExtension(const QVariantMap &settings, const ItemList &files)
{
    // Only the extension component is mapped, so "Shot.JPG" becomes "Shot.jpg" and a name without
    // an extension comes out the same.
    return runRunOperation(
        "-[MyDocument processLowercaseFileExtension:files:]", settings, files, kinds::kFileExtension, lower);
}

bool BatchDocumentModel::processUppercaseFileExtension(const QVariantMap &settings, const ItemList &files)
{
    return runRunOperation(
        "-[MyDocument processUppercaseFileExtension:files:]", settings, files, kinds::kFileExtension, upper);
}

bool BatchDocumentModel::processCapitalizeWords(const QVariantMap &settings, const ItemList &files)
{
    // Runs are mapped one by one, so a run that follows a separator or a frame number starts with
    // a capital as well, even without a space before it.
    return runRunOperation(
        "-[MyDocument processCapitalizeWords:files:]", settings, files, kinds::kFilename, capitalized);
}

bool BatchDocumentModel::processInsertCharactersAtPosition(const QVariantMap &settings, const ItemList &files)
{
    const qint64 position = integerValue(settings, "position");
    const QString text = settings.value(QStringLiteral("text")).toString();
    return runBaseNameOperation(
        "-[MyDocument processInsertCharactersAtPosition:files:]", settings, files, [&](const QString &base) {
            // A position outside the name appends: "X" at 1 turns "abc" into "aXbc", while 3, 9 or
            // -1 gives "abcX".
            if (!withinLength(position, base.size()))
                return base + text;
            return base.left(position) + text + base.mid(position);
        });
}

bool BatchDocumentModel::processReplaceCharactersInRange(const QVariantMap &settings, const ItemList &files)
{
    const qint64 start = integerValue(settings, "rangeStart");
    const qint64 end = integerValue(settings, "rangeEnd");
    // An empty text is allowed here and makes the operation a plain removal of the range.
    const QString text = settings.value(QStringLiteral("text")).toString();
    return runBaseNameOperation(
        "-[MyDocument processReplaceCharactersInRange:files:]", settings, files, [&](const QString &base) {
            // A range outside the name (end before start, negative end, start past the end) leaves it.
            if (end < 0 || start > end || start >= base.size())
                return base;
            // Both ends are included, and an end past the name reaches to its last character: with
            // "X", 1 to 2 turns "abcdef" into "aXdef" and 4 to 9 gives "abcdX".
            const QString replaced = base.left(std::max<qint64>(start, 0)) + text
                                     + (end + 1 >= base.size() ? QString() : base.mid(end + 1));
            // Removing the whole name with an empty text would leave nothing, so the old name
            // stays.
            return replaced.isEmpty() ? base : replaced;
        });
}

} // namespace quillon
