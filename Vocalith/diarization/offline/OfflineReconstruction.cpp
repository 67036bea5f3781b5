#include "diarization/offline/OfflineReconstruction.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <limits>

#include "diarization/offline/ProfilingLog.hpp"

namespace vocalith {
namespace {

std::string label(std::int64_t cluster) { return "S" + std::to_string(cluster + 1); }

std::int64_t roundHalfAway(double v) {
    const double r = std::round(v);
    if (!(r > -9.2e18)) return std::numeric_limits<std::int64_t>::min() / 2;
    if (!(r < 9.2e18)) return std::numeric_limits<std::int64_t>::max() / 2;
    return static_cast<std::int64_t>(r);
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

OfflineReconstruction::Timeline::Timeline(const OfflineReconstruction& owner, double frameDuration,
                                          std::int64_t localSpeakers, const std::vector<std::vector<double>>& centroids,
                                          SpanEmbedder spanEmbedder, std::optional<std::int64_t> frameLimit, bool ordered)
    : owner_(owner),
      fd_(frameDuration),
      localSpeakers_(localSpeakers),
      centroids_(centroids),
      spanEmbedder_(std::move(spanEmbedder)),
      frameLimit_(frameLimit),
      ordered_(ordered) {}

std::int64_t OfflineReconstruction::Timeline::frameOf(double seconds) const {
    const std::int64_t g = std::max<std::int64_t>(roundHalfAway(seconds / fd_), 0);
    return frameLimit_ ? std::min(g, *frameLimit_ - 1) : g;
}

OfflineReconstruction::Timeline::Cell& OfflineReconstruction::Timeline::cellAt(std::int64_t frame) {
    while (first_ + static_cast<std::int64_t>(pending_.size()) <= frame) pending_.emplace_back();
    return pending_[static_cast<std::size_t>(frame - first_)];
}

void OfflineReconstruction::Timeline::addWindow(double offset, const FrameRows& weights,
                                                std::span<const std::int64_t> clusters) {
    if (weights.empty()) return;
    total_ = std::max(total_, offset + fd_ * static_cast<double>(weights.size()));
    // No later window starts before this one, so the frames before its first are settled.
    if (ordered_) decideBefore(frameOf(offset));
    const std::int64_t clusterCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(centroids_.size()));
    strongest_.resize(static_cast<std::size_t>(clusterCount));
    for (std::size_t windowFrame = 0; windowFrame < weights.size(); ++windowFrame) {
        const auto& frameWeights = weights[windowFrame];
        Cell& cell = cellAt(frameOf(offset + fd_ * static_cast<double>(windowFrame)));
        std::fill(strongest_.begin(), strongest_.end(), 0.0);
        for (std::size_t k = 0; k < std::min(clusters.size(), frameWeights.size()); ++k) {
            const auto cluster = clusters[k];
            if (cluster >= 0 && cluster < clusterCount)
                strongest_[cluster] = std::max(strongest_[cluster], static_cast<double>(frameWeights[k]));
        }
        for (float weight : frameWeights) cell.weightTotal += weight;
        cell.frameCount += 1;
        if (cell.sums.size() < strongest_.size()) {
            cell.sums.resize(strongest_.size(), 0.0);
            cell.counts.resize(strongest_.size(), 0.0);
        }
        for (std::int64_t cluster = 0; cluster < clusterCount; ++cluster)
            if (strongest_[cluster] > 0) cell.sums[cluster] += strongest_[cluster], cell.counts[cluster] += 1;
    }
}

void OfflineReconstruction::Timeline::decideBefore(std::int64_t frame) {
    for (; first_ < frame; ++first_) {
        if (pending_.empty()) {
            decide(first_, Cell{});
        } else {
            decide(first_, pending_.front());
            pending_.pop_front();
        }
    }
}

// Per frame: the rounded mean of the weights that fell on it is its speaker count (at most the
// local speakers and the clusters); that many clusters of highest mean activation hold it.
void OfflineReconstruction::Timeline::decide(std::int64_t frame, const Cell& cell) {
    const std::int64_t clusterCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(centroids_.size()));
    const std::int64_t cap = std::min(localSpeakers_, clusterCount);
    std::int64_t speakerCount = 0;
    if (cell.frameCount > 0) {
        speakerCount =
            std::clamp<std::int64_t>(static_cast<std::int64_t>(std::nearbyint(cell.weightTotal / cell.frameCount)), 0,
                                     std::max<std::int64_t>(cap, 0));
        ++histogram_[speakerCount];
    }
    std::vector<double> activation(static_cast<std::size_t>(clusterCount), 0.0);
    bool silentClusters = true;
    for (std::size_t cluster = 0; cluster < cell.sums.size() && cluster < activation.size(); ++cluster) {
        if (cell.counts[cluster] > 0) activation[cluster] = cell.sums[cluster] / cell.counts[cluster];
        if (cell.sums[cluster] != 0) silentClusters = false;
    }
    // One speaker that no cluster voted for: the run such frames make may be embedded anew.
    const bool reembed = owner_.config.zeroVoteReembed.enabled && spanEmbedder_ && !centroids_.empty();
    if (reembed && speakerCount == 1 && silentClusters) {
        if (zeroVoteEnd_ <= zeroVoteStart_) zeroVoteStart_ = frame;
        zeroVoteEnd_ = frame + 1;
        return;
    }
    if (zeroVoteEnd_ > zeroVoteStart_) closeZeroVoteRun();
    std::vector<std::int64_t> chosen;
    if (speakerCount > 0) {
        std::vector<std::int64_t> order(static_cast<std::size_t>(clusterCount));
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](auto a, auto b) { return activation[a] > activation[b]; });
        chosen.assign(order.begin(), order.begin() + std::min(speakerCount, clusterCount));
    }
    cut(frame, chosen, activation);
}

