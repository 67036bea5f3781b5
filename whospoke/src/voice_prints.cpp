#include "voice_prints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "diarization.hpp"
#include "embedding.hpp"
#include "error_chain.hpp"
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

nlohmann::json vectorJson(const std::vector<float>& values) {
    nlohmann::json out = nlohmann::json::array();
    for (const float v : values) out.push_back(static_cast<double>(v));
    return out;
}

}  // namespace

void cutWindows(std::size_t first, std::size_t last, std::size_t window, std::size_t shortest, std::vector<SampleRange>& out) {
    std::size_t at = first;
    while (last - at >= shortest && at < last) {
        const std::size_t end = std::min(at + window, last);
        out.push_back({at, end});
        at = end;
    }
}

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

float windowRms(std::span<const float> samples) {
    float sum = 0.0f;
    for (const float v : samples) sum += v * v;
    return std::sqrt(sum / static_cast<float>(std::max<std::size_t>(samples.size(), 1)));
}

std::vector<std::size_t> gateAndThin(const std::vector<float>& rms) {
    std::vector<float> sorted = rms;
    // NaN sorts last; it never passes the gate.
    std::sort(sorted.begin(), sorted.end(), [](float x, float y) {
        if (std::isnan(x)) return false;
        if (std::isnan(y)) return true;
        return x < y;
    });
    const float median = sorted.empty() ? 0.0f : sorted[sorted.size() / 2];
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < rms.size(); ++i)
        if (rms[i] > 0.0f && rms[i] >= kEnergyGate * median) kept.push_back(i);
    if (kept.size() > kWindowsPerSpeaker) {
        std::vector<std::size_t> thinned;
        for (std::size_t i = 0; i < kWindowsPerSpeaker; ++i) thinned.push_back(kept[i * kept.size() / kWindowsPerSpeaker]);
        kept = std::move(thinned);
    }
    return kept;
}

