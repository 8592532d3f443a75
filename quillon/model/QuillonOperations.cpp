// The rename operations of the batch: find and replace and the frame number operations. Each works on the preview
// copies (settings with "preview" true) or on the items themselves, which it then hands to the rename engine.
#include "QuillonBatch.h"
#include "QuillonIcu.h"

#include "TWLog.h"

#include <QFileInfo>

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <limits>

namespace quillon {

namespace {

bool isPreview(const QVariantMap &settings)
{
    // Without this entry the operation counts as a real one: it edits the items themselves and
    // ends in copyFiles.
    return settings.value(QStringLiteral("preview")).toBool();
}

bool flag(const QVariantMap &settings, const char *key)
{
    // The value has to convert to a number: true and "1" count as set, while a missing entry or
    // the text "true" gives 0 and so false.
    return settings.value(QString::fromLatin1(key)).toLongLong() != 0;
}

// The replacement of find and replace, its pattern compiled once per call.
class Replacer
{
public:
    // Reads all settings up front, so that one object can serve the whole batch and apply needs
    // nothing but the subject.
    explicit Replacer(const QVariantMap &settings)
        : m_find(settings.value(QStringLiteral("find")).toString())
        , m_replace(settings.value(QStringLiteral("replace")).toString())
        , m_matchCase(flag(settings, "matchCase"))
        , m_regex(flag(settings, "regex"))
    {
        // An empty pattern is not compiled, since apply returns early for it.
        if (m_regex && !m_find.isEmpty()) {
            UErrorCode status = U_ZERO_ERROR;
            const uint32_t flags = m_matchCase ? 0 : UREGEX_CASE_INSENSITIVE;
            m_matcher = std::make_unique<icu::RegexMatcher>(toUnicode(m_find), flags, status);
            if (U_FAILURE(status))
                m_matcher.reset(); // an invalid pattern changes no name
            // In a template "$1" stands for the first group of the match; without regex the
            // replacement text is inserted literally.
            m_template = toUnicode(m_replace);
        }
    }