// A run of frames that no cluster voted for takes the cluster nearest the run's own embedding
// when it lasts long enough, else (or when that fails) the first cluster, as a tie would.
void OfflineReconstruction::Timeline::closeZeroVoteRun() {
    const std::int64_t runStart = zeroVoteStart_, runEnd = zeroVoteEnd_;
    zeroVoteStart_ = zeroVoteEnd_ = 0;
    std::int64_t cluster = 0;
    if (static_cast<double>(runEnd - runStart) * fd_ >= owner_.config.zeroVoteReembed.minDurationSeconds) {
        const double start = static_cast<double>(runStart) * fd_, end = static_cast<double>(runEnd) * fd_;
        const std::string span = "[" + formatNumber("%.2f", start) + "s\u2013" + formatNumber("%.2f", end) + "s]";
        std::optional<ZeroVoteReembedder::Assignment> assigned;
        if (auto embedding = spanEmbedder_(start, end))
            assigned =
                ZeroVoteReembedder::assignment(std::vector<double>(embedding->begin(), embedding->end()), centroids_);
        if (assigned) {
            cluster = assigned->cluster;
            std::string cos;
            for (double similarity : assigned->similarities)
                cos += (cos.empty() ? "" : ", ") + formatNumber("%.3f", similarity);
            owner_.logger.info("Zero-vote re-embed " + span + ": assigned S" + std::to_string(cluster + 1) + " (cosines [" + cos + "])");
        } else {
            owner_.logger.warning("Zero-vote re-embed " + span + ": embedding failed; keeping tie-break assignment");
        }
    }
    const std::vector<std::int64_t> only{cluster};
    const std::vector<double> none(std::max<std::size_t>(1, centroids_.size()), 0.0);
    for (std::int64_t frame = runStart; frame < runEnd; ++frame) cut(frame, only, none);
}

void OfflineReconstruction::Timeline::close(std::int64_t cluster, const Open& run, double endTime) {
    if (!(run.start < endTime)) return;
    const double score = std::clamp(run.frameCount > 0 ? run.scoreSum / static_cast<double>(run.frameCount) : 0.0, 0.0, 1.0);
    runs_.push_back(Run{cluster, static_cast<float>(run.start), static_cast<float>(endTime), static_cast<float>(score)});
}

