#include "tavro/OutputStall.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <poll.h>
#include <thread>
#include <unistd.h>

#include "tavro/StdoutWriter.hpp"

namespace tavro {

bool OutputProgress::writeAll(int fd, std::string_view bytes) {
    {
        std::lock_guard lock(mutex_);
        if (writing_++ == 0) lastTaken_ = Clock::now();
    }
    bool ok = true;
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        lastTaken_ = Clock::now();
    }
    std::lock_guard lock(mutex_);
    --writing_;
    return ok;
}

OutputProgress::Clock::duration OutputProgress::stalledFor() const {
    std::lock_guard lock(mutex_);
    return writing_ > 0 ? Clock::now() - lastTaken_ : Clock::duration::zero();
}

OutputProgress& stdoutProgress() {
    static OutputProgress progress;
    return progress;
}

namespace {

// Standard error may be as stuck as standard output (the same pipe, or a host that reads neither):
// the reason is said only when it can be written without waiting long.
void sayIfHeard(const std::string& prefix, std::string_view message) {
    pollfd err{STDERR_FILENO, POLLOUT, 0};
    if (::poll(&err, 1, 1000) == 1 && (err.revents & POLLOUT)) writeStderrLine(prefix, message);
}

}  // namespace

void endWhenOutputStalls(std::string prefix, std::function<void()> beforeEnd) {
    static std::once_flag armed;
    std::call_once(armed, [&] {
        std::thread([prefix = std::move(prefix), beforeEnd = std::move(beforeEnd)] {
            for (;;) {
                const auto stalled = stdoutProgress().stalledFor();
                if (stalled >= kOutputStallLimit) break;
                std::this_thread::sleep_for(kOutputStallLimit - stalled);
            }
            if (beforeEnd) beforeEnd();
            sayIfHeard(prefix, "the host stopped reading: standard output took nothing for " +
                                   std::to_string(kOutputStallLimit.count()) + " s; ending with output unwritten");
            std::_Exit(0);
        }).detach();
    });
}

}  // namespace tavro
