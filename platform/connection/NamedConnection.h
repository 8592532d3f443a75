#pragma once

#include <QString>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <memory>

namespace platform {

// The client side of a named connection: messages sent to the root object that another process of the
// same user publishes under a name (ConnectionServer). Each message is a synchronous call: send() returns
// once the server's handler has run and answered, so messages arrive in the order sent and a slow
// receiver slows the sender.
//
// lookUp() returns at once: a name nobody publishes (no endpoint, or one left behind by a server that has
// ended) gives NoEndpoint, which callers treat as "no connection". A reply that does not come within the
// caller's time-out, or a connection that breaks, is an error; the connection is then no longer valid and
// every later call fails at once.
//
// Arguments and results are QVariant values made of maps, lists, text, numbers, booleans and bytes.
// One connection is used by one thread at a time; it needs no event loop.
class NamedConnection
{
public:
    enum class LookupStatus {
        Invalid = 0,
        Connected,
        NoEndpoint, // nobody publishes the name
        Failed,     // the endpoint exists but cannot be reached safely: see errorText
    };

    struct Lookup
    {
        LookupStatus status = LookupStatus::Invalid;
        std::unique_ptr<NamedConnection> connection; // set when Connected
        QString errorText;
    };

    static Lookup lookUp(const QString &name, std::chrono::milliseconds replyTimeout);

    ~NamedConnection();
    NamedConnection(const NamedConnection &) = delete;
    NamedConnection &operator=(const NamedConnection &) = delete;

    void setReplyTimeout(std::chrono::milliseconds replyTimeout);
    bool isValid() const;

    // Whether the root object takes the message; false with an error text when the call failed.
    bool respondsToSelector(const QString &selector, bool &responds, QString &errorText);
    // Sends the message with an argument (an invalid QVariant for none) and waits for the answer.
    bool send(const QString &selector, const QVariant &argument, QString &errorText, QVariant *result = nullptr);

private:
    explicit NamedConnection(int socketDescriptor, std::chrono::milliseconds replyTimeout);
    bool call(
        const QString &kind, const QString &selector, const QVariant &argument, QVariant &result, QString &errorText);
    bool fail(const QString &text, QString &errorText);

    int m_socket = -1;
    std::chrono::milliseconds m_replyTimeout{0};
    int64_t m_sequence = 0;
    bool m_valid = false;
};

} // namespace platform