// Closes the runs of clusters that no longer hold the frame and extends or opens the others.
void OfflineReconstruction::Timeline::cut(std::int64_t frame, const std::vector<std::int64_t>& clusters,
                                          const std::vector<double>& activation) {
    const double s = fd_ * static_cast<double>(frame);
    for (auto it = open_.begin(); it != open_.end();) {
        if (std::find(clusters.begin(), clusters.end(), it->first) == clusters.end()) {
            close(it->first, it->second, s);
            it = open_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto c : clusters) {
        const double a = c < static_cast<std::int64_t>(activation.size()) ? activation[c] : 0.0;
        auto it = open_.find(c);
        if (it != open_.end()) {
            it->second.end = s + fd_;
            it->second.scoreSum += a;
            ++it->second.frameCount;
        } else {
            open_.emplace(c, Open{s, s + fd_, a, 1});
        }
    }
}

std::vector<OfflineReconstruction::Run> OfflineReconstruction::Timeline::finish() {
    const std::int64_t F =
        frameLimit_ ? *frameLimit_ : std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total_ / fd_)));
    // Frames past the end (rounding at the very end) count as the last one.
    while (first_ + static_cast<std::int64_t>(pending_.size()) > F && pending_.size() > 1) {
        Cell extra = std::move(pending_.back());
        pending_.pop_back();
        Cell& last = pending_.back();
        if (last.sums.size() < extra.sums.size()) {
            last.sums.resize(extra.sums.size(), 0.0);
            last.counts.resize(extra.sums.size(), 0.0);
        }
        for (std::size_t c = 0; c < extra.sums.size(); ++c) last.sums[c] += extra.sums[c], last.counts[c] += extra.counts[c];
        last.weightTotal += extra.weightTotal;
        last.frameCount += extra.frameCount;
    }
    decideBefore(std::max(F, first_ + static_cast<std::int64_t>(pending_.size())));
    if (zeroVoteEnd_ > zeroVoteStart_) closeZeroVoteRun();
    for (const auto& [c, run] : open_) close(c, run, run.end);
    open_.clear();
    if (!histogram_.empty()) {
        std::string text;
        for (const auto& [n, count] : histogram_) text += (text.empty() ? "" : ", ") + std::to_string(n) + ":" + std::to_string(count);
        owner_.logger.debug("Speaker-count histogram " + text);
    }
    return std::move(runs_);
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::segmentsOf(
    const std::vector<Run>& runs, const std::function<std::string(std::int64_t)>& labelOf,
    const std::function<std::vector<float>(std::int64_t)>& embeddingOf) const {
    // Merging joins runs of one label only, so each label's embedding is set once at the end.
    std::vector<TimedSpeakerSegment> segments;
    segments.reserve(runs.size());
    std::map<std::string, std::int64_t> clusterOf;
    for (const auto& r : runs) {
        segments.emplace_back(labelOf(r.cluster), std::vector<float>{}, r.start, r.end, r.score);
        clusterOf.emplace(segments.back().speakerId, r.cluster);
    }
    auto out = sanitize(mergeSegments(std::move(segments),
                                      std::max(config.postProcessing.minGapDurationSeconds, config.segmentation.minDurationOff)));
    std::map<std::string, std::vector<float>> embeddings;
    for (auto& s : out) {
        auto it = embeddings.find(s.speakerId);
        if (it == embeddings.end()) it = embeddings.emplace(s.speakerId, embeddingOf(clusterOf.at(s.speakerId))).first;
        s.embedding = it->second;
    }
    return out;
}

std::vector<TimedSpeakerSegment> OfflineReconstruction::buildSegments(
    const SegmentationOutput& seg, const std::vector<std::vector<std::int64_t>>& hardClusters,
    const std::vector<std::vector<double>>& centroids, const SpanEmbedder& spanEmbedder) const {
    if (seg.numChunks < 1 || seg.numFrames < 1 || !(seg.frameDuration > 0)) return {};
    const double fd = seg.frameDuration;
    auto offsetOf = [&](std::int64_t chunk) {
        return chunk < static_cast<std::int64_t>(seg.chunkOffsets.size())
                   ? seg.chunkOffsets[chunk]
                   : config.segmentation.windowDurationSeconds * static_cast<double>(chunk);
    };
    double total = 0;
    bool ordered = true;
    for (std::int64_t j = 0; j < seg.numChunks; ++j) {
        total = std::max(total, offsetOf(j) + fd * static_cast<double>(seg.numFrames));
        if (j > 0 && offsetOf(j) < offsetOf(j - 1)) ordered = false;
    }
    const std::int64_t frameCount = std::max<std::int64_t>(1, static_cast<std::int64_t>(std::ceil(total / fd)));
    const std::int64_t clusterCount = static_cast<std::int64_t>(centroids.size());
    Timeline timeline(*this, fd, seg.numSpeakers, centroids, spanEmbedder, frameCount, ordered);
    const std::vector<std::int64_t> fallback(static_cast<std::size_t>(std::max<std::int64_t>(seg.numSpeakers, 0)), -2);
    for (std::int64_t j = 0; j < seg.numChunks; ++j) {
        if (j >= static_cast<std::int64_t>(seg.speakerWeights.size()) || seg.speakerWeights[j].empty()) continue;
        timeline.addWindow(offsetOf(j), seg.speakerWeights[j],
                           j < static_cast<std::int64_t>(hardClusters.size()) ? hardClusters[j] : fallback);
    }
    return segmentsOf(timeline.finish(), label, [&](std::int64_t cluster) -> std::vector<float> {
        if (cluster >= 0 && cluster < clusterCount)
            return std::vector<float>(centroids[cluster].begin(), centroids[cluster].end());
        return clusterCount > 0 ? std::vector<float>(centroids.front().size(), 0.0f) : std::vector<float>{};
    });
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
        const float start = seg.startTimeSeconds, end = seg.endTimeSeconds;
        const float keptStart = out.empty() ? start : std::max(start, out.back().endTimeSeconds);
        if (end <= keptStart || static_cast<double>(end - keptStart) < minDuration) continue;
        const float keptShare = end - start > 0 ? (end - keptStart) / (end - start) : 1.0f;
        out.emplace_back(seg.speakerId, seg.embedding, keptStart, end,
                         std::max(0.0f, std::min(keptShare * seg.qualityScore, 1.0f)));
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
