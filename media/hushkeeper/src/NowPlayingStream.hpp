#pragma once
// One long-running "stream" child of the media adapter and the latest session it reported.
#include "MediaRemoteAdapter.hpp"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

namespace hushkeeper {

class NowPlayingStream {
public:
    explicit NowPlayingStream(MediaRemoteAdapter adapter);
    ~NowPlayingStream();  // stops the child
    NowPlayingStream(const NowPlayingStream&) = delete;
    NowPlayingStream& operator=(const NowPlayingStream&) = delete;

    void start();
    void stop();
    bool isLive() const;
    std::optional<NowPlaying> current() const;

    void consume(const char* bytes, std::size_t n);

private:
    void supervise();
    pid_t launch(int& readFd);

    MediaRemoteAdapter adapter_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::optional<NowPlaying> session_;
    bool sawRealPayload_ = false;
    std::optional<std::chrono::steady_clock::time_point> emptyPayloadArrivedAt_;
    bool stopped_ = false;
    bool started_ = false;
    pid_t process_ = -1;
    std::string lineBuffer_;
    std::thread supervisor_;
};

}  // namespace hushkeeper
