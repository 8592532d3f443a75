// The batch's movie settings, timecode and encoding-attribute panels without their widgets: what they show
// of the movie loaded for processing and the edits they record.
#include "BatchDocumentModel.h"

#include "Format.h"
#include "Movie.h"
#include "TWImageDescriptionController.h"
#include "TWMovTrack.h"
#include "TWQuickTime.h"
#include "TWQuickTimeEditing.h"
#include "TWTimecode.h"
#include "TWTimecodeController.h"
#include "VelmoraRules.h"

#include <QRegularExpression>

namespace velmora {

namespace {

// Keys of an attribute row. Rows read from the movie and rows built here go into the same array,
// and addAttributeMenuTitles() looks up the description in both, so changing the text here alone
// would stop it recognising loaded rows.
const QString kSettingDescriptionKey = QStringLiteral("description");
const QString kSettingValueKey = QStringLiteral("value");
const QString kComboValues = QStringLiteral("combovalues");
const QString kPopUpValues = QStringLiteral("popupvalues");
const QString kVarious = QStringLiteral("(various)");

// The class name and selector must together match an operation that can be recorded, letter for
// letter and with every colon. The helpers below use the result without a null check, so a new
// call needs its entry in the operation table first.
std::shared_ptr<BatchInvocation> recordedCall(const char *className, const char *selector)
{
    return BatchDocumentModel::invocationForSelector(QString::fromLatin1(selector), QString::fromLatin1(className));
}

// A call whose only argument is the movie.
std::shared_ptr<BatchInvocation> movieCall(const char *className, const char *selector)
{
    std::shared_ptr<BatchInvocation> call = recordedCall(className, selector);
    // Argument numbers start at 2, as in NSInvocation, where 0 and 1 are the target and the
    // selector. The placeholder holds the movie's slot, and BatchInvocation::invoke() will not run
    // the call until a real movie has replaced it.
    call->setArgument(TWPlaceholderMovie::placeholder(), 2);
    return call;
}

// Fits only setters that take the flag first and the movie second. A value of the wrong kind is
// refused by setArgument() and leaves its slot empty, which later stops the call from running.
std::shared_ptr<BatchInvocation> flagCall(const char *selector, bool on)
{
    std::shared_ptr<BatchInvocation> call = recordedCall("TWQuickTimeEditing", selector);
    call->setArgument(on, 2);
    call->setArgument(TWPlaceholderMovie::placeholder(), 3);
    return call;
}

// The leading whole number of a text, as a field's integer value reads it: 0 when it starts with none.
int64_t leadingInteger(const QString &text)
{
    // The pattern stops at the first character that is not a digit, so "  -7 frames" gives -7,
    // "12:30" gives 12 and "abc" has no match.
    static const QRegularExpression number(QStringLiteral("^\\s*[-+]?\\d+"));
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const qlonglong value = match.captured(0).trimmed().toLongLong(&ok);
    // The conversion fails when the digits do not fit 64 bits, and such a text gives 0, not the
    // nearest limit.
    if (!ok)
        return 0;
    // The counter is later narrowed to 32 bits, both for the description and when the call runs.
    // Clamping here keeps it from wrapping: "9999999999" becomes 2147483647.
    return std::clamp<int64_t>(value, INT32_MIN, INT32_MAX);
}

// Pairs a menu title with the number it stands for. It is used where the numbers do not simply
// follow the order of the list, as with 1, 6, 9, 14 and 0 for field dominance.
QVariantMap choice(const char *title, int number)
{
    return QVariantMap{{QString::fromLatin1(title), number}};
}

// The rows an attribute name adds, each with its start value.
QList<std::pair<QVariantMap, QVariant>> rowsForAttribute(const QString &title)
{
    QList<std::pair<QVariantMap, QVariant>> rows;
    if (title == QLatin1String("Gamma")) {
        // The start value appears twice on purpose: inside the row, which the table shows, and
        // beside it, as the value that addAttribute() records. The two must stay equal or the
        // table and the recorded call would disagree.
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, QStringLiteral("2.2")},
                                 {kComboValues, QStringList{QStringLiteral("1.8"), QStringLiteral("2.2")}}},
                     QStringLiteral("2.2")});
    } else if (title == QLatin1String("Color")) {
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QStringList{QStringLiteral("NTSC"), QStringLiteral("PAL"), QStringLiteral("HD")}}},
                     0});
    } else if (title == QLatin1String("Color Space")) {
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QStringList{QStringLiteral("Generic Gray"),
                                              QStringLiteral("Generic RGB"),
                                              QStringLiteral("Generic CMYK"),
                                              QStringLiteral("Generic RGB Linear"),
                                              QStringLiteral("Adobe RGB 1998"),
                                              QStringLiteral("sRGB"),
                                              QStringLiteral("Generic Gray 2.2 Gamma (10.6 only)")}}},
                     0});
    } else if (title == QLatin1String("Fields")) {
        // This one title yields two rows, so adding "Fields" records two calls and shows two table
        // lines.
        rows.append({QVariantMap{{kSettingDescriptionKey, title},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues, QVariantList{choice("Progressive", 1), choice("Interlaced", 2)}}},
                     0});
        rows.append({QVariantMap{{kSettingDescriptionKey, QStringLiteral("Field Dominance")},
                                 {kSettingValueKey, 0},
                                 {kPopUpValues,
                                  QVariantList{choice("Top First (Temporal)", 1),
                                               choice("Bottom First (Temporal)", 6),
                                               choice("First Line Early (Spatial)", 9),
                                               choice("First Line Late (Spatial)", 14),
                                               choice("Unknown", 0)}}},
                     0});
    }
    // "Encoded width", "Encoded height" and "Pixel aspect ratio" have no start value: they add nothing.
    return rows;
}

