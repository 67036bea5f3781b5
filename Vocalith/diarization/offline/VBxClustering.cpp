#include "diarization/offline/VBxClustering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "asr/ASRError.hpp"
#include "diarization/DiarizationSignposts.hpp"
#include "diarization/offline/KMeansClustering.hpp"
#include "runtime/DoubleText.hpp"

namespace vocalith {
namespace {

constexpr double log2Pi = 1.8378770664093453;

void uniformRow(double* row, std::int64_t speakerCount) {
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker)
        row[speaker] = 1.0 / static_cast<double>(speakerCount);
}

// Softmax of factor x row, with the uniform row when the sum is not a finite positive number.
void softmaxRow(double* row, std::int64_t speakerCount, double factor) {
    double rowMax = -std::numeric_limits<double>::infinity();
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) rowMax = std::max(rowMax, factor * row[speaker]);
    double sum = 0;
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker)
        sum += row[speaker] = std::exp(factor * row[speaker] - rowMax);
    if (!(std::isfinite(sum) && sum > 0)) return uniformRow(row, speakerCount);
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) row[speaker] /= sum;
}

void normaliseRow(double* row, std::int64_t speakerCount) {
    double sum = 0;
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) sum += row[speaker];
    if (!(std::isfinite(sum) && sum > 0)) return uniformRow(row, speakerCount);
    for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) row[speaker] /= sum;
}

// One run's model over T frames of D dimensions and S speakers; every buffer is flat and row-major,
// and gamma (T x S, the responsibilities) is the caller's.
class VBxModel {
public:
    VBxModel(const std::vector<double>& features, std::int64_t frameCount, std::int64_t dimension,
             const std::vector<double>& phi, std::vector<double>& gamma, std::int64_t speakerCount, double Fa,
             double Fb)
        : frameCount(frameCount),
          dimension(dimension),
          speakerCount(speakerCount),
          Fa(Fa),
          Fb(Fb),
          ratio(Fa / Fb),
          gamma(gamma),
          pi(static_cast<std::size_t>(speakerCount), 1.0 / static_cast<double>(speakerCount)),
          phiC(static_cast<std::size_t>(dimension)),
          rho(static_cast<std::size_t>(frameCount * dimension)),
          frameConstants(static_cast<std::size_t>(frameCount)),
          Ns(speakerCount),
          invL(speakerCount * dimension),
          alpha(speakerCount * dimension),
          speakerQuadratic(speakerCount),
          lpi(speakerCount),
          logPosterior(speakerCount),
          logp(frameCount * speakerCount),
          evidence(frameCount) {
        for (std::int64_t dim = 0; dim < dimension; ++dim) phiC[dim] = std::max(phi[dim], 1e-12);
        for (std::int64_t frame = 0; frame < frameCount; ++frame) {
            double sq = 0;
            for (std::int64_t dim = 0; dim < dimension; ++dim) {
                const double value = features[frame * dimension + dim];
                rho[frame * dimension + dim] = value * std::sqrt(phiC[dim]);
                sq += value * value;
            }
            frameConstants[frame] = -0.5 * (static_cast<double>(dimension) * log2Pi + sq);
        }
    }

