#pragma once
// The system's now-playing service: which player owns the current media session, whether it plays,
// and play/pause commands to it. Backed by the MPRIS players on the D-Bus session bus: a player's
// bus name ("org.mpris.MediaPlayer2.<name>") is its application identifier. The now-playing player is
// the first one that plays, else the first one with a paused or stopped session.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mediaremote {

struct NowPlayingInfo {
    std::string applicationIdentifier;        // the player's bus name
    std::optional<std::int64_t> processId;    // as the bus knows the player's connection
    bool playing = false;
    std::optional<std::string> title;
};

enum class Command : std::uint32_t { Play = 0, Pause = 1 };

class MediaRemote {
public:
    // nullptr when no session bus can be reached.
    static std::unique_ptr<MediaRemote> connectSession();
    ~MediaRemote();
    MediaRemote(const MediaRemote&) = delete;
    MediaRemote& operator=(const MediaRemote&) = delete;

    // nullopt when no player is on the bus. Thread-safe, as is everything below.
    std::optional<NowPlayingInfo> nowPlaying();
    // Sends the command to the now-playing player; false when there is none or it refused.
    bool send(Command command);
    // Whether some connection owns the name.
    bool isRunning(const std::string& applicationIdentifier);
    // The player whose connection belongs to the process, if any.
    std::optional<std::string> applicationWithProcessId(std::int64_t pid);
    // Blocks until a player's properties or the set of players may have changed, or the timeout passes.
    // False once the bus connection is lost.
    bool waitForChange(int timeoutMs);

private:
    struct Impl;
    explicit MediaRemote(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mediaremote
