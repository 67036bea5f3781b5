#include "voice_prints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "diarization.hpp"
#include "embedding.hpp"
#include "error_chain.hpp"
#include "load_audio.hpp"
#include "recording_diarization.hpp"
#include "tavro/JsonSeconds.hpp"

namespace whospoke {

namespace {

constexpr float kTurnWindow = 6.0f;
constexpr float kTurnHop = 3.0f;
constexpr float kShortestTurn = 0.1f;
constexpr float kCoveredSpeech = 1.0f;
constexpr float kSpeakerWindow = 3.0f;
constexpr float kShortestSpeakerWindow = 1.5f;
constexpr float kEnergyGate = 0.15f;
constexpr std::size_t kWindowsPerSpeaker = 30;
// Speakers may talk over each other, but spans that name the file's audio more often than this
// are not a meeting: the windows' energy and the pools of short spans grow with their total.
constexpr std::size_t kSpanAudioPerFile = 4;

std::size_t samplesOf(float seconds, float sampleRate) {
    const float product = seconds * sampleRate;
    if (!(product > 0.0f)) return 0;
    if (product >= 18446744073709551615.0f) return SIZE_MAX;
    return static_cast<std::size_t>(product);
}

// Cuts [first, last) from its start into windows of `window`, while `shortest` samples remain.
void cut(std::size_t first, std::size_t last, std::size_t window, std::size_t shortest, std::vector<SampleRange>& out) {
    std::size_t at = first;
    while (last - at >= shortest && at < last) {
        const std::size_t end = std::min(at + window, last);
        out.push_back({at, end});
        at = end;
    }
}

nlohmann::json vectorJson(const std::vector<float>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (const float v : values) out.push_back(static_cast<double>(v));
    return out;
}

}  // namespace

SampleRange sampleRange(float start, float end, float sampleRate, std::size_t n) {
    const float s = start > 0.0f ? start : 0.0f;  // NaN counts as 0
    const float e = end > 0.0f ? end : 0.0f;
    return {std::min(n, samplesOf(s, sampleRate)), std::min(n, samplesOf(e, sampleRate))};
}

std::vector<SampleRange> turnWindows(std::size_t length, float sampleRate) {
    const std::size_t w = samplesOf(kTurnWindow, sampleRate);
    const std::size_t h = samplesOf(kTurnHop, sampleRate);
    if (w > 0 && h > 0 && length > w + h) {
        const double k = std::ceil(static_cast<double>(length - w) / static_cast<double>(h));
        const double step = static_cast<double>(length - w) / k;
        std::vector<SampleRange> out;
        for (std::size_t i = 0; i <= static_cast<std::size_t>(k); ++i) {
            const auto first = static_cast<std::size_t>(std::floor(step * static_cast<double>(i)));
            out.push_back({first, std::min(first + w, length)});
        }
        return out;
    }
    return {{0, length}};
}

std::vector<std::pair<float, float>> speechCover(std::vector<std::pair<float, float>> segments) {
    std::stable_sort(segments.begin(), segments.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::pair<float, float>> cover;
    for (const auto& s : segments) {
        if (!cover.empty() && s.first <= cover.back().second) {
            cover.back().second = std::max(cover.back().second, s.second);
        } else {
            cover.push_back(s);
        }
    }
    return cover;
}

std::vector<SampleRange> coveredWindows(const std::vector<SampleRange>& windows, std::size_t turnStart,
                                        float sampleRate, const std::vector<std::pair<float, float>>& cover) {
    std::vector<SampleRange> chosen;
    std::size_t best = 0;
    float bestCovered = -1.0f;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const float ws = static_cast<float>(turnStart + windows[i].first) / sampleRate;
        const float we = static_cast<float>(turnStart + windows[i].last) / sampleRate;
        float covered = 0.0f;
        for (const auto& [cs, ce] : cover) covered += std::max(0.0f, std::min(ce, we) - std::max(cs, ws));
        if (covered >= kCoveredSpeech) chosen.push_back(windows[i]);
        if (covered >= bestCovered) {
            bestCovered = covered;
            best = i;
        }
    }
    if (chosen.empty() && !windows.empty()) chosen.push_back(windows[best]);
    return chosen;
}

std::vector<std::span<const float>> gateAndThin(const std::vector<std::span<const float>>& windows) {
    std::vector<float> rms;
    rms.reserve(windows.size());
    for (const auto& w : windows) {
        float sum = 0.0f;
        for (const float v : w) sum += v * v;
        rms.push_back(std::sqrt(sum / static_cast<float>(std::max<std::size_t>(w.size(), 1))));
    }
    std::vector<float> sorted = rms;
    // NaN sorts last; it never passes the gate.
    std::sort(sorted.begin(), sorted.end(), [](float x, float y) {
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    });
    const float median = sorted.empty() ? 0.0f : sorted[sorted.size() / 2];
    std::vector<std::span<const float>> kept;
    for (std::size_t i = 0; i < windows.size(); ++i)
        if (rms[i] > 0.0f && rms[i] >= kEnergyGate * median) kept.push_back(windows[i]);
    if (kept.size() > kWindowsPerSpeaker) {
        std::vector<std::span<const float>> thinned;
        for (std::size_t i = 0; i < kWindowsPerSpeaker; ++i) thinned.push_back(kept[i * kept.size() / kWindowsPerSpeaker]);
        kept = std::move(thinned);
    }
    return kept;
}

std::vector<std::span<const float>> speakerWindows(const std::vector<float>& audio,
                                                   const std::vector<std::array<float, 2>>& spans, float sampleRate,
                                                   std::vector<float>& pool) {
    const std::size_t w3 = samplesOf(kSpeakerWindow, sampleRate);
    const std::size_t m = samplesOf(kShortestSpeakerWindow, sampleRate);
    std::vector<SampleRange> fromAudio;
    pool.clear();
    for (const auto& span : spans) {
        const SampleRange r = sampleRange(span[0], span[1], sampleRate, audio.size());
        if (r.first >= r.last) continue;
        if (r.last - r.first < m) {
            pool.insert(pool.end(), audio.begin() + static_cast<std::ptrdiff_t>(r.first),
                        audio.begin() + static_cast<std::ptrdiff_t>(r.last));
        } else {
            cut(r.first, r.last, w3, m, fromAudio);
        }
    }
    std::vector<SampleRange> fromPool;
    if (pool.size() >= m) cut(0, pool.size(), w3, m, fromPool);

    std::vector<std::span<const float>> windows;
    for (const auto& r : fromAudio) windows.emplace_back(audio.data() + r.first, r.last - r.first);
    for (const auto& r : fromPool) windows.emplace_back(pool.data() + r.first, r.last - r.first);
    return gateAndThin(windows);
}

float roundSeconds(float seconds) { return std::round(seconds * 100.0f) / 100.0f; }

nlohmann::json embedTurns(EngineState& state, const Command& command, float defaultThreshold) {
    const float threshold = command.threshold.value_or(defaultThreshold);
    const auto clustering = clusteringFor(0, threshold);
    RecordingReader audio(*command.filePath, state.sampleRate());
    const float sampleRate = static_cast<float>(audio.targetRate());
    const auto recording = diarizeRecording(state, audio, clustering);
    if (!recording) throw ChainError("speech segmentation failed");
    const std::vector<Segment>& segments = recording->run.segments;

    std::vector<std::pair<float, float>> pairs;
    for (const auto& s : segments) pairs.emplace_back(s.start, s.end);
    const auto cover = speechCover(std::move(pairs));

    // Every window to embed, as a range of the recording with its turn; then the recording is read
    // once more and each window embedded as its samples pass.
    struct Job {
        std::size_t turn;
        SampleRange range;
    };
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SampleRange r = sampleRange(segments[i].start, segments[i].end, sampleRate, recording->samples);
        if (r.first < r.last && static_cast<float>(r.last - r.first) >= kShortestTurn * sampleRate) {
            auto windows = turnWindows(r.last - r.first, sampleRate);
            if (windows.size() > 1) windows = coveredWindows(windows, r.first, sampleRate, cover);
            for (const auto& w : windows) jobs.push_back({i, {r.first + w.first, r.first + w.last}});
        }
    }
    std::stable_sort(jobs.begin(), jobs.end(), [](const Job& x, const Job& y) { return x.range.first < y.range.first; });

