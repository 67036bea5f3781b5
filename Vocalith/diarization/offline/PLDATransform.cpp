#include "diarization/offline/PLDATransform.hpp"

#include <cmath>
#include <cstring>

#include "asr/TaskCancellation.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "runtime/ZeroCopyDiarizerFeatureProvider.hpp"

namespace vocalith {

using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArrayDataType;

PLDATransform::PLDATransform(std::shared_ptr<const platform::coreml::MLModel> pldaRhoModel_, std::vector<double> psi_)
    : pldaRhoModel(std::move(pldaRhoModel_)),
      psi(std::move(psi_)),
      memoryOptimizer(std::make_shared<ANEMemoryOptimizer>()),
      logger("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings) const {
    if (embeddings.empty()) return {};
    for (const auto& e : embeddings)
        if (static_cast<std::int64_t>(e.size()) != embeddingDimension)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                                "-dim embeddings, got " + std::to_string(e.size()));
    try {
        performWarmup();
    } catch (const std::exception& e) {
        logger.debug(std::string("PLDA warmup skipped due to error: ") + e.what());
    }
    std::vector<std::vector<double>> rows;
    rows.reserve(embeddings.size());
    for (std::size_t b = 0; b < embeddings.size(); b += static_cast<std::size_t>(maxBatchSize)) {
        checkCancellation();
        auto batch = transformBatch(embeddings, b, std::min(embeddings.size(), b + static_cast<std::size_t>(maxBatchSize)));
        for (auto& r : batch) rows.push_back(std::move(r));
    }
    return rows;
}

std::vector<double> PLDATransform::transform(const std::vector<float>& embedding) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    auto rows = transform(std::vector<std::vector<float>>{embedding});
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

void PLDATransform::performWarmup() const {
    auto array = memoryOptimizer->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension),
                                                  {1, embeddingDimension}, MLMultiArrayDataType::float32);
    std::memset(array->mutableDataPointer(), 0, array->storageByteCount());
    ZeroCopyDiarizerFeatureProvider input({{"embeddings", MLFeatureValue::fromMultiArray(array)}});
    (void)pldaRhoModel->prediction(input);
}

std::vector<std::vector<double>> PLDATransform::transformBatch(const std::vector<std::vector<float>>& embeddings,
                                                               std::size_t begin, std::size_t end) const {
    const std::int64_t n = static_cast<std::int64_t>(end - begin);
    if (n == 0) return {};
    if (n > maxBatchSize)
        throw OfflineDiarizationError::invalidBatchSize("PldaRho batch size must be <= " + std::to_string(maxBatchSize) +
                                                        ", got " + std::to_string(n));
    auto input = memoryOptimizer->createAlignedArray({n, embeddingDimension}, MLMultiArrayDataType::float32);
    float* base = input->mutableData<float>();
    for (std::int64_t i = 0; i < n; ++i)
        std::memcpy(base + input->strides()[0] * i, embeddings[begin + i].data(),
                    static_cast<std::size_t>(embeddingDimension) * sizeof(float));
    ZeroCopyDiarizerFeatureProvider features({{"embeddings", MLFeatureValue::fromMultiArray(input)}});
    auto result = pldaRhoModel->prediction(features);
    auto rho = result->multiArrayValue("rho");
    if (!rho) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    // One row of rhoDimension features per embedding; they feed VBx's sums, so NaN is refused.
    try {
        const auto values = platform::coreml::ModelOutput(rho, "PldaRho", "rho")
                                .values<float>({n, rhoDimension}, platform::coreml::Finite::required);
        std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
        for (std::int64_t i = 0; i < n; ++i) {
            rows[i].resize(static_cast<std::size_t>(rhoDimension));
            for (std::int64_t d = 0; d < rhoDimension; ++d) rows[i][d] = values(i, d);
        }
        return rows;
    } catch (const platform::coreml::ModelOutputError& e) {
        throw OfflineDiarizationError::processingFailed(e.what());
    }
}

double PLDATransform::score(const std::vector<double>& a, const std::vector<double>& b) const {
    if (static_cast<std::int64_t>(a.size()) != rhoDimension || a.size() != b.size()) return 0;
    double dot = 0, na = 0, nb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        na += a[i] * a[i];
        nb += b[i] * b[i];
    }
    const double denom = std::sqrt(na) * std::sqrt(nb);
    return denom <= 0 ? 0 : dot / denom;
}

}  // namespace vocalith
