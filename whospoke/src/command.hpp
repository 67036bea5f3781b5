#pragma once
// One daemon request line read into `Command`, with the reader's error texts ("missing field
// `type` at line 1 column 15") for anything that is not a readable request.
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace whospoke {

struct SpeakerSpans {
    std::string id;
    std::vector<std::array<float, 2>> spans;
};

struct Command {
    std::optional<std::string> id;
    std::string type;
    std::optional<std::string> filePath;
    std::optional<std::int32_t> numSpeakers;
    std::optional<float> threshold;
    bool cleanup = false;
    std::vector<SpeakerSpans> speakers;
};

class CommandParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses one trimmed line; throws CommandParseError.
Command parseCommand(std::string_view text);

// `line` without white space (Unicode's) at either end; `line` must be valid UTF-8.
std::string_view trimUnicodeSpace(std::string_view line);

}  // namespace whospoke
