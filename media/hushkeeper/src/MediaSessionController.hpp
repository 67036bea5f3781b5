#pragma once
// Pauses the playing media session and resumes it later, confirming each command by watching the
// now-playing state, with the play/pause media key as the fallback.
#include "MediaRemoteAdapter.hpp"
#include "NowPlayingStream.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace mediaremote { class MediaRemote; }

namespace hushkeeper {

enum class Confirmation { yes, no, unknown };

struct PauseOutcome {
    enum class Kind { paused, nothingPlaying, rejected, unverifiable };
    Kind kind = Kind::nothingPlaying;
    std::optional<NowPlaying> session;  // paused, rejected, unverifiable
    std::string reason;                 // nothingPlaying
};

struct ResumeOutcome {
    enum class Kind { refused, resumed };
    Kind kind = Kind::refused;
    std::string reason;
};

class MediaSessionController {
public:
    // `mediaKey` posts the play/pause media key; the default goes through the display's XTest.
    explicit MediaSessionController(MediaRemoteAdapter adapter, std::function<void()> mediaKey = {});
    ~MediaSessionController();

    void startStream() { stream_.start(); }
    void stopStream() { stream_.stop(); }
    bool streamIsLive() const { return stream_.isLive(); }

    std::optional<NowPlaying> currentSession() const;
    MediaRemoteAdapter::AppStateRead appState() const { return adapter_.readAppState(); }
    // Bundle identifier of the running application with the process id, if any.
    std::optional<std::string> applicationWithProcessId(std::int64_t pid) const;

    // `beforeSend` learns the session just before the pause is sent, so that it can be recorded first.
    using BeforeSend = std::function<void(const NowPlaying&)>;
    PauseOutcome pause(const BeforeSend& beforeSend = {});
    PauseOutcome pauseUnpublishedSession(const BeforeSend& beforeSend = {});
    ResumeOutcome resume(const NowPlaying& session);

    bool isAppRunning(const std::string& bundle, std::optional<std::int64_t> pid) const;

private:
    void sendCommand(int command);
    Confirmation awaitStreamState(const std::string& bundle, bool wantPlaying, double timeout) const;
    std::optional<bool> confirm(const std::string& bundle, bool wantPlaying, double window) const;
    std::optional<bool> confirmAppState(std::int64_t pid, bool wantPlaying, double window) const;

    MediaRemoteAdapter adapter_;
    NowPlayingStream stream_;
    std::unique_ptr<mediaremote::MediaRemote> directSend_;
    std::function<void()> mediaKey_;
};

}  // namespace hushkeeper
