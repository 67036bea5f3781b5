#pragma once
// Runs the media adapter and the tunesense probe as /usr/bin/perl children with a hard time limit,
// and reads what they report.
#include "AdapterPaths.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace hushkeeper {

struct AdapterResult {
    std::int32_t exitCode = -1;
    std::string stdoutText;
    std::string stderrText;
    bool timedOut = false;
    bool succeeded() const { return exitCode == 0 && !timedOut; }
};

struct NowPlaying {
    std::string bundleIdentifier;
    std::optional<std::int64_t> processIdentifier;
    bool playing = false;
    std::optional<std::string> title;
    bool unpublished = false;

    nlohmann::json asJSON() const;
};

struct NowPlayingAppState {
    std::int64_t pid = 0;
    bool playing = false;
};

std::optional<NowPlaying> parseNowPlaying(const nlohmann::json& object);

// Output beyond this is dropped: a runaway child cannot make us hold unbounded memory.
inline constexpr std::size_t kAdapterOutputLimit = 1 << 20;

// The child runs in a process group of its own with standard input from /dev/null; at the time limit
// the whole group is stopped (SIGTERM, then SIGKILL 200 ms later), so grandchildren go with it.
AdapterResult runPerl(const std::vector<std::string>& args, double timeoutSeconds);

// Starts /usr/bin/perl with `args` so: its own process group, standard input from /dev/null, standard
// output to `outFd`, standard error to `errFd` (to /dev/null when -1), no signal blocked or ignored.
// Returns the child's pid, or -errno.
pid_t spawnPerl(const std::vector<std::string>& args, int outFd, int errFd);

struct MediaRemoteAdapter {
    AdapterPaths paths;

    struct Read {
        std::optional<NowPlaying> session;
        bool reachable = false;
    };
    struct AppStateRead {
        std::optional<NowPlayingAppState> state;
        bool readable = false;
    };

    Read readNowPlaying() const;
    bool send(int command) const;
    AppStateRead readAppState() const;
    bool isFunctional() const;

    // What the adapter's "get" printed, and what perl printed with tunesense loaded: outside text.
    static Read readNowPlayingAnswer(const std::string& stdoutText);
    static AppStateRead readAppStateOutput(const std::string& stdoutText);
};

}  // namespace hushkeeper
