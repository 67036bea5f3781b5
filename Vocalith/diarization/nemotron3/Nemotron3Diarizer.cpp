#include "diarization/nemotron3/Nemotron3Diarizer.hpp"

#include <algorithm>
#include <chrono>

#include "avfoundation/AudioFileReader.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "diarization/nemotron3/Nemotron3FeatureLoader.hpp"
#include "runtime/AudioConverter.hpp"
#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

constexpr std::int64_t kSub = Nemotron3Config::subsamplingFactor;
// Samples a file is fed in at a time: ten seconds, a few chunks.
constexpr std::size_t kFileWindowSamples = 160000;
std::int64_t encLeft(std::int64_t leftMel) { return (leftMel + kSub / 2) / kSub; }
std::int64_t encRight(std::int64_t rightMel) { return Nemotron3Config::encFramesCovering(rightMel); }

}  // namespace

Nemotron3Diarizer::Nemotron3Diarizer(Nemotron3Config config, Nemotron3Models models)
    : config_(std::move(config)),
      models_(std::move(models)),
      updater_(config_, models_.silenceEmbedding),
      state_(config_),
      logger_("Nemotron3Diarizer"),
      frontend_(config_),
      mel_(std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.97f, 0, 5.9604645e-8f,
                                                 AudioMelSpectrogram::LogFloorMode::additive, false)) {}

Nemotron3Diarizer::~Nemotron3Diarizer() = default;

void Nemotron3Diarizer::reset() {
    state_ = Nemotron3StreamingState(config_);
    frontend_.reset();
    streamFinished_ = false;
    streamedFrameCount_ = 0;
}

Nemotron3ChunkResult Nemotron3Diarizer::runChunk(const std::vector<float>& features, std::int64_t length,
                                                 std::int64_t left, std::int64_t right, Timed* timed,
                                                 Nemotron3Models::Output* keep) {
    auto t = Clock::now();
    Nemotron3Models::Output out = config_.splitGraph ? models_.runSplit(features, length, state_, config_)
                                                     : models_.run(features, length, state_, config_);
    if (timed) timed->inference = since(t);
    t = Clock::now();
    auto result = updater_.update(state_, out.chunkEmbeddings, out.chunkLength, out.predictions,
                                  out.highResPredictions, encLeft(left), encRight(right));
    if (timed) timed->update = since(t);
    if (keep) *keep = std::move(out);
    return result;
}

Nemotron3ChunkResult Nemotron3Diarizer::step(const std::vector<float>& chunkFeatures, std::int64_t chunkMelLength,
                                             std::int64_t leftOffsetMel, std::int64_t rightOffsetMel) {
    return runChunk(chunkFeatures, chunkMelLength, leftOffsetMel, rightOffsetMel, nullptr, nullptr);
}

Nemotron3Diarizer::Result Nemotron3Diarizer::processComplete(const std::vector<float>& samples,
                                                             const std::optional<std::vector<bool>>& speechMask) {
    reset();
    PipelineProfile profile;
    const auto start = Clock::now();
    auto stepStart = Clock::now();
    auto features = mel_->computeFlatTransposed(samples, 0.0f, AudioMelSpectrogram::PaddingMode::center);
    profile.melSeconds += since(stepStart);
    constexpr std::int64_t speakers = Nemotron3Config::numSpeakers, upsample = Nemotron3Config::upsampleFactor;
    const std::int64_t melLength = features.melLength, numFrames = features.numFrames;
    std::vector<float> result;
    result.reserve(static_cast<std::size_t>(nemotron3::checkedMul(melLength, speakers)));
    Nemotron3FeatureLoader loader(config_, std::move(features.mel), melLength, numFrames);
    const std::int64_t coreMel = nemotron3::checkedMul(config_.chunkLen, kSub);
    std::int64_t cursor = 0;
    for (;;) {
        stepStart = Clock::now();
        auto chunk = loader.next();
        profile.chunkSliceSeconds += since(stepStart);
        if (!chunk) break;
        const std::int64_t coreStart = cursor;
        const std::int64_t coreEnd = std::min(cursor + coreMel, melLength);
        cursor = coreEnd;
        const std::int64_t lc = encLeft(chunk->leftOffset), rc = encRight(chunk->rightOffset);
        if (speechMask) {
            const std::int64_t end = std::min(static_cast<std::int64_t>(speechMask->size()), coreEnd);
            bool speech = false;
            for (std::int64_t frame = coreStart; frame < end && !speech; ++frame) speech = (*speechMask)[frame];
            if (!speech) {
                const std::int64_t core =
                    std::min(config_.chunkEncFrames() - lc - rc,
                             std::max<std::int64_t>(0, Nemotron3Config::encFramesCovering(chunk->length) - lc));
                result.insert(result.end(),
                              static_cast<std::size_t>(std::max<std::int64_t>(core, 0) * upsample * speakers), 0.0f);
                ++profile.skippedChunks;
                continue;
            }
        }
        Timed timed;
        Nemotron3Models::Output out;
        auto chunkResult = runChunk(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset, &timed, &out);
        profile.inferenceSeconds += timed.inference;
        profile.inputPrepSeconds += out.inputPrepSeconds;
        profile.predictSeconds += out.predictSeconds;
        profile.readbackSeconds += out.readbackSeconds;
        profile.stateUpdateSeconds += timed.update;
        stepStart = Clock::now();
        result.insert(result.end(), chunkResult.probabilities.begin(), chunkResult.probabilities.end());
        profile.outputAppendSeconds += since(stepStart);
        ++profile.chunkCount;
    }
    Result complete;
    complete.frameCount = std::min(static_cast<std::int64_t>(result.size()) / speakers, numFrames);
    result.resize(static_cast<std::size_t>(complete.frameCount * speakers));
    complete.probabilities = std::move(result);
    profile.totalSeconds = since(start);
    lastProfile_ = profile;
    return complete;
}

