#pragma once
// The models that live for the whole process and the settings every operation needs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "sherpa_onnx.h"

namespace whospoke {

struct DiarizerDeleter {
    void operator()(const SherpaOnnxOfflineSpeakerDiarization* p) const {
        SherpaOnnxDestroyOfflineSpeakerDiarization(p);
    }
};
struct ExtractorDeleter {
    void operator()(const SherpaOnnxSpeakerEmbeddingExtractor* p) const {
        SherpaOnnxDestroySpeakerEmbeddingExtractor(p);
    }
};
using DiarizerHandle = std::unique_ptr<const SherpaOnnxOfflineSpeakerDiarization, DiarizerDeleter>;
using ExtractorHandle = std::unique_ptr<const SherpaOnnxSpeakerEmbeddingExtractor, ExtractorDeleter>;

// The diarization configuration with owned texts; `toC` gives the library's record pointing into it.
struct DiarizationConfig {
    std::string segmentationModel;
    std::string embeddingModel;
    std::int32_t numThreads = 2;
    std::int32_t numClusters = -1;
    float threshold = 0.5f;
    float minDurationOn = 0.3f;
    float minDurationOff = 0.5f;

    SherpaOnnxOfflineSpeakerDiarizationConfig toC() const;
};

struct Extractor {
    ExtractorHandle handle;
    std::int32_t dim = 0;
};

struct NotTried {};
struct VoicePrintFailed {
    std::string text;
};
using VoicePrintSlot = std::variant<NotTried, Extractor, VoicePrintFailed>;

struct EngineState {
    std::string embeddingModelPath;  // UTF-8
    DiarizationConfig config;
    DiarizerHandle diarizer;
    Extractor turnExtractor;
    VoicePrintSlot voicePrint = NotTried{};
    std::int32_t numThreads = 2;
    // The slices the library embeds inside a diarization, in samples: a speaker's frames of one
    // segmentation window, from the fewest it embeds (kFewestEmbeddedFrames) up to a whole window.
    std::size_t shortestSlice = 0;
    std::size_t windowSamples = 0;

    std::int32_t sampleRate() const { return SherpaOnnxOfflineSpeakerDiarizationGetSampleRate(diarizer.get()); }
};

}  // namespace whospoke
