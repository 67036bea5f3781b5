#pragma once
// Refines the agglomerative partition with VBx (variational Bayes over the PLDA features, no
// transition model) and forces the speaker count into the requested bounds with k-means.
#include <cstdint>
#include <optional>
#include <vector>

#include "diarization/offline/OfflineDiarizerConfig.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/VBxOutput.hpp"
#include "diarization/online/SpeakerCountConstraints.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class VBxClustering {
public:
    VBxClustering(OfflineDiarizerConfig config, PLDATransform pldaTransform, AppLogger logger = AppLogger("OfflineVBx"))
        : config(std::move(config)), pldaTransform(std::move(pldaTransform)), logger(std::move(logger)) {}

    // Never fails; no speaker is removed (near-zero weights stay as columns).
    VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                     const std::vector<std::int64_t>& initialClusters) const;

    // Re-clusters the training embeddings with k-means when the count lies outside the bounds.
    static VBxOutput applyConstraints(const VBxOutput& output, const std::vector<std::vector<double>>& trainingEmbeddings,
                                      const std::optional<SpeakerCountConstraints>& constraints);

    struct RunResult {
        std::vector<double> gamma;  // T x S, row-major
        std::vector<double> pi;
        std::vector<double> elbos;
    };
    // The iterations on flat buffers; throws ASRError when a dimension exceeds 32 bits.
    static RunResult run(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
                         const std::vector<double>& phi, std::vector<double> initialGamma, std::int64_t speakerCount,
                         std::int64_t maxIterations, double epsilon, double Fa, double Fb, double initSmoothing);

    OfflineDiarizerConfig config;
    PLDATransform pldaTransform;
    AppLogger logger;
};

}  // namespace vocalith
