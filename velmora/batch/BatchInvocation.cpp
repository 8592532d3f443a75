/*
 * Keeps a fixed table of the operations a batch can record and runs recorded calls against real
 * movies. Each table entry joins a class name and selector to the kinds of its arguments, the kind
 * of its result and a body that does the work. A call is found by name, filled slot by slot with
 * values checked against those kinds, and usually built around a placeholder movie. That
 * placeholder has to be replaced by a real movie before invoke(), which runs the body only when no
 * slot is missing. Each call points into the table, so the table must outlive it.
 */
#include "BatchInvocation.h"

#include "Movie.h"
#include "TWBatchTasks.h"
#include "TWImageDescriptionController.h"
#include "TWLog.h"
#include "TWMetadataController.h"
#include "TWQuickTimeEditing.h"
#include "TWTimecodeController.h"

#include <algorithm>

namespace velmora {

namespace {

using Arguments = std::vector<ArgumentValue>;

// Matches the stored type exactly and converts nothing: a whole number is refused by a Real slot,
// and a map wrapped in a QVariant is refused by a Row slot. A movie slot takes a placeholder or a
// real movie, which lets a call be recorded first and given its movie later. A null movie pointer
// also passes here and is caught by invoke().
bool kindAccepts(ArgumentKind kind, const ArgumentValue &value)
{
    switch (kind) {
    case ArgumentKind::Object:
        return std::holds_alternative<QVariant>(value);
    case ArgumentKind::Text:
        return std::holds_alternative<QString>(value);
    case ArgumentKind::Row:
        return std::holds_alternative<QVariantMap>(value);
    case ArgumentKind::Flag:
        return std::holds_alternative<bool>(value);
    case ArgumentKind::Integer:
        return std::holds_alternative<int64_t>(value);
    case ArgumentKind::Real:
        return std::holds_alternative<double>(value);
    case ArgumentKind::Date:
        return std::holds_alternative<QDateTime>(value);
    case ArgumentKind::TrackRange:
        return std::holds_alternative<TWTrackRange>(value);
    case ArgumentKind::Movie:
        return std::holds_alternative<std::shared_ptr<TWPlaceholderMovie>>(value)
               || std::holds_alternative<std::shared_ptr<platform::Movie>>(value);
    case ArgumentKind::Invalid:
        break;
    }
    return false;
}

// The bodies below run only when every slot holds a value of its kind and every movie slot a movie.
const QString &text(const ArgumentValue &value)
{
    // The reference points into the call's own argument list, so it is valid for as long as the
    // body runs. The same holds for row() below.
    return std::get<QString>(value);
}

const QVariantMap &row(const ArgumentValue &value)
{
    return std::get<QVariantMap>(value);
}

platform::Movie &movie(const ArgumentValue &value)
{
    // A placeholder in this slot would make std::get throw, and a null pointer would be
    // dereferenced; invoke() rules out both before any body starts.
    return *std::get<std::shared_ptr<platform::Movie>>(value);
}

bool flag(const ArgumentValue &value)
{
    return std::get<bool>(value);
}

CallResult nothing()
{
    return {ResultKind::Nothing};
}

CallResult answered(bool ok)
{
    CallResult result{ResultKind::Flag};
    result.flag = ok;
    return result;
}

// A count is information and not a verdict: failed() treats 0, meaning nothing was changed, as
// success.
CallResult counted(int64_t count)
{
    CallResult result{ResultKind::Count};
    result.count = count;
    return result;
}

// Keeps only whether a track came back, not the track itself. Being a template, it works with
// whatever pointer type an operation returns, as long as that can be compared with nullptr.
template<typename TrackPointer>
CallResult made(const TrackPointer &track)
{
    CallResult result{ResultKind::Track};
    result.trackMade = track != nullptr;
    return result;
}

// An operation of the quick tasks taking only the movie and answering nothing.
OperationSignature quickTask(const char *selector, void (*operation)(platform::Movie &))
{
    return {QStringLiteral("TWQuickTaskController"),
            QString::fromLatin1(selector),
            {ArgumentKind::Movie},
            ResultKind::Nothing,
            [operation](const std::vector<ArgumentValue> &a) {
                // The function pointer is captured by value, so the body stays usable after this
                // helper has returned and the table has been built.
                operation(movie(a[0]));
                return nothing();
            }};
}

// An operation of the quick tasks taking only the movie and answering whether it found what it needed.
OperationSignature flagTask(const char *selector, bool (*operation)(platform::Movie &))
{
    return {QStringLiteral("TWQuickTaskController"),
            QString::fromLatin1(selector),
            {ArgumentKind::Movie},
            ResultKind::Flag,
            [operation](const std::vector<ArgumentValue> &a) { return answered(operation(movie(a[0]))); }};
}

// An operation of the quick tasks on the sound tracks outside a range, answering how many it changed.
OperationSignature soundTask(const char *selector, int (*operation)(platform::Movie &, TWTrackRange))
{
    return {QStringLiteral("TWQuickTaskController"),
            QString::fromLatin1(selector),
            {ArgumentKind::Movie, ArgumentKind::TrackRange},
            ResultKind::Count,
            [operation](const std::vector<ArgumentValue> &a) {
                // The slots follow the order of the kinds listed above: the movie is slot 0 and
                // the range slot 1, which callers fill as arguments 2 and 3.
                return counted(operation(movie(a[0]), std::get<TWTrackRange>(a[1])));
            }};
}

using K = ArgumentKind;
using R = ResultKind;

// In each entry the body reads a[i] by the type that the i-th kind promises, and callers address
// the same slot as i + 2. Kinds, body and recording code must therefore change together. The
// result kind named in the entry should also match the helper that the body returns through, such
// as R::Flag with answered().
std::vector<OperationSignature> makeOperations()
{
    return {
        // Metadata.
        {QStringLiteral("TWMetadataController"),
         QStringLiteral("setMetaDataValue:forKey:movie:"),
         {K::Text, K::Text, K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             // Value and key are both text, so swapping them would still compile and be accepted.
             // The value comes first, as in the selector.
             TWMetadataController::setMetaDataValue(text(a[0]), text(a[1]), movie(a[2]));
             return nothing();
         }},
        {QStringLiteral("TWMetadataController"),
         QStringLiteral("removeMetaData:fromMovie:"),
         {K::Row, K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             // The operation gives no answer to pass on, so a recorded removal never counts as
             // failed.
             TWMetadataController::removeMetaData(row(a[0]), movie(a[1]));
             return nothing();
         }},
        // Image description extensions.
        {QStringLiteral("TWImageDescriptionController"),
         QStringLiteral("imageDescriptionExtension:setValue:forMovie:"),
         {K::Row, K::Object, K::Movie},
         R::Flag,
         [](const Arguments &a) {
             // The value is handed on in its QVariant, so one entry serves text such as a gamma of
             // "2.2" as well as menu numbers such as 0.
             return answered(TWImageDescriptionController::imageDescriptionExtension(
                 row(a[0]), std::get<QVariant>(a[1]), movie(a[2])));
         }},
        {QStringLiteral("TWImageDescriptionController"),
         QStringLiteral("removeAttribute:fromMovie:"),
         {K::Row, K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             TWImageDescriptionController::removeAttribute(row(a[0]), movie(a[1]));
             return nothing();
         }},
        // Movie settings.
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("flopMovie:"),
         {K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             TWQuickTimeEditing::flopMovie(movie(a[0]));
             return nothing();
         }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("flipMovie:"),
         {K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             TWQuickTimeEditing::flipMovie(movie(a[0]));
             return nothing();
         }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("rotateMovieRight:"),
         {K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             TWQuickTimeEditing::rotateMovieRight(movie(a[0]));
             return nothing();
         }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("rotateMovieLeft:"),
         {K::Movie},
         R::Nothing,
         [](const Arguments &a) {
             TWQuickTimeEditing::rotateMovieLeft(movie(a[0]));
             return nothing();
         }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setAutoQuit:forMovie:"),
         {K::Flag, K::Movie},
         R::Flag,
         [](const Arguments &a) { return answered(TWQuickTimeEditing::setAutoQuit(flag(a[0]), movie(a[1]))); }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setAutoClose:forMovie:"),
         {K::Flag, K::Movie},
         R::Flag,
         [](const Arguments &a) { return answered(TWQuickTimeEditing::setAutoClose(flag(a[0]), movie(a[1]))); }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setAutoPlay:forMovie:"),
         {K::Flag, K::Movie},
         R::Flag,
         [](const Arguments &a) { return answered(TWQuickTimeEditing::setAutoPlay(flag(a[0]), movie(a[1]))); }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setMovieControllerNone:"),
         {K::Movie},
         R::Flag,
         [](const Arguments &a) { return answered(TWQuickTimeEditing::setMovieControllerNone(movie(a[0]))); }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setMovieControllerDefault:"),
         {K::Movie},
         R::Flag,
         [](const Arguments &a) { return answered(TWQuickTimeEditing::setMovieControllerDefault(movie(a[0]))); }},
        {QStringLiteral("TWQuickTimeEditing"),
         QStringLiteral("setApertureMode:forMovie:"),
         {K::Integer, K::Movie},
         R::Flag,
         [](const Arguments &a) {
             // The mode was widened from 32 unsigned bits when it was recorded, so casting it back
             // restores the same code.
             return answered(TWQuickTimeEditing::setApertureMode(uint32_t(std::get<int64_t>(a[0])), movie(a[1])));
         }},
        // Timecode.
        {QStringLiteral("TWTimecodeController"),
         QStringLiteral("updateTimecode:reel:movie:dropFrame:negativeTC:limit24Hrs:"),
         {K::Text, K::Text, K::Movie, K::Flag, K::Flag, K::Flag},
         R::Flag,
         [](const Arguments &a) {
             // The movie is the third slot here, which makes it argument 4, with the three flags
             // following at 5, 6 and 7.
             return answered(TWTimecodeController::updateTimecode(
                 text(a[0]), text(a[1]), movie(a[2]), flag(a[3]), flag(a[4]), flag(a[5])));
         }},
        {QStringLiteral("TWTimecodeController"),
         QStringLiteral("updateCounter:reel:forMovie:"),
         {K::Integer, K::Text, K::Movie},
         R::Flag,
         [](const Arguments &a) {
             // The slot holds 64 bits and the operation takes 32. The timecode panel clamps its
             // number before recording it; another recorder must keep to the same range.
             return answered(
                 TWTimecodeController::updateCounter(int32_t(std::get<int64_t>(a[0])), text(a[1]), movie(a[2])));
         }},
        {QStringLiteral("TWTimecodeController"),
         QStringLiteral("addTimecodeTrackWithDate:movie:"),
         {K::Date, K::Movie},
         R::Track,
         [](const Arguments &a) {
             // A null track makes the call count as failed, which is how a missing source for the
             // timecode reaches the caller.
             return made(TWTimecodeController::addTimecodeTrackWithDate(std::get<QDateTime>(a[0]), movie(a[1])));
         }},
        {QStringLiteral("TWTimecodeController"),
         QStringLiteral("addTimecodeFromTHMFolder:movie:"),
         {K::Text, K::Movie},
         R::Track,
         [](const Arguments &a) {
             return made(TWTimecodeController::addTimecodeFromTHMFolder(text(a[0]), movie(a[1])));
         }},
        {QStringLiteral("TWTimecodeController"),
         QStringLiteral("addTimecodeFromMovieInFolder:destMovie:"),
         {K::Text, K::Movie},
         R::Track,
         [](const Arguments &a) {
             return made(TWTimecodeController::addTimecodeFromMovieInFolder(text(a[0]), movie(a[1])));
         }},
        {QStringLiteral("TWImageDescriptionController"),
         QStringLiteral("setPixelAspectRatio:movie:"),
         {K::Text, K::Movie},
         R::Flag,
         [](const Arguments &a) {
             return answered(TWImageDescriptionController::setPixelAspectRatio(text(a[0]), movie(a[1])));
         }},
        // Quick tasks.
        {QStringLiteral("TWQuickTaskController"),
         QStringLiteral("removeEmptyTracks:"),
         {K::Movie},
         R::Count,
         [](const Arguments &a) { return counted(TWQuickTaskController::removeEmptyTracks(movie(a[0]))); }},
        {QStringLiteral("TWQuickTaskController"),
         QStringLiteral("removeAllTimecodeTracks:"),
         {K::Movie},
         R::Count,
         [](const Arguments &a) { return counted(TWQuickTaskController::removeAllTimecodeTracks(movie(a[0]))); }},
        flagTask("addTimecodeTrackFromUserDataField:", &TWQuickTaskController::addTimecodeTrackFromUserDataField),
        soundTask("removeAllAudioTracks:exceptRange:", &TWQuickTaskController::removeAllAudioTracks),
        soundTask("disableAllAudioTracks:exceptRange:", &TWQuickTaskController::disableAllAudioTracks),
        quickTask("enableAllAudioTracks:", &TWQuickTaskController::enableAllAudioTracks),
        quickTask("removeGammaCorrection:", &TWQuickTaskController::removeGammaCorrection),
        quickTask("removeApertureDimensions:", &TWQuickTaskController::removeApertureDimensions),
        flagTask("timecodeTrackFromCreationTime:", &TWQuickTaskController::timecodeTrackFromCreationTime),
        flagTask("timecodeTrackFromFileCreationTime:", &TWQuickTaskController::timecodeTrackFromFileCreationTime),
        quickTask("stripAdobeXMPMetadata:", &TWQuickTaskController::stripAdobeXMPMetadata),
        flagTask("copyARRIReelToFCPXReel:", &TWQuickTaskController::copyARRIReelToFCPXReel),
        quickTask("setARRIGammaToLogC:", &TWQuickTaskController::setARRIGammaToLogC),
        // The batch's own forwarding operation.
        {QStringLiteral("TWBatchTasks"),
         QStringLiteral("removeEmptyTracks:movie:"),
         {K::Object, K::Movie},
         R::Count,
         [](const Arguments &a) {
             // The first argument is passed on as it is, but its slot still has to be set. Even an
             // empty QVariant counts as filled, since invoke() looks only for a slot that holds
             // nothing.
             return counted(TWBatchTasks::removeEmptyTracks(std::get<QVariant>(a[0]), movie(a[1])));
         }},
    };
}

} // namespace

