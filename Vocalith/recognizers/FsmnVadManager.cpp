#include "recognizers/FsmnVadManager.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {
constexpr std::array<int, 4> buckets{512, 1024, 2048, 3072};
constexpr int featureDim = 400;
constexpr int overlapFrames = 2;
}  // namespace

FsmnVadManager::FsmnVadManager(FsmnVadModels models) : models_(std::move(models)) {}

FsmnVadManager FsmnVadManager::load(const ProgressHandler& progressHandler) {
    return FsmnVadManager(FsmnVadModels::load(FsmnVadModels::download(false, progressHandler)));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    return decide(silenceProbabilities(audio));
}

std::vector<FsmnVadSegment> FsmnVadManager::detect(const std::filesystem::path& audioURL) {
    const auto samples = AudioConverter(16000.0, false).resampleAudioFile(audioURL);
    return detect(samples);
}

std::vector<float> FsmnVadManager::silenceProbabilities(const std::vector<float>& audio) const {
    return concatenateChunks(audio.size(), [&](std::size_t start, std::size_t end) {
        return chunkSilence(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                                audio.begin() + static_cast<std::ptrdiff_t>(end)));
    });
}

std::vector<float> FsmnVadManager::concatenateChunks(std::size_t sampleCount, const ChunkScorer& score) {
    std::vector<float> all;
    std::size_t start = 0;
    while (sampleCount > 0) {
        const std::size_t end = std::min(start + static_cast<std::size_t>(chunkSamples), sampleCount);
        auto probs = score(start, end);
        // Later chunks start two frames early; those two repeat frames already held.
        const std::size_t skip = start > 0 ? std::min<std::size_t>(overlapFrames, probs.size()) : 0;
        if (probs.size() == skip) break;
        all.insert(all.end(), probs.begin() + static_cast<std::ptrdiff_t>(skip), probs.end());
        if (start + chunkSamples >= sampleCount) break;
        if (all.size() < overlapFrames) break;
        const std::size_t next = (all.size() - overlapFrames) * samplesPerFrame;
        // A scorer that yields too few frames would otherwise never move forward.
        if (next >= sampleCount || next <= start) break;
        start = next;
    }
    return all;
}

std::vector<float> FsmnVadManager::chunkSilence(const std::vector<float>& samples) const {
    const auto features = recognizers::runWaveformModel(*models_.preprocessor, samples, 32768.0f, "FSMN-VAD preprocessor");
    recognizers::requireDimension(features, 3, 2, featureDim, "FSMN-VAD preprocessor", "features");
    const std::int64_t frames = features->shape()[1];
    if (frames == 0) {
        // Audio too short for one window gives no frames; audio several frames long must give some.
        if (samples.size() >= 4 * static_cast<std::size_t>(samplesPerFrame))
            throw ASRError::processingFailed("FSMN-VAD preprocessor produced no frames for " +
                                             std::to_string(samples.size()) + " samples");
        return {};
    }
    if (frames > buckets.back()) {
        throw ASRError::processingFailed("FSMN-VAD preprocessor produced " + std::to_string(frames) +
                                         " frames, more than the largest bucket of " +
                                         std::to_string(buckets.back()));
    }
    const int bucket = *std::find_if(buckets.begin(), buckets.end(), [&](int b) { return b >= frames; });
    const auto feats = recognizers::paddedFeatures(*features, frames, bucket, featureDim);
    const auto scoreOut = models_.scorer->prediction(MLDictionaryFeatureProvider({{"feats", feats}}));
    const auto scores = recognizers::requireArrayOutput(*scoreOut, "scores", "FSMN-VAD scorer");
    recognizers::requireDimension(scores, 3, 1, frames, "FSMN-VAD scorer", "scores");
    recognizers::requireDimension(scores, 3, 2, 1, "FSMN-VAD scorer", "scores");
    // NaN scores have a meaning of their own in the decision (not speech), so they are read as given.
    const auto values = recognizers::readOutput(*scores, {1, platform::coreml::atLeast(frames), platform::coreml::anyDim},
                                                platform::coreml::Finite::notChecked, "FSMN-VAD scorer", "scores");
    std::vector<float> silence(static_cast<std::size_t>(frames));
    for (std::int64_t j = 0; j < frames; ++j) {
        const float p = values(0, j, 0);
        // Every other value is a probability: one outside [0, 1] (infinity too) is the model's failure.
        if (!std::isnan(p) && !(p >= 0.0f && p <= 1.0f))
            throw ASRError::processingFailed("FSMN-VAD scorer: output \"scores\" element " + std::to_string(j) +
                                             " is " + std::to_string(p) + ", outside a probability's [0, 1]");
        silence[static_cast<std::size_t>(j)] = p;
    }
    return silence;
}

std::vector<FsmnVadSegment> FsmnVadManager::decide(const std::vector<float>& silence) {
    constexpr int window = 20;
    constexpr int speechOnSum = 15;
    constexpr int lookback = 35;
    constexpr int silenceRunToEnd = 80;
    constexpr int endBackoff = 70;
    constexpr int maxSegmentFrames = 6000;
    constexpr float speechThreshold = 0.2f;

    std::array<int, window> ring{};
    int sum = 0;
    bool windowSpeech = false;
    bool inSegment = false;
    int segStart = 0;
    int silenceRun = 0;
    std::vector<FsmnVadSegment> segments;
    const int count = static_cast<int>(silence.size());
    for (int i = 0; i < count; ++i) {
        const float p = silence[static_cast<std::size_t>(i)];
        const int flag = (!std::isnan(p) && p <= speechThreshold) ? 1 : 0;
        sum += flag - ring[static_cast<std::size_t>(i % window)];
        ring[static_cast<std::size_t>(i % window)] = flag;

        bool toSpeech = false;
        bool speechToSpeech = false;
        if (!windowSpeech && sum >= speechOnSum) {
            toSpeech = true;
            windowSpeech = true;
        } else if (windowSpeech && sum <= speechOnSum) {
            windowSpeech = false;
        } else if (windowSpeech) {
            speechToSpeech = true;
        }
        if (toSpeech) {
            if (!inSegment) {
                inSegment = true;
                segStart = std::max(0, i - lookback);
            }
            silenceRun = 0;
        } else if (speechToSpeech) {
            if (inSegment) silenceRun = 0;
        } else if (inSegment) {
            if (++silenceRun >= silenceRunToEnd) {
                segments.push_back({segStart * 10, (i - endBackoff) * 10});
                inSegment = false;
                continue;
            }
        }
        if (inSegment && i - segStart >= maxSegmentFrames) {
            segments.push_back({segStart * 10, i * 10});
            inSegment = false;
            windowSpeech = false;
        }
    }
    if (inSegment) segments.push_back({segStart * 10, count * 10});
    return segments;
}

}  // namespace vocalith
