#include "tavro/HostOutput.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "tavro/StdoutWriter.hpp"

namespace tavro {

bool HostOutput::write(int fd, std::string_view bytes, const std::function<std::size_t()>& behind) {
    {
        std::lock_guard lock(mutex_);
        if (failure_ != Failure::none) {
            ++lost_;
            return false;
        }
    }
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        const int error = n == 0 ? EAGAIN : errno;
        if (error == EINTR) continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // A descriptor the host made non-blocking: wait for room, for as long as it takes.
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, -1) < 0 && errno != EINTR) {
                fail(Failure::writeFailed, errno, behind);
                return false;
            }
            if (out.revents & POLLNVAL) {
                fail(Failure::writeFailed, EBADF, behind);
                return false;
            }
            if (out.revents & (POLLERR | POLLHUP)) {
                fail(Failure::hostGone, EPIPE, behind);
                return false;
            }
            continue;
        }
        fail(error == EPIPE || error == ECONNRESET ? Failure::hostGone : Failure::writeFailed, error, behind);
        return false;
    }
    return true;
}

void HostOutput::countLost(std::size_t units) {
    std::lock_guard lock(mutex_);
    lost_ += units;
}

HostOutput::Failure HostOutput::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::size_t HostOutput::lost() const {
    std::lock_guard lock(mutex_);
    return lost_;
}

std::string HostOutput::describe() const {
    std::size_t lost;
    Failure failure;
    int error;
    std::vector<std::function<std::size_t()>> owed;
    {
        std::lock_guard lock(mutex_);
        failure = failure_;
        error = errno_;
        lost = lost_;
        for (const auto& [key, source] : owed_) owed.push_back(source);
    }
    if (failure == Failure::none) return {};
    for (const auto& source : owed) lost += source();
    std::string text = failure == Failure::hostGone
                           ? "the host is gone (its end of standard output is closed)"
                           : std::string("cannot write standard output: ") + std::strerror(error);
    text += "; " + std::to_string(lost) + (lost == 1 ? " reply" : " replies") + " could not be written";
    return text;
}

void HostOutput::onFailure(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (failure_ == Failure::none) {
            if (!onFailure_) onFailure_ = std::move(handler);
            return;
        }
    }
    handler();  // the output failed before anyone asked
}

HostOutput::Owed::Owed(HostOutput& output, std::function<std::size_t()> source) : output_(output) {
    std::lock_guard lock(output_.mutex_);
    key_ = output_.nextOwedKey_++;
    output_.owed_.emplace(key_, std::move(source));
}

HostOutput::Owed::~Owed() {
    std::lock_guard lock(output_.mutex_);
    output_.owed_.erase(key_);
}

void HostOutput::fail(Failure failure, int error, const std::function<std::size_t()>& behind) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        ++lost_;
        if (failure_ != Failure::none) return;
        failure_ = failure;
        errno_ = error;
        handler = std::move(onFailure_);
        onFailure_ = nullptr;
    }
    if (behind) countLost(behind());
    if (handler) handler();
}

HostOutput& stdoutOutput() {
    static HostOutput output;
    return output;
}

namespace {

// Standard error may be as stuck as standard output (the same pipe, or a host that reads neither):
// the reason is said only when it can be written without waiting long.
void sayIfHeard(const std::string& prefix, std::string_view message) {
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&err, 1, 1000) == 1 && (err.revents & POLLOUT)) writeStderrLine(prefix, message);
}

}  // namespace

void endWhenOutputLost(std::string prefix, std::function<void()> beforeEnd) {
    static std::once_flag armed;
    std::call_once(armed, [&] {
        stdoutOutput().onFailure([prefix = std::move(prefix), beforeEnd = std::move(beforeEnd)] {
            if (beforeEnd) beforeEnd();
            sayIfHeard(prefix, stdoutOutput().describe());
            std::_Exit(kOutputLostStatus);
        });
    });
}

}  // namespace tavro
