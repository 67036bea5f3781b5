#include "NowPlayingStream.hpp"

#include "Constants.hpp"
#include "Output.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include "tavro/JsonFields.hpp"

namespace hushkeeper {

NowPlayingStream::NowPlayingStream(MediaRemoteAdapter adapter) : adapter_(std::move(adapter)) {}

NowPlayingStream::~NowPlayingStream() {
    stop();
    if (supervisor_.joinable()) supervisor_.join();
}

void NowPlayingStream::start() {
    std::lock_guard guard(lock_);
    if (stopped_ || started_) return;
    started_ = true;
    supervisor_ = std::thread([this] { supervise(); });
}

void NowPlayingStream::stop() {
    pid_t child;
    {
        std::lock_guard guard(lock_);
        stopped_ = true;
        child = process_;
    }
    wake_.notify_all();
    if (child > 0) ::kill(-child, SIGTERM);
}

bool NowPlayingStream::isLive() const {
    std::lock_guard guard(lock_);
    if (sawRealPayload_) return true;
    if (!emptyPayloadArrivedAt_) return false;
    return std::chrono::steady_clock::now() - *emptyPayloadArrivedAt_ >
           std::chrono::duration<double>(emptyPayloadSettleDelay);
}

std::optional<NowPlaying> NowPlayingStream::current() const {
    std::lock_guard guard(lock_);
    return session_;
}

void NowPlayingStream::consume(const char* bytes, std::size_t n) {
    lineBuffer_.append(bytes, n);
    std::size_t nl;
    while ((nl = lineBuffer_.find('\n')) != std::string::npos) {
        const std::string line = lineBuffer_.substr(0, nl);
        lineBuffer_.erase(0, nl + 1);
        const auto parsed = tavro::tryParseJsonText(line);
        if (!parsed || !parsed->is_object()) continue;
        const nlohmann::json& j = *parsed;
        const auto type = j.find("type");
        if (type == j.end() || !type->is_string() || *type != "data") continue;
        const auto payload = j.find("payload");
        if (payload == j.end() || !payload->is_object()) continue;
        auto session = parseNowPlaying(*payload);
        std::lock_guard guard(lock_);
        if (session) {
            sawRealPayload_ = true;
            emptyPayloadArrivedAt_.reset();
        } else if (!emptyPayloadArrivedAt_) {
            emptyPayloadArrivedAt_ = std::chrono::steady_clock::now();
        }
        session_ = std::move(session);
    }
    // A child that never ends its line cannot grow us without bound.
    if (lineBuffer_.size() > kAdapterOutputLimit) lineBuffer_.clear();
}

pid_t NowPlayingStream::launch(int& readFd) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -errno;
    const pid_t pid = spawnPerl({adapter_.paths.script, adapter_.paths.framework, "stream", "--no-diff", "--no-artwork"},
                                out[1], -1);
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return pid;
    }
    readFd = out[0];
    return pid;
}

void NowPlayingStream::supervise() {
    for (;;) {
        int fd = -1;
        const pid_t pid = launch(fd);
        std::chrono::seconds retry{1};
        if (pid < 0) {
            logError(std::string("failed to start now-playing stream: ") + std::strerror(-pid));
            retry = std::chrono::seconds(2);
        } else {
            bool stoppedMeanwhile;
            {
                std::lock_guard guard(lock_);
                process_ = pid;
                stoppedMeanwhile = stopped_;
            }
            if (stoppedMeanwhile) ::kill(-pid, SIGTERM);
            char chunk[4096];
            for (;;) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n > 0) consume(chunk, static_cast<std::size_t>(n));
                else if (n < 0 && errno == EINTR) continue;
                else break;
            }
            ::close(fd);
            ::kill(-pid, SIGKILL);  // whatever is left of its group
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            lineBuffer_.clear();
            std::lock_guard guard(lock_);
            process_ = -1;
            sawRealPayload_ = false;
            emptyPayloadArrivedAt_.reset();
            if (stopped_) return;
            logError("now-playing stream died, restarting in 1s");
        }
        std::unique_lock guard(lock_);
        if (wake_.wait_for(guard, retry, [this] { return stopped_; })) return;
    }
}

}  // namespace hushkeeper
