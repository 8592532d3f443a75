#pragma once

// Where a named connection lives and how its messages travel; shared by ConnectionServer and
// NamedConnection.
//
// Endpoint: a local stream socket in the user's runtime folder, "$XDG_RUNTIME_DIR/tarnwell/" followed by
// the SHA-256 digest of the name's UTF-8 bytes in lower-case hexadecimal. The folder belongs to the user
// and has mode 0700, and both sides check the other's user id, so no other user can reach an endpoint.
// Without XDG_RUNTIME_DIR the folder is "tarnwell-connections-<uid>" in the temporary folder.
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

#include <cstdint>

namespace platform::connection {

// A message larger than this is refused by both sides.
constexpr uint32_t maximumMessageBytes = 64u * 1024u * 1024u;

// The folder of the endpoints. With `create`, makes it (mode 0700) when missing. Empty with an error
// text when it cannot be made or is not private to the user; empty without an error text when it does
// not exist and `create` is false.
QString endpointFolder(bool create, QString &errorText);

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
