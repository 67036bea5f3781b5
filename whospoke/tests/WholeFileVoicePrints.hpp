#pragma once
// "embed-speakers" over a recording loaded whole, as whospoke answered before it read recordings
// as they pass: windows are views into the loaded samples and each speaker's short spans are
// copied into its pool. The tests and the meeting bench hold whospoke's replies to it.
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "command.hpp"
#include "embedding.hpp"
#include "error_chain.hpp"
#include "load_audio.hpp"
#include "voice_prints.hpp"

namespace whospoke::test {

// A request's "speakers" as the daemon reads them (the numbers as single-precision values).
inline std::vector<SpeakerSpans> speakerSpans(const nlohmann::json& speakers) {
    std::vector<SpeakerSpans> out;
    for (const auto& s : speakers) {
        out.push_back({s["id"].get<std::string>(), {}});
        for (const auto& span : s["spans"]) out.back().spans.push_back({span[0].get<float>(), span[1].get<float>()});
    }
    return out;
}

// The result object ("dim" and "speakers") for `speakers` over the WAV file at `path`.
inline nlohmann::json wholeFileSpeakers(EngineState& state, const std::string& path,
                                        const std::vector<SpeakerSpans>& speakers) {
    ensure_voice_print_extractor(state);
    if (const auto* failed = std::get_if<VoicePrintFailed>(&state.voicePrint)) throw ChainError(failed->text);
    const Extractor& extractor = std::get<Extractor>(state.voicePrint);
    const std::vector<float> audio = load_audio(state.diarizer.get(), path);
    const float rate = static_cast<float>(state.sampleRate());
    const auto window = static_cast<std::size_t>(3.0f * rate), shortest = static_cast<std::size_t>(1.5f * rate);

    nlohmann::json out = nlohmann::json::array();
    for (const auto& speaker : speakers) {
        std::vector<float> pool;
        std::vector<SampleRange> fromAudio, fromPool;
        for (const auto& span : speaker.spans) {
            const SampleRange r = sampleRange(span[0], span[1], rate, audio.size());
            if (r.first >= r.last) continue;
            if (r.last - r.first < shortest)
                pool.insert(pool.end(), audio.begin() + static_cast<long>(r.first), audio.begin() + static_cast<long>(r.last));
            else
                cutWindows(r.first, r.last, window, shortest, fromAudio);
        }
        if (pool.size() >= shortest) cutWindows(0, pool.size(), window, shortest, fromPool);
        std::vector<std::span<const float>> windows;
        for (const auto& r : fromAudio) windows.emplace_back(audio.data() + r.first, r.last - r.first);
        for (const auto& r : fromPool) windows.emplace_back(pool.data() + r.first, r.last - r.first);
        std::vector<float> rms;
        for (const auto& w : windows) rms.push_back(windowRms(w));

        nlohmann::json embeddings = nlohmann::json::array();
        float seconds = 0.0f;
        for (const std::size_t k : gateAndThin(rms)) {
            const auto e = embed_slice(state, extractor, windows[k]);
            if (!e) continue;
            embeddings.push_back(nlohmann::json::array());
            for (const float v : *e) embeddings.back().push_back(static_cast<double>(v));
            seconds += static_cast<float>(windows[k].size()) / rate;
        }
        out.push_back({{"embeddings", std::move(embeddings)},
                       {"id", speaker.id},
                       {"seconds", static_cast<double>(roundSeconds(seconds))}});
    }
    return {{"dim", state.turnExtractor.dim}, {"speakers", std::move(out)}};
}

}  // namespace whospoke::test
