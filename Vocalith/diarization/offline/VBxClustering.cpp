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

void uniformRow(double* row, std::int64_t S) {
    for (std::int64_t s = 0; s < S; ++s) row[s] = 1.0 / static_cast<double>(S);
}

// Softmax of factor x row, with the uniform row when the sum is not a finite positive number.
void softmaxRow(double* row, std::int64_t S, double factor) {
    double m = -std::numeric_limits<double>::infinity();
    for (std::int64_t s = 0; s < S; ++s) m = std::max(m, factor * row[s]);
    double z = 0;
    for (std::int64_t s = 0; s < S; ++s) z += row[s] = std::exp(factor * row[s] - m);
    if (!(std::isfinite(z) && z > 0)) return uniformRow(row, S);
    for (std::int64_t s = 0; s < S; ++s) row[s] /= z;
}

void normaliseRow(double* row, std::int64_t S) {
    double z = 0;
    for (std::int64_t s = 0; s < S; ++s) z += row[s];
    if (!(std::isfinite(z) && z > 0)) return uniformRow(row, S);
    for (std::int64_t s = 0; s < S; ++s) row[s] /= z;
}

// One run's model over T frames of D dimensions and S speakers; every buffer is flat and row-major,
// and gamma (T x S, the responsibilities) is the caller's.
class VBxModel {
public:
    VBxModel(const std::vector<double>& X, std::int64_t T, std::int64_t D, const std::vector<double>& phi,
             std::vector<double>& gamma, std::int64_t S, double Fa, double Fb)
        : T(T), D(D), S(S), Fa(Fa), Fb(Fb), ratio(Fa / Fb), gamma(gamma),
          pi(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S)), phiC(static_cast<std::size_t>(D)),
          rho(static_cast<std::size_t>(T * D)), G(static_cast<std::size_t>(T)), Ns(S), invL(S * D), alpha(S * D), q(S),
          lpi(S), v(S), logp(T * S), evidence(T) {
        for (std::int64_t d = 0; d < D; ++d) phiC[d] = std::max(phi[d], 1e-12);
        for (std::int64_t t = 0; t < T; ++t) {
            double sq = 0;
            for (std::int64_t d = 0; d < D; ++d) {
                const double x = X[t * D + d];
                rho[t * D + d] = x * std::sqrt(phiC[d]);
                sq += x * x;
            }
            G[t] = -0.5 * (static_cast<double>(D) * log2Pi + sq);
        }
    }

    // Each speaker's share of the frames and its responsibility-weighted sum of features.
    void accumulateStatistics() {
        std::fill(Ns.begin(), Ns.end(), 0.0);
        std::fill(alpha.begin(), alpha.end(), 0.0);
        for (std::int64_t t = 0; t < T; ++t)
            for (std::int64_t s = 0; s < S; ++s) {
                const double g = gamma[t * S + s];
                Ns[s] += g;
                if (g == 0) continue;
                for (std::int64_t d = 0; d < D; ++d) alpha[s * D + d] += g * rho[t * D + d];
            }
    }

    // Each speaker's posterior mean and precision, and its log weight.
    void updateSpeakers() {
        for (std::int64_t s = 0; s < S; ++s) {
            q[s] = 0;
            for (std::int64_t d = 0; d < D; ++d) {
                const double denom = 1.0 + ratio * Ns[s] * phiC[d];
                const double il = denom <= 1e-12 ? 1e12 : 1.0 / denom;
                invL[s * D + d] = il;
                alpha[s * D + d] *= ratio * il;
                q[s] += (il + alpha[s * D + d] * alpha[s * D + d]) * phiC[d];
            }
            lpi[s] = std::log(std::max(pi[s], 1e-8));
        }
    }

    // Each frame's responsibilities and its log evidence; a row that cannot be normalised is uniform.
    void updateResponsibilities() {
        for (std::int64_t t = 0; t < T; ++t) {
            double m = -std::numeric_limits<double>::infinity();
            for (std::int64_t s = 0; s < S; ++s) {
                double dot = 0;
                for (std::int64_t d = 0; d < D; ++d) dot += rho[t * D + d] * alpha[s * D + d];
                logp[t * S + s] = Fa * (dot - 0.5 * q[s] + G[t]);
                v[s] = logp[t * S + s] + lpi[s];
                m = std::max(m, v[s]);
            }
            double z = 0;
            for (std::int64_t s = 0; s < S; ++s) z += v[s] = std::exp(v[s] - m);
            if (std::isfinite(z) && z > 0) {
                for (std::int64_t s = 0; s < S; ++s) gamma[t * S + s] = v[s] / z;
                evidence[t] = m + std::log(z);
            } else {
                uniformRow(&gamma[t * S], S);
                evidence[t] = m;
            }
        }
    }

    // The mixture weights from the responsibilities; uniform when they do not sum to a finite positive number.
    void updateWeights() {
        double piSum = 0;
        for (std::int64_t s = 0; s < S; ++s) {
            pi[s] = 0;
            for (std::int64_t t = 0; t < T; ++t) pi[s] += gamma[t * S + s];
            piSum += pi[s];
        }
        if (std::isfinite(piSum) && piSum > 0) {
            for (double& p : pi) p /= piSum;
        } else {
            std::fill(pi.begin(), pi.end(), 1.0 / static_cast<double>(S));
        }
    }

    double evidenceLowerBound() const {
        double lnSum = 0, ilSum = 0, aSq = 0, ev = 0;
        for (std::int64_t k = 0; k < S * D; ++k) {
            lnSum += std::log(invL[k]);
            ilSum += invL[k];
            aSq += alpha[k] * alpha[k];
        }
        for (double e : evidence) ev += e;
        return ev + (Fb / 2.0) * (lnSum - ilSum - aSq + static_cast<double>(S * D));
    }

    const std::int64_t T, D, S;
    const double Fa, Fb, ratio;
    std::vector<double>& gamma;
    std::vector<double> pi;

