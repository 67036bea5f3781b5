// wordloom: transcribe one audio file, or serve the host as a daemon.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioInput.hpp"
#include "CohereEngine.hpp"
#include "CohereTranscriber.hpp"
#include "Daemon.hpp"
#include "tavro/ProgramStart.hpp"
#include "tavro/StdoutWriter.hpp"
#include "tavro/JsonSeconds.hpp"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& message) {
    tavro::writeStderrLine("wordloom: ", message);
    std::_Exit(1);
}

// The argument after the first occurrence of `flag`, anywhere in the list.
std::optional<std::string> optionValue(const std::vector<std::string>& args, const std::string& flag) {
    for (std::size_t i = 0; i < args.size(); ++i)
        if (args[i] == flag) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
    return std::nullopt;
}

constexpr const char* kHelp =
    "wordloom: speech to text with a conformer model, for one file or as the host's engine\n"
    "\n"
    "Usage:\n"
    "  wordloom transcribe --model <dir> --audio <file> [--language <code>] [--json]\n"
    "  wordloom daemon --model <dir>\n"
    "  wordloom help | --help | -h\n"
    "\n"
    "Commands:\n"
    "  transcribe  load the model, transcribe the audio file, print its text and exit\n"
    "  daemon      serve the host: command frames on standard input, JSON lines on standard output\n"
    "  help        print this text\n"
    "\n"
    "Options:\n"
    "  --model <dir>      the model folder (both commands; required)\n"
    "  --audio <file>     the audio file to transcribe (transcribe; required)\n"
    "  --language <code>  the language of every chunk, or auto to tell it chunk by chunk (default: auto)\n"
    "  --json             print the text, its segments, its language and the timings as one JSON object\n";

bool asksForHelp(const std::string& arg) { return arg == "help" || arg == "--help" || arg == "-h"; }

std::string absolute(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

int transcribe(const std::vector<std::string>& args) {
    const auto model = optionValue(args, "--model");
    if (!model) fail("--model required");
    const auto audio = optionValue(args, "--audio");
    if (!audio) fail("--audio required");
    const std::string language = optionValue(args, "--language").value_or("auto");
    const bool asJson = std::find(args.begin(), args.end(), "--json") != args.end();

    const auto t0 = Clock::now();
    std::shared_ptr<wordloom::CohereEngine> engine;
    try {
        engine = wordloom::CohereEngine::load(absolute(*model));
    } catch (const std::exception& e) {
        fail(e.what());
    }
    const double loadSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // Read as the chunks move forward: the file's length costs nothing held.
    std::unique_ptr<wordloom::AudioFileWindows> samples;
    try {
        samples = std::make_unique<wordloom::AudioFileWindows>(*audio, engine->config().sampleRate);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    wordloom::CohereTranscriber transcriber(*engine);
    wordloom::LanguageOptions options;
    if (language != "auto") options.language = language;
    const auto t1 = Clock::now();
    wordloom::TranscriptionResult result;
    try {
        result = transcriber.transcribe(*samples, options, std::nullopt);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    const double transcribeSeconds = std::chrono::duration<double>(Clock::now() - t1).count();
    double audioSeconds = 0;
    try {
        audioSeconds = static_cast<double>(samples->total()) / static_cast<double>(engine->config().sampleRate);
    } catch (const std::exception& e) {
        fail(e.what());
    }

    if (asJson) {
        nlohmann::json segments = nlohmann::json::array();
        for (const auto& s : result.segments)
            segments.push_back({{"end", tavro::jsonSeconds(s.end)},
                                {"language", s.language},
                                {"start", tavro::jsonSeconds(s.start)},
                                {"text", s.text}});
        // Objects keep their keys sorted, as the output promises.
        const nlohmann::json out = {{"audioSeconds", audioSeconds}, {"language", result.language},
                                    {"loadSeconds", loadSeconds},   {"segments", segments},
                                    {"text", result.text},          {"transcribeSeconds", transcribeSeconds}};
        tavro::writeAll(1, tavro::serializeJsonLine(out) + "\n");
    } else {
        tavro::writeAll(1, result.text + "\n");
        char line[256];
        std::snprintf(line, sizeof line, "load %.2fs, transcribe %.2fs for %.1fs audio", loadSeconds, transcribeSeconds,
                      audioSeconds);
        tavro::writeStderrLine("[" + result.language + "] ", line);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    tavro::programStart();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) fail("usage: wordloom transcribe|daemon --model <dir> ...");
    // "help" first, or a command followed by "--help".
    if (asksForHelp(args[0]) || (args.size() > 1 && args[1] != "help" && asksForHelp(args[1]))) {
        tavro::writeAll(1, kHelp);
        return 0;
    }
    if (args[0] == "transcribe") return transcribe(args);
    if (args[0] == "daemon") {
        const auto model = optionValue(args, "--model");
        if (!model) fail("--model required");
        wordloom::runDaemon(absolute(*model));
    }
    fail("unknown command " + args[0]);
}
