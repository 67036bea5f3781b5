#include "tts/supertonic3/Supertonic3Voice.hpp"

#include "runtime/StringUtils.hpp"

namespace vocalith {

std::optional<Supertonic3Voice> supertonic3VoiceFromName(std::string_view name) {
    std::string upper(name);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return fromRawValue<Supertonic3Voice>(upper);
}

std::string fileName(Supertonic3Voice voice) { return "voice_styles/" + std::string(rawValue(voice)) + ".json"; }

}  // namespace vocalith
