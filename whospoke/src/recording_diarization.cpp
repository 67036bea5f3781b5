#include "recording_diarization.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <span>
#include <vector>

#include "embedding.hpp"
#include "speaker_join.hpp"
#include "voice_prints.hpp"

namespace whospoke {

namespace {

// A window's speaker is printed from pieces of its turns: up to 6 s each, at least 1 s where it
// has such, at most 8 of them spread over the window.
constexpr float kPrintPiece = 6.0f;
constexpr float kShortestPrintPiece = 1.0f;
constexpr std::size_t kPiecesPerSpeaker = 8;

// The window's speakers in the order of their numbers, with their sample ranges in the window.
std::map<std::int32_t, std::vector<SampleRange>> rangesBySpeaker(const DiarizationRun& run, float rate, std::size_t n) {
    std::map<std::int32_t, std::vector<SampleRange>> out;
    for (const auto& s : run.segments) {
        const SampleRange r = sampleRange(s.start, s.end, rate, n);
        auto& ranges = out[s.speaker];
        if (r.first < r.last) ranges.push_back(r);
    }
    return out;
}

SpeakerJoin::WindowSpeaker printOf(const EngineState& state, const std::vector<float>& window,
                                   const std::vector<SampleRange>& ranges, float rate) {
    const auto piece = static_cast<std::size_t>(kPrintPiece * rate);
    const auto shortest = static_cast<std::size_t>(kShortestPrintPiece * rate);
    SpeakerJoin::WindowSpeaker out;
    std::vector<SampleRange> pieces;
    SampleRange longest;
    for (const auto& range : ranges) {
        out.seconds += static_cast<double>(range.last - range.first) / rate;
        if (range.last - range.first > longest.last - longest.first) longest = range;
        for (std::size_t at = range.first; at < range.last && piece > 0; at += piece) {
            const std::size_t end = std::min(at + piece, range.last);
            if (end - at >= shortest) pieces.push_back({at, end});
        }
    }
    if (pieces.empty() && longest.first < longest.last) pieces.push_back(longest);
    std::vector<double> sum;
    const std::size_t count = std::min(pieces.size(), kPiecesPerSpeaker);
    for (std::size_t i = 0; i < count; ++i) {
        const SampleRange& chosen = pieces[i * pieces.size() / count];
        const auto embedding =
            embed_slice(state, state.turnExtractor,
                        std::span<const float>(window.data() + chosen.first, chosen.last - chosen.first));
        if (!embedding) continue;
        double norm = 0;
        for (const float value : *embedding) norm += static_cast<double>(value) * value;
        norm = std::sqrt(norm);
        if (sum.empty()) sum.assign(embedding->size(), 0.0);
        for (std::size_t k = 0; k < embedding->size() && k < sum.size(); ++k) sum[k] += (*embedding)[k] / norm;
    }
    if (!sum.empty()) out.print = std::vector<float>(sum.begin(), sum.end());
    return out;
}

// The next window of `audio` into `window`, whose memory is kept from one window to the next.
// False when nothing follows this window.
bool nextWindow(RecordingReader& audio, std::vector<float>& window, std::size_t size) {
    window.clear();
    window.reserve(size);
    audio.read(window, size);
    return !audio.atEnd();
}

}  // namespace

std::optional<RecordingDiarization> diarizeRecording(EngineState& state, RecordingReader& audio,
                                                     const SherpaOnnxFastClusteringConfig& clustering) {
    const float rate = static_cast<float>(audio.targetRate());
    const auto size = static_cast<std::size_t>(kWindowSeconds * audio.targetRate());
    std::vector<float> window;
    bool more = nextWindow(audio, window, size);
    if (!more) {
        auto run = runDiarization(state, clustering, window);
        if (!run) return std::nullopt;
        return RecordingDiarization{std::move(*run), window.size()};
    }

    SpeakerJoin join(clustering.threshold, clustering.num_clusters);
    RecordingDiarization out;
    std::vector<Segment>& segments = out.run.segments;
    // Where each speaker's last segment of the window before lies in `segments`.
    std::vector<std::size_t> lastBefore;
    for (;;) {
        const auto run = runDiarization(state, clustering, window);
        if (!run) return std::nullopt;
        const auto ranges = rangesBySpeaker(*run, rate, window.size());
        std::vector<std::int32_t> locals;
        std::vector<SpeakerJoin::WindowSpeaker> speakers;
        for (const auto& [local, speakerRanges] : ranges) {
            locals.push_back(local);
            speakers.push_back(printOf(state, window, speakerRanges, rate));
        }
        const std::vector<std::int32_t> ids = join.join(speakers);
        const auto idOf = [&](std::int32_t local) {
            return ids[static_cast<std::size_t>(std::lower_bound(locals.begin(), locals.end(), local) -
                                                locals.begin())];
        };

        // A turn cut by the window's start goes on in the segment that ended at it: the pause
        // between the two is closed as the library closes short pauses.
        const double offset = static_cast<double>(out.samples) / rate;
        std::vector<std::size_t> last;
        std::vector<std::int32_t> continued;
        for (const auto& segment : run->segments) {
            Segment shifted{static_cast<float>(offset + segment.start), static_cast<float>(offset + segment.end),
                            idOf(segment.speaker)};
            const std::int32_t who = join.resolve(shifted.speaker);
            std::size_t at = segments.size();
            if (std::find(continued.begin(), continued.end(), who) == continued.end()) {
                continued.push_back(who);
                for (const std::size_t before : lastBefore) {
                    Segment& earlier = segments[before];
                    if (join.resolve(earlier.speaker) == who &&
                        shifted.start - earlier.end < state.config.minDurationOff) {
                        earlier.end = std::max(earlier.end, shifted.end);
                        at = before;
                    }
                }
            }
            if (at == segments.size()) segments.push_back(shifted);
            // One entry a speaker: its latest segment.
            const auto same = std::find_if(last.begin(), last.end(), [&](std::size_t index) {
                return join.resolve(segments[index].speaker) == who;
            });
            if (same != last.end()) *same = at;
            else last.push_back(at);
        }
        lastBefore = std::move(last);
        out.samples += window.size();
        if (!more) break;
        more = nextWindow(audio, window, size);
    }

    // Speakers that only the whole recording shows to be one are merged now; where that leaves
    // two segments of one speaker overlapping or a short pause apart, they become one, as the
    // library joins them within a window.
    join.finish();
    std::vector<Segment> joined;
    std::map<std::int32_t, std::size_t> latest;  // speaker -> its last segment in `joined`
    for (Segment& segment : segments) {
        segment.speaker = join.resolve(segment.speaker);
        const auto it = latest.find(segment.speaker);
        if (it != latest.end() && segment.start - joined[it->second].end < state.config.minDurationOff) {
            joined[it->second].end = std::max(joined[it->second].end, segment.end);
            continue;
        }
        latest[segment.speaker] = joined.size();
        joined.push_back(segment);
    }
    segments = std::move(joined);
    // Numbered from 0 in the order the speakers were found, so that the first window keeps the
    // numbers it has on its own.
    compactSpeakers(out.run);
    return out;
}

}  // namespace whospoke