    std::vector<nlohmann::json> embeddings(segments.size(), nlohmann::json::array());
    audio.rewind();
    // The samples from `held` on: never more than the longest window and a block of the file.
    std::vector<float> buffer;
    std::size_t held = 0;
    for (const Job& job : jobs) {
        if (job.range.first > held && job.range.first - held > buffer.size() / 2) {
            const std::size_t drop = std::min(job.range.first - held, buffer.size());
            buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(drop));
            held += drop;
        }
        if (held + buffer.size() < job.range.last) audio.read(buffer, job.range.last - held - buffer.size());
        if (held + buffer.size() < job.range.last)
            throw ChainError("failed to read WAV file: " + *command.filePath, {"it held fewer samples when read again"});
        const std::span<const float> slice(buffer.data() + (job.range.first - held), job.range.last - job.range.first);
        if (auto e = embed_slice(state, state.turnExtractor, slice)) embeddings[job.turn].push_back(vectorJson(*e));
    }

    nlohmann::json turns = nlohmann::json::array();
    for (std::size_t i = 0; i < segments.size(); ++i)
        turns.push_back({{"embeddings", std::move(embeddings[i])},
                         {"end", tavro::jsonSeconds(segments[i].end)},
                         {"speaker", segments[i].speaker},
                         {"start", tavro::jsonSeconds(segments[i].start)}});
    return {{"dim", state.turnExtractor.dim}, {"turns", std::move(turns)}};
}

