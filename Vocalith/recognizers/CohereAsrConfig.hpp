#pragma once
// Fixed numbers of the Cohere Transcribe model family: audio limits, dimensions, special tokens and
// the fourteen languages with the decoder prompt that forces each of them.
#include <array>
#include <string_view>
#include <utility>

#include "models/RawValue.hpp"

namespace vocalith::CohereAsrConfig {

inline constexpr int sampleRate = 16000;
inline constexpr int maxAudioSeconds = 35;
inline constexpr int maxSamples = 560000;
inline constexpr int chunkOverlapSeconds = 5;
constexpr int chunkHopSeconds() { return maxAudioSeconds - chunkOverlapSeconds; }
inline constexpr int vocabSize = 16384;
inline constexpr int encoderHiddenSize = 1280;
inline constexpr int decoderHiddenSize = 1024;
inline constexpr int numEncoderLayers = 48;
inline constexpr int numDecoderLayers = 8;
inline constexpr int numDecoderHeads = 8;
inline constexpr int headDim = 128;
inline constexpr int maxSeqLen = 108;
inline constexpr int numMelBins = 128;

namespace MelSpec {
inline constexpr int nFFT = 512;
inline constexpr int hopLength = 160;
inline constexpr int nMels = 128;
inline constexpr float fMin = 0.0f;
inline constexpr float fMax = 8000.0f;
inline constexpr float preemphasis = 0.97f;
}  // namespace MelSpec

namespace SpecialTokens {
inline constexpr int unkToken = 0;
inline constexpr int noSpeechToken = 1;
inline constexpr int padToken = 2;
inline constexpr int eosToken = 3;
inline constexpr int startToken = 4;
inline constexpr int pnc = 5;
inline constexpr int startOfContext = 7;
inline constexpr int noitn = 9;
inline constexpr int notimestamp = 11;
inline constexpr int nodiarize = 13;
inline constexpr int emoUndefined = 16;
inline constexpr int wordBoundary = 13764;
}  // namespace SpecialTokens

enum class Language {
    english, french, german, spanish, italian, portuguese, dutch,
    polish, greek, arabic, japanese, chinese, vietnamese, korean,
};

struct LanguageRow {
    Language language;
    std::string_view rawValue;
    int tokenId;
    std::string_view englishName;
};

inline constexpr std::array<LanguageRow, 14> languageTable{{
    {Language::english, "en", 62, "English"},       {Language::french, "fr", 69, "French"},
    {Language::german, "de", 76, "German"},         {Language::spanish, "es", 169, "Spanish"},
    {Language::italian, "it", 97, "Italian"},       {Language::portuguese, "pt", 149, "Portuguese"},
    {Language::dutch, "nl", 60, "Dutch"},           {Language::polish, "pl", 148, "Polish"},
    {Language::greek, "el", 77, "Greek"},           {Language::arabic, "ar", 28, "Arabic"},
    {Language::japanese, "ja", 98, "Japanese"},     {Language::chinese, "zh", 50, "Chinese"},
    {Language::vietnamese, "vi", 194, "Vietnamese"}, {Language::korean, "ko", 110, "Korean"},
}};

constexpr const LanguageRow& row(Language language) { return languageTable[static_cast<std::size_t>(language)]; }
constexpr int tokenId(Language language) { return row(language).tokenId; }
constexpr std::string_view englishName(Language language) { return row(language).englishName; }

// The ten-token decoder prompt; the language token stands twice.
constexpr std::array<int, 10> promptSequence(Language language) {
    using namespace SpecialTokens;
    const int lang = tokenId(language);
    return {wordBoundary, startOfContext, startToken, emoUndefined, lang, lang, pnc, noitn, notimestamp, nodiarize};
}

}  // namespace vocalith::CohereAsrConfig

namespace vocalith {

template <>
struct RawValues<CohereAsrConfig::Language> {
    static constexpr auto table = [] {
        std::array<std::pair<CohereAsrConfig::Language, std::string_view>, 14> t{};
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = {CohereAsrConfig::languageTable[i].language, CohereAsrConfig::languageTable[i].rawValue};
        return t;
    }();
};

}  // namespace vocalith
