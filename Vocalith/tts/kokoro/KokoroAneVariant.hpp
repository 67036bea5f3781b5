#pragma once
// The five language variants of Kokoro and its seven stage models. English, Spanish and French
// share one repository folder; they differ in front end, default voice and voice list.
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"
#include "models/Repo.hpp"

namespace vocalith {

enum class KokoroAneVariant { english, mandarin, japanese, spanish, french };

template <>
struct RawValues<KokoroAneVariant> {
    static constexpr std::array<std::pair<KokoroAneVariant, std::string_view>, 5> table{{
        {KokoroAneVariant::english, "english"},
        {KokoroAneVariant::mandarin, "mandarin"},
        {KokoroAneVariant::japanese, "japanese"},
        {KokoroAneVariant::spanish, "spanish"},
        {KokoroAneVariant::french, "french"},
    }};
};

Repo repo(KokoroAneVariant variant);
std::string_view defaultVoice(KokoroAneVariant variant);
std::span<const std::string_view> knownVoices(KokoroAneVariant variant);
// Voice packs in a "voices" subfolder rather than at the folder's root.
bool useVoicesSubdir(KokoroAneVariant variant);

enum class KokoroAneStage { albert, postAlbert, alignment, prosody, noise, vocoder, tail };

template <>
struct RawValues<KokoroAneStage> {
    static constexpr std::array<std::pair<KokoroAneStage, std::string_view>, 7> table{{
        {KokoroAneStage::albert, "albert"},
        {KokoroAneStage::postAlbert, "postAlbert"},
        {KokoroAneStage::alignment, "alignment"},
        {KokoroAneStage::prosody, "prosody"},
        {KokoroAneStage::noise, "noise"},
        {KokoroAneStage::vocoder, "vocoder"},
        {KokoroAneStage::tail, "tail"},
    }};
};

std::string_view bundleName(KokoroAneStage stage);

}  // namespace vocalith
