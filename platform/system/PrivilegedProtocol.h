#pragma once

// The messages between a program and its privileged helper, over the socket pair the program hands the
// helper as standard input. A message is a count of fields followed by the fields, each a 32-bit length
// (host order: both ends are the same machine) and its bytes.
//   helper  -> program   "ready"                      once, when the helper runs with the right
//   program -> helper    <operation>, <field>...      one request of PrivilegedOperations.h
//   helper  -> program   "status", "<number>"         0 when done (a tool with "start": started); else an
//                                                     errno value
// Requests are answered one at a time, in order.

#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform::privileged {

constexpr std::uint32_t kMaxFields = 4096;
constexpr std::uint32_t kMaxFieldBytes = 1 << 20;

inline bool writeAll(int fd, const void *data, size_t size)
{
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool readAll(int fd, void *data, size_t size)
{
    char *p = static_cast<char *>(data);
    while (size > 0) {
        const ssize_t n = ::read(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool writeMessage(int fd, const std::vector<std::string> &fields)
{
    std::string buffer;
    const auto put
        = [&buffer](std::uint32_t value) { buffer.append(reinterpret_cast<const char *>(&value), sizeof value); };
    put(static_cast<std::uint32_t>(fields.size()));
    for (const std::string &f : fields) {
        put(static_cast<std::uint32_t>(f.size()));
        buffer += f;
    }
    return writeAll(fd, buffer.data(), buffer.size());
}

inline bool readMessage(int fd, std::vector<std::string> *fields)
{
    std::uint32_t count = 0;
    if (!readAll(fd, &count, sizeof count) || count > kMaxFields)
        return false;
    fields->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = 0;
        if (!readAll(fd, &size, sizeof size) || size > kMaxFieldBytes)
            return false;
        std::string f(size, '\0');
        if (size > 0 && !readAll(fd, f.data(), size))
            return false;
        fields->push_back(std::move(f));
    }
    return true;
}

} // namespace platform::privileged
