#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace whospoke {

struct Args {
    std::string segmentation;
    std::string embedding;
    std::optional<std::string> audio_file;
    std::int32_t num_speakers = 0;
    float threshold = 0.5f;
    std::int32_t num_threads = 2;
    bool daemon = false;
};

// The parsed command line, or the exit status when the parser already answered: 0 after help or
// version on standard output, 2 after a usage error on standard error.
struct ParseOutcome {
    std::optional<Args> args;
    int exitStatus = 0;
};

ParseOutcome parseArgs(int argc, const char* const* argv);

// Whole-text parsers the options use: decimal signed 32-bit integers and decimal floats.
std::optional<std::int32_t> parseDecimalInt32(const std::string& text);
std::optional<float> parseDecimalFloat(const std::string& text);

}  // namespace whospoke
