// Token times of a Paraformer transcript: coarse times from the integrate-and-fire weights at three
// times the encoder frame rate, snapped to the nearest run of audio energy.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <tuple>

#include "coreml/MLMultiArray.hpp"
#include "recognizers/ParaformerConfig.hpp"
#include "recognizers/ParaformerManager.hpp"

namespace vocalith {

namespace {
constexpr int upsample = 3;
constexpr float tailWeight = 0.45f;
constexpr float fireThreshold = 0.9999f;
constexpr double stepSec = 0.02;
constexpr double hopSec = 0.01;
const std::string wordStart = "\u2581";

bool startsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }
bool endsWithContinuation(const std::string& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, "@@") == 0; }
}  // namespace

std::vector<int> ParaformerManager::cifWoHiddenFireIndices(const std::vector<float>& alphas, float threshold) {
    std::vector<int> fires;
    float sum = 0.0f;
    for (std::size_t i = 0; i < alphas.size(); ++i) {
        sum += alphas[i];
        if (sum >= threshold) {
            fires.push_back(static_cast<int>(i));
            sum -= 1.0f;
        }
    }
    return fires;
}

std::vector<float> ParaformerManager::energyEnvelope(const std::vector<float>& audio, double sampleRate, double hop) {
    const auto step = std::max<std::size_t>(1, static_cast<std::size_t>(sampleRate * hop));
    if (step >= audio.size()) return {};
    std::vector<float> env;
    env.reserve(audio.size() / step);
    for (std::size_t start = 0; start + step <= audio.size(); start += step) {
        double sq = 0;
        for (std::size_t i = start; i < start + step; ++i) sq += static_cast<double>(audio[i]) * audio[i];
        env.push_back(static_cast<float>(std::sqrt(sq / static_cast<double>(step))));
    }
    return env;
}

std::vector<float> ParaformerManager::smooth(const std::vector<float>& values, int window) {
    const int n = static_cast<int>(values.size());
    if (window <= 1 || window >= n) return values;
    const int half = window / 2;
    std::vector<float> out(values.size());
    for (int i = 0; i < n; ++i) {
        const int lo = std::max(i - half, 0);
        const int hi = std::min(i + half, n - 1);
        float sum = 0.0f;
        for (int j = lo; j <= hi; ++j) sum += values[static_cast<std::size_t>(j)];
        out[static_cast<std::size_t>(i)] = sum / static_cast<float>(hi - lo + 1);
    }
    return out;
}

float ParaformerManager::percentile(std::vector<float> values, float q) {
    if (values.empty()) return 0.0f;
    std::sort(values.begin(), values.end());
    const auto last = static_cast<long>(values.size() - 1);
    const long index = std::clamp(static_cast<long>(static_cast<float>(last) * q), 0L, last);
    return values[static_cast<std::size_t>(index)];
}

std::optional<std::pair<double, double>> ParaformerManager::energySpan(double from, double to, double centroid,
                                                                       const std::vector<float>& env, double hop,
                                                                       float threshold, int minRun) {
    if (env.empty() || hop <= 0 || from >= to || minRun < 1) return std::nullopt;
    const long count = static_cast<long>(env.size());
    const long first = static_cast<long>(from / hop);
    if (first >= count) return std::nullopt;
    const long start = std::max(first, 0L);
    const long last = std::min(std::max(static_cast<long>(to / hop), start), count - 1);
    std::optional<std::pair<long, long>> best;
    const long m = 2 * static_cast<long>(centroid / hop);
    for (long i = start; i <= last;) {
        if (!(env[static_cast<std::size_t>(i)] > threshold)) {
            ++i;
            continue;
        }
        long end = i;
        while (end + 1 <= last && env[static_cast<std::size_t>(end + 1)] > threshold) ++end;
        if (end - i + 1 >= minRun && (!best || std::labs(i + end - m) < std::labs(best->first + best->second - m)))
            best = std::make_pair(i, end);
        i = end + 1;
    }
    if (!best) return std::nullopt;
    return std::make_pair(static_cast<double>(best->first) * hop, static_cast<double>(best->second) * hop);
}

