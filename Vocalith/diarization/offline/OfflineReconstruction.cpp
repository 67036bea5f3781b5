#include "diarization/offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <limits>

#include "diarization/offline/ProfilingLog.hpp"

namespace vocalith {
namespace {

struct Accumulator {
    double start;
    double end;
    double scoreSum;
    std::int64_t frameCount;
};

std::string label(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

std::int64_t roundHalfAway(double v) {
    const double r = std::round(v);
    if (!(r > -9.2e18)) return std::numeric_limits<std::int64_t>::min() / 2;
    if (!(r < 9.2e18)) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(r);
}

}  // namespace

// Per global frame: each cluster's summed and counted strongest weight, and the frame's summed
// weights and count, over every chunk that covers it.
struct OfflineReconstruction::FrameActivity {
    FrameActivity(std::int64_t F, std::int64_t K)
        : sums(F, std::vector<double>(K, 0.0)), counts(F, std::vector<double>(K, 0.0)), weightTotal(F, 0.0),
          frameCount(F, 0.0), strongest(K) {}

    // One chunk's frames, starting `offset` seconds in, its local speakers mapped to clusters by `map`.
    void addChunk(const FrameRows& weights, const std::vector<std::int64_t>& map, double offset, double fd) {
        const std::int64_t F = static_cast<std::int64_t>(frameCount.size());
        const std::int64_t K = static_cast<std::int64_t>(strongest.size());
        for (std::size_t u = 0; u < weights.size(); ++u) {
            const auto& w = weights[u];
            const std::int64_t g = std::clamp<std::int64_t>(roundHalfAway((offset + fd * static_cast<double>(u)) / fd), 0, F - 1);
            std::fill(strongest.begin(), strongest.end(), 0.0);
            for (std::size_t k = 0; k < std::min(map.size(), w.size()); ++k) {
                const auto c = map[k];
                if (c >= 0 && c < K) strongest[c] = std::max(strongest[c], static_cast<double>(w[k]));
            }
            for (float x : w) weightTotal[g] += x;
            frameCount[g] += 1;
            for (std::int64_t c = 0; c < K; ++c)
                if (strongest[c] > 0) sums[g][c] += strongest[c], counts[g][c] += 1;
        }
    }

    // Each cluster's mean strongest weight per frame (zero where it had none).
    std::vector<std::vector<double>> averages() const {
        std::vector<std::vector<double>> activation(sums.size(), std::vector<double>(strongest.size(), 0.0));
        for (std::size_t g = 0; g < sums.size(); ++g)
            for (std::size_t c = 0; c < strongest.size(); ++c)
                if (counts[g][c] > 0) activation[g][c] = sums[g][c] / counts[g][c];
        return activation;
    }