// The row identifies the attribute and the new value travels separately, so a row may still carry
// its old value when it is recorded.
std::shared_ptr<BatchInvocation> recordedAttributeSet(const QVariantMap &row, const QVariant &value)
{
    std::shared_ptr<BatchInvocation> call
        = recordedCall("TWImageDescriptionController", "imageDescriptionExtension:setValue:forMovie:");
    call->setArgument(row, 2);
    // The slot accepts only a QVariant, so the value is passed as one even when it wraps a string
    // or a number.
    call->setArgument(QVariant(value), 3);
    call->setArgument(TWPlaceholderMovie::placeholder(), 4);
    return call;
}

} // namespace

// ---- Movie settings ---------------------------------------------------------------------------------------

int BatchDocumentModel::apertureIndexForMode(uint32_t mode)
{
    // A mode that is none of these three, "clas" included, falls through to index 0.
    if (mode == platform::fourCC("clea"))
        return 1;
    if (mode == platform::fourCC("prod"))
        return 2;
    if (mode == platform::fourCC("enco"))
        return 3;
    return 0;
}

// Reverses apertureIndexForMode() for the indexes 0 to 3. Any other index, such as -1, also gives
// "enco", so callers should pass only a real menu row.
uint32_t BatchDocumentModel::apertureModeForIndex(int index)
{
    switch (index) {
    case 0:
        return platform::fourCC("clas");
    case 1:
        return platform::fourCC("clea");
    case 2:
        return platform::fourCC("prod");
    default:
        return platform::fourCC("enco");
    }
}

// Reads the current values straight from the loaded movie, so edits that have only been queued do
// not show here. Without a movie there are no settings at all, which callers must tell apart from
// settings that are all off.
std::optional<BatchDocumentModel::MovieSettings> BatchDocumentModel::movieSettings() const
{
    const std::shared_ptr<platform::Movie> movie = processMovie();
    if (!movie)
        return std::nullopt;
    MovieSettings settings;
    settings.apertureIndex = apertureIndexForMode(TWQuickTimeEditing::apertureModeForMovie(*movie));
    settings.autoPlay = TWQuickTimeEditing::autoPlay(*movie);
    settings.autoClose = TWQuickTimeEditing::autoClose(*movie);
    settings.autoQuit = TWQuickTimeEditing::autoQuit(*movie);
    settings.controllerHidden = TWQuickTimeEditing::movieControllerType(*movie) == platform::fourCC("none");
    // Two decimals are kept for display, so a rate of 23.976 reads "23.98" and should not be
    // parsed back as the exact rate.
    settings.conformText = QString::asprintf("%0.2f", TWQuickTime::fpsForMovie(*movie));
    return settings;
}

void BatchDocumentModel::movieSettingsFlop()
{
    queueInvocation(movieCall("TWQuickTimeEditing", "flopMovie:"), QStringLiteral("Flop movie"));
}

void BatchDocumentModel::movieSettingsFlip()
{
    queueInvocation(movieCall("TWQuickTimeEditing", "flipMovie:"), QStringLiteral("Flip movie"));
}

void BatchDocumentModel::movieSettingsRotateRight()
{
    queueInvocation(movieCall("TWQuickTimeEditing", "rotateMovieRight:"), QStringLiteral("Rotate right"));
}

void BatchDocumentModel::movieSettingsRotateLeft()
{
    queueInvocation(movieCall("TWQuickTimeEditing", "rotateMovieLeft:"), QStringLiteral("Rotate left"));
}

void BatchDocumentModel::movieSettingsAutoQuitToggle(bool on)
{
    queueInvocation(flagCall("setAutoQuit:forMovie:", on), QStringLiteral("Toggle auto quit"));
}

