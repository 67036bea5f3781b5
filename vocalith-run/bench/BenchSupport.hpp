#pragma once
// What the benchmarks that run whole programs on long recordings share: a command-line run or
// one daemon command measured to its end (the process's own peak memory among it), the
// generated meeting of two speakers taking turns, and a folder with a private model cache.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vocalith_run::bench {

using Environment = std::map<std::string, std::optional<std::string>>;

struct Peak {
    double anonMB = 0;
    double residentMB = 0;
    double seconds = 0;
    bool ok = false;
    std::string failure;
    nlohmann::json reply;  // a daemon's answer to the command
};

// `program` is a program of build/bin, or a path to one (holding a '/').
Peak oneShot(const std::string& program, std::vector<std::string> args, Environment env = {});

// A daemon that answers one command (past its status lines) and ends with its input. `framed`:
// frames of type 1, as vocalith-run and wordloom read them; otherwise JSON lines (whospoke).
Peak daemon(const std::string& program, std::vector<std::string> args, Environment env, const nlohmann::json& command,
            const std::string& replyType, bool framed = true);

// One turn of the generated meeting, in seconds; speaker 0 or 1.
struct Turn {
    double start = 0;
    double end = 0;
    int speaker = 0;
};

// What the two speakers sound like. `levels`: levels 0.1 and 0.2 with 500 and 1000 Hz tones, what
// the tiny batch diarizer, detector and recognizer hear. `tones`: 570 and 950 Hz tones without a
// level, which the tiny Nemotron-3 diarizer tells apart (a level would be a third slot there).
// `returning`: the two `levels` voices and a third who takes turns with them from the tenth to the
// twentieth minute and, in a meeting of three hours or more, again in its next to last whole hour:
// a speaker who leaves for hours and comes back, with the same first hour at every length.
enum class Voices { levels, tones, returning };

// Two speakers taking turns of 2 to 8 s for `seconds`, speech throughout, with a little noise so
// that no two windows are alike. A 16-bit WAV written a turn at a time, so that hours cost no
// memory. Returns the turns.
std::vector<Turn> writeMeeting(const std::string& path, double seconds, Voices voices = Voices::levels);

// A folder of the benchmark's own below `root` (the caller removes it), with the tiny voice
// detector and batch diarizer in a private model cache, and the environment that points a
// program at that cache and its temporary files at the folder. None when it cannot be made.
struct Workspace {
    std::filesystem::path folder;
    Environment env;
};
std::optional<Workspace> makeWorkspace(const std::filesystem::path& root, const std::string& prefix);

}  // namespace vocalith_run::bench