nlohmann::json embedSpeakers(EngineState& state, const Command& command) {
    ensure_voice_print_extractor(state);
    if (const auto* failed = std::get_if<VoicePrintFailed>(&state.voicePrint)) throw ChainError(failed->text);
    const Extractor& extractor = std::get<Extractor>(state.voicePrint);

    const std::vector<float> audio = load_audio(state.diarizer.get(), *command.filePath);
    const float sampleRate = static_cast<float>(state.sampleRate());
    std::size_t named = 0;
    for (const auto& speaker : command.speakers)
        for (const auto& span : speaker.spans) {
            const SampleRange r = sampleRange(span[0], span[1], sampleRate, audio.size());
            if (r.first < r.last) named += r.last - r.first;
        }
    if (named > kSpanAudioPerFile * audio.size()) {
        char text[160];
        std::snprintf(text, sizeof text, "the speakers' spans name %.1f s of audio, more than %zu times the file's %.1f s",
                      static_cast<double>(named) / sampleRate, kSpanAudioPerFile, static_cast<double>(audio.size()) / sampleRate);
        throw ChainError(text);
    }
    nlohmann::json speakers = nlohmann::json::array();
    std::vector<float> pool;
    for (const auto& speaker : command.speakers) {
        nlohmann::json embeddings = nlohmann::json::array();
        float total = 0.0f;
        for (const auto& window : speakerWindows(audio, speaker.spans, sampleRate, pool)) {
            if (auto e = embed_slice(state, extractor, window)) {
                embeddings.push_back(vectorJson(*e));
                total += static_cast<float>(window.size()) / sampleRate;
            }
        }
        speakers.push_back({{"embeddings", std::move(embeddings)},
                            {"id", speaker.id},
                            {"seconds", static_cast<double>(roundSeconds(total))}});
    }
    return {{"dim", state.turnExtractor.dim}, {"speakers", std::move(speakers)}};
}

}  // namespace whospoke