void BatchDocumentModel::movieSettingsAutoCloseToggle(bool on)
{
    queueInvocation(flagCall("setAutoClose:forMovie:", on), QStringLiteral("Toggle auto close"));
}

void BatchDocumentModel::movieSettingsAutoplayToggle(bool on)
{
    queueInvocation(flagCall("setAutoPlay:forMovie:", on), QStringLiteral("Toggle autoplay"));
}

// Showing and hiding are two separate operations that take only the movie, so the flag picks the
// selector and is not itself recorded as an argument.
void BatchDocumentModel::movieSettingsControllerShowHide(bool hidden)
{
    if (hidden)
        queueInvocation(movieCall("TWQuickTimeEditing", "setMovieControllerNone:"),
                        QStringLiteral("Hide movie controller"));
    else
        queueInvocation(movieCall("TWQuickTimeEditing", "setMovieControllerDefault:"),
                        QStringLiteral("Show movie controller"));
}

void BatchDocumentModel::movieSettingsApertureChange(int index)
{
    std::shared_ptr<BatchInvocation> call = recordedCall("TWQuickTimeEditing", "setApertureMode:forMovie:");
    // The cast selects the integer alternative of the argument value, the only one this slot
    // accepts. The unsigned 32-bit code fits in it unchanged and is cast back when the call runs.
    call->setArgument(int64_t(apertureModeForIndex(index)), 2);
    call->setArgument(TWPlaceholderMovie::placeholder(), 3);
    queueInvocation(call, QStringLiteral("Change aperture mode"));
}

// ---- Timecode ---------------------------------------------------------------------------------------------

bool BatchDocumentModel::updateTimecode(
    int formatRow, const QString &start, const QString &reel, bool dropFrame, bool negative, bool limit24Hours)
{
    // Row 0 records a plain counter. The drop-frame, negative and 24-hour choices play no part in
    // it, and any start text is accepted: "0042" records 42 and an empty text records 0.
    if (formatRow == 0) {
        const int64_t counter = leadingInteger(start);
        std::shared_ptr<BatchInvocation> call = recordedCall("TWTimecodeController", "updateCounter:reel:forMovie:");
        call->setArgument(counter, 2);
        call->setArgument(reel, 3);
        call->setArgument(TWPlaceholderMovie::placeholder(), 4);
        queueInvocation(call, platform::format(QStringLiteral("Set counter to %i and reel to %@"), int(counter), reel));
        return true;
    }
    const QString timecode = TWTimecode::timecodeFromUserString(start, false, QStringLiteral("00:00:00:00"));
    // Both separators count, so "01:00:00;00" splits into four parts and passes, while a text of
    // three parts such as "01:00:00" raises the alert. Returning false tells the caller that
    // nothing was queued.
    static const QRegularExpression separators(QStringLiteral("[:;]"));
    if (timecode.split(separators).size() != 4) {
        presentAlert(QStringLiteral("Invalid timecode format"),
                     QStringLiteral("Timecode must take the format 00:00:00:00."));
        return false;
    }
    std::shared_ptr<BatchInvocation> call
        = recordedCall("TWTimecodeController", "updateTimecode:reel:movie:dropFrame:negativeTC:limit24Hrs:");
    // The movie sits in the middle at 4, with the flags after it. The three flags are of the same
    // kind, so swapping two of them would be accepted without complaint; their order must follow
    // the selector.
    call->setArgument(timecode, 2);
    call->setArgument(reel, 3);
    call->setArgument(TWPlaceholderMovie::placeholder(), 4);
    call->setArgument(dropFrame, 5);
    call->setArgument(negative, 6);
    call->setArgument(limit24Hours, 7);
    queueInvocation(call, platform::format(QStringLiteral("Set timecode to %@ and reel to %@"), timecode, reel));
    return true;
}

// ---- Encoding attributes ----------------------------------------------------------------------------------

void BatchDocumentModel::loadImageDescriptionExtensions()
{
    // Starts empty so that a missing movie, a missing track or a track without extensions clears
    // the table and leaves no rows of the previous movie. Rows added or edited since the last load
    // are replaced as well.
    QVariantList rows;
    if (const std::shared_ptr<platform::Movie> movie = processMovie()) {
        if (const std::shared_ptr<TWMovTrack> track = TWMovTrack::firstTrackOfType(1, *movie))
            rows = TWImageDescriptionController::imageDescriptionExtensionsForTrack(*track).value_or(QVariantList());
    }
    m_attributeArray = rows;
    reloadAttributeTable();
}

