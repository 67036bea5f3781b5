#pragma once
// Voice prints of a file's turns ("embed-turns") and of the host's speakers ("embed-speakers").
#include <array>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command.hpp"
#include "engine_state.hpp"

namespace whospoke {

struct SampleRange {
    std::size_t first = 0;
    std::size_t last = 0;  // one past
};

// [start, end] seconds as samples of a file of `n` samples.
SampleRange sampleRange(float start, float end, float sampleRate, std::size_t n);

// Windows (offsets into the turn) of a turn of `length` samples; several windows overlap evenly.
std::vector<SampleRange> turnWindows(std::size_t length, float sampleRate);

// Merged [start, end] intervals of all segments.
std::vector<std::pair<float, float>> speechCover(std::vector<std::pair<float, float>> segments);

// Which of several turn windows to embed: those with at least 1 s of speech under the cover, else
// the one with the most (the later on a tie). `turnStart` is the turn's first sample in the file.
std::vector<SampleRange> coveredWindows(const std::vector<SampleRange>& windows, std::size_t turnStart,
                                        float sampleRate, const std::vector<std::pair<float, float>>& cover);

// The windows of one speaker, cut from its spans and its pool of short spans, then gated by energy
// and thinned to at most 30. `pool` receives the copied short spans and must outlive the result.
std::vector<std::span<const float>> speakerWindows(const std::vector<float>& audio,
                                                   const std::vector<std::array<float, 2>>& spans, float sampleRate,
                                                   std::vector<float>& pool);

// The energy gate and the thinning on their own (exposed for tests).
std::vector<std::span<const float>> gateAndThin(const std::vector<std::span<const float>>& windows);

// round(seconds * 100) / 100, halves away from zero, in single precision.
float roundSeconds(float seconds);

// The handlers; each returns its result object (without "id" and "type") or throws ChainError.
nlohmann::json embedTurns(EngineState& state, const Command& command, float defaultThreshold);
nlohmann::json embedSpeakers(EngineState& state, const Command& command);

}  // namespace whospoke
