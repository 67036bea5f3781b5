#pragma once
// Projects 256-value speaker embeddings into the 128-value PLDA space with the PldaRho model, and
// carries the PLDA psi vector that VBx reads. Copies share one model and one array pool.
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

class PLDATransform {
public:
    PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel, std::vector<double> psi);

    // One 128-value row per embedding, in order; every embedding must hold 256 values.
    // Throws OfflineDiarizationError, DiarizerError, CancellationError or the model's error.
    std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings) const;
    std::vector<double> transform(const std::vector<float>& embedding) const;

    // Cosine similarity of two PLDA feature vectors; 0 when their lengths are unusable.
    double score(const std::vector<double>& a, const std::vector<double>& b) const;

    const std::vector<double>& phiParameters() const { return psi; }

    std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel;
    std::vector<double> psi;
    // Fixed: they size every batch and row, so no caller may change them.
    static constexpr std::int64_t embeddingDimension = 256;
    static constexpr std::int64_t rhoDimension = 128;
    static constexpr std::int64_t maxBatchSize = 32;

private:
    void performWarmup() const;
    std::vector<std::vector<double>> transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                    std::size_t begin, std::size_t end) const;

    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer;
    AppLogger logger;
};

}  // namespace vocalith