// Only a false flag, a track that was not made or an invalid result counts as failure. A new
// result kind needs its own case here, otherwise it falls to the end and is reported as failed.
bool CallResult::failed() const
{
    switch (kind) {
    case ResultKind::Flag:
        return !flag;
    case ResultKind::Track:
        return !trackMade;
    case ResultKind::Nothing:
    case ResultKind::Count:
        return false;
    case ResultKind::Invalid:
        break;
    }
    return true;
}

const std::vector<OperationSignature> &BatchInvocation::operations()
{
    // Built on first use and never changed afterwards. That matters because each call keeps a
    // pointer to its entry, and rebuilding or growing the vector would leave those pointers
    // dangling.
    static const std::vector<OperationSignature> table = makeOperations();
    return table;
}

// Stores the address of the signature, so it must be given an entry of the table and not a
// temporary copy. The argument list gets one empty slot for each declared kind.
BatchInvocation::BatchInvocation(const OperationSignature &signature)
    : m_signature(&signature)
    , m_arguments(signature.arguments.size())
{}

std::shared_ptr<BatchInvocation> BatchInvocation::invocationForSelector(const QString &selector,
                                                                        const QString &className)
{
    const std::vector<OperationSignature> &table = operations();
    const auto found = std::find_if(table.begin(), table.end(), [&](const OperationSignature &signature) {
        // Both names must be equal, since different classes may offer similar selectors. The first
        // match wins, so a second entry with the same pair would never be reached.
        return signature.className == className && signature.selector == selector;
    });
    if (found == table.end()) {
        // An unknown pair is logged and gives a null pointer, which the caller has to check before
        // setting arguments.
        TWLog::appendLog(QStringLiteral("No operation %@ of %@ can be recorded"), selector, className);
        return nullptr;
    }
    return std::shared_ptr<BatchInvocation>(new BatchInvocation(*found));
}