    // Each speaker's share of the frames and its responsibility-weighted sum of features.
    void accumulateStatistics() {
        std::fill(Ns.begin(), Ns.end(), 0.0);
        std::fill(alpha.begin(), alpha.end(), 0.0);
        for (std::int64_t frame = 0; frame < frameCount; ++frame)
            for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) {
                const double responsibility = gamma[frame * speakerCount + speaker];
                Ns[speaker] += responsibility;
                if (responsibility == 0) continue;
                for (std::int64_t dim = 0; dim < dimension; ++dim)
                    alpha[speaker * dimension + dim] += responsibility * rho[frame * dimension + dim];
            }
    }

    // Each speaker's posterior mean and precision, and its log weight.
    void updateSpeakers() {
        for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) {
            speakerQuadratic[speaker] = 0;
            for (std::int64_t dim = 0; dim < dimension; ++dim) {
                const double denom = 1.0 + ratio * Ns[speaker] * phiC[dim];
                const double il = denom <= 1e-12 ? 1e12 : 1.0 / denom;
                invL[speaker * dimension + dim] = il;
                alpha[speaker * dimension + dim] *= ratio * il;
                speakerQuadratic[speaker] +=
                    (il + alpha[speaker * dimension + dim] * alpha[speaker * dimension + dim]) * phiC[dim];
            }
            lpi[speaker] = std::log(std::max(pi[speaker], 1e-8));
        }
    }

    // Each frame's responsibilities and its log evidence; a row that cannot be normalised is uniform.
    void updateResponsibilities() {
        for (std::int64_t frame = 0; frame < frameCount; ++frame) {
            double rowMax = -std::numeric_limits<double>::infinity();
            for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) {
                double dot = 0;
                for (std::int64_t dim = 0; dim < dimension; ++dim)
                    dot += rho[frame * dimension + dim] * alpha[speaker * dimension + dim];
                logp[frame * speakerCount + speaker] =
                    Fa * (dot - 0.5 * speakerQuadratic[speaker] + frameConstants[frame]);
                logPosterior[speaker] = logp[frame * speakerCount + speaker] + lpi[speaker];
                rowMax = std::max(rowMax, logPosterior[speaker]);
            }
            double sum = 0;
            for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker)
                sum += logPosterior[speaker] = std::exp(logPosterior[speaker] - rowMax);
            if (std::isfinite(sum) && sum > 0) {
                for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker)
                    gamma[frame * speakerCount + speaker] = logPosterior[speaker] / sum;
                evidence[frame] = rowMax + std::log(sum);
            } else {
                uniformRow(&gamma[frame * speakerCount], speakerCount);
                evidence[frame] = rowMax;
            }
        }
    }

    // The mixture weights from the responsibilities; uniform when they do not sum to a finite positive number.
    void updateWeights() {
        double piSum = 0;
        for (std::int64_t speaker = 0; speaker < speakerCount; ++speaker) {
            pi[speaker] = 0;
            for (std::int64_t frame = 0; frame < frameCount; ++frame)
                pi[speaker] += gamma[frame * speakerCount + speaker];
            piSum += pi[speaker];
        }
        if (std::isfinite(piSum) && piSum > 0) {
            for (double& weight : pi) weight /= piSum;
        } else {
            std::fill(pi.begin(), pi.end(), 1.0 / static_cast<double>(speakerCount));
        }
    }

    double evidenceLowerBound() const {
        double lnSum = 0, ilSum = 0, aSq = 0, ev = 0;
        for (std::int64_t k = 0; k < speakerCount * dimension; ++k) {
            lnSum += std::log(invL[k]);
            ilSum += invL[k];
            aSq += alpha[k] * alpha[k];
        }
        for (double rowEvidence : evidence) ev += rowEvidence;
        return ev + (Fb / 2.0) * (lnSum - ilSum - aSq + static_cast<double>(speakerCount * dimension));
    }

    const std::int64_t frameCount, dimension, speakerCount;  // T, D, S
    const double Fa, Fb, ratio;
    std::vector<double>& gamma;
    std::vector<double> pi;

private:
    std::vector<double> phiC, rho, frameConstants;  // the features, whitened, and each frame's log-normaliser (G)
    std::vector<double> Ns, invL, alpha, speakerQuadratic, lpi, logPosterior, logp, evidence;  // q and v are speakerQuadratic and logPosterior
};

}  // namespace

