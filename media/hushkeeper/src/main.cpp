// hushkeeper: pauses, ducks or mutes media playback while the user records, and restores it.
#include "AdapterPaths.hpp"
#include "AudioSuppressor.hpp"
#include "Daemon.hpp"
#include "DuckMarker.hpp"
#include "MediaSessionController.hpp"
#include "Output.hpp"

#include "tavro/OwnExecutable.hpp"
#include "tavro/ProgramStart.hpp"

#include <nlohmann/json.hpp>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

using namespace hushkeeper;

namespace {

std::vector<std::string> arguments;

std::optional<std::string> takeOption(const std::string& name) {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != name) continue;
        if (i + 1 >= arguments.size()) return std::nullopt;
        std::string value = arguments[i + 1];
        arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                        arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
        return value;
    }
    return std::nullopt;
}

[[noreturn]] void fail(const std::string& message) {
    emitJSON({{"ok", false}, {"error", message}});
    std::exit(1);
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void runOneShot(const std::string& command, SuppressionBehavior behavior, const AdapterPaths& paths,
                const DuckMarker& marker) {
    if (command == "status") {
        MediaSessionController controller(MediaRemoteAdapter{paths});
        auto reply = statusReply(controller);
        emitJSON(reply);
    } else if (command == "suppress") {
        MediaSessionController controller(MediaRemoteAdapter{paths});
        AudioSuppressor suppressor(controller, marker);
        auto reply = suppressor.suppress(behavior, duckedVolumeFraction);
        reply["cmd"] = "suppress";
        emitJSON(reply);
    } else if (command == "restore") {
        if (marker.path) {
            // What the marker recorded is undone, and only that: a device the user muted stays muted.
            MediaSessionController controller(MediaRemoteAdapter{paths});
            std::string notRead;
            const int restored = marker.recover([&](const NowPlaying& s) { controller.resume(s); }, nullptr, &notRead);
            // A marker that could not be read may record a duck still in force: no success.
            if (!notRead.empty()) {
                emitJSON({{"ok", false}, {"cmd", "restore"}, {"error", "duck-marker-unreadable:" + notRead}});
                std::exit(1);
            }
            emitJSON({{"ok", true}, {"cmd", "restore"}, {"restoredDevices", restored}});
            return;
        }
        // Nothing recorded what a one-shot suppress did: unmuting is all that can be undone blindly.
        const auto device = OutputDevice::current();
        if (!device) fail("no-output-device");
        (void)device->setMuted(false);
        emitJSON({{"ok", true}, {"cmd", "restore"}, {"note", "unmuted-only"}});
    } else if (command == "test") {
        const bool functional = MediaRemoteAdapter{paths}.isFunctional();
        emitJSON({{"ok", true}, {"functional", functional}});
        if (!functional) std::exit(1);
    } else {
        fail("unknown-command:" + command);
    }
}

}  // namespace

int main(int argc, char** argv) {
    tavro::programStart();
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    // The helpers ship beside hushkeeper: its own file as the system reports it, not argument zero,
    // which a start through PATH leaves as a bare name that would point into the current folder.
    const auto adapterOption = takeOption("--adapter-dir");
    const auto ownFolder = tavro::ownExecutableFolder();
    if (!adapterOption && !ownFolder) fail("adapter-script-missing:mediaremote-adapter.pl");
    const std::string adapterDirectory = adapterOption ? *adapterOption : *ownFolder;
    const DuckMarker duckMarker{takeOption("--duck-marker")};
    const std::string behaviorOption = takeOption("--behavior").value_or("pause");
    if (arguments.empty())
        fail("usage: hushkeeper [--adapter-dir DIR] status|suppress [--behavior pause|duck|mute]|restore|test|daemon");
    const auto behavior = behaviorFromRawValue(behaviorOption);
    if (!behavior) fail("unknown-behavior:" + behaviorOption);
    const AdapterPaths paths = AdapterPaths::inDirectory(adapterDirectory);
    if (!exists(paths.script)) fail("adapter-script-missing:" + paths.script);
    if (!exists(paths.framework)) fail("adapter-framework-missing:" + paths.framework);
    const std::string command = arguments.front();
    if (command == "daemon") runDaemon(paths, duckMarker);
    else runOneShot(command, *behavior, paths, duckMarker);
    return 0;
}
