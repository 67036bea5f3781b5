#pragma once
// Everything one multilingual Nemotron recognizer holds: its loaded models with their prediction
// options and step buffers, its configuration and language, and the per-stream decode state.
// The recognizer owns it; the chunk decoder works on it inside the recognizer's operations.
//
// Arrays of the decode state are replaced, never written in place, so that a copy of its chunk
// state taken before a chunk restores the stream exactly when the chunk fails; the token lists,
// which grow with the stream, are undone by what changed in them instead.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "asr/ASRResult.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "nemotron/NemotronMelExtractor.hpp"
#include "nemotron/NemotronMultilingualStreamingConfig.hpp"
#include "nemotron/NemotronMultilingualTranscript.hpp"
#include "nemotron/NemotronVocabularyBias.hpp"

namespace platform::coreml {
class MLModel;
class MLState;
}  // namespace platform::coreml

namespace vocalith {

class NemotronMultilingualTokenizer;

struct NemotronMultilingualModels {
    std::optional<NemotronMelExtractor> melExtractor;
    std::optional<NemotronMelExtractor> prefetchMelExtractor;
    std::shared_ptr<platform::coreml::MLModel> encoder, decoder, joint, decoderJoint, decoderJointArgmax,
        decoderJointNoEncProj, jointNoEncProjBatched;
    std::int64_t jointNoEncProjBatchedK = 8;
    std::shared_ptr<const NemotronMultilingualTokenizer> tokenizer;

    std::optional<platform::coreml::MLPredictionOptions> encoderPredictionOptions, decoderPredictionOptions,
        jointPredictionOptions, decoderJointPredictionOptions, decoderJointArgmaxPredictionOptions,
        decoderJointNoEncProjPredictionOptions, jointNoEncProjBatchedPredictionOptions;
    platform::coreml::MLMultiArrayPtr encoderStepBuf, encoderProjStepBuf, encProjReusable, encProjBatchReusable,
        tokenInputBuf, tokenLenBuf;

    // A fused model, or both bare ones.
    bool hasDecodePath() const {
        return decoderJoint || decoderJointNoEncProj || decoderJointArgmax || (decoder && joint);
    }
};

// What a chunk changes besides the token lists.
struct NemotronMultilingualChunkState {
    std::int64_t absoluteFrameBase = 0;
    std::optional<std::string> firstDetectedLanguage;
    platform::coreml::MLMultiArrayPtr cacheChannel, cacheTime, cacheLen;
    std::shared_ptr<platform::coreml::MLState> encoderState;
    platform::coreml::MLMultiArrayPtr melCache, prefetchedMel, prefetchedEncoded, prefetchedEncoderProj,
        prefetchedCacheChannel, prefetchedCacheTime, prefetchedCacheLen;
    platform::coreml::MLMultiArrayPtr hState, cState;
    std::int32_t lastToken = 13087;
    std::int64_t processedChunks = 0;

    // Energy gate and blank-span rescue.
    std::int64_t vadConsecutiveLowChunks = 0;
    std::int64_t rescueFrameCursor = 0;
    bool rescueSpanOpen = false;
    std::int64_t rescueSpanStartFrame = 0;
    std::int64_t rescueSpanLastSpeechFrame = 0;
    std::int64_t rescueSpanSpeechWindows = 0;
    std::int64_t rescueSpanPreRollFrames = 0;
    std::int64_t rescueSilentWindowRun = 0;
    std::vector<float> rescueSpanAudio;
    bool rescueSpanOverflowed = false;
    std::vector<float> rescuePreRollTail;
    bool inBlankRescue = false;
    std::int64_t detectedBlankSpanCount = 0;
    std::int64_t blankRescueCount = 0;
};

struct NemotronMultilingualDecodeState : NemotronMultilingualChunkState, NemotronMultilingualTranscript {};

// Lifetime totals of the chunk decoder; neither a reset nor a load clears them.
struct NemotronMultilingualDecodeCounters {
    std::uint64_t prepNanos = 0, encNanos = 0, decNanos = 0;
    std::int64_t chunkCount = 0, vadSkipCount = 0, specWindowsTotal = 0, specWindowsAllBlank = 0,
                 specWindowsHitNonBlank = 0;
};

struct NemotronMultilingualStreamState {
    NemotronMultilingualModels models;
    NemotronMultilingualStreamingConfig config;
    NemotronMultilingualDecodeState decode;
    NemotronMultilingualDecodeCounters counters;
    std::int32_t currentPromptId = 101;
    std::optional<std::string> currentLanguageCode;
    bool useForcedPrefix = false;
    std::function<void(const std::string&)> partialCallback;
    // Present while a custom vocabulary is set and usable; its match state moves with the stream.
    std::optional<NemotronVocabularyBias> vocabularyBias;
};

}  // namespace vocalith
