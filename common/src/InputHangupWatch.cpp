#include "tavro/InputHangupWatch.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace tavro {

InputHangupWatch::InputHangupWatch(int fd, std::function<void()> onHangup) : fd_(fd), onHangup_(std::move(onHangup)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without it nothing is watched
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    thread_ = std::thread([this] { run(); });
}

InputHangupWatch::~InputHangupWatch() {
    if (wakeWrite_ >= 0) {
        const char byte = 1;
        while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
        }
    }
    if (thread_.joinable()) thread_.join();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void InputHangupWatch::run() {
    for (;;) {
        // Of the input only its hang-up is asked for: poll reports POLLHUP and POLLERR regardless,
        // POLLRDHUP (a socket whose peer shut its writing side) when asked, and waiting input does
        // not wake it.
        pollfd fds[2] = {{fd_, POLLRDHUP, 0}, {wakeRead_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;                  // the watch is ending
        if (fds[0].revents & POLLNVAL) return;       // the input was closed under us: nothing to watch
        if (fds[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) {
            onHangup_();
            return;
        }
    }
}

}  // namespace tavro