VBxClustering::RunResult VBxClustering::run(const std::vector<double>& features, std::int64_t frameCount,
                                            std::int64_t dimension, const std::vector<double>& phi,
                                            std::vector<double> gamma, std::int64_t speakerCount,
                                            std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                            double initSmoothing) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (frameCount > limit) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (speakerCount > limit) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (dimension > limit) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    if (initSmoothing >= 0)
        for (std::int64_t frame = 0; frame < frameCount; ++frame)
            softmaxRow(&gamma[frame * speakerCount], speakerCount, initSmoothing);
    for (std::int64_t frame = 0; frame < frameCount; ++frame) normaliseRow(&gamma[frame * speakerCount], speakerCount);
    VBxModel model(features, frameCount, dimension, phi, gamma, speakerCount, Fa, Fb);
    std::vector<double> elbos;
    for (std::int64_t i = 0; i < maxIterations; ++i) {
        model.accumulateStatistics();
        model.updateSpeakers();
        model.updateResponsibilities();
        model.updateWeights();
        const double elbo = model.evidenceLowerBound();
        elbos.push_back(elbo);
        if (i > 0 && std::fabs(elbo - elbos[elbos.size() - 2]) < epsilon) break;
        if (i + 1 == maxIterations) break;
    }
    return {std::move(gamma), std::move(model.pi), std::move(elbos)};
}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<std::int64_t>& initialClusters) const {
    VBxOutput empty;
    const std::int64_t frameCount = static_cast<std::int64_t>(rhoFeatures.size());
    if (frameCount == 0) return empty;
    const std::int64_t dimension = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (dimension == 0) {
        logger.error("VBx received empty feature vectors");
        return empty;
    }
    const auto interval = diarizationSignposter().beginInterval("VBx Clustering Algorithm");
    std::vector<double> phi = pldaTransform.psi;
    if (static_cast<std::int64_t>(phi.size()) != dimension) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(dimension) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(dimension), 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto label : initialClusters) ++histogram[label];
    const std::int64_t speakerCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
    std::string hist = "[";
    for (const auto& [label, count] : histogram) hist += (hist.size() > 1 ? ", " : "") + std::to_string(label) + ": " + std::to_string(count);
    logger.debug("VBx warm start clusters: " + std::to_string(speakerCount) + " histogram: " + hist + "]");

    std::vector<double> features(static_cast<std::size_t>(frameCount * dimension));
    for (std::int64_t frame = 0; frame < frameCount; ++frame)
        for (std::int64_t dim = 0; dim < dimension; ++dim)
            features[frame * dimension + dim] =
                dim < static_cast<std::int64_t>(rhoFeatures[frame].size()) ? rhoFeatures[frame][dim] : 0.0;
    std::vector<double> gamma0(static_cast<std::size_t>(frameCount * speakerCount), 0.0);
    if (!initialClusters.empty()) {
        for (std::size_t j = 0; j < initialClusters.size() && static_cast<std::int64_t>(j) < frameCount; ++j)
            gamma0[j * speakerCount + std::clamp<std::int64_t>(initialClusters[j], 0, speakerCount - 1)] = 1.0;
    } else {
        std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(speakerCount));
    }
    RunResult result;
    try {
        result =
            run(features, frameCount, dimension, phi, gamma0, speakerCount, config.vbx.maxIterations,
                config.vbx.convergenceTolerance, config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const ASRError& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        result.gamma = gamma0;
        result.pi.assign(static_cast<std::size_t>(speakerCount), 1.0 / static_cast<double>(speakerCount));
        result.elbos.clear();
    }
    VBxOutput out;
    out.gamma.resize(static_cast<std::size_t>(frameCount));
    std::vector<std::int64_t> hard(static_cast<std::size_t>(frameCount), 0);
    for (std::int64_t frame = 0; frame < frameCount; ++frame) {
        out.gamma[frame].assign(result.gamma.begin() + frame * speakerCount,
                                result.gamma.begin() + (frame + 1) * speakerCount);
        for (std::int64_t speaker = 1; speaker < speakerCount; ++speaker)
            if (out.gamma[frame][speaker] > out.gamma[frame][hard[frame]]) hard[frame] = speaker;
    }
    if (!result.pi.empty()) {
        const auto [mn, mx] = std::minmax_element(result.pi.begin(), result.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + doubleText(*mn) + ", max: " + doubleText(*mx) +
                     ", count: " + std::to_string(result.pi.size()));
    } else {
        logger.debug("VBx mixture weights unavailable");
    }
    out.pi = std::move(result.pi);
    out.hardClusters = {std::move(hard)};
    out.numClusters = speakerCount;
    out.elbos = std::move(result.elbos);
    return out;
}

VBxOutput VBxClustering::applyConstraints(const VBxOutput& output, const std::vector<std::vector<double>>& training,
                                          const std::optional<SpeakerCountConstraints>& constraints) {
    if (!constraints) return output;
    static const AppLogger constraintLogger("OfflineVBx");
    const std::int64_t min = constraints->minSpeakers, max = constraints->maxSpeakers;
    const std::int64_t assigned = output.assignedClusterCount(), active = output.activeClusterCount();
    const std::int64_t count = (assigned > max || assigned < min) ? assigned : active;
    std::int64_t target;
    if (count < min) {
        target = min;
    } else if (count > max) {
        target = max;
    } else {
        return output;
    }
    constraintLogger.info("Speaker count " + std::to_string(count) + " outside bounds [" + std::to_string(min) + ", " +
                          std::to_string(max) + "]; re-clustering to " + std::to_string(target));
    auto km = KMeansClustering::clusterWithCentroidsNInit(training, target, 100, 10, 0);
    VBxOutput out = output;
    out.hardClusters = {std::move(km.clusters)};
    out.centroids = std::move(km.centroids);
    out.numClusters = target;
    out.wasAdjusted = true;
    out.originalClusterCount = count;
    return out;
}

}  // namespace vocalith
