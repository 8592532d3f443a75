#pragma once

// A recorded call of a class-level movie operation: the operation, named by its class and selector, and one
// value per argument, each slot typed by the operation's signature. A batch records its edits this way and
// replays them on every movie of its list.
//
// Slots are numbered as a recorded message numbers them: 0 is the target and 1 the selector, so the
// operation's arguments start at 2. A value of the wrong kind for its slot is refused.
//
// The call holds its own copy of every value (texts, rows, dates, the placeholder or the last movie put into
// it). It is made and changed on one thread at a time: the window records it on the main thread, the run
// replays it on the run thread while the window is modal.

#include "TWPlaceholderMovie.h"
#include "TWQuickTaskController.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace platform {
class Movie;
}

namespace velmora {

// What a slot holds: any object (a value of the operation's own, a sender), a text, a row, a flag, whole
// and real numbers, a date, a range of tracks, or the movie (the placeholder until the call is replayed).
enum class ArgumentKind { Invalid = 0, Object, Text, Row, Flag, Integer, Real, Date, TrackRange, Movie };

using ArgumentValue = std::variant<std::monostate,
                                   QVariant,
                                   QString,
                                   QVariantMap,
                                   bool,
                                   int64_t,
                                   double,
                                   QDateTime,
                                   TWTrackRange,
                                   std::shared_ptr<TWPlaceholderMovie>,
                                   std::shared_ptr<platform::Movie>>;

// What an operation answers: nothing, a success flag, a count, or a new track (made or not).
enum class ResultKind { Invalid = 0, Nothing, Flag, Count, Track };

struct CallResult
{
    ResultKind kind = ResultKind::Invalid;
    bool flag = false;
    int64_t count = 0;
    bool trackMade = false;
    // The call was not made (an argument missing), or the operation answered failure: false, or no track.
    // Operations answering nothing or a count are not judged.
    bool failed() const;
};

// One operation a batch can record: its class, its selector, the kinds of its arguments (from slot 2 on)
// and its body, which receives exactly those arguments.
struct OperationSignature
{
    QString className;
    QString selector;
    std::vector<ArgumentKind> arguments;
    ResultKind result = ResultKind::Invalid;
    std::function<CallResult(const std::vector<ArgumentValue> &arguments)> body;
};

class BatchInvocation
{
public:
    // A new call of the class's operation with every argument slot empty; null when the class has no such
    // operation.
    static std::shared_ptr<BatchInvocation> invocationForSelector(const QString &selector, const QString &className);
    // The operations a batch can record.
    static const std::vector<OperationSignature> &operations();

    QString targetClass() const { return m_signature->className; }
    QString selector() const { return m_signature->selector; }
    ResultKind resultKind() const { return m_signature->result; }
    // The slots, target and selector included.
    int numberOfArguments() const { return int(m_arguments.size()) + 2; }
    ArgumentKind argumentKind(int index) const;

    // False, with the slot unchanged, for an index outside the arguments or a value of another kind.
    bool setArgument(const ArgumentValue &value, int index);
    ArgumentValue argument(int index) const;

    // The first movie slot (from 2 on) that holds the placeholder or a movie; -1 when none does.
    int movieArgumentIndex() const;

    // Makes the call. A slot left empty, or a movie slot still holding the placeholder, makes no call and
    // answers a failed result.
    CallResult invoke() const;

private:
    explicit BatchInvocation(const OperationSignature &signature);

    const OperationSignature *m_signature = nullptr;
    std::vector<ArgumentValue> m_arguments;
};

} // namespace velmora
