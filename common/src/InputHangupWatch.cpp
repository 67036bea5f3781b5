#include "tavro/InputHangupWatch.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "tavro/StdoutWriter.hpp"

namespace tavro {

namespace {
constexpr std::chrono::milliseconds kGrace{200};
}  // namespace

InputHangupWatch::InputHangupWatch(int fd, std::function<void()> onHangup) : fd_(fd), onHangup_(std::move(onHangup)) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;  // without it the daemon keeps its old behaviour
    wakeRead_ = ends[0];
    wakeWrite_ = ends[1];
    thread_ = std::thread([this] { run(); });
}

InputHangupWatch::~InputHangupWatch() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    wake();
    if (thread_.joinable()) thread_.join();
    if (wakeRead_ >= 0) ::close(wakeRead_);
    if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void InputHangupWatch::wake() {
    if (wakeWrite_ < 0) return;
    const char byte = 1;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
}

void InputHangupWatch::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [&] { return stop_ || busy_ > 0; });
        if (stop_) return;
        lock.unlock();
        // No events asked of the input: poll reports its hang-up (and errors) regardless, and
        // waiting input does not wake it.
        pollfd fds[2] = {{fd_, 0, 0}, {wakeRead_, POLLIN, 0}};
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR) return;
        char drain[64];
        while (::read(wakeRead_, drain, sizeof drain) > 0) {
        }
        lock.lock();
        if (stop_) return;
        if (fds[0].revents & POLLNVAL) return;  // the input was closed under us: nothing to watch
        // A command about to finish (its reply on the way) is given a moment, so a quick command
        // still ends the daemon the usual way. A hang-up after the command ended is left to the
        // daemon's own read; should a command still waiting in the input start, the next poll sees
        // the hang-up at once.
        if ((fds[0].revents & (POLLHUP | POLLERR)) && busy_ > 0 &&
            !changed_.wait_for(lock, kGrace, [&] { return stop_ || busy_ == 0; })) {
            lock.unlock();
            onHangup_();
            return;
        }
    }
}

InputHangupWatch::Busy::Busy(InputHangupWatch& watch) : watch_(watch) {
    {
        std::lock_guard lock(watch_.mutex_);
        ++watch_.busy_;
    }
    watch_.changed_.notify_all();
}

InputHangupWatch::Busy::~Busy() {
    {
        std::lock_guard lock(watch_.mutex_);
        --watch_.busy_;
    }
    watch_.changed_.notify_all();
    watch_.wake();
}

void endOnInputHangup(std::string_view prefix) {
    writeStderrLine(prefix, "input closed while a command was working; ending");
    stdoutWriter().drain();
    std::_Exit(0);
}

}  // namespace tavro
