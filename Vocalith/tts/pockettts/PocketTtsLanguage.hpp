#pragma once
// The ten PocketTTS language packs; French exists only as a 24-layer pack.
#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith {

enum class PocketTtsLanguage {
    english,
    french24L,
    german,
    german24L,
    italian,
    italian24L,
    portuguese,
    portuguese24L,
    spanish,
    spanish24L,
};

template <>
struct RawValues<PocketTtsLanguage> {
    static constexpr std::array<std::pair<PocketTtsLanguage, std::string_view>, 10> table{{
        {PocketTtsLanguage::english, "english"},
        {PocketTtsLanguage::french24L, "french_24l"},
        {PocketTtsLanguage::german, "german"},
        {PocketTtsLanguage::german24L, "german_24l"},
        {PocketTtsLanguage::italian, "italian"},
        {PocketTtsLanguage::italian24L, "italian_24l"},
        {PocketTtsLanguage::portuguese, "portuguese"},
        {PocketTtsLanguage::portuguese24L, "portuguese_24l"},
        {PocketTtsLanguage::spanish, "spanish"},
        {PocketTtsLanguage::spanish24L, "spanish_24l"},
    }};
};

// The pack's folder in the model repository, "v2.1/<raw value>".
inline std::string repoSubdirectory(PocketTtsLanguage language) {
    return "v2.1/" + std::string(rawValue(language));
}

// Transformer layers of the pack's conditioning and flow models.
constexpr int transformerLayers(PocketTtsLanguage language) {
    switch (language) {
        case PocketTtsLanguage::french24L:
        case PocketTtsLanguage::german24L:
        case PocketTtsLanguage::italian24L:
        case PocketTtsLanguage::portuguese24L:
        case PocketTtsLanguage::spanish24L:
            return 24;
        default:
            return 6;
    }
}

}  // namespace vocalith
