#pragma once
// French text to phonemes from the French lexicon, with a fallback reader (the multilingual
// model) for the words the lexicon lacks. The fallback's answers are cached per object.
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tts/kokoro/KokoroAneLexicon.hpp"

namespace vocalith {

class FrenchG2P {
public:
    // Word -> IPA, or none when it has no reading. May throw.
    using Fallback = std::function<std::optional<std::string>(const std::string&)>;

    FrenchG2P(KokoroAneLexicon lexicon, Fallback fallback);

    // Throws only what the fallback throws; answers stored before the failure stay cached.
    std::string phonemize(const std::string& text);

private:
    mutable std::mutex mutex_;
    KokoroAneLexicon lexicon_;
    Fallback fallback_;
    // Empty string: the fallback had no answer (the word stays silent and is not asked again).
    std::unordered_map<std::string, std::string> fallbackCache_;
};

}  // namespace vocalith
