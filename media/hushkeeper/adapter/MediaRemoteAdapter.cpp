// The media adapter's client: get | send N | stream [--no-diff] [--no-artwork] | test.
// "get" prints the now-playing session as one JSON object (or null), "send" exits 0 when the player
// took the command, "stream" prints a "data" line with the whole session whenever it may have changed.
#include "mediaremote/MediaRemote.hpp"
#include "tavro/ParentWatch.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

nlohmann::json payload(const std::optional<mediaremote::NowPlayingInfo>& np) {
    if (!np) return nlohmann::json::object();
    nlohmann::json j{{"bundleIdentifier", np->applicationIdentifier}, {"playing", np->playing}};
    if (np->processId) j["processIdentifier"] = *np->processId;
    if (np->title) j["title"] = *np->title;
    return j;
}

bool printLine(const std::string& line) {
    if (std::fputs((line + "\n").c_str(), stdout) < 0) return false;
    return std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: MediaRemoteAdapter get|send N|stream|test\n", stderr);
        return 2;
    }
    const std::string command = argv[1];
    auto remote = mediaremote::MediaRemote::connectSession();
    if (!remote) {
        std::fputs("no session bus\n", stderr);
        return 1;
    }
    if (command == "test") return 0;
    if (command == "get") {
        const auto np = remote->nowPlaying();
        return printLine(np ? payload(np).dump() : "null") ? 0 : 1;
    }
    if (command == "send") {
        if (argc < 3) {
            std::fputs("send needs a command number\n", stderr);
            return 2;
        }
        const std::string n = argv[2];
        if (n != "0" && n != "1") {
            std::fputs(("unsupported command " + n + "\n").c_str(), stderr);
            return 2;
        }
        if (!remote->send(n == "0" ? mediaremote::Command::Play : mediaremote::Command::Pause)) {
            std::fputs("no player took the command\n", stderr);
            return 1;
        }
        return 0;
    }
    if (command == "stream") {
        // A reader killed outright never closes us down otherwise when nothing changes.
        tavro::ParentWatch parent(std::chrono::milliseconds(200), std::chrono::milliseconds(200), [] { _exit(0); });
        std::string last;
        for (;;) {
            const std::string line = nlohmann::json{{"type", "data"}, {"payload", payload(remote->nowPlaying())}}.dump();
            if (line != last) {
                if (!printLine(line)) return 0;  // the reader went away
                last = line;
            }
            if (!remote->waitForChange(500)) return 1;
        }
    }
    std::fputs(("unknown command " + command + "\n").c_str(), stderr);
    return 2;
}
