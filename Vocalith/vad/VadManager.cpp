#include "vad/VadManager.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/ModelOutput.hpp"
#include "avfoundation/AudioFileReader.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr int kContext = VadState::contextLength;
constexpr int kState = VadState::stateLength;
constexpr int kWindow = VadManager::chunkSize;

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// The output of exactly one of the names, else the first whose lower-cased name contains one.
MLMultiArrayPtr featureValue(const MLFeatureProvider& output, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto array = output.multiArrayValue(name)) return array;
    }
    const auto available = output.featureNames();
    for (const auto& name : names) {
        const auto wanted = lower(name);
        for (const auto& candidate : available) {
            if (lower(candidate).find(wanted) == std::string::npos) continue;
            if (auto array = output.multiArrayValue(candidate)) return array;
        }
    }
    return nullptr;
}

// A state output: none when it is missing or holds fewer than a state's values; otherwise it must
// be [1, 128] (or [128]) of finite values, or the reader refuses it.
std::optional<std::array<float, kState>> stateValues(const MLMultiArrayPtr& array,
                                                     const platform::coreml::OutputName& name) {
    if (!array || array->count() < kState) return std::nullopt;
    const platform::coreml::ModelOutput out(array, name);
    const auto values = out.rank() == 1 ? out.values<float>({kState}, platform::coreml::Finite::required)
                                        : out.values<float>({1, kState}, platform::coreml::Finite::required);
    std::array<float, kState> state{};
    values.copyRange(0, kState, state.data());
    return state;
}

}  // namespace

std::optional<std::string> VadManager::undeclaredOutput(const platform::coreml::MLModel& model) {
    const auto& declared = model.modelDescription().outputDescriptionsByName;
    // The window's lookup: the name itself, else a name that holds it, case aside.
    for (const std::string wanted : {"vad_output", "new_hidden_state", "new_cell_state"}) {
        const bool found = std::any_of(declared.begin(), declared.end(), [&](const auto& entry) {
            return entry.second.multiArrayConstraint && lower(entry.first).find(wanted) != std::string::npos;
        });
        if (!found) return wanted;
    }
    return std::nullopt;
}

VadManager::VadManager(VadConfig config, std::shared_ptr<platform::coreml::MLModel> vadModel)
    : config_(config), audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)),
      vadModel_(std::move(vadModel)) {
    logger_.info("VAD initialized with provided model");
}

VadManager::VadManager(VadConfig config, const ProgressHandler& progressHandler)
    : config_(config), audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)) {
    loadUnifiedModel(std::nullopt, progressHandler);
}

VadManager::VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
                       const ProgressHandler& progressHandler)
    : config_(config), audioConverter_(std::make_unique<AudioConverter>(std::nullopt, false)) {
    loadUnifiedModel(modelDirectory, progressHandler);
}

VadManager::~VadManager() = default;

std::vector<VadResult> VadManager::process(const platform::avfoundation::AVAudioPCMBuffer& buffer) {
    std::vector<float> samples = audioConverter_->isTargetFormat(buffer.format())
                                     ? AudioConverter::extractFloatArray(buffer)
                                     : audioConverter_->convertBuffer(buffer, audioConverter_->targetFormat());
    return processAudioSamples(samples);
}

std::vector<VadResult> VadManager::process(const std::filesystem::path& audioFile) {
    std::vector<VadResult> results;
    forEachFileWindow(audioFile, [&](const VadResult& r) { results.push_back(r); });
    return results;
}

std::int64_t VadManager::forEachFileWindow(const std::filesystem::path& audioFile,
                                           const std::function<void(const VadResult&)>& each) {
    // The windows are the ones a whole-buffer run cuts: the file's samples in order, 4096 at a
    // time, the last one short.
    const auto reader = audioConverter_->openAudioFile(audioFile);
    std::lock_guard lock(mutex_);
    std::vector<float> window;
    window.reserve(kWindow);
    VadState state = VadState::initial();
    std::int64_t total = 0;
    for (;;) {
        window.clear();
        if (!reader->readWindow(window, kWindow)) break;
        total += static_cast<std::int64_t>(window.size());
        const VadResult result = processChunkLocked(window, state);
        state = result.outputState;
        each(result);
    }
    return total;
}

VadManager::FileSegmentation VadManager::segmentSpeech(const std::filesystem::path& audioFile,
                                                       const VadSegmentationConfig& config) {
    std::vector<float> probabilities;
    FileSegmentation out;
    out.totalSamples = forEachFileWindow(audioFile, [&](const VadResult& r) { probabilities.push_back(r.probability); });
    out.segments = segmentSpeech(probabilities, out.totalSamples, config);
    return out;
}

bool VadManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return vadModel_ != nullptr;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& inputState) {
    std::lock_guard lock(mutex_);
    return processChunkLocked(chunk, inputState.value_or(VadState::initial()));
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const VadState& state) {
    if (!vadModel_) throw VadError::notInitialized();
    const auto started = std::chrono::steady_clock::now();

    std::array<float, kWindow> window{};
    const std::size_t n = std::min<std::size_t>(chunk.size(), kWindow);
    std::copy_n(chunk.begin(), n, window.begin());
    const float fill = chunk.empty() ? 0.0f : chunk[n - 1];
    std::fill(window.begin() + static_cast<std::ptrdiff_t>(n), window.end(), fill);

    auto output = processUnifiedModel(window, state);
    std::copy(window.end() - kContext, window.end(), output.state.context.begin());

    VadResult result;
    result.probability = output.probability;
    result.isVoiceActive = output.probability >= config_.defaultThreshold;
    result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    result.outputState = output.state;
    return result;
}

