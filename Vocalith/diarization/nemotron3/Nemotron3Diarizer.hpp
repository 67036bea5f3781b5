#pragma once
// 16 kHz mono audio to per-10-ms speaker probabilities with the Nemotron-3 model, chunk by chunk,
// the speaker cache and FIFO carrying the speakers across chunks. A whole recording at once or a
// stream; no lock: one call at a time.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diarization/nemotron3/Nemotron3Config.hpp"
#include "diarization/nemotron3/Nemotron3Models.hpp"
#include "diarization/nemotron3/Nemotron3StateUpdater.hpp"
#include "diarization/nemotron3/Nemotron3StreamingFrontend.hpp"
#include "runtime/AppLogger.hpp"

namespace vocalith {

class AudioMelSpectrogram;

class Nemotron3Diarizer {
public:
    struct PipelineProfile {
        double melSeconds = 0, chunkSliceSeconds = 0, inferenceSeconds = 0, inputPrepSeconds = 0, predictSeconds = 0,
               readbackSeconds = 0, stateUpdateSeconds = 0, outputAppendSeconds = 0, totalSeconds = 0;
        std::int64_t chunkCount = 0, skippedChunks = 0;
    };
    struct Result {
        std::vector<float> probabilities;  // frameCount x numSpeakers
        std::int64_t frameCount = 0;
        std::int64_t samples = 0;  // of audio read (by the file form)
    };

    Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models);
    ~Nemotron3Diarizer();

    // Throws the model bundle's errors.
    Result processComplete(const std::vector<float>& samples,
                           const std::optional<std::vector<bool>>& speechMask = std::nullopt);
    // Frame-major probabilities of the chunks a file yields, in order, as they are made.
    using FrameSink = std::function<void(std::span<const float> probabilities)>;
    // A 16 kHz-converted audio file, read and fed window by window through the stream: the same
    // probabilities as processComplete over the whole file's samples, without ever holding them.
    // With a sink each chunk's probabilities go to it and the result holds none, so a recording
    // of any length costs a window. The file's errors pass on.
    Result processFile(const std::filesystem::path& audioFile, const FrameSink& sink = {});
    void reset();
    Nemotron3ChunkResult step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                              std::int64_t leftOffsetMel, std::int64_t rightOffsetMel);

    // Streaming. appendAudio after finishStream throws Nemotron3Error::invalidState until reset().
    void appendAudio(std::span<const float> samples);
    std::vector<Nemotron3ChunkResult> processBufferedAudio();
    std::vector<Nemotron3ChunkResult> finishStream();

    static std::vector<Nemotron3Segment> segments(const std::vector<float>& probabilities, std::int64_t frameCount,
                                                  std::int64_t numSpeakers, float threshold, float frameSeconds,
                                                  float minDurationSeconds);

    const Nemotron3Config& config() const { return config_; }
    std::int64_t streamedFrameCount() const { return streamedFrameCount_; }
    const PipelineProfile& lastProfile() const { return lastProfile_; }
    const Nemotron3StreamingState& state() const { return state_; }

private:
    struct Timed {
        double inference = 0, update = 0;
    };
    Nemotron3ChunkResult runChunk(const std::vector<float>& features, std::int64_t length, std::int64_t left,
                                  std::int64_t right, Timed* timed, Nemotron3Models::Output* out);
    std::vector<Nemotron3ChunkResult> drain(bool final);

    Nemotron3Config config_;
    Nemotron3Models models_;
    Nemotron3StateUpdater updater_;
    Nemotron3StreamingState state_;
    AppLogger logger_;
    Nemotron3StreamingFrontend frontend_;
    bool streamFinished_ = false;
    std::int64_t streamedFrameCount_ = 0;
    PipelineProfile lastProfile_;
    std::unique_ptr<AudioMelSpectrogram> mel_;
};

}  // namespace vocalith