    std::vector<std::vector<double>> sums, counts;
    std::vector<double> weightTotal, frameCount;

private:
    std::vector<double> strongest;
};

namespace {

// Per frame, its speaker count's most active clusters, in order of activation.
std::vector<std::vector<std::int64_t>> strongestClusters(const std::vector<std::vector<double>>& activation,
                                                         const std::vector<std::int64_t>& speakers, std::int64_t K) {
    const std::int64_t F = static_cast<std::int64_t>(speakers.size());
    std::vector<std::vector<std::int64_t>> perFrame(F);
    std::vector<std::int64_t> order(static_cast<std::size_t>(K));
    for (std::int64_t g = 0; g < F; ++g) {
        if (speakers[g] <= 0) continue;
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return activation[g][a] > activation[g][b]; });
        perFrame[g].assign(order.begin(), order.begin() + std::min(speakers[g], K));
    }
    return perFrame;
}

// A segment per run of frames a cluster holds, scored by its mean activation and carrying the
// cluster's centroid.
std::vector<TimedSpeakerSegment> segmentsOf(const std::vector<std::vector<std::int64_t>>& perFrame,
                                            const std::vector<std::vector<double>>& activation,
                                            const std::vector<std::vector<double>>& centroids, double fd) {
    const std::int64_t F = static_cast<std::int64_t>(perFrame.size());
    const std::int64_t K = F > 0 ? static_cast<std::int64_t>(activation[0].size()) : 0;
    std::vector<TimedSpeakerSegment> segments;
    auto append = [&](std::int64_t cluster, const Accumulator& acc, double endTime) {
        if (!(acc.start < endTime)) return;
        double score = acc.frameCount > 0 ? acc.scoreSum / static_cast<double>(acc.frameCount) : 0;
        score = std::clamp(score, 0.0, 1.0);
        std::vector<float> embedding;
        if (cluster >= 0 && cluster < static_cast<std::int64_t>(centroids.size())) {
            embedding.assign(centroids[cluster].begin(), centroids[cluster].end());
        } else if (!centroids.empty()) {
            embedding.assign(centroids.front().size(), 0.0f);
        }
        segments.emplace_back(label(cluster), std::move(embedding), static_cast<float>(acc.start),
                              static_cast<float>(endTime), static_cast<float>(score));
    };
    std::map<std::int64_t, Accumulator> open;
    for (std::int64_t g = 0; g < F; ++g) {
        const double s = fd * static_cast<double>(g);
        const auto& A = perFrame[g];
        for (auto it = open.begin(); it != open.end();) {
            if (std::find(A.begin(), A.end(), it->first) == A.end()) {
                append(it->first, it->second, s);
                it = open.erase(it);
            } else {
                ++it;
            }
        }
        for (auto c : A) {
            const double a = c < K ? activation[g][c] : 0.0;
            auto it = open.find(c);
            if (it != open.end()) {
                it->second.end = s + fd;
                it->second.scoreSum += a;
                ++it->second.frameCount;
            } else {
                open.emplace(c, Accumulator{s, s + fd, a, 1});
            }
        }
    }
    for (const auto& [c, acc] : open) append(c, acc, acc.end);
    return segments;
}

}  // namespace

std::vector<std::pair<std::int64_t, std::int64_t>> ZeroVoteReembedder::detectRuns(
    const std::vector<std::int64_t>& counts, const std::vector<std::vector<double>>& sums, double frameDuration,
    double minDurationSeconds) {
    std::vector<std::pair<std::int64_t, std::int64_t>> runs;
    if (!(frameDuration > 0)) return runs;
    const std::int64_t frames = static_cast<std::int64_t>(std::min(counts.size(), sums.size()));
    std::int64_t start = -1;
    auto close = [&](std::int64_t end) {
        if (start >= 0 && static_cast<double>(end - start) * frameDuration >= minDurationSeconds) runs.emplace_back(start, end);
        start = -1;
    };
    for (std::int64_t f = 0; f < frames; ++f) {
        const bool zeroVote = counts[f] == 1 && std::all_of(sums[f].begin(), sums[f].end(), [](double v) { return v == 0; });
        if (zeroVote) {
            if (start < 0) start = f;
        } else {
            close(f);
        }
    }
    close(frames);
    return runs;
}

