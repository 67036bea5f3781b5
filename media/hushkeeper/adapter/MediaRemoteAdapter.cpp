// The media adapter's client: get | send N | stream [--no-diff] [--no-artwork] | test.
// "get" prints the now-playing session as one JSON object (or null), "send" exits 0 when the player
// took the command, "stream" prints a "data" line with the whole session whenever it may have changed.
#include "mediaremote/MediaRemote.hpp"
#include "tavro/ParentWatch.hpp"
#include "tavro/StdoutWriter.hpp"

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

void diagnostic(const std::string& message) { tavro::writeStderrLine("", message); }

bool printLine(const std::string& line) {
    if (std::fputs((line + "\n").c_str(), stdout) < 0) return false;
    return std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        diagnostic("usage: MediaRemoteAdapter get|send N|stream|test");
        return 2;
    }
    const std::string command = argv[1];
    auto remote = mediaremote::MediaRemote::connectSession();
    if (!remote) {
        diagnostic("no session bus");
        return 1;
    }
    if (command == "test") return 0;
    if (command == "get") {
        const auto np = remote->nowPlaying();
        return printLine(np ? payload(np).dump() : "null") ? 0 : 1;
    }
    if (command == "send") {
        if (argc < 3) {
            diagnostic("send needs a command number");
            return 2;
        }
        const std::string n = argv[2];
        if (n != "0" && n != "1") {
            diagnostic("unsupported command " + n);
            return 2;
        }
        if (!remote->send(n == "0" ? mediaremote::Command::Play : mediaremote::Command::Pause)) {
            diagnostic("no player took the command");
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
    diagnostic("unknown command " + command);
    return 2;
}
