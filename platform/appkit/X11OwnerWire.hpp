#pragma once
// What a writer and its clipboard-owner program say to each other over their socket (internal to
// the X11 backing). Writer: the contents (display, selection, then each target's name, the type it
// is served as and its data). Owner: 'T' and the server time it will claim with, once ready. Writer:
// 'C' to claim. Owner: 'R' once it owns the selection, 'F' when it could not. A writer that goes
// away before 'C' leaves the selection untouched: the owner exits without claiming.
// A target's data is either its bytes or, for a large value kept in a file, the file's descriptor
// (passed over the socket), the value's offset and its size: the owner serves it from that file and
// never holds it in memory. The file has no other holder once the writer has ended, so it goes
// when the owner does, however that ends.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace appkit::x11::wire {

inline constexpr const char* kOwnerProgram = "tavro-clipboard-owner";
inline constexpr int kOwnerSocketFd = 3;  // the socket's descriptor in the owner program

struct Target {
    std::string target;
    std::string type;
    std::vector<std::uint8_t> data;
    int fd = -1;  // a value in a file instead: the descriptor, lent for the sending
    std::uint64_t offset = 0, size = 0;
};

inline constexpr std::uint64_t kInlineData = 0, kFileData = 1;

inline bool sendAll(int fd, const void* buffer, std::size_t remaining) {
    const auto* cursor = static_cast<const std::uint8_t*>(buffer);
    while (remaining > 0) {
        const ssize_t sent = ::send(fd, cursor, remaining, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        cursor += sent;
        remaining -= static_cast<std::size_t>(sent);
    }
    return true;
}

inline bool recvAll(int fd, void* buffer, std::size_t remaining) {
    auto* cursor = static_cast<std::uint8_t*>(buffer);
    while (remaining > 0) {
        const ssize_t received = ::recv(fd, cursor, remaining, 0);
        if (received < 0 && errno == EINTR) continue;
        if (received <= 0) return false;
        cursor += received;
        remaining -= static_cast<std::size_t>(received);
    }
    return true;
}

inline bool sendU64(int fd, std::uint64_t v) {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    return sendAll(fd, b, 8);
}

inline bool recvU64(int fd, std::uint64_t& v) {
    std::uint8_t b[8];
    if (!recvAll(fd, b, 8)) return false;
    v = 0;
    for (int i = 0; i < 8; ++i) v |= std::uint64_t{b[i]} << (8 * i);
    return true;
}

inline bool sendBytes(int fd, const void* p, std::size_t n) { return sendU64(fd, n) && sendAll(fd, p, n); }

// A one-byte message with room for one descriptor.
struct DescriptorMessage {
    char byte = 'D';
    iovec io{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    DescriptorMessage() {
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// One byte carrying the descriptor `passed`.
inline bool sendDescriptor(int fd, int passed) {
    DescriptorMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
    ssize_t sent;
    while ((sent = ::sendmsg(fd, &m.msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    return sent == 1;
}

// The descriptor sent with sendDescriptor (close-on-exec), or -1.
inline int recvDescriptor(int fd) {
    DescriptorMessage m;
    m.byte = 0;
    ssize_t got;
    while ((got = ::recvmsg(fd, &m.msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
    }
    int passed = -1;
    for (cmsghdr* c = got == 1 ? CMSG_FIRSTHDR(&m.msg) : nullptr; c; c = CMSG_NXTHDR(&m.msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) continue;
        if (passed >= 0) ::close(passed);
        std::memcpy(&passed, CMSG_DATA(c), sizeof(int));
    }
    if (got != 1 || m.byte != 'D' || (m.msg.msg_flags & MSG_CTRUNC)) {
        if (passed >= 0) ::close(passed);
        return -1;
    }
    return passed;
}

// At most `limit` bytes; a longer field is refused.
template <typename Container>
bool recvBytes(int fd, Container& out, std::uint64_t limit) {
    std::uint64_t n = 0;
    if (!recvU64(fd, n) || n > limit) return false;
    out.resize(static_cast<std::size_t>(n));
    return recvAll(fd, out.data(), out.size());
}

}  // namespace appkit::x11::wire