std::optional<ZeroVoteReembedder::Assignment> ZeroVoteReembedder::assignment(const std::vector<double>& e,
                                                                             const std::vector<std::vector<double>>& centroids) {
    if (e.empty() || centroids.empty()) return std::nullopt;
    for (double v : e)
        if (!std::isfinite(v)) return std::nullopt;
    Assignment out;
    double best = 0;
    for (std::size_t k = 0; k < centroids.size(); ++k) {
        const auto& c = centroids[k];
        if (c.size() != e.size()) return std::nullopt;
        double dot = 0, ne = 0, nc = 0;
        for (std::size_t i = 0; i < e.size(); ++i) dot += e[i] * c[i], ne += e[i] * e[i], nc += c[i] * c[i];
        const double sim = dot / std::sqrt(ne * nc);
        if (!std::isfinite(sim)) return std::nullopt;
        out.similarities.push_back(sim);
        if (k == 0 || sim > best) best = sim, out.cluster = static_cast<std::int64_t>(k);
    }
    return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& seg, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    if (seg.numChunks < 1 || seg.numFrames < 1 || !(seg.frameDuration > 0)) return {};
    const double fd = seg.frameDuration;
    auto offsetOf = [&](std::int64_t j) {
        return j < static_cast<std::int64_t>(seg.chunkOffsets.size()) ? seg.chunkOffsets[j]
                                                                       : config.segmentation.windowDurationSeconds * static_cast<double>(j);
    };
    double total = 0;
    for (std::int64_t j = 0; j < seg.numChunks; ++j) total = std::max(total, offsetOf(j) + fd * static_cast<double>(seg.numFrames));
    const std::int64_t F = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total / fd)));
    const std::int64_t K = std::max<std::int64_t>(1, static_cast<std::int64_t>(centroids.size()));
    FrameActivity activity(F, K);
    for (std::int64_t j = 0; j < seg.numChunks; ++j) {
        if (j >= static_cast<std::int64_t>(seg.speakerWeights.size()) || seg.speakerWeights[j].empty()) continue;
        const std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max<std::int64_t>(seg.numSpeakers, 0)), -2);
        activity.addChunk(seg.speakerWeights[j], j < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[j] : fallback,
                          offsetOf(j), fd);
    }
    const auto activation = activity.averages();
    const auto speakers = speakerCounts(activity, std::min<std::int64_t>(seg.numSpeakers, K));
    auto perFrame = strongestClusters(activation, speakers, K);
    if (config.zeroVoteReembed.enabled && spanEmbedder && !centroids.empty())
        reembedZeroVoteRuns(ZeroVoteReembedder::detectRuns(speakers, activity.sums, fd, config.zeroVoteReembed.minDurationSeconds),
                            fd, centroids, spanEmbedder, perFrame);
    return sanitize(mergeSegments(segmentsOf(perFrame, activation, centroids, fd),
                                  std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff)));
}

// Per global frame, the number of speakers: the rounded mean of the segmentation weights that
// fell on it, at most `cap`; logged as a histogram.
std::vector<std::int64_t> OfflineReconstruction::speakerCounts(const FrameActivity& activity, std::int64_t cap) const {
    const std::int64_t F = static_cast<std::int64_t>(activity.frameCount.size());
    std::vector<std::int64_t> speakers(F, 0);
    std::map<std::int64_t, std::int64_t> histogram;
    for (std::int64_t g = 0; g < F; ++g) {
        if (activity.frameCount[g] <= 0) continue;
        const double avg = activity.weightTotal[g] / activity.frameCount[g];
        const std::int64_t n = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::nearbyint(avg)), 0, std::max<std::int64_t>(cap, 0));
        speakers[g] = n;
        ++histogram[n];
    }
    if (!histogram.empty()) {
        std::string text;
        for (const auto& [n, count] : histogram) text += (text.empty() ? "" : ", ") + std::to_string(n) + ":" + std::to_string(count);
        logger.debug("Speaker-count histogram " + text);
    }
    return speakers;
}