// Turns an argument number into a slot by subtracting 2. For "updateCounter:reel:forMovie:",
// number 2 is the integer, 3 the text and 4 the movie, while 0, 1 and 5 are Invalid.
ArgumentKind BatchInvocation::argumentKind(int index) const
{
    if (index < 2 || index >= numberOfArguments())
        return ArgumentKind::Invalid;
    return m_signature->arguments[size_t(index - 2)];
}

// A wrong number or kind returns false and leaves the slot's earlier value in place. An accepted
// value overwrites the old one, which is how a real movie takes the placeholder's slot.
bool BatchInvocation::setArgument(const ArgumentValue &value, int index)
{
    const ArgumentKind kind = argumentKind(index);
    if (kind == ArgumentKind::Invalid || !kindAccepts(kind, value))
        return false;
    m_arguments[size_t(index - 2)] = value;
    return true;
}

// Returns a copy, so changing it does not alter the call. A number out of range gives an empty
// value, the same answer as for a slot not yet set.
ArgumentValue BatchInvocation::argument(int index) const
{
    if (index < 2 || index >= numberOfArguments())
        return {};
    return m_arguments[size_t(index - 2)];
}

// Finds the first movie slot already holding a placeholder or a movie, and returns a number that
// can go straight to setArgument(). It is 2 for "flopMovie:" and 4 for the timecode update. A
// movie slot that was never set is passed over, so -1 can also mean an unfinished call.
int BatchInvocation::movieArgumentIndex() const
{
    for (int index = 2; index < numberOfArguments(); ++index) {
        if (argumentKind(index) != ArgumentKind::Movie)
            continue;
        const ArgumentValue &value = m_arguments[size_t(index - 2)];
        if (std::holds_alternative<std::shared_ptr<TWPlaceholderMovie>>(value)
            || std::holds_alternative<std::shared_ptr<platform::Movie>>(value))
            return index;
    }
    return -1;
}

// Leaves the stored arguments in place, so the same call can be run again after setting another
// movie.
CallResult BatchInvocation::invoke() const
{
    for (size_t i = 0; i < m_arguments.size(); ++i) {
        const ArgumentValue &value = m_arguments[i];
        // Three things count as missing: an empty slot, a movie slot still holding its placeholder
        // and a null movie pointer. The middle test must come from the declared kind, because a
        // placeholder is a filled slot like any other.
        const bool missing = std::holds_alternative<std::monostate>(value)
                             || (m_signature->arguments[i] == ArgumentKind::Movie
                                 && !std::holds_alternative<std::shared_ptr<platform::Movie>>(value))
                             || (std::holds_alternative<std::shared_ptr<platform::Movie>>(value)
                                 && !std::get<std::shared_ptr<platform::Movie>>(value));
        if (missing) {
            // Adding 2 makes the logged number agree with the one used in setArgument(): an empty
            // slot 0 is reported as argument 2. The check stops at the first gap, so further ones
            // are not logged, and the body does not run at all.
            TWLog::appendLog(QStringLiteral("Unable to call %@ - argument %i is missing"), selector(), int(i + 2));
            return {};
        }
    }
    return m_signature->body(m_arguments);
}

} // namespace velmora