    // The subject with every match replaced; the subject itself when nothing is to be done or nothing is left.
    QString apply(const QString &subject)
    {
        // An empty search text would match at every position, so it is treated as nothing to do.
        if (m_find.isEmpty())
            return subject;
        QString result;
        if (m_regex) {
            // No matcher at this point means that the pattern did not compile.
            if (!m_matcher)
                return subject;
            UErrorCode status = U_ZERO_ERROR;
            // The matcher refers to this string without copying it, so it has to be a named
            // variable that lives until replaceAll is done; a temporary would be gone by then.
            const icu::UnicodeString input = toUnicode(subject);
            m_matcher->reset(input);
            const icu::UnicodeString replaced = m_matcher->replaceAll(m_template, status);
            // A template naming a group the pattern does not have changes nothing.
            if (U_FAILURE(status))
                return subject;
            result = fromUnicode(replaced);
        } else {
            result = subject;
            result.replace(m_find, m_replace, m_matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive);
        }
        // A name cannot be empty: finding "shot" and replacing it by nothing leaves a base name
        // "shot" as it was.
        return result.isEmpty() ? subject : result;
    }

private:
    QString m_find;
    QString m_replace;
    bool m_matchCase;
    bool m_regex;
    // Null without regex, for an empty search text and for an invalid pattern. It keeps state
    // between calls, which is why apply is not const and one Replacer must not be used by two
    // threads at once.
    std::unique_ptr<icu::RegexMatcher> m_matcher;
    // Converted once for the batch and filled only when regex is set.
    icu::UnicodeString m_template;
};

} // namespace

bool BatchDocumentModel::processOperation(int tag, const std::optional<QVariantMap> &settings)
{
    // The order of the list decides the result of rules that compare neighbours or count upwards,
    // such as processCloseGaps and processReorderFrames, so it is fixed here before the operation
    // starts.
    const ItemList working = tagWorksInFrameOrder(tag) ? sortFilesByFrameOrder() : fileArray();
    return processOperation(tag, settings, working);
}

bool BatchDocumentModel::processOperation(int tag, const std::optional<QVariantMap> &given, const ItemList &files)
{
    // Absent settings act as an empty map: every entry takes its default, and preview is then
    // false.
    const QVariantMap settings = given.value_or(QVariantMap());
    switch (tag) {
    case tags::FindAndReplace:
        return processFindAndReplace(settings, files);
    case tags::Conform:
        return processConform(settings, files);
    case tags::OffsetNumbers:
        return processOffsetNumbers(settings, files);
    case tags::CloseGaps:
        return processCloseGaps(settings, files);
    case tags::PadNumbers:
        return processPadNumbers(settings, files);
    case tags::ReverseNumbers:
        return processReverseNumbers(settings, files);
    case tags::ReorderFrames:
        return processReorderFrames(settings, files);
    case tags::RemoveFrameNumber:
        return processRemoveFrameNumber(settings, files);
    case tags::ChangeFileExtension:
        return processChangeFileExtension(settings, files);
    case tags::RemoveFileExtension:
        return processRemoveFileExtension(settings, files);
    case tags::AddPrefix:
        return processAddPrefix(settings, files);
    case tags::AddSuffix:
        return processAddSuffix(settings, files);
    case tags::RemoveCharactersFromStart:
        return processRemoveCharactersFromStart(settings, files);
    case tags::RemoveCharactersFromEnd:
        return processRemoveCharactersFromEnd(settings, files);
    case tags::RemoveCharacterRange:
        return processRemoveCharacterRange(settings, files);
    case tags::ConvertSpacesToUnderscores:
        return processConvertSpacesToUnderscores(settings, files);
    case tags::StripNonAlphanumeric:
        return processStripNonAlphanumeric(settings, files);
    case tags::RemoveTrailingSpaces:
        return processRemoveTrailingSpaces(settings, files);
    case tags::Uppercase:
        return processUppercase(settings, files);
    case tags::Lowercase:
        return processLowercase(settings, files);
    case tags::LowercaseFileExtension:
        return processLowercaseFileExtension(settings, files);
    case tags::UppercaseFileExtension:
        return processUppercaseFileExtension(settings, files);
    case tags::CapitalizeWords:
        return processCapitalizeWords(settings, files);
    case tags::InsertCharactersAtPosition:
        return processInsertCharactersAtPosition(settings, files);
    case tags::ReplaceCharactersInRange:
        return processReplaceCharactersInRange(settings, files);
    default:
        // An unknown tag changes nothing. The caller cannot tell this false from that of a failed
        // operation or of an empty text in runTextOperation.
        return false;
    }
}

// The common frame of the operations: it picks the targets, runs the rule once on all of them and
// then either brings the preview names up to date or lets copyFiles rename. The template is
// defined in this source file only, so the operations on names and extensions reach it through the
// run... helpers below, which take std::function.
template<typename Rule>
bool BatchDocumentModel::runOperation(
    const char *method, const QVariantMap &settings, const ItemList &files, bool reload, Rule rule)
{
    const bool preview = isPreview(settings);
    bool succeeded = true;
    try {
        ItemList targets;
        targets.reserve(files.size());
        for (const TWFileItem::Ptr &item : files) {
            if (preview) {
                // A fresh copy makes each preview start from the item's present state; otherwise
                // the changes of successive previews would add up. It has to come before
                // previewObject, which would return the old copy.
                item->resetPreview();
                targets.append(item->previewObject());
            } else {
                targets.append(item);
            }
        }
        // The rule gets the whole list rather than one item, because closing gaps and reversing
        // need the neighbours.
        rule(targets);
        if (preview) {
            // Rules may change only the components, so the preview's file name is joined from them
            // afterwards.
            for (const TWFileItem::Ptr &target : std::as_const(targets))
                target->synchronize();
        } else {
            succeeded = copyFiles();
        }
    } catch (const std::exception &exception) {
        // Nothing is rolled back: targets changed before the exception keep their changes. When
        // the rule itself throws, the synchronising or copyFiles is skipped for the whole batch.
        TWException::logException(exception, method);
        succeeded = false;
    }
    // Outside the try block, so the list is also refreshed after a failure, when some targets may
    // already have changed.
    if (reload)
        listDidChange();
    return succeeded;
}

void BatchDocumentModel::markItemError(const TWFileItem::Ptr &target, const QString &reason)
{
    // The key is the address of the target. In a preview that is the preview copy, so itemError
    // has to be asked with that copy and not with the item it belongs to.
    std::lock_guard lock(m_itemErrorsLock);
    m_itemErrors.insert(target.get(), reason);
}

QString BatchDocumentModel::itemError(const TWFileItem::Ptr &item) const
{
    std::lock_guard lock(m_itemErrorsLock);
    // An empty text means that no error is recorded for this item.
    return m_itemErrors.value(item.get());
}

bool BatchDocumentModel::processFindAndReplace(const QVariantMap &settings, const ItemList &files)
{
    const bool includeExtension = flag(settings, "includeExtension");
    // Built once outside the rule, so that the pattern is compiled once for all files.
    Replacer replacer(settings);
    // The list is not refreshed by runOperation here, as reload is false.
    return runOperation(
        "-[MyDocument processFindAndReplace:files:]", settings, files, false, [&](const ItemList &targets) {
            for (const TWFileItem::Ptr &target : targets) {
                const QString name = lastPathComponent(target->fileName());
                // With includeExtension the whole name is the subject, so a pattern can match the
                // "." and what follows. Without it "mov" is not found in the extension of
                // "shot.mov", and the extension is put back unchanged below.
                const auto [base, extension] = includeExtension ? std::pair(name, QString()) : splitExtension(name);
                QString result = replacer.apply(base);
                if (!extension.isEmpty())
                    result += QLatin1Char('.') + extension;
                // The name is tokenised anew, so digits that the replacement brings in or takes
                // away can change the frame number.
                target->generateComponentsFromFile(result);
            }
        });
}

bool BatchDocumentModel::processConform(const QVariantMap &settings, const ItemList &files)
{
    // The entries are maps, and the first key matched in the chain below decides what an entry
    // adds. For "shot", ".", 12, ".", "mov" the format Filename, Separator "_", Frame Number,
    // Separator ".", File Extension gives "shot", "_", 12, ".", "mov".
    const QVariantList format = settings.value(QStringLiteral("formatArray")).toList();
    return runOperation("-[MyDocument processConform:files:]", settings, files, true, [&](const ItemList &targets) {
        for (const TWFileItem::Ptr &target : targets) {
            // The new list is built beside the old one, because the entries still read the
            // target's own components.
            ComponentList built;
            for (const QVariant &value : format) {
                const QVariantMap entry = value.toMap();
                if (entry.contains(kinds::kFrameNumber)) {
                    // The number is stored in the target before it is read, so the optional holds
                    // a value below and a second Frame Number entry gets the same number.
                    if (!target->frameNumber())
                        target->setFrameNumber(vacantFrameNumber());
                    built.append(Component::number(kinds::kFrameNumber, *target->frameNumber()));
                } else if (entry.contains(kinds::kFileExtension)) {
                    built.append(Component::text(kinds::kFileExtension, splitExtension(target->fileName()).second));
                } else if (entry.contains(kinds::kSeparator)) {
                    // A separator has nothing to separate at the start of a name, which also
                    // happens when the entries before it added nothing.
                    if (built.isEmpty())
                        continue;
                    // Of two separators in a row the later wins. This replaces the one that a
                    // Filename entry copies along from in front of the frame number.
                    if (built.last().kind == kinds::kSeparator)
                        built.removeLast();
                    built.append(Component::text(kinds::kSeparator, entry.value(kinds::kSeparator).toString()));
                } else if (entry.contains(kinds::kFilename)) {
                    const ComponentList components = target->components();
                    // A name that starts with a number or a separator has no leading text, so the
                    // entry adds nothing.
                    if (components.isEmpty() || components.first().kind != kinds::kFilename)
                        continue;
                    for (const Component &component : components) {
                        // Copies the leading text with its inner separators and ends at the first
                        // other kind, such as the frame number or the extension.
                        if (component.kind != kinds::kFilename && component.kind != kinds::kSeparator)
                            break;
                        built.append(component);
                    }
                } else if (entry.contains(kinds::kCreatedDate)) {
                    const QDateTime created = QFileInfo(target->fullPath()).birthTime();
                    // Not every file system records a creation time; without one the entry is left
                    // out.
                    if (created.isValid())
                        built.append(Component::date(created));
                } else if (entry.contains(kinds::kTodaysDate)) {
                    // The clock is read for each target, so items of one long batch can carry
                    // slightly different times.
                    built.append(Component::date(QDateTime::currentDateTime()));
                } else if (entry.contains(kinds::kText)) {
                    // Fixed text goes in as a Filename piece without tokenising, so digits in it
                    // do not become a frame number.
                    built.append(Component::text(kinds::kFilename, entry.value(kinds::kText).toString()));
                }
            }
            target->setComponents(built);
        }
    });
}

bool BatchDocumentModel::processOffsetNumbers(const QVariantMap &settings, const ItemList &files)
{
    const qint64 offset = settings.value(QStringLiteral("offset")).toLongLong();
    return runOperation(
        "-[MyDocument processOffsetNumbers:files:]", settings, files, true, [&](const ItemList &targets) {
            for (const TWFileItem::Ptr &target : targets) {
                const std::optional<std::uint64_t> frame = target->frameNumber();
                // Items without a frame number are not given one.
                if (!frame)
                    continue;
                // Frame numbers stay between 0 and the largest signed 64-bit value: a result
                // outside is an error of this item, never a wrapped number.
                const qint64 limit = std::numeric_limits<qint64>::max();
                const qint64 value = static_cast<qint64>(*frame);
                if ((offset < 0 && value < -offset) || (offset > 0 && value > limit - offset)) {
                    // Only this item is passed over: with an offset of -10, frame 5 is reported
                    // and stays 5, while frame 12 becomes 2. The recorded error does not change
                    // the return value of the operation.
                    markItemError(
                        target, QStringLiteral("frame number %1 offset by %2 is out of range").arg(value).arg(offset));
                    continue;
                }
                target->setFrameNumber(static_cast<std::uint64_t>(value + offset));
            }
        });
}

bool BatchDocumentModel::processCloseGaps(const QVariantMap &settings, const ItemList &files)
{
    return runOperation("-[MyDocument processCloseGaps:files:]", settings, files, true, [](const ItemList &targets) {
        // Zero stands for "no number before", so the first numbered item keeps its number and the
        // run starts there: 10, 12, 15 becomes 10, 11, 12.
        std::uint64_t previous = 0;
        for (const TWFileItem::Ptr &target : targets) {
            const std::optional<std::uint64_t> frame = target->frameNumber();
            // The list has to be in ascending frame order for this to close gaps. Equal numbers
            // are no gap and stay equal: 3, 3, 5 becomes 3, 3, 4.
            if (frame && previous != 0 && *frame > previous + 1)
                target->setFrameNumber(previous + 1);
            // Read again after the change, so that the next item follows the new number. An item
            // without a number resets this to 0, and the item after it keeps its own number.
            previous = target->frameNumber().value_or(0);
        }
    });
}

bool BatchDocumentModel::processPadNumbers(const QVariantMap &settings, const ItemList &files)
{
    // A missing or unreadable length gives 0, which selects the default width of 4.
    const std::uint64_t given = settings.value(QStringLiteral("padLength")).toULongLong();
    // A width beyond the largest number's digits only ever adds zeros; keep names within what a file system takes.
    const std::uint64_t width = given == 0 ? 4 : std::min<std::uint64_t>(given, 200);
    // Only the width is stored, and the number itself stays the same. Items without a frame number
    // get the width too.
    return runOperation("-[MyDocument processPadNumbers:files:]", settings, files, true, [&](const ItemList &targets) {
        for (const TWFileItem::Ptr &target : targets)
            target->setPaddingLength(width);
    });
}

bool BatchDocumentModel::processReverseNumbers(const QVariantMap &settings, const ItemList &files)
{
    return runOperation(
        "-[MyDocument processReverseNumbers:files:]", settings, files, true, [](const ItemList &targets) {
            // Items without a number are left out first, so that they do not shift the pairing of
            // first with last.
            ItemList numbered;
            for (const TWFileItem::Ptr &target : targets) {
                if (target->frameNumber())
                    numbered.append(target);
            }
            const qsizetype n = numbered.size();
            // Pairs run from the outside in: 1, 2, 5 becomes 5, 2, 1. With an odd count the middle
            // item is paired with itself and gets its own number back.
            for (qsizetype i = 0; 2 * i < n; ++i) {
                const std::uint64_t first = *numbered[i]->frameNumber();
                // Both numbers are read before either is written; otherwise both items would end
                // up with the same one.
                const std::uint64_t last = *numbered[n - 1 - i]->frameNumber();
                numbered[i]->setFrameNumber(last);
                numbered[n - 1 - i]->setFrameNumber(first);
            }
        });
}

bool BatchDocumentModel::processReorderFrames(const QVariantMap &settings, const ItemList &files)
{
    // A missing start frame gives 0.
    const std::uint64_t start = settings.value(QStringLiteral("startFrame")).toULongLong();
    return runOperation(
        "-[MyDocument processReorderFrames:files:]", settings, files, false, [&](const ItemList &targets) {
            // Numbers follow the position in the list and not the old numbers: with a start of 10
            // the frames 3, 7, 7 become 10, 11, 12, which also resolves duplicates.
            std::uint64_t number = start;
            for (const TWFileItem::Ptr &target : targets) {
                if (target->frameNumber().value_or(0) != number)
                    target->setFrameNumber(number);
                // Counts on for items that already had the right number as well, so their number
                // is not given out twice.
                ++number;
            }
        });
}

bool BatchDocumentModel::processRemoveFrameNumber(const QVariantMap &settings, const ItemList &files)
{
    return runOperation(
        "-[MyDocument processRemoveFrameNumber:files:]", settings, files, true, [](const ItemList &targets) {
            for (const TWFileItem::Ptr &target : targets) {
                // This is a copy, so leaving the loop early further down keeps the target as it
                // was.
                ComponentList list = target->components();
                const auto frame = std::find_if(
                    list.begin(), list.end(), [](const Component &c) { return c.kind == kinds::kFrameNumber; });
                if (frame == list.end())
                    continue;
                // The position is kept as an index because removing an element invalidates the
                // iterator.
                const qsizetype at = frame - list.begin();
                list.removeAt(at);
                // One neighbouring separator goes along, the one in front if there is one:
                // "shot.12.mov" becomes "shot.mov". With the number in front, the component now at
                // this index is the separator that followed it, so "12_shot.mov" becomes
                // "shot.mov".
                if (at > 0 && list.at(at - 1).kind == kinds::kSeparator)
                    list.removeAt(at - 1);
                else if (at < list.size() && list.at(at).kind == kinds::kSeparator)
                    list.removeAt(at);
                // A name made of nothing but the number would be lost, so "12.mov" keeps its
                // number.
                if (list.isEmpty() || (list.size() == 1 && list.first().kind == kinds::kFileExtension))
                    continue;
                target->setComponents(list);
            }
        });
}

bool BatchDocumentModel::runComponentOperation(const char *method,
                                               const QVariantMap &settings,
                                               const ItemList &files,
                                               const std::function<void(ComponentList &)> &edit)
{
    return runOperation(method, settings, files, true, [&](const ItemList &targets) {
        for (const TWFileItem::Ptr &target : targets) {
            // The item hands out a copy of its components, so the edit takes effect only through
            // setComponents, which replaces the whole list in one step.
            ComponentList list = target->components();
            edit(list);
            target->setComponents(list);
        }
    });
}

bool BatchDocumentModel::runRunOperation(const char *method,
                                         const QVariantMap &settings,
                                         const ItemList &files,
                                         const QString &kind,
                                         const std::function<QString(const QString &)> &map)
{
    return runComponentOperation(method, settings, files, [&](ComponentList &list) {
        for (Component &component : list) {
            // The type check matters because textValue gives an empty text for a number or a date,
            // which would then overwrite the value. The number and order of the components stay
            // the same, even when the map returns an empty text.
            if (component.kind == kind && component.isText())
                component.value = map(component.textValue());
        }
    });
}

bool BatchDocumentModel::runTextOperation(const char *method,
                                          const QVariantMap &settings,
                                          const ItemList &files,
                                          const char *key,
                                          const std::function<void(ComponentList &, const QString &)> &edit)
{
    const QString text = settings.value(QString::fromLatin1(key)).toString();
    if (text.isEmpty()) {
        // Nothing to add: the preview shows every file under its current name.
        if (isPreview(settings)) {
            // Dropping the old preview copies matters when a text was typed and then deleted: the
            // names would otherwise still show it.
            for (const TWFileItem::Ptr &item : files)
                item->resetPreview();
            listDidChange();
        }
        // Returns before copyFiles, so a real run with an empty text renames nothing.
        return false;
    }
    // From here on the text is never empty, so the edit functions need no check of their own.
    return runComponentOperation(method, settings, files, [&](ComponentList &list) { edit(list, text); });
}

bool BatchDocumentModel::runBaseNameOperation(const char *method,
                                              const QVariantMap &settings,
                                              const ItemList &files,
                                              const std::function<QString(const QString &)> &rule)
{
    return runOperation(method, settings, files, true, [&](const ItemList &targets) {
        for (const TWFileItem::Ptr &target : targets) {
            // The rule sees only the part before the last ".": for "take.01.mov" that is
            // "take.01", and "mov" is put back afterwards.
            const auto [base, extension] = splitExtension(lastPathComponent(target->fileName()));
            const QString changed = rule(base);
            // An unchanged name is not tokenised again, so its components and padding stay as they
            // are. Rules return the base itself to say that they do not apply.
            if (changed == base)
                continue;
            // Positions count UTF-16 units: a cut inside a surrogate pair would store a replacement character in
            // the file name, so such a name is refused.
            if (!QStringView(changed).isValidUtf16()) {
                // The refused item keeps its name, and the rest of the batch goes on.
                markItemError(target, QStringLiteral("the new name would split a character"));
                continue;
            }
            // Tokenising takes the last path component: a "/" typed into the name must not cut it short.
            if (changed.contains(QLatin1Char('/'))) {
                markItemError(target, QStringLiteral("the new name %1 is not a single name").arg(changed));
                continue;
            }
            // Digits that were cut or typed in can change what counts as the frame number, so the
            // components are made anew from the full name instead of being patched.
            target->generateComponentsFromFile(extension.isEmpty() ? changed : changed + QLatin1Char('.') + extension);
        }
    });
}

} // namespace quillon