// A run of frames that no cluster voted for takes the cluster nearest the run's own embedding.
void OfflineReconstruction::reembedZeroVoteRuns(const std::vector<std::pair<std::int64_t, std::int64_t>>& runs, double fd,
                                                const std::vector<std::vector<double>>& centroids,
                                                const SpanEmbedder& spanEmbedder,
                                                std::vector<std::vector<std::int64_t>>& perFrame) const {
    for (const auto& [a, b] : runs) {
        const double start = static_cast<double>(a) * fd, end = static_cast<double>(b) * fd;
        const std::string span = "[" + formatNumber("%.2f", start) + "s\u2013" + formatNumber("%.2f", end) + "s]";
        std::optional<ZeroVoteReembedder::Assignment> chosen;
        if (auto e = spanEmbedder(start, end)) chosen = ZeroVoteReembedder::assignment(std::vector<double>(e->begin(), e->end()), centroids);
        if (chosen) {
            for (std::int64_t g = a; g < b; ++g) perFrame[g] = {chosen->cluster};
            std::string cos;
            for (double s : chosen->similarities) cos += (cos.empty() ? "" : ", ") + formatNumber("%.3f", s);
            logger.info("Zero-vote re-embed " + span + ": assigned S" + std::to_string(chosen->cluster + 1) + " (cosines [" + cos + "])");
        } else {
            logger.warning("Zero-vote re-embed " + span + ": embedding failed; keeping tie-break assignment");
        }
    }
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::mergeSegments(std::vector<TimedSpeakerSegment> segments,
                                                                      double gap) const {
    if (segments.empty()) return {};
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    std::vector<TimedSpeakerSegment> out;
    TimedSpeakerSegment current = segments.front();
    for (std::size_t i = 1; i < segments.size(); ++i) {
        const auto& next = segments[i];
        if (next.speakerId == current.speakerId &&
            static_cast<double>(next.startTimeSeconds) - static_cast<double>(current.endTimeSeconds) <= gap) {
            const float d1 = current.durationSeconds(), d2 = next.durationSeconds();
            float score = d1 + d2 > 0 ? (d1 * current.qualityScore + d2 * next.qualityScore) / (d1 + d2)
                                      : (current.qualityScore + next.qualityScore) / 2;
            score = std::clamp(score, 0.0f, 1.0f);
            current = TimedSpeakerSegment(current.speakerId, current.embedding, current.startTimeSeconds,
                                          std::max(current.endTimeSeconds, next.endTimeSeconds), score);
        } else {
            out.push_back(current);
            current = next;
        }
    }
    out.push_back(current);
    return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::sanitize(std::vector<TimedSpeakerSegment> segments) const {
    std::stable_sort(segments.begin(), segments.end(),
                     [](const auto& a, const auto& b) { return a.startTimeSeconds < b.startTimeSeconds; });
    const float minDuration = std::max(static_cast<float>(config.embedding.minSegmentDurationSeconds),
                                       static_cast<float>(config.segmentation.minDurationOn));
    std::vector<TimedSpeakerSegment> kept;
    for (auto& s : segments)
        if (s.endTimeSeconds - s.startTimeSeconds >= minDuration) kept.push_back(std::move(s));
    return config.postProcessing.exclusiveSegments ? excludeOverlaps(kept) : kept;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::excludeOverlaps(const std::vector<TimedSpeakerSegment>& segments) const {
    std::vector<TimedSpeakerSegment> out;
    const double minDuration = config.embedding.minSegmentDurationSeconds;
    for (const auto& seg : segments) {
        const float s = seg.startTimeSeconds, e = seg.endTimeSeconds;
        const float t = out.empty() ? s : std::max(s, out.back().endTimeSeconds);
        if (e <= t || static_cast<double>(e - t) < minDuration) continue;
        const float r = e - s > 0 ? (e - t) / (e - s) : 1.0f;
        out.emplace_back(seg.speakerId, seg.embedding, t, e, std::max(0.0f, std::min(r * seg.qualityScore, 1.0f)));
    }
    return out;
}

std::map<std::string, std::vector<float>> OfflineReconstruction::buildSpeakerDatabase(
    const std::vector<TimedSpeakerSegment>& segments) const {
    std::map<std::string, std::pair<std::vector<float>, int>> sums;
    for (const auto& s : segments) {
        auto& [sum, count] = sums[s.speakerId];
        if (sum.size() < s.embedding.size()) sum.resize(s.embedding.size(), 0.0f);
        for (std::size_t i = 0; i < s.embedding.size(); ++i) sum[i] += s.embedding[i];
        ++count;
    }
    std::map<std::string, std::vector<float>> out;
    for (auto& [id, entry] : sums) {
        if (entry.second < 1) continue;
        const float scale = 1.0f / static_cast<float>(entry.second);
        for (float& x : entry.first) x *= scale;
        out[id] = std::move(entry.first);
    }
    return out;
}

}  // namespace vocalith