std::vector<TimestampedSegment> ParaformerManager::decodeWithTimestamps(const platform::coreml::MLMultiArray& logits,
                                                                        int tokenCount, const std::vector<float>& alphas,
                                                                        const std::vector<float>& audio) const {
    std::vector<std::string> tokens;
    for (int id : bestTokens(logits, tokenCount)) {
        if (id <= ParaformerConfig::eosId) continue;
        const auto it = models_.vocabulary.find(id);
        if (it != models_.vocabulary.end() && !it->second.empty()) tokens.push_back(it->second);
    }
    if (tokens.empty()) return {};

    std::vector<float> weights;
    weights.reserve(alphas.size() * upsample + 1);
    for (float alpha : alphas) weights.insert(weights.end(), upsample, alpha);
    weights.push_back(tailWeight);
    auto fires = cifWoHiddenFireIndices(weights, fireThreshold);
    if (fires.size() != tokens.size() + 1) {
        double total = 0;
        for (float weight : weights) total += weight;
        const auto scale = static_cast<float>(static_cast<double>(tokens.size() + 1) / std::max(total, 1e-6));
        for (float& weight : weights) weight *= scale;
        fires = cifWoHiddenFireIndices(weights, fireThreshold);
    }
    if (fires.size() < 2) return {};
    std::vector<double> fireTime;
    for (int fire : fires) fireTime.push_back(fire * stepSec);

    const auto env = energyEnvelope(audio, ParaformerConfig::sampleRate, hopSec);
    const auto sm = smooth(env, 3);
    const float thr = sm.empty() ? 1e-4f : std::max(2.5f * percentile(sm, 0.1f), 1e-4f);

    const std::size_t placedCount = std::min(fireTime.size() - 1, tokens.size());
    std::vector<float> gaps;
    for (std::size_t k = 1; k < placedCount; ++k) gaps.push_back(static_cast<float>(fireTime[k] - fireTime[k - 1]));
    const double gapLimit = gaps.empty() ? static_cast<double>(0.6f) : 2.0 * static_cast<double>(percentile(gaps, 0.5f));
    const double duration = static_cast<double>(audio.size()) / ParaformerConfig::sampleRate;

    struct Record {
        std::string text;
        double start;
        double end;
    };
    std::vector<Record> records;
    double prevEnd = 0;
    for (std::size_t j = 0; j < placedCount; ++j) {
        const double fireAt = fireTime[j];
        const double interval = j + 1 < placedCount ? fireTime[j + 1] - fireAt : std::min(std::max(gapLimit, 0.4), duration - fireAt);
        const double searchEnd = std::min(fireAt + 1.5 * interval + 0.15, duration);
        const auto span = energySpan(prevEnd, searchEnd, fireAt, sm, hopSec, thr, 3);
        double start = 0;
        double end = 0;
        if (span) {
            std::tie(start, end) = *span;
        } else {
            start = prevEnd;
            end = std::min(prevEnd + (interval > 0.1 ? interval : 0.1), duration);
        }
        records.push_back({tokens[j], start, end});
        prevEnd = end;
    }

    std::vector<TimestampedSegment> segments;
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string text = records[i].text;
        const double start = records[i].start;
        double end = records[i].end;
        while (endsWithContinuation(text)) {
            text.resize(text.size() - 2);
            if (i + 1 >= records.size()) break;
            ++i;
            std::string next = records[i].text;
            if (startsWith(next, wordStart)) next.erase(0, wordStart.size());
            text += next;
            end = records[i].end;
        }
        if (startsWith(text, wordStart)) text.erase(0, wordStart.size());
        if (!text.empty()) segments.push_back({std::max(start, 0.0), end, text});
    }
    return segments;
}

}  // namespace vocalith
