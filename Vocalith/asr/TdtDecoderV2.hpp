#pragma once
// The decoder for models with a 1024-token vocabulary: the TDT loop with blank id 1024 and no
// language filter.
#include "asr/TdtDecoderV3.hpp"

namespace vocalith {

struct TdtDecoderV2 {
    ASRConfig config;

    explicit TdtDecoderV2(ASRConfig configuration) : config(std::move(configuration)) { config.tdtConfig.blankId = 1024; }

    TdtHypothesis decodeWithTimings(const platform::coreml::MLMultiArrayPtr& encoderOutput,
                                    int encoderSequenceLength, int actualAudioFrames,
                                    const platform::coreml::MLModel& decoderModel,
                                    const platform::coreml::MLModel& jointModel, TdtDecoderState& decoderState,
                                    int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                    const std::set<int>* punctuationTokenIds,
                                    std::optional<int> emitTokensAfterGlobalFrame,
                                    std::optional<int> initialTimeIndexOverride) const {
        TdtDecoderV3 decoder(config);
        return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, decoderModel,
                                         jointModel, decoderState, contextFrameAdjustment, isLastChunk,
                                         globalFrameOffset, std::nullopt, nullptr, punctuationTokenIds,
                                         emitTokensAfterGlobalFrame, initialTimeIndexOverride);
    }
};

}  // namespace vocalith
