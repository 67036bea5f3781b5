#include "diarization/lseend/LSEENDDiarizer.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "diarization/lseend/LSEENDError.hpp"
#include "diarization/lseend/LSEENDFeatureProvider.hpp"
#include "diarization/lseend/LSEENDModel.hpp"

namespace vocalith {

LSEENDDiarizer::LSEENDDiarizer(std::optional<DiarizerTimelineConfig> config)
    : timelineConfig_(config.value_or(DiarizerTimelineConfig(1, 0.1f))) {
    timeline_ = std::make_unique<DiarizerTimeline>(timelineConfig_);
}

LSEENDDiarizer::LSEENDDiarizer(std::shared_ptr<LSEENDModel> model, std::optional<DiarizerTimelineConfig> config)
    : LSEENDDiarizer(std::move(config)) {
    initialize(std::move(model));
}

std::unique_ptr<LSEENDDiarizer> LSEENDDiarizer::load(ModelNames::LSEEND::Variant variant,
                                                     ModelNames::LSEEND::StepSize stepSize,
                                                     std::optional<DiarizerTimelineConfig> config) {
    std::shared_ptr<LSEENDModel> model =
        LSEENDModel::loadFromHuggingFace(variant, stepSize, std::nullopt, platform::coreml::MLComputeUnits::cpuOnly);
    return std::make_unique<LSEENDDiarizer>(std::move(model), std::move(config));
}

LSEENDDiarizer::~LSEENDDiarizer() = default;

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDModel> model) {
    if (!model) throw LSEENDError::notInitialized();
    const LSEENDMetadata& m = model->metadata();
    auto session = std::make_unique<LSEENDFeatureProvider>(m);
    DiarizerTimelineConfig config = timelineConfig_;
    config.numSpeakers = m.maxSpeakers;
    config.frameDurationSeconds = m.frameDurationSeconds;
    auto timeline = std::make_unique<DiarizerTimeline>(config);
    // Nothing above changed the diarizer; bind all at once.
    model_ = std::move(model);
    session_ = std::move(session);
    timelineConfig_ = config;
    timeline_ = std::move(timeline);
    targetSampleRate_ = m.sampleRate;
    modelFrameHz_ = 1.0 / static_cast<double>(m.frameDurationSeconds);
    numSpeakers_ = m.maxSpeakers;
    isAvailable_ = true;
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant, ModelNames::LSEEND::StepSize stepSize,
                                const std::optional<std::filesystem::path>& cacheDirectory,
                                platform::coreml::MLComputeUnits computeUnits, const ProgressHandler& progressHandler) {
    initialize(std::shared_ptr<LSEENDModel>(
        LSEENDModel::loadFromHuggingFace(variant, stepSize, cacheDirectory, computeUnits, progressHandler)));
}

