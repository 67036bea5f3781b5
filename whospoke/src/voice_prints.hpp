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
#include "recording_windows.hpp"

namespace whospoke {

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

// Cuts [first, last) from its start into windows of `window` samples while `shortest` remain.
void cutWindows(std::size_t first, std::size_t last, std::size_t window, std::size_t shortest, std::vector<SampleRange>& out);

// Appends the windows of one speaker in a recording of `n` samples to `out`: those cut from its
// spans, then those cut from its pool of short spans laid end to end.
void speakerWindows(const std::vector<std::array<float, 2>>& spans, float sampleRate, std::size_t n, RecordingWindows& out);

// The RMS of a window, its squares summed in order.
float windowRms(std::span<const float> samples);

// The positions of the windows of RMS `rms` that pass the energy gate and the thinning to at most
// 30, in order.
std::vector<std::size_t> gateAndThin(const std::vector<float>& rms);

// round(seconds * 100) / 100, halves away from zero, in single precision.
float roundSeconds(float seconds);

// The handlers; each returns its result object (without "id" and "type") or throws ChainError.
nlohmann::json embedTurns(EngineState& state, const Command& command, float defaultThreshold);
nlohmann::json embedSpeakers(EngineState& state, const Command& command);

}  // namespace whospoke