QStringList BatchDocumentModel::addAttributeMenuTitles() const
{
    QStringList titles = {QStringLiteral("Encoded width"),
                          QStringLiteral("Encoded height"),
                          QStringLiteral("Pixel aspect ratio"),
                          QStringLiteral("Gamma"),
                          QStringLiteral("Color"),
                          QStringLiteral("Color Space"),
                          QStringLiteral("Fields")};
    // A title already in the table is not offered again. Descriptions outside the list, such as
    // "Field Dominance", remove nothing.
    for (const QVariant &row : m_attributeArray)
        titles.removeAll(row.toMap().value(kSettingDescriptionKey).toString());
    // Gamma and Color are offered only while neither is present.
    const bool gamma = titles.contains(QStringLiteral("Gamma"));
    // Both tests run after the present rows were taken out, so a title missing here means its row
    // exists. With a Gamma row in the table, Gamma is already gone and Color is now dropped too,
    // while Color Space stays.
    const bool color = titles.contains(QStringLiteral("Color"));
    if (!color)
        titles.removeAll(QStringLiteral("Gamma"));
    else if (!gamma)
        titles.removeAll(QStringLiteral("Color"));
    return titles;
}

// Returns false and queues nothing for a title without rows. It does not look for an existing row
// of the same name; the menu titles keep a present attribute from being offered twice.
bool BatchDocumentModel::addAttribute(const QString &title)
{
    const QList<std::pair<QVariantMap, QVariant>> rows = rowsForAttribute(title);
    for (const auto &[row, value] : rows) {
        queueInvocation(recordedAttributeSet(row, value),
                        platform::format(QStringLiteral("Add attribute %@=%@"),
                                         row.value(kSettingDescriptionKey).toString(),
                                         value));
        // The row is shown at once, although the movie itself has not been changed yet.
        m_attributeArray.append(row);
    }
    if (!rows.isEmpty())
        reloadAttributeTable();
    return !rows.isEmpty();
}

bool BatchDocumentModel::setAttributeValue(int row, const QVariant &value)
{
    if (row < 0 || row >= m_attributeArray.size())
        return false;
    // This text is a display marker and not a real value, so it is turned away before it can be
    // recorded.
    if (value.typeId() == QMetaType::QString && value.toString() == kVarious)
        return false;
    QVariantMap entry = m_attributeArray.at(row).toMap();
    queueInvocation(recordedAttributeSet(entry, value),
                    platform::format(QStringLiteral("Set attribute %@ to %@"),
                                     entry.value(kSettingDescriptionKey).toString(),
                                     value));
    // The recorded call already holds its own copy of the entry with the old value, so this change
    // affects only the table. The entry is a copy too and has to be written back into the array.
    // Unlike adding and removing, an edit does not reload the table.
    entry.insert(kSettingValueKey, value);
    m_attributeArray[row] = entry;
    return true;
}

bool BatchDocumentModel::removeAttributeAtIndex(int row)
{
    if (row < 0 || row >= m_attributeArray.size())
        return false;
    // The row is copied before it is taken out of the array, because the recorded call needs it to
    // know which attribute to remove. Afterwards later rows move up by one, so indexes the caller
    // kept are stale.
    const QVariantMap entry = m_attributeArray.at(row).toMap();
    std::shared_ptr<BatchInvocation> call = recordedCall("TWImageDescriptionController", "removeAttribute:fromMovie:");
    call->setArgument(entry, 2);
    call->setArgument(TWPlaceholderMovie::placeholder(), 3);
    queueInvocation(
        call, platform::format(QStringLiteral("Remove attribute %@"), entry.value(kSettingDescriptionKey).toString()));
    m_attributeArray.removeAt(row);
    reloadAttributeTable();
    return true;
}

// ---- Operations shared with the editor --------------------------------------------------------------------

QString BatchDocumentModel::qtTimeStringFromFormatString(const QString &text, int32_t timeScale)
{
    // The namespace must be spelled out: inside the class the bare name finds this two-argument
    // member first and hides the free function.
    return velmora::qtTimeStringFromFormatString(text, timeScale, 0);
}

float BatchDocumentModel::frameRateForMedia(const platform::Track &track)
{
    return TWTimecodeController::frameRateForMedia(track);
}

// Takes the length of the sample at media time 0 as the frame duration, so it describes the first
// frame and does not average the track. A track without media, without samples or with no sample
// at time 0 gives 0, which callers must check before dividing.
int32_t BatchDocumentModel::trackFrameDuration(const platform::Track &track)
{
    if (!track.hasMedia() || track.sampleCount() == 0)
        return 0;
    const std::optional<uint32_t> sample = track.sampleIndexAtMediaTime(0);
    return sample ? int32_t(track.sampleDuration(*sample)) : 0;
}

} // namespace velmora
