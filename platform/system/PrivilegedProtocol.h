#pragma once

// The messages between a program and its privileged helper, over the socket pair the program hands the
// helper as standard input. A message is a count of fields followed by the fields, each a 32-bit length
// (host order: both ends are the same machine) and its bytes.
//   helper  -> program   "ready"                      once, when the helper runs with the right
//   program -> helper    <operation>, <field>...      one request of PrivilegedOperations.h
//   helper  -> program   "status", "<number>"         0 when done (a tool with "start": started); else an
//                                                     errno value; an operation that opens something hands
//                                                     the descriptor over with this message (SCM_RIGHTS)
// Requests are answered one at a time, in order.

#include <cerrno>
#include <cstdint>
#include <cstring>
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

inline std::string encodeMessage(const std::vector<std::string> &fields);

inline bool writeMessage(int fd, const std::vector<std::string> &fields)
{
    const std::string buffer = encodeMessage(fields);
    return writeAll(fd, buffer.data(), buffer.size());
}

inline std::string encodeMessage(const std::vector<std::string> &fields)
{
    std::string buffer;
    const auto put
        = [&buffer](std::uint32_t value) { buffer.append(reinterpret_cast<const char *>(&value), sizeof value); };
    put(static_cast<std::uint32_t>(fields.size()));
    for (const std::string &f : fields) {
        put(static_cast<std::uint32_t>(f.size()));
        buffer += f;
    }
    return buffer;
}

// The header of a socket message over one buffer with room for one descriptor alongside it.
struct DescriptorMessage
{
    DescriptorMessage(void *bytes, size_t size)
        : part{bytes, size}
    {
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage &) = delete;
    DescriptorMessage &operator=(const DescriptorMessage &) = delete;

    iovec part;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// A message with an open descriptor handed over alongside it (-1: none).
inline bool writeMessageWithDescriptor(int fd, const std::vector<std::string> &fields, int descriptor)
{
    if (descriptor < 0)
        return writeMessage(fd, fields);
    const std::string buffer = encodeMessage(fields);
    DescriptorMessage carrier(const_cast<char *>(buffer.data()), buffer.size());
    msghdr &message = carrier.message;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent <= 0)
        return false;
    // The descriptor went with the first bytes; the rest of a long message follows plainly.
    return static_cast<size_t>(sent) == buffer.size()
           || writeAll(fd, buffer.data() + sent, buffer.size() - static_cast<size_t>(sent));
}

// Reads the start of a message, taking a descriptor handed over with it into *descriptor (-1: none).
inline bool readCountWithDescriptor(int fd, std::uint32_t *count, int *descriptor)
{
    *descriptor = -1;
    DescriptorMessage carrier(count, sizeof *count);
    msghdr &message = carrier.message;
    ssize_t got = -1;
    do {
        got = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got <= 0)
        return false;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS
            && header->cmsg_len >= CMSG_LEN(sizeof(int)))
            std::memcpy(descriptor, CMSG_DATA(header), sizeof(int));
    }
    return static_cast<size_t>(got) == sizeof *count
           || readAll(fd, reinterpret_cast<char *>(count) + got, sizeof *count - static_cast<size_t>(got));
}

inline bool readMessageRest(int fd, std::uint32_t count, std::vector<std::string> *fields);

inline bool readMessageWithDescriptor(int fd, std::vector<std::string> *fields, int *descriptor)
{
    std::uint32_t count = 0;
    if (!readCountWithDescriptor(fd, &count, descriptor) || !readMessageRest(fd, count, fields)) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
        return false;
    }
    return true;
}

inline bool readMessage(int fd, std::vector<std::string> *fields)
{
    std::uint32_t count = 0;
    return readAll(fd, &count, sizeof count) && readMessageRest(fd, count, fields);
}

inline bool readMessageRest(int fd, std::uint32_t count, std::vector<std::string> *fields)
{
    if (count > kMaxFields)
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