Nemotron3Diarizer::Result Nemotron3Diarizer::processFile(const std::filesystem::path& audioFile, const FrameSink& sink) {
    const auto reader = AudioConverter(16000.0).openAudioFile(audioFile);
    reset();
    Result r;
    const auto take = [&](const std::vector<Nemotron3ChunkResult>& chunks) {
        for (const auto& c : chunks) {
            if (sink) sink(c.probabilities);
            else r.probabilities.insert(r.probabilities.end(), c.probabilities.begin(), c.probabilities.end());
        }
    };
    std::vector<float> window;
    try {
        for (;;) {
            window.clear();
            if (!reader->readWindow(window, kFileWindowSamples)) break;
            r.samples += static_cast<std::int64_t>(window.size());
            appendAudio(window);
            take(processBufferedAudio());
        }
        take(finishStream());
    } catch (...) {
        reset();
        throw;
    }
    r.frameCount = streamedFrameCount_;
    reset();
    return r;
}

void Nemotron3Diarizer::appendAudio(std::span<const float> samples) {
    if (streamFinished_) throw Nemotron3Error::invalidState("the stream is finished; call reset() before appending");
    frontend_.append(samples);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::drain(bool final) {
    std::vector<Nemotron3ChunkResult> results;
    while (auto chunk = frontend_.nextChunk(final)) {
        auto r = step(chunk->features, chunk->length, chunk->leftOffset, chunk->rightOffset);
        if (final) {
            const std::int64_t room = frontend_.melFramesComputed - streamedFrameCount_;
            if (r.frameCount > room) {
                r.frameCount = std::max<std::int64_t>(0, room);
                r.probabilities.resize(static_cast<std::size_t>(r.frameCount * Nemotron3Config::numSpeakers));
                r.numSpeakers = Nemotron3Config::numSpeakers;
            }
        }
        streamedFrameCount_ += r.frameCount;
        results.push_back(std::move(r));
    }
    return results;
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::processBufferedAudio() {
    if (streamFinished_) return {};
    return drain(false);
}

std::vector<Nemotron3ChunkResult> Nemotron3Diarizer::finishStream() {
    if (streamFinished_) return {};
    streamFinished_ = true;
    return drain(true);
}

std::vector<Nemotron3Segment> Nemotron3Diarizer::segments(const std::vector<float>& probabilities,
                                                          std::int64_t frameCount, std::int64_t numSpeakers,
                                                          float threshold, float frameSeconds,
                                                          float minDurationSeconds) {
    std::vector<Nemotron3Segment> out;
    if (numSpeakers <= 0 || frameCount <= 0) return out;
    frameCount = std::min(frameCount, static_cast<std::int64_t>(probabilities.size()) / numSpeakers);
    for (std::int64_t speaker = 0; speaker < numSpeakers; ++speaker) {
        std::int64_t runStart = -1;
        for (std::int64_t frame = 0; frame <= frameCount; ++frame) {
            const bool active = frame < frameCount && probabilities[frame * numSpeakers + speaker] > threshold;
            if (active && runStart < 0) runStart = frame;
            if (!active && runStart >= 0) {
                if (static_cast<float>(frame - runStart) * frameSeconds >= minDurationSeconds)
                    out.push_back({speaker, static_cast<float>(runStart) * frameSeconds,
                                   static_cast<float>(frame) * frameSeconds});
                runStart = -1;
            }
        }
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const Nemotron3Segment& a, const Nemotron3Segment& b) { return a.startSeconds < b.startSeconds; });
    return out;
}

}  // namespace vocalith
