#pragma once
// Greedy decoding of one window's encoder output with a Parakeet TDT prediction network and joint
// network, with an optional filter that keeps tokens in the script of a requested language.
#include <optional>
#include <set>
#include <vector>

#include "asr/ASRConfig.hpp"
#include "asr/Language.hpp"
#include "asr/TdtDecoderState.hpp"
#include "asr/TdtModelInference.hpp"
#include "asr/Vocabulary.hpp"
#include "coreml/MLModel.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

struct TdtDecoderV3 {
    AppLogger logger{"TDT"};
    ASRConfig config;
    TdtModelInference modelInference;

    explicit TdtDecoderV3(ASRConfig config) : config(std::move(config)) {}

    // Decodes frames [start, min(actualAudioFrames, encoderSequenceLength)) and updates the state.
    // `punctuationTokenIds` absent means the default ids; a token whose global frame lies below
    // `emitTokensAfterGlobalFrame` is withheld. Cancellation (TaskCancellation.hpp) is checked at every step.
    TdtHypothesis decodeWithTimings(const platform::coreml::MLMultiArrayPtr& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::coreml::MLModel& decoderModel,
                                    const platform::coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                    std::optional<Language> language, const Vocabulary* vocabulary,
                                    const std::set<int>* punctuationTokenIds,
                                    std::optional<int> emitTokensAfterGlobalFrame,
                                    std::optional<int> initialTimeIndexOverride);

    // Replaces a token outside the language's script by the best top-K candidate inside it.
    static void tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                    const std::optional<std::vector<float>>& topKLogits,
                                    std::optional<Language> language, const Vocabulary* vocabulary, int blankId);
    // For French: replaces a blocklisted English piece by the best Latin top-K candidate.
    static void applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                      const std::vector<float>& topKLogits, const Vocabulary& vocabulary, int blankId);

    static const std::set<int>& englishBlocklistIds();
    static const std::set<int>& defaultPunctuationTokenIds();
};

}  // namespace vocalith
