#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine_state.hpp"
#include "recording_windows.hpp"

namespace whospoke {

struct Args;

// Loads the diarizer and the turn extractor; throws ChainError.
EngineState createEngine(const Args& args);

// The clustering a diarization runs with: a fixed count above 0, else an estimate with `threshold`.
// Throws ChainError for a threshold the library would refuse (it would then keep the previous
// request's clustering).
SherpaOnnxFastClusteringConfig clusteringFor(std::int32_t numSpeakers, float threshold);

struct Segment {
    float start = 0;
    float end = 0;
    std::int32_t speaker = 0;
};

struct DiarizationRun {
    std::int32_t numSpeakers = 0;
    std::vector<Segment> segments;  // in start order
};

// The speakers numbered from 0 without gaps, in the order of their numbers before, and
// `numSpeakers` the count of those numbers: the library can leave numbers unused (a cluster whose
// segments were all too short) and report them in its count.
void compactSpeakers(DiarizationRun& run);

// The slices of `samples` (at `rate`) that stand for what the library embedded of the speakers
// of `segments`: each segment cut, from its start, into slices of one, two, three... tenths of
// `window` up to whole windows (the lengths the windows the library slides over a turn leave of
// it), none shorter than `shortest`. Each speaker's first segment comes first, then each one's
// second and so on, and the slices end where they would cover more samples than `samples` holds.
// None for a window of fewer than 10 samples.
std::vector<SampleRange> clusteredSlices(const std::vector<Segment>& segments, float rate, std::size_t samples,
                                         std::size_t shortest, std::size_t window);

// The loudest slice of `samples` of each length of one to ten tenths of `window` (starting on a
// tenth, at least `shortest` long, and not silence), in that order. None for a window of fewer
// than 10 samples.
std::vector<SampleRange> loudestSlices(std::span<const float> samples, std::size_t shortest, std::size_t window);

// Sets the diarizer's clustering and diarizes `samples`, its speakers compacted; nullopt when the
// library returns nothing. The library keeps the embeddings it clusters to itself, so the
// loudestSlices are embedded with the same model before it runs, and the clusteredSlices after:
// one that is not finite, has no direction or is out of scale is the model's failure (ChainError
// naming it), never a result.
std::optional<DiarizationRun> runDiarization(EngineState& state, const SherpaOnnxFastClusteringConfig& clustering,
                                             const std::vector<float>& samples);

// {"numSpeakers":N,"spans":[{"end","speaker","start"}...]} of a run.
nlohmann::json resultJson(const DiarizationRun& run);

// The same for the WAV file at `path`, read and diarized a window at a time; throws ChainError.
nlohmann::json diarize_file(EngineState& state, const std::string& path, std::int32_t numSpeakers, float threshold);

}  // namespace whospoke
