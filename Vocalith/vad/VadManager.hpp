#pragma once
// The voice activity detector: one recurrent speech-probability model over 4096-sample windows
// of engine audio (16 kHz mono float), whole-buffer runs, speech segmentation and live streaming
// steps. Operations run one at a time; the recurrent state belongs to the callers, so one
// detector serves any number of streams.
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "models/DownloadProgress.hpp"
#include "runtime/ANEMemoryOptimizer.hpp"
#include "runtime/AppLogger.hpp"
#include "vad/VadError.hpp"
#include "vad/VadSegmentation.hpp"
#include "vad/VadStreaming.hpp"
#include "vad/VadTypes.hpp"

namespace platform::avfoundation {
class AVAudioPCMBuffer;
}

namespace vocalith {

class AudioConverter;

class VadManager {
public:
    static constexpr int sampleRate = 16000;
    static constexpr int chunkSize = 4096;

    // Loads the model from the package's models folder, downloading it first when missing.
    // Throws the model hub's error, or VadError::modelLoadingFailed.
    explicit VadManager(VadConfig config, const ProgressHandler& progressHandler = {});
    // The same below `modelDirectory`/Models instead of the package's folder.
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const ProgressHandler& progressHandler = {});
    // Takes a loaded model; downloads nothing and cannot fail.
    VadManager(VadConfig config, std::shared_ptr<platform::coreml::MLModel> vadModel);
    ~VadManager();

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    bool isAvailable() const;
    const VadConfig& config() const { return config_; }
    const VadConfig& currentConfig() const { return config_; }

    // One window: the first 4096 samples, a shorter chunk padded with its last sample. No state
    // means the zero state. Throws VadError.
    VadResult processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState = std::nullopt);
    // One result per 4096 samples (the last window padded), from the zero state. Throws VadError.
    std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    std::vector<VadResult> process(std::span<const float> samples) { return processAudioSamples(samples); }
    // Any PCM buffer, converted to engine audio first (conversion errors pass on).
    std::vector<VadResult> process(const platform::avfoundation::AVAudioPCMBuffer& buffer);
    // An audio file, read and resampled to engine audio first (its errors pass on).
    std::vector<VadResult> process(const std::filesystem::path& audioFile);

    std::vector<VadSegment> segmentSpeech(std::span<const float> samples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // An audio file read and resampled window by window: only each window's probability is kept,
    // so a recording of any length costs its probabilities, not its samples. The same segments as
    // segmentSpeech over the whole file's samples. The file's errors pass on.
    struct FileSegmentation {
        std::vector<VadSegment> segments;
        std::int64_t totalSamples = 0;  // engine-audio samples the file held
    };
    FileSegmentation segmentSpeech(const std::filesystem::path& audioFile,
                                   const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // The segments of a whole-buffer run from its probabilities alone.
    std::vector<VadSegment> segmentSpeech(const std::vector<float>& probabilities, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config) const;
    std::vector<VadSegment> segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) const;
    std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    // One live step: runs the window, advances the stream's state and returns at most one event.
    // On error the caller's state is untouched (it is only replaced by the returned one).
    VadStreamResult processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                          const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(),
                                          bool returnSeconds = false, int timeResolution = 2);
    VadStreamState makeStreamState() const { return VadStreamState::initial(); }

private:
    void loadUnifiedModel(const std::optional<std::filesystem::path>& modelDirectory,
                          const ProgressHandler& progressHandler);
    static std::filesystem::path getDefaultBaseDirectory();
    // The first of the outputs a window reads ("vad_output", "new_hidden_state", "new_cell_state")
    // that the model declares under no name the window's lookup would find; none when all are there.
    static std::optional<std::string> undeclaredOutput(const platform::coreml::MLModel& model);
    VadResult processChunkLocked(std::span<const float> chunk, const VadState& state);
    // Runs every window of the file in order from the zero state; returns the samples read.
    std::int64_t forEachFileWindow(const std::filesystem::path& audioFile, const std::function<void(const VadResult&)>& each);
    struct ModelOutput {
        float probability;
        VadState state;
    };
    ModelOutput processUnifiedModel(std::span<const float> window, const VadState& state);

    AppLogger logger_{"VadManager"};
    VadConfig config_;
    std::unique_ptr<AudioConverter> audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::shared_ptr<platform::coreml::MLModel> vadModel_;
    mutable std::mutex mutex_;
};

}  // namespace vocalith
