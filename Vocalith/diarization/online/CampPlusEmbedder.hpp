#pragma once
// Unit-length CAM++ speaker embeddings of 16 kHz speech. Calls on one embedder run one at a time.
#include <filesystem>
#include <mutex>
#include <vector>

#include "diarization/online/CampPlusModels.hpp"

namespace vocalith {

class CampPlusEmbedder {
public:
    static constexpr int embeddingDim = 192;

    explicit CampPlusEmbedder(CampPlusModels models) : models(std::move(models)) {}

    static CampPlusEmbedder load(const ProgressHandler& progressHandler = {});

    // Throws the audio converter's errors and those of embed(audio).
    std::vector<float> embed(const std::filesystem::path& audioURL);
    // Samples in -1...1. Throws ASRError.processingFailed for a missing "features" or
    // "embedding" output, and the models' errors.
    std::vector<float> embed(const std::vector<float>& audio);

    // Dot product over the shorter length; 0 when either is empty.
    static float cosine(const std::vector<float>& a, const std::vector<float>& b);

    const CampPlusModels models;

private:
    std::mutex mutex;
};

}  // namespace vocalith
