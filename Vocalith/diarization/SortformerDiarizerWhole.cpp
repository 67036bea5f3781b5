// Whole-buffer diarization and speaker enrollment of the streaming Sortformer diarizer.
#include <cstdio>
#include <map>
#include <set>

#include "diarization/SortformerDiarizer.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/SortformerFeatureLoader.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "foundation/TaskCancellation.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

DiarizerTimeline& SortformerDiarizer::processComplete(const std::vector<float>& samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion, const ProgressCallback& progress) {
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard l(lock_);
    return processCompleteInternal(normalized, keepingEnrolledSpeakers, finalizeOnCompletion, progress);
}

DiarizerTimeline& SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion, const ProgressCallback& progress) {
    const auto samples = AudioConverter(static_cast<double>(config_.sampleRate), false).resampleAudioFile(audioFileURL);
    std::lock_guard l(lock_);
    return processCompleteInternal(samples, keepingEnrolledSpeakers, finalizeOnCompletion, progress);
}

DiarizerTimeline& SortformerDiarizer::processCompleteInternal(const std::vector<float>& samples,
                                                              std::optional<bool> keeping, bool finalizeOnCompletion,
                                                              const ProgressCallback& progress) {
    if (!models_) throw SortformerError::notInitialized();
    const bool fresh = keeping ? !*keeping : (realSamplesReceived_ != 0 || diarizerChunkIndex_ != 0);
    if (fresh) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(!fresh);
    SortformerFeatureLoader loader(config_, samples);
    const std::int64_t S = config_.numSpeakers, D = config_.preEncoderDims, sub = config_.subsamplingFactor;
    const std::int64_t total = static_cast<std::int64_t>(samples.size());
    std::vector<float> confirmed, tentative;
    std::int64_t chunks = 0;
    while (auto chunk = loader.next()) {
        platform::foundation::TaskCancellation::checkCancellation();
        auto out = models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache,
                                         state_.spkcacheLength, state_.fifo, state_.fifoLength, config_);
        out.chunkEmbeddings.resize(std::min(out.chunkEmbeddings.size(),
                                            static_cast<std::size_t>(std::max<std::int64_t>(0, D * out.chunkLength))));
        auto r = stateUpdater_.streamingUpdate(state_, out.chunkEmbeddings, out.predictions,
                                               (chunk->leftOffset + sub / 2) / sub, (chunk->rightOffset + sub - 1) / sub);
        confirmed.insert(confirmed.end(), r.confirmed.begin(), r.confirmed.end());
        tentative = std::move(r.tentative);
        ++diarizerChunkIndex_;
        ++chunks;
        if (progress)
            progress(std::min(total, diarizerChunkIndex_ * sub * config_.chunkLen * config_.melStride), total, chunks);
    }
    numFramesProcessed_ = static_cast<std::int64_t>(confirmed.size() + tentative.size()) / S;
    if (config_.debugMode) {
        std::printf("[DEBUG] Phase 2 complete: diarizerChunks=%lld, totalProbs=%zu, totalFrames=%lld\n",
                    static_cast<long long>(diarizerChunkIndex_), confirmed.size() + tentative.size(),
                    static_cast<long long>(numFramesProcessed_));
        std::fflush(stdout);
    }
    timeline_->rebuild(confirmed, tentative, !fresh, finalizeOnCompletion);
    // The mel stream is still empty: a stream that follows begins with a chunk whose window has
    // no left context, while the chunk index tells the next whole-buffer run to start fresh.
    return *timeline_;
}

DiarizerTimeline::SpeakerPtr SortformerDiarizer::enrollSpeaker(const std::vector<float>& samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    const std::string label = name ? "named '" + *name + "'" : "(no name)";
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
        return nullptr;
    }
    const auto normalized = normalizeSamples(samples, sourceSampleRate);
    std::lock_guard l(lock_);
    if (!models_) throw SortformerError::notInitialized();
    struct Restore {
        SortformerDiarizer& d;
        ~Restore() {
            d.resetMelStreamLocked();
            d.diarizerChunkIndex_ = 0;
            d.numFramesProcessed_ = 0;
        }
    } restore{*this};
    return enrollSpeakerInternal(normalized, name, overwritingAssignedSpeakerName);
}

DiarizerTimeline::SpeakerPtr SortformerDiarizer::enrollSpeakerInternal(const std::vector<float>& samples,
                                                                       const std::optional<std::string>& name,
                                                                       bool overwrite) {
    const std::string label = name ? "named '" + *name + "'" : "(no name)";
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    std::set<std::int64_t> keep;
    for (const auto& [slot, speaker] : timeline_->speakers()) keep.insert(slot);
    auto keepOnly = [&] {
        timeline_->resetKeepingSpeakersWhere([&](const DiarizerSpeaker& s) { return keep.count(s.index()) > 0; });
    };

    resetMelStreamLocked();
    diarizerChunkIndex_ = 0;
    realSamplesReceived_ = static_cast<std::int64_t>(samples.size());
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    padAndEmitRemainingMelLocked();

    std::map<std::int64_t, std::int64_t> active;
    std::optional<DiarizerTimelineUpdate> last;
    while (auto r = makeStreamingChunkLocked()) {
        numFramesProcessed_ += r->finalizedFrameCount;
        last = timeline_->addChunk(*r);
        for (const auto& seg : last->finalizedSegments) active[seg.speakerIndex] += seg.endFrame - seg.startFrame;
    }
    if (!last) {
        const float seconds = static_cast<float>(config_.subsamplingFactor) * static_cast<float>(config_.melStride) /
                              static_cast<float>(config_.sampleRate) *
                              static_cast<float>(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + label + ": not enough audio was provided. Please provide at least " +
                        formatNumber("%.2f", seconds) + " seconds of speech.");
        return nullptr;
    }
    for (const auto& seg : last->tentativeSegments) active[seg.speakerIndex] += seg.endFrame - seg.startFrame;
    std::optional<std::int64_t> chosen;
    std::int64_t best = 0;
    for (const auto& [slot, frames] : active)
        if (!chosen || frames > best) {
            chosen = slot;
            best = frames;
        }
    DiarizerTimeline::SpeakerPtr result;
    if (!chosen || best < 1) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
    } else {
        const auto speakers = timeline_->speakers();
        auto it = speakers.find(*chosen);
        if (it != speakers.end() && it->second->name()) {
            const std::string existing = *it->second->name();
            if (!overwrite) {
                logger_.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" + existing +
                                "' at index " + std::to_string(*chosen) + " and overwritingAssignedSpeakerName=false");
                keepOnly();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + existing +
                            " at index " + std::to_string(*chosen));
        }
        result = timeline_->upsertSpeaker(name, *chosen);
        if (result) keep.insert(*chosen);
    }
    keepOnly();
    logger_.info("Enrolled speaker " + label + " from " + std::to_string(samples.size()) + " samples (" +
                 formatNumber("%.1f", static_cast<double>(static_cast<float>(samples.size()) /
                                                          static_cast<float>(config_.sampleRate))) +
                 "s), spkcache=" + std::to_string(state_.spkcacheLength) + ", fifo=" + std::to_string(state_.fifoLength));
    return result;
}

}  // namespace vocalith