void speakerWindows(const std::vector<std::array<float, 2>>& spans, float sampleRate, std::size_t totalSamples, RecordingWindows& out) {
    const std::size_t w3 = samplesOf(kSpeakerWindow, sampleRate);
    const std::size_t shortest = samplesOf(kShortestSpeakerWindow, sampleRate);
    std::vector<SampleRange> pool, cuts;
    std::size_t pooled = 0;
    for (const auto& span : spans) {
        const SampleRange range = sampleRange(span[0], span[1], sampleRate, totalSamples);
        if (range.first >= range.last) continue;
        if (range.last - range.first < shortest) {
            pool.push_back(range);
            pooled += range.last - range.first;
        } else {
            cutWindows(range.first, range.last, w3, shortest, cuts);
        }
    }
    for (const SampleRange& cut : cuts) out.add({&cut, 1});

    // A window of the pool is made of the short spans it lies over.
    cuts.clear();
    if (pooled >= shortest) cutWindows(0, pooled, w3, shortest, cuts);
    const auto length = [&](std::size_t index) { return pool[index].last - pool[index].first; };
    std::vector<SampleRange> pieces;
    std::size_t first = 0, at = 0;  // the first short span a window can lie over, and where it begins in the pool
    for (const SampleRange& cut : cuts) {
        while (at + length(first) <= cut.first) at += length(first++);
        pieces.clear();
        for (std::size_t i = first, from = at; from < cut.last; from += length(i++)) {
            const std::size_t lo = std::max(cut.first, from), hi = std::min(cut.last, from + length(i));
            pieces.push_back({pool[i].first + (lo - from), pool[i].first + (hi - from)});
        }
        out.add(pieces);
    }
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
    for (const auto& segment : segments) pairs.emplace_back(segment.start, segment.end);
    const auto cover = speechCover(std::move(pairs));

    // Every window to embed, with its turn; then the recording is read once more and each window
    // embedded as its samples pass.
    RecordingWindows windows;
    std::vector<std::size_t> turnOf;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const SampleRange turnRange = sampleRange(segments[i].start, segments[i].end, sampleRate, recording->samples);
        if (turnRange.first < turnRange.last && static_cast<float>(turnRange.last - turnRange.first) >= kShortestTurn * sampleRate) {
            auto turn = turnWindows(turnRange.last - turnRange.first, sampleRate);
            if (turn.size() > 1) turn = coveredWindows(turn, turnRange.first, sampleRate, cover);
            for (const auto& piece : turn) {
                const SampleRange range{turnRange.first + piece.first, turnRange.first + piece.last};
                windows.add({&range, 1});
                turnOf.push_back(i);
            }
        }
    }
    std::vector<nlohmann::json> embeddings(segments.size(), nlohmann::json::array());
    gatherWindows(audio, windows, [&](std::size_t windowIndex, std::span<const float> slice) {
        if (auto embedding = embed_slice(state, state.turnExtractor, slice)) embeddings[turnOf[windowIndex]].push_back(vectorJson(*embedding));
    });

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

    // The recording is read as it passes, never held: once for its length, which bounds every span,
    // once for the energy of every window and once for the embeddings of those that pass the gate.
    RecordingReader audio(*command.filePath, state.sampleRate());
    const std::size_t totalSamples = audio.skipToEnd();
    const float sampleRate = static_cast<float>(state.sampleRate());
    std::size_t named = 0;
    for (const auto& speaker : command.speakers)
        for (const auto& span : speaker.spans) {
            const SampleRange range = sampleRange(span[0], span[1], sampleRate, totalSamples);
            if (range.first < range.last) named += range.last - range.first;
        }
    if (named > kSpanAudioPerFile * totalSamples) {
        char text[160];
        std::snprintf(text, sizeof text, "the speakers' spans name %.1f s of audio, more than %zu times the file's %.1f s",
                      static_cast<double>(named) / sampleRate, kSpanAudioPerFile, static_cast<double>(totalSamples) / sampleRate);
        throw ChainError(text);
    }

    RecordingWindows windows;
    std::vector<std::size_t> firstWindow;  // of each speaker, and the end of the last
    for (const auto& speaker : command.speakers) {
        firstWindow.push_back(windows.size());
        speakerWindows(speaker.spans, sampleRate, totalSamples, windows);
    }
    firstWindow.push_back(windows.size());
    std::vector<float> rms(windows.size());
    gatherWindows(audio, windows, [&](std::size_t windowIndex, std::span<const float> samples) { rms[windowIndex] = windowRms(samples); });

    // The windows that pass, speaker after speaker, and what their embedding gave.
    RecordingWindows chosen;
    std::vector<std::size_t> firstChosen;
    for (std::size_t speakerIndex = 0; speakerIndex < command.speakers.size(); ++speakerIndex) {
        firstChosen.push_back(chosen.size());
        const std::vector<float> own(rms.begin() + static_cast<std::ptrdiff_t>(firstWindow[speakerIndex]),
                                     rms.begin() + static_cast<std::ptrdiff_t>(firstWindow[speakerIndex + 1]));
        for (const std::size_t k : gateAndThin(own)) chosen.add(windows.pieces(firstWindow[speakerIndex] + k));
    }
    firstChosen.push_back(chosen.size());
    struct Print {
        std::optional<std::vector<float>> values;
        std::optional<ChainError> failure;
    };
    std::vector<Print> prints(chosen.size());
    gatherWindows(audio, chosen, [&](std::size_t windowIndex, std::span<const float> samples) {
        try {
            prints[windowIndex].values = embed_slice(state, extractor, samples);
        } catch (const ChainError& error) {
            prints[windowIndex].failure = error;
        }
    });

    nlohmann::json speakers = nlohmann::json::array();
    for (std::size_t speakerIndex = 0; speakerIndex < command.speakers.size(); ++speakerIndex) {
        nlohmann::json embeddings = nlohmann::json::array();
        float total = 0.0f;
        for (std::size_t windowIndex = firstChosen[speakerIndex]; windowIndex < firstChosen[speakerIndex + 1]; ++windowIndex) {
            // Windows were embedded in the recording's order; the failure reported is the first in the speakers'.
            if (prints[windowIndex].failure) throw *prints[windowIndex].failure;
            if (prints[windowIndex].values) {
                embeddings.push_back(vectorJson(*prints[windowIndex].values));
                total += static_cast<float>(chosen.length(windowIndex)) / sampleRate;
            }
        }
        speakers.push_back({{"embeddings", std::move(embeddings)},
                            {"id", command.speakers[speakerIndex].id},
                            {"seconds", static_cast<double>(roundSeconds(total))}});
    }
    return {{"dim", state.turnExtractor.dim}, {"speakers", std::move(speakers)}};
}

}  // namespace whospoke
