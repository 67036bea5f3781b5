#pragma once
// A SenseVoice result: the transcript without tags, the detected language and every rich tag.
#include <optional>
#include <string>
#include <vector>

namespace vocalith {

struct SenseVoiceTranscription {
    std::string text;
    std::optional<std::string> language;
    std::vector<std::string> tags;
    bool operator==(const SenseVoiceTranscription&) const = default;
};

}  // namespace vocalith
