#pragma once
// The command line of vocalith-run: every option of the four modes, parsed the forgiving way the
// host relies on (unknown arguments skipped, a value option takes the next argument whatever it
// is), and the check of a batch command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith_run {

struct CLIArguments {
    std::optional<std::string> modelPath;
    std::optional<std::string> modelDir;
    std::optional<std::string> audioFile;
    std::string language = "en";
    std::vector<std::string> vocabulary;
    bool downloadModel = false;
    bool autoDownload = false;
    bool verbose = false;
    bool timestamps = false;
    bool stream = false;
    std::int64_t chunkMs = 320;
    bool daemon = false;
    std::optional<std::string> asrModelDir;
    std::optional<std::string> eouModelDir;
    bool diarizeOnly = false;
    std::optional<std::string> nemotronModelDir;
    std::string nemotronVariant = "en";
    std::optional<std::string> nemotronLanguage;
    bool noAsr = false;
    std::string asrVersion = "v3";

    bool operator==(const CLIArguments&) const = default;
};

struct ParsedCommandLine {
    CLIArguments arguments;
    bool helpRequested = false;  // the walk stopped at "-h" or "--help"
};

// The help text, without its final newline.
std::string_view helpText();

// Parses the arguments after the program path; never fails.
ParsedCommandLine parseArgumentList(const std::vector<std::string>& arguments);

// The process's own arguments; prints the help text and exits with status 0 when asked for it.
CLIArguments parseArguments(int argc, char** argv);

// Decimal integer with an optional sign, the whole text, within 64 bits.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// Split at every ",", each piece trimmed of spaces and tabs; empty pieces are kept.
std::vector<std::string> splitVocabulary(std::string_view value);

// Throws CLIError for a batch command line that cannot run; other modes always pass.
void validateArguments(const CLIArguments& arguments);

}  // namespace vocalith_run