void LSEENDDiarizer::addAudio(const std::vector<float>& samples, std::optional<double> sourceSampleRate) {
    if (samples.empty()) return;
    if (!session_) throw LSEENDError::notInitialized();
    session_->enqueueAudio(samples, sourceSampleRate, true);
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::runChunks(bool recordFrames, const ProgressCallback& progress) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    const LSEENDMetadata& m = model_->metadata();
    const std::int64_t samplesPerChunk = m.hopLength * m.subsampling * m.chunkSize;
    const std::int64_t ready = session_->readyChunks();
    const std::int64_t total = ready * samplesPerChunk;
    std::vector<float> probs;
    probs.reserve(static_cast<std::size_t>(ready * m.chunkSize * m.maxSpeakers));
    std::int64_t chunks = 0;
    while (LSEENDInput* input = session_->emitNextChunk()) {
        if (recordFrames) {
            input->setWarmupFrames(std::max<std::int64_t>(0, std::min(m.chunkSize, m.convDelay - framesFedToModel_)));
            framesFedToModel_ += m.chunkSize;
        }
        const auto chunk = model_->predict(*input);
        probs.insert(probs.end(), chunk.begin(), chunk.end());
        ++chunks;
        if (progress) progress(chunks * samplesPerChunk, total, chunks);
    }
    if (probs.empty()) return std::nullopt;
    return timeline_->addPredictions(probs, {});
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() { return runChunks(true); }

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(const std::vector<float>& samples,
                                                              std::optional<double> sourceSampleRate) {
    addAudio(samples, sourceSampleRate);
    return process();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::finalizeSession() {
    if (finalized_) return std::nullopt;
    if (!session_) throw LSEENDError::notInitialized();
    session_->drainRightContextWithSilence(true);
    auto update = runChunks(true);
    timeline_->finalize();
    finalized_ = true;
    return update;
}

void LSEENDDiarizer::restartStream(std::optional<bool> keepingEnrolledSpeakers) {
    if (!session_ || !model_) throw LSEENDError::notInitialized();
    // By default only a timeline that holds nothing but enrolled speakers keeps them.
    const bool keep = keepingEnrolledSpeakers.value_or(!timeline_->hasSegments());
    session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(keep);
}

// The rest of a whole-input run, once its audio is queued.
DiarizerTimeline& LSEENDDiarizer::runComplete(bool finalizeOnCompletion, const ProgressCallback& progressCallback) {
    if (finalizeOnCompletion) session_->drainRightContextWithSilence(true);
    runChunks(true, progressCallback);
    if (finalizeOnCompletion) {
        timeline_->finalize();
        finalized_ = true;
    }
    return *timeline_;
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::vector<float>& samples, std::optional<double> sourceSampleRate,
                                                  std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                  const ProgressCallback& progressCallback) {
    restartStream(keepingEnrolledSpeakers);
    addAudio(samples, sourceSampleRate);
    return runComplete(finalizeOnCompletion, progressCallback);
}

DiarizerTimeline& LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                  std::optional<bool> keepingEnrolledSpeakers, bool finalizeOnCompletion,
                                                  const ProgressCallback& progressCallback) {
    restartStream(keepingEnrolledSpeakers);
    session_->enqueueAudioFile(audioFileURL);
    return runComplete(finalizeOnCompletion, progressCallback);
}

void LSEENDDiarizer::reset() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    timeline_->reset(false);
}

void LSEENDDiarizer::cleanup() {
    if (session_) session_->reset();
    framesFedToModel_ = 0;
    finalized_ = false;
    model_.reset();
    session_.reset();
    targetSampleRate_.reset();
    modelFrameHz_.reset();
    numSpeakers_.reset();
    isAvailable_ = false;
}

DiarizerTimeline::SpeakerPtr LSEENDDiarizer::enrollSpeaker(const std::vector<float>& samples,
                                                           std::optional<double> sourceSampleRate,
                                                           std::optional<std::string> name,
                                                           bool overwritingAssignedSpeakerName) {
    if (!session_) throw LSEENDError::notInitialized();
    const auto providerSnapshot = session_->takeSnapshot();
    const auto timelineSnapshot = timeline_->takeSnapshot();
    const std::int64_t savedFrames = framesFedToModel_;
    if (timeline_->hasSegments()) logger_.warning("Enrolling speaker mid session. The timeline will be reset if successful.");

    // The stream so far reaches the timeline first, so the sample starts after it.
    session_->drainRightContextWithSilence(true);
    runChunks(true);

    std::set<std::int64_t> taken;
    for (const auto& [slot, speaker] : timeline_->speakers())
        if (!name || speaker->name()) taken.insert(slot);

    session_->enqueueAudio(samples, sourceSampleRate, false);
    session_->drainRightContextWithSilence(true);
    const auto update = runChunks(false);

    auto fail = [&]() -> DiarizerTimeline::SpeakerPtr {
        session_->rollback(providerSnapshot, false);
        timeline_->rollback(timelineSnapshot, false);
        framesFedToModel_ = savedFrames;
        return nullptr;
    };
    if (!update || update->finalizedSegments.empty()) return fail();

    std::map<std::int64_t, float> scores;  // walked lowest slot first
    for (const auto* segments : {&update->finalizedSegments, &update->tentativeSegments})
        for (const auto& s : *segments) scores[s.speakerIndex] += s.activity * static_cast<float>(s.endFrame - s.startFrame);
    std::optional<std::pair<std::int64_t, float>> best;
    for (const auto& [slot, score] : scores) {
        if (!best) {
            best = {slot, score};
            continue;
        }
        const bool free = !taken.count(slot), bestFree = !taken.count(best->first);
        if ((free && !bestFree) || (free == bestFree && score > best->second)) best = {slot, score};
    }
    if (!best) return fail();
    if (name && !overwritingAssignedSpeakerName && taken.count(best->first)) return fail();
    auto speaker = timeline_->upsertSpeaker(name, best->first);
    if (!speaker) return fail();

    timeline_->reset(true);
    framesFedToModel_ = 0;
    return speaker;
}

}  // namespace vocalith
