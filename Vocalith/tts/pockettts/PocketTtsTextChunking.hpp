#pragma once
// Text preparation for PocketTTS: normalisation of each chunk, and cutting a text into chunks
// whose tokens and expected frames fit the 512-position KV cache.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/SentencePieceTokenizer.hpp"

namespace vocalith::PocketTtsSynthesizer {

struct TextChunk {
    std::string text;  // not yet normalised
    bool isMidSentence = false;
    bool operator==(const TextChunk&) const = default;
};

struct NormalizedText {
    std::string text;
    int framesAfterEos = 0;
};

NormalizedText normalizeText(const std::string& text, bool isMidSentence, PocketTtsLanguage language);
std::vector<std::string> splitSentences(const std::string& text, PocketTtsLanguage language);
std::vector<std::string> splitAtClauseBoundaries(const std::string& text);
std::vector<std::string> splitAtWordBoundaries(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                               int maxTokens, std::optional<int> voiceCachePosition,
                                               PocketTtsLanguage language);
std::vector<std::string> splitOversizedSentence(const std::string& sentence, const SentencePieceTokenizer& tokenizer,
                                                int maxTokens, std::optional<int> voiceCachePosition,
                                                PocketTtsLanguage language);
std::vector<TextChunk> chunkTextWithMetadata(const std::string& text, const SentencePieceTokenizer& tokenizer,
                                             int maxTokens, std::optional<int> preferredMaxTokens,
                                             std::optional<int> voiceCachePosition, PocketTtsLanguage language);
// Throws PocketTTSError.processingFailed.
int effectiveMaxTokensPerChunk(int requested, int voiceCachePosition);
int estimateRequiredCacheFrames(const std::string& text);
int estimateMaxFrames(const std::string& text);

const std::vector<std::string>& abbreviations();
const std::vector<std::string>& frenchAbbreviations();

}  // namespace vocalith::PocketTtsSynthesizer
