// The session tap's test double: events come from a Unix socket that the test serves, and what
// became of each goes back on it (protocol in EventTap.hpp).
#include "quartz/EventTap.hpp"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quartz {

namespace {

bool isDisabledNotice(CGEventType t) {
    return t == CGEventType::tapDisabledByTimeout || t == CGEventType::tapDisabledByUserInput;
}

template <typename T>
bool parseNumber(const std::string& text, T& out) {
    const char* b = text.data();
    const char* e = b + text.size();
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        b += 2;
        base = 16;
    }
    if constexpr (std::is_floating_point_v<T>) {
        return std::from_chars(b, e, out).ptr == e && b != e;
    } else {
        auto r = std::from_chars(b, e, out, base);
        return r.ec == std::errc() && r.ptr == e && b != e;
    }
}

// One scripted line into an event; false when the line is not understood.
bool parseEventLine(const std::string& line, std::unique_ptr<Event>& event) {
    std::istringstream in(line);
    std::string word;
    std::uint32_t type = 0;
    if (!(in >> word) || !parseNumber(word, type)) return false;
    event = Event::create(static_cast<CGEventType>(type));
    CGPoint at;
    while (in >> word) {
        const auto eq = word.find('=');
        if (eq == std::string::npos) return false;
        const std::string key = word.substr(0, eq), value = word.substr(eq + 1);
        std::int64_t n = 0;
        std::uint64_t u = 0;
        if (key == "x" || key == "y") {
            double d = 0;
            if (!parseNumber(value, d)) return false;
            (key == "x" ? at.x : at.y) = d;
        } else if (key == "flags") {
            if (!parseNumber(value, u)) return false;
            event->setFlags(u);
        } else if (key == "key" && parseNumber(value, n)) {
            event->setIntegerValueField(CGEventField::keyboardEventKeycode, n);
        } else if (key == "button" && parseNumber(value, n)) {
            event->setIntegerValueField(CGEventField::mouseEventButtonNumber, n);
        } else if (key == "pid" && parseNumber(value, n)) {
            event->setIntegerValueField(CGEventField::eventSourceUnixProcessID, n);
        } else if (key == "data" && parseNumber(value, u)) {
            event->setIntegerValueField(CGEventField::eventSourceUserData, static_cast<std::int64_t>(u));
        } else {
            return false;
        }
    }
    event->setLocation(at);
    return true;
}

class ScriptedEventTap final : public EventTap {
public:
    ScriptedEventTap(int fd, CGEventMask mask, CGEventTapOptions options, CGEventTapActiveCallBack cb)
        : fd_(fd), mask_(mask), listenOnly_(options == CGEventTapOptions::listenOnly), callback_(std::move(cb)) {
        if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
    }
    ~ScriptedEventTap() override {
        ::close(fd_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    void enable(bool on) override {
        enabled_ = on;
        send(on ? "enabled 1" : "enabled 0");
    }

    void stop() override {
        stopping_ = true;
        if (wake_[1] >= 0) {
            const char c = 1;
            (void)!::write(wake_[1], &c, 1);
        }
    }

    void run() override {
        std::string buffer;
        char chunk[512];
        while (!stopping_) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(p, wake_[0] >= 0 ? 2 : 1, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (stopping_) return;
            if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {  // the test hung up: the tap's connection is gone
                lost_ = "the test tap's connection closed";
                return;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t nl; (nl = buffer.find('\n')) != std::string::npos;) {
                const std::string line = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                deliver(line);
                if (stopping_) return;
            }
        }
    }

    std::string lostReason() const override { return lost_; }

private:
    void deliver(const std::string& line) {
        std::unique_ptr<Event> event;
        if (!parseEventLine(line, event)) {
            send("bad " + line);
            return;
        }
        const CGEventType type = event->type();
        const bool tapped = isDisabledNotice(type) ||
                            (enabled_ && static_cast<unsigned>(type) < 64 && (mask_ & CGEventMaskBit(type)));
        const Event* out = event.get();
        if (tapped) {
            Event* result = callback_(type, *event);
            if (!listenOnly_) out = result;
        }
        if (!out) {
            send("drop");
            return;
        }
        char text[96];
        std::snprintf(text, sizeof text, "pass %u %u 0x%llx", static_cast<unsigned>(out->type()),
                      static_cast<unsigned>(out->virtualKey()), static_cast<unsigned long long>(out->flags()));
        send(text);
    }

    void send(const std::string& line) {
        std::lock_guard lock(writeMutex_);
        const std::string data = line + "\n";
        for (std::size_t off = 0; off < data.size();) {
            const ssize_t n = ::send(fd_, data.data() + off, data.size() - off, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    int fd_;
    CGEventMask mask_;
    bool listenOnly_;
    CGEventTapActiveCallBack callback_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> stopping_{false};
    std::mutex writeMutex_;
    int wake_[2] = {-1, -1};
    std::string lost_;
};

}  // namespace

std::unique_ptr<EventTap> makeScriptedEventTap(const std::string& socketPath, CGEventMask mask,
                                               CGEventTapOptions options, CGEventTapActiveCallBack callback,
                                               std::string& error) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        error = "test tap socket path is too long: " + socketPath;
        return nullptr;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        error = "cannot connect to test tap socket " + socketPath + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    return std::make_unique<ScriptedEventTap>(fd, mask, options, std::move(callback));
}

}  // namespace quartz
