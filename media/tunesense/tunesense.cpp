// Asks the now-playing service, once per load, which process is the now-playing application and
// whether it plays, and prints the answer as one marked line on standard output.
#include "mediaremote/MediaRemote.hpp"

#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>

namespace {

constexpr auto kAnswerWait = std::chrono::seconds(2);

void printMarked(const char* json) {
    std::printf("__TAVRO_APPSTATE__%s\n", json);
    std::fflush(stdout);
}

// Runs the question on a thread of its own; an answer that comes after the wait changes nothing.
template <class T, class F>
std::optional<T> ask(std::shared_ptr<mediaremote::MediaRemote> remote, F question) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    std::thread([remote, promise, question] { promise->set_value(question(*remote)); }).detach();
    if (future.wait_for(kAnswerWait) != std::future_status::ready) return std::nullopt;
    return future.get();
}

__attribute__((constructor)) void probe_now_playing_application() {
    std::shared_ptr<mediaremote::MediaRemote> remote = mediaremote::MediaRemote::connectSession();
    if (!remote) {
        printMarked(R"({"error":"mediaremote-dlopen-failed"})");
        return;
    }
    const auto pid = ask<std::int32_t>(remote, [](mediaremote::MediaRemote& r) {
        const auto np = r.nowPlaying();
        return np && np->processId && *np->processId > 0 && *np->processId <= INT32_MAX ? static_cast<std::int32_t>(*np->processId) : 0;
    });
    if (!pid) {
        printMarked(R"({"error":"pid-read-timeout"})");
        return;
    }
    if (*pid <= 0) {
        printMarked(R"({"pid":0,"playing":false})");
        return;
    }
    const auto playing = ask<bool>(remote, [p = *pid](mediaremote::MediaRemote& r) {
        const auto np = r.nowPlaying();
        return np && np->processId == p && np->playing;
    });
    if (!playing) {
        printMarked(R"({"error":"is-playing-read-timeout"})");
        return;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "{\"pid\":%d,\"playing\":%s}", *pid, *playing ? "true" : "false");
    printMarked(buf);
}

}  // namespace
