#include "run.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "command_line.hpp"
#include "daemon.hpp"
#include "diarization.hpp"
#include "error_chain.hpp"
#include "tavro/StdoutWriter.hpp"

namespace whospoke {

namespace {

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

void runParsed(const Args& args) {
    if (!exists(args.segmentation)) throw ChainError("segmentation model not found: " + args.segmentation);
    if (!exists(args.embedding)) throw ChainError("embedding model not found: " + args.embedding);
    if (!args.daemon) {
        if (!args.audio_file) throw ChainError("an audio file is required (or pass --daemon)");
        if (!exists(*args.audio_file)) throw ChainError("audio file not found: " + *args.audio_file);
    }
    EngineState state = createEngine(args);
    if (args.daemon) {
        run_daemon(state, args.threshold);
        return;
    }
    const nlohmann::json result = diarize_file(state, *args.audio_file, args.num_speakers, args.threshold);
    tavro::stdoutWriter().writeLine(result);
}

}  // namespace

int run(int argc, const char* const* argv) {
    const ParseOutcome parsed = parseArgs(argc, argv);
    if (!parsed.args) return parsed.exitStatus;
    try {
        runParsed(*parsed.args);
    } catch (const ChainError& e) {
        tavro::writeStderrLine("error: ", e.text());
        return 1;
    } catch (const std::exception& e) {
        tavro::writeStderrLine("error: ", e.what());
        return 1;
    }
    return 0;
}

}  // namespace whospoke