VadManager::ModelOutput VadManager::processUnifiedModel(std::span<const float> window, const VadState& state) {
    try {
        auto audio = memoryOptimizer_.getPooledBuffer("vad_audio_input", {1, kContext + kWindow},
                                                      MLMultiArrayDataType::float32);
        auto hidden = memoryOptimizer_.getPooledBuffer("vad_hidden_state", {1, kState}, MLMultiArrayDataType::float32);
        auto cell = memoryOptimizer_.getPooledBuffer("vad_cell_state", {1, kState}, MLMultiArrayDataType::float32);
        std::array<float, kContext + kWindow> packed{};
        std::copy(state.context.begin(), state.context.end(), packed.begin());
        std::copy_n(window.begin(), std::min<std::size_t>(window.size(), kWindow), packed.begin() + kContext);
        audio->assignFromDense(packed.data());
        hidden->assignFromDense(state.hiddenState.data());
        cell->assignFromDense(state.cellState.data());

        MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
            {"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
        auto output = vadModel_->prediction(input);

        static const std::vector<std::string> probabilityNames{"vad_output"}, hiddenNames{"new_hidden_state"},
            cellNames{"new_cell_state"};
        auto probability = featureValue(*output, probabilityNames);
        if (!probability || probability->count() < 1) {
            logger_.error("No vad output found");
            throw VadError::modelProcessingFailed("No VAD output");
        }
        // Every window reads these: under names made once they allocate nothing.
        static const platform::coreml::OutputName hiddenName("Silero VAD", "new_hidden_state");
        static const platform::coreml::OutputName cellName("Silero VAD", "new_cell_state");
        static const platform::coreml::OutputName probabilityName("Silero VAD", "vad_output");
        auto newHidden = featureValue(*output, hiddenNames);
        auto hiddenValues = stateValues(newHidden, hiddenName);
        if (!hiddenValues) {
            logger_.error("No new hidden state output found");
            throw VadError::modelProcessingFailed("No new hidden state output");
        }
        auto newCell = featureValue(*output, cellNames);
        auto cellValues = stateValues(newCell, cellName);
        if (!cellValues) {
            logger_.error("No new cell state output found");
            throw VadError::modelProcessingFailed("No new cell state output");
        }
        const platform::coreml::ModelOutput probabilityOutput(probability, probabilityName);
        const auto p = probabilityOutput.rank() == 1
                           ? probabilityOutput.values<float>({1}, platform::coreml::Finite::required)
                           : probabilityOutput.values<float>({1, 1}, platform::coreml::Finite::required);
        const float probabilityValue = p.flat(0);
        platform::coreml::requireWithin({&probabilityValue, 1}, 0.0f, 1.0f, "Silero VAD", "vad_output", "a probability");
        ModelOutput result{probabilityValue, {}};
        result.state.hiddenState = *hiddenValues;
        result.state.cellState = *cellValues;
        return result;
    } catch (const std::exception& e) {
        logger_.error(std::string("Model processing failed: ") + e.what());
        throw VadError::modelProcessingFailed(e.what());
    }
}

std::vector<VadResult> VadManager::processAudioSamples(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    std::vector<VadResult> results;
    results.reserve((samples.size() + kWindow - 1) / kWindow);
    VadState state = VadState::initial();
    for (std::size_t offset = 0; offset < samples.size(); offset += kWindow) {
        const std::size_t n = std::min<std::size_t>(kWindow, samples.size() - offset);
        results.push_back(processChunkLocked(samples.subspan(offset, n), state));
        state = results.back().outputState;
    }
    return results;
}

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config) {
    auto results = processAudioSamples(samples);
    return segmentSpeech(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<float> probabilities;
    probabilities.reserve(results.size());
    for (const auto& r : results) probabilities.push_back(r.probability);
    return segmentSpeech(probabilities, totalSamples, config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<float>& probabilities, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
    std::vector<VadSegment> segments;
    if (probabilities.empty() || totalSamples < 1) return segments;
    for (auto [start, end] : detectSpeechSampleRanges(probabilities, totalSamples, config_.defaultThreshold, config)) {
        start = std::clamp<std::int64_t>(start, 0, totalSamples);
        end = std::clamp<std::int64_t>(end, start, totalSamples);
        segments.push_back({static_cast<double>(start) / sampleRate, static_cast<double>(end) / sampleRate});
    }
    return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config) {
    const auto n = static_cast<std::int64_t>(samples.size());
    std::vector<std::vector<float>> pieces;
    for (const auto& segment : segmentSpeech(samples, config)) {
        const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, n);
        const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, n);
        pieces.emplace_back(samples.begin() + start, samples.begin() + end);
    }
    return pieces;
}

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
    std::lock_guard lock(mutex_);
    const VadResult window = processChunkLocked(chunk, state.modelState);
    return advanceVadStream(state, window.probability, static_cast<std::int64_t>(chunk.size()), window.outputState,
                            config_.defaultThreshold, config, returnSeconds, timeResolution);
}

}  // namespace vocalith
