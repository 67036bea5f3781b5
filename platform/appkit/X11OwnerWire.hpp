#pragma once
// What a writer and its clipboard-owner program say to each other over their socket (internal to
// the X11 backing). Writer: the contents (display, selection, then each target's name, the type it
// is served as and its data). Owner: 'T' and the server time it will claim with, once ready. Writer:
// 'C' to claim. Owner: 'R' once it owns the selection, 'F' when it could not. A writer that goes
// away before 'C' leaves the selection untouched: the owner exits without claiming.
#include <cerrno>
#include <cstdint>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace appkit::x11::wire {

inline constexpr const char* kOwnerProgram = "tavro-clipboard-owner";
inline constexpr int kOwnerSocketFd = 3;  // the socket's descriptor in the owner program

struct Target {
    std::string target;
    std::string type;
    std::vector<std::uint8_t> data;
};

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

// At most `limit` bytes; a longer field is refused.
template <typename Container>
bool recvBytes(int fd, Container& out, std::uint64_t limit) {
    std::uint64_t n = 0;
    if (!recvU64(fd, n) || n > limit) return false;
    out.resize(static_cast<std::size_t>(n));
    return recvAll(fd, out.data(), out.size());
}

}  // namespace appkit::x11::wire
