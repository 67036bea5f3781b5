#include "tts/kokoro/KokoroAneVariant.hpp"

#include "tts/kokoro/KokoroAneConstants.hpp"

namespace vocalith {

namespace K = KokoroAneConstants;

Repo repo(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin: return Repo::kokoroAneZh;
        case KokoroAneVariant::japanese: return Repo::kokoroAneJa;
        case KokoroAneVariant::english:
        case KokoroAneVariant::spanish:
        case KokoroAneVariant::french: return Repo::kokoroAne;
    }
    return Repo::kokoroAne;
}

std::string_view defaultVoice(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return K::defaultVoice;
        case KokoroAneVariant::mandarin: return K::defaultVoiceMandarin;
        case KokoroAneVariant::japanese: return K::defaultVoiceJapanese;
        case KokoroAneVariant::spanish: return K::defaultVoiceSpanish;
        case KokoroAneVariant::french: return K::defaultVoiceFrench;
    }
    return K::defaultVoice;
}

std::span<const std::string_view> knownVoices(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::english: return K::englishVoices;
        case KokoroAneVariant::mandarin: return K::mandarinVoices;
        case KokoroAneVariant::japanese: return K::japaneseVoices;
        case KokoroAneVariant::spanish: return K::spanishVoices;
        case KokoroAneVariant::french: return K::frenchVoices;
    }
    return {};
}

bool useVoicesSubdir(KokoroAneVariant variant) {
    return variant == KokoroAneVariant::mandarin || variant == KokoroAneVariant::japanese;
}

std::string_view bundleName(KokoroAneStage stage) {
    switch (stage) {
        case KokoroAneStage::albert: return "KokoroAlbert.mlmodelc";
        case KokoroAneStage::postAlbert: return "KokoroPostAlbert.mlmodelc";
        case KokoroAneStage::alignment: return "KokoroAlignment.mlmodelc";
        case KokoroAneStage::prosody: return "KokoroProsody.mlmodelc";
        case KokoroAneStage::noise: return "KokoroNoise_v2.mlmodelc";
        case KokoroAneStage::vocoder: return "KokoroVocoder.mlmodelc";
        case KokoroAneStage::tail: return "KokoroTail_v2.mlmodelc";
    }
    return {};
}

}  // namespace vocalith
