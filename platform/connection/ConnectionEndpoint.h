#pragma once

// Where a named connection lives and how its messages travel; shared by ConnectionServer and
// NamedConnection.
//
// Endpoint: a local stream socket in the user's runtime folder, "$XDG_RUNTIME_DIR/tarnwell/" followed by
// the SHA-256 digest of the name's UTF-8 bytes in lower-case hexadecimal. The folder belongs to the user
// and has mode 0700, and both sides check the other's user id, so no other user can reach an endpoint.
// Without XDG_RUNTIME_DIR the folder is "tarnwell-connections-<uid>" in the temporary folder. Anyone can take that
// name first: then a private folder under a fresh name ("tarnwell-c<uid>-XXXXXX", made with mkdtemp, the first of
// them by name when several exist) takes its place, and clients look in each such folder of their user.
//
// Wire format: every message is a 4-byte big-endian length and that many bytes of one CBOR map.
//   call     {"seq": n, "call": selector, "arg": value (absent for none)}
//   probe    {"seq": n, "probe": selector}                 (does the root object take that message?)
//   reply    {"seq": n, "ok": true, "result": value}       (a probe's result is true or false)
//   failure  {"seq": n, "ok": false, "error": text}
// Every call is answered before the next one is read from the same client, so calls stay in order and a
// slow receiver slows its sender.

#include <QByteArray>
#include <QCborMap>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace platform::connection {

// A message larger than this is refused by both sides.
constexpr uint32_t maximumMessageBytes = 64u * 1024u * 1024u;

// The folder a server publishes its endpoint in, made (mode 0700) when missing; empty with an error text when
// no private folder can be had.
QString endpointFolder(QString &errorText);

// The folders of this user where endpoints may be, without making any; empty when there are none (an error text
// says why when one cannot be examined or the runtime folder's is not the user's).
QStringList endpointFolders(QString &errorText);

// The socket path of a name inside `folder`; empty with an error text when it is too long for a socket.
QString endpointPath(const QString &folder, const QString &name, QString &errorText);

// A socket connected to the endpoint at `path`, or -1 with the error number in `errorCode` (ENOENT: no
// socket file; ECONNREFUSED: a file left behind by a server that has ended).
int connectToEndpoint(const QString &path, int &errorCode);

// The user id of the process at the other end of a connected local socket; -1 when unknown.
long peerUserId(int socketDescriptor);

QByteArray encodeMessage(const QCborMap &message);

enum class TakeResult {
    Invalid = 0,
    Incomplete, // more bytes are needed
    Message,    // one message was taken off the front of the buffer
    Malformed,  // the stream cannot be read on: the connection must be closed
};

// Takes the first whole message off the front of `buffer`.
TakeResult takeMessage(QByteArray &buffer, QCborMap &message);

} // namespace platform::connection
