#include "clipboard_ops.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace keysmith::clipboard_ops {

namespace {

std::string systemError(int err) { return std::strerror(err); }

}  // namespace

Outcome snapshot_to_file(const std::string& path) {
    const ClipboardSnapshot snap = restore_guard::resolve_snapshot(snapshot_pasteboard(), current_stamp());
    const Bytes bytes = snap.serialize();
    // The snapshot may hold anything the user copied: only its owner may read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = 0;
    if (fd < 0) {
        err = errno;
    } else {
        if (::fchmod(fd, 0600) != 0) err = errno;
        std::size_t done = 0;
        while (err == 0 && done < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) err = errno;
            else done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0 && err == 0) err = errno;
    }
    if (err != 0) return "Failed to write snapshot to " + path + ": " + systemError(err);
    return std::nullopt;
}

Outcome restore_from_file(const std::string& path) {
    Bytes bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        std::uint8_t buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                err = errno;
                break;
            }
            if (n == 0) break;
            bytes.insert(bytes.end(), buf, buf + n);
        }
        ::close(fd);
    }
    if (err != 0) return "Failed to read snapshot " + path + ": " + systemError(err);
    auto decoded = ClipboardSnapshot::deserialize(bytes);
    if (auto* message = std::get_if<std::string>(&decoded)) return *message;
    if (auto failure = restore_pasteboard(std::get<ClipboardSnapshot>(decoded))) return failure;
    // The host's snapshot is used once, but only once it has been put back.
    ::unlink(path.c_str());
    return std::nullopt;
}

}  // namespace keysmith::clipboard_ops