private:
    std::vector<double> phiC, rho, G;  // the features, whitened, and each frame's log-normaliser
    std::vector<double> Ns, invL, alpha, q, lpi, v, logp, evidence;
};

}  // namespace

VBxClustering::RunResult VBxClustering::run(const std::vector<double>& X, std::int64_t T, std::int64_t D,
                                            const std::vector<double>& phi, std::vector<double> gamma, std::int64_t S,
                                            std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                            double initSmoothing) {
    constexpr std::int64_t limit = std::numeric_limits<std::int32_t>::max();
    if (T > limit) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (S > limit) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (D > limit) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
    if (initSmoothing >= 0)
        for (std::int64_t t = 0; t < T; ++t) softmaxRow(&gamma[t * S], S, initSmoothing);
    for (std::int64_t t = 0; t < T; ++t) normaliseRow(&gamma[t * S], S);
    VBxModel model(X, T, D, phi, gamma, S, Fa, Fb);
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
    const std::int64_t T = static_cast<std::int64_t>(rhoFeatures.size());
    if (T == 0) return empty;
    const std::int64_t D = static_cast<std::int64_t>(rhoFeatures.front().size());
    if (D == 0) {
        logger.error("VBx received empty feature vectors");
        return empty;
    }
    const auto interval = diarizationSignposter().beginInterval("VBx Clustering Algorithm");
    std::vector<double> phi = pldaTransform.psi;
    if (static_cast<std::int64_t>(phi.size()) != D) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(D) + "); falling back to identity");
        phi.assign(static_cast<std::size_t>(D), 1.0);
    }
    std::map<std::int64_t, std::int64_t> histogram;
    for (auto c : initialClusters) ++histogram[c];
    const std::int64_t S = std::max<std::int64_t>(1, static_cast<std::int64_t>(histogram.size()));
    std::string hist = "[";
    for (const auto& [label, count] : histogram) hist += (hist.size() > 1 ? ", " : "") + std::to_string(label) + ": " + std::to_string(count);
    logger.debug("VBx warm start clusters: " + std::to_string(S) + " histogram: " + hist + "]");

    std::vector<double> X(static_cast<std::size_t>(T * D));
    for (std::int64_t t = 0; t < T; ++t)
        for (std::int64_t d = 0; d < D; ++d)
            X[t * D + d] = d < static_cast<std::int64_t>(rhoFeatures[t].size()) ? rhoFeatures[t][d] : 0.0;
    std::vector<double> gamma0(static_cast<std::size_t>(T * S), 0.0);
    if (!initialClusters.empty()) {
        for (std::size_t j = 0; j < initialClusters.size() && static_cast<std::int64_t>(j) < T; ++j)
            gamma0[j * S + std::clamp<std::int64_t>(initialClusters[j], 0, S - 1)] = 1.0;
    } else {
        std::fill(gamma0.begin(), gamma0.end(), 1.0 / static_cast<double>(S));
    }
    RunResult r;
    try {
        r = run(X, T, D, phi, gamma0, S, config.vbx.maxIterations, config.vbx.convergenceTolerance,
                config.clustering.warmStartFa, config.clustering.warmStartFb, 7.0);
    } catch (const ASRError& e) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + e.what());
        r.gamma = gamma0;
        r.pi.assign(static_cast<std::size_t>(S), 1.0 / static_cast<double>(S));
        r.elbos.clear();
    }
    VBxOutput out;
    out.gamma.resize(static_cast<std::size_t>(T));
    std::vector<std::int64_t> hard(static_cast<std::size_t>(T), 0);
    for (std::int64_t t = 0; t < T; ++t) {
        out.gamma[t].assign(r.gamma.begin() + t * S, r.gamma.begin() + (t + 1) * S);
        for (std::int64_t s = 1; s < S; ++s)
            if (out.gamma[t][s] > out.gamma[t][hard[t]]) hard[t] = s;
    }
    if (!r.pi.empty()) {
        const auto [mn, mx] = std::minmax_element(r.pi.begin(), r.pi.end());
        logger.debug("VBx mixture weights \u2013 min: " + doubleText(*mn) + ", max: " + doubleText(*mx) +
                     ", count: " + std::to_string(r.pi.size()));
    } else {
        logger.debug("VBx mixture weights unavailable");
    }
    out.pi = std::move(r.pi);
    out.hardClusters = {std::move(hard)};
    out.numClusters = S;
    out.elbos = std::move(r.elbos);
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
