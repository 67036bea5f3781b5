// Long audio on a pool of recognizers: windows are handed out in order, read and decoded in
// parallel (one per worker), booked by window number and joined once all have finished.
#include "asr/ChunkProcessor.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <tuple>
#include <variant>
#include <vector>

#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/TaskCancellation.hpp"

namespace vocalith {

namespace {

constexpr int kPoolWindowLimit = 240000;

// A finished window and the levels of the whole frames it read (for the gap repair's threshold).
struct WindowOutcome {
    ChunkProcessor::TaskResult result;
    std::int64_t firstFrame = 0;
    std::vector<float> frameLevels;  // 0 for a frame that counts for nothing
};

// Finished window tasks, in the order they finished.
class CompletionQueue {
public:
    void push(std::variant<WindowOutcome, std::exception_ptr> outcome) {
        {
            std::lock_guard lock(mutex_);
            outcomes_.push_back(std::move(outcome));
        }
        ready_.notify_one();
    }
    std::variant<WindowOutcome, std::exception_ptr> pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !outcomes_.empty(); });
        auto outcome = std::move(outcomes_.front());
        outcomes_.pop_front();
        return outcome;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::variant<WindowOutcome, std::exception_ptr>> outcomes_;
};

// One long-lived thread per worker, fed that worker's windows in order. A thread per window made
// every window start cold on whatever core the new thread landed on.
class WorkerLanes {
public:
    explicit WorkerLanes(std::size_t count) : lanes_(count) {
        for (Lane& lane : lanes_) lane.thread = std::jthread([&lane](std::stop_token stop) { run(lane, stop); });
    }
    // Stops every lane; windows still queued are dropped, a running one finishes first.
    ~WorkerLanes() {
        for (Lane& lane : lanes_) lane.thread.request_stop();
        for (Lane& lane : lanes_) {
            if (lane.thread.joinable()) lane.thread.join();
        }
    }
    WorkerLanes(const WorkerLanes&) = delete;
    WorkerLanes& operator=(const WorkerLanes&) = delete;

    void post(std::size_t lane, std::function<void()> job) {
        Lane& target = lanes_.at(lane);
        {
            std::lock_guard lock(target.mutex);
            target.jobs.push_back(std::move(job));
        }
        target.ready.notify_one();
    }

private:
    struct Lane {
        std::mutex mutex;
        std::condition_variable_any ready;
        std::deque<std::function<void()>> jobs;
        std::jthread thread;  // last: started once the rest exists, stopped first
    };

    static void run(Lane& lane, const std::stop_token& stop) {
        while (true) {
            std::function<void()> job;
            {
                std::unique_lock lock(lane.mutex);
                if (!lane.ready.wait(lock, stop, [&] { return !lane.jobs.empty(); })) return;
                job = std::move(lane.jobs.front());
                lane.jobs.pop_front();
            }
            job();
        }
    }

    std::vector<Lane> lanes_;
};

// Levels of the whole frames of `samples` (read from `readFrom`) that lie inside the recording.
std::pair<std::int64_t, std::vector<float>> windowFrameLevels(const std::vector<float>& samples, std::int64_t readFrom,
                                                              std::int64_t totalSamples) {
    constexpr std::int64_t frame = ChunkProcessor::frameSamples;
    const std::int64_t first = (std::max<std::int64_t>(readFrom, 0) + frame - 1) / frame;
    const std::int64_t end = std::min<std::int64_t>(readFrom + static_cast<std::int64_t>(samples.size()), totalSamples);
    std::vector<float> levels;
    for (std::int64_t f = first; (f + 1) * frame <= end; ++f) {
        levels.push_back(ChunkProcessor::frameLevel(samples.data() + (f * frame - readFrom)).value_or(0.0f));
    }
    return {first, std::move(levels)};
}

// Cancels the running windows however the call ends; the threads are joined after it.
struct CancelOnExit {
    std::stop_source& source;
    ~CancelOnExit() { source.request_stop(); }
};

// Where one window reads and what its decode is told.
struct WindowJob {
    std::int64_t readFrom = 0, readCount = 0;  // the samples the worker reads
    std::int64_t contextSamples = 0, chunkStart = 0;
    std::int64_t boundedEnd = 0;  // how far the progress has come once it is posted
    bool isLast = false;
    std::optional<int> emitAfter, timeOverride;
};

// The window starting at `decision`, or none where no audio is left to decode.
std::optional<WindowJob> planWindow(const ChunkProcessor::ChunkStartDecision& decision, std::size_t windowIndex,
                                    const ChunkProcessor::ChunkLayout& layout, bool trimming, std::int64_t speechEnd,
                                    std::int64_t totalSamples) {
    constexpr std::int64_t frameSamples = ChunkProcessor::frameSamples;
    const std::int64_t s = decision.start;
    std::int64_t warmup = (windowIndex > 0 && decision.useWarmupPrefix) ? std::min(s, layout.warmupPrefixSamples) : 0;
    if (trimming) {
        warmup = ChunkProcessor::lastChunkWarmupSamples(s, warmup, layout.chunkSamples, totalSamples, speechEnd);
    }
    const std::int64_t nominalEnd = s + std::max(layout.chunkSamples - warmup, frameSamples);
    WindowJob job;
    job.boundedEnd = std::min(nominalEnd, totalSamples);
    if (s >= job.boundedEnd) return std::nullopt;
    const std::int64_t decodedEnd =
        (trimming && nominalEnd >= totalSamples) ? std::min(job.boundedEnd, speechEnd) : job.boundedEnd;
    if (s >= decodedEnd) return std::nullopt;  // a last window wholly in trailing silence
    const std::int64_t leading = warmup > 0 ? warmup : (windowIndex > 0 ? layout.melContextSamples : 0);
    job.readFrom = s - leading;
    job.readCount = decodedEnd - job.readFrom;
    // A window that reaches the end of speech is the last one: nothing after it would be
    // decoded, so its closing frames must get the last window's tail pass.
    job.isLast = nominalEnd >= totalSamples || (trimming && nominalEnd >= speechEnd);
    job.contextSamples = warmup > 0 ? 0 : (windowIndex > 0 ? layout.melContextSamples : 0);
    job.chunkStart = warmup > 0 ? s - warmup : s;
    if (warmup > 0) {
        job.emitAfter = static_cast<int>(s / frameSamples);
        job.timeOverride = 0;
    }
    return job;
}

// Reads and decodes one window on its worker; `result` names the window and the worker.
WindowOutcome decodeWindow(const ChunkProcessor& processor, const WindowJob& job, AsrManager& worker,
                           int decoderLayers, std::optional<Language> language, bool measureLevels,
                           ChunkProcessor::TaskResult result) {
    const std::vector<float> samples = processor.readSamples(job.readFrom, job.readCount);
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    const ChunkProcessor::WindowTokens window =
        ChunkProcessor::transcribeChunk(samples, job.contextSamples, job.chunkStart, job.isLast, worker, state,
                                        kPoolWindowLimit, language, job.emitAfter, job.timeOverride);
    result.tokens = zipWindowTokens(window);
    WindowOutcome outcome{std::move(result), 0, {}};
    if (measureLevels) {
        std::tie(outcome.firstFrame, outcome.frameLevels) =
            windowFrameLevels(samples, job.readFrom, processor.totalSamples);
    }
    return outcome;
}

// The windows in flight on the worker lanes and what the finished ones reported, booked by
// window number.
class WindowPool {
public:
    // `frameCount` whole frames get their levels recorded; none when it is 0.
    WindowPool(std::size_t workerCount, std::size_t frameCount)
        : lanes_(workerCount), levelOfFrame_(frameCount, -1.0f) {
        for (std::size_t w = 0; w < workerCount; ++w) freeWorkers_.push_back(w);
    }

    std::stop_token stopToken() const { return group_.get_token(); }
    CompletionQueue& completed() { return completed_; }

    // A free worker, waiting for a window to finish when none is.
    std::size_t takeWorker() {
        if (freeWorkers_.empty()) collectNext();
        std::size_t worker = 0;
        if (!freeWorkers_.empty()) {
            worker = freeWorkers_.front();
            freeWorkers_.pop_front();
        }
        return worker;
    }

    // Posts the next window's job; its result lands in the next slot.
    void post(std::size_t worker, std::function<void()> job) {
        slots_.emplace_back();
        lanes_.post(worker, std::move(job));
        ++inFlight_;
    }

    // Waits for one window to finish and books it; rethrows its failure.
    void collectNext() {
        if (inFlight_ == 0) return;
        auto outcome = completed_.pop();
        --inFlight_;
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        WindowOutcome& finished = std::get<WindowOutcome>(outcome);
        ChunkProcessor::TaskResult& result = finished.result;
        slots_[result.index] = std::move(result.tokens);
        freeWorkers_.push_back(result.workerIndex);
        for (std::size_t i = 0; i < finished.frameLevels.size(); ++i) {
            const auto f = static_cast<std::size_t>(finished.firstFrame) + i;
            if (f < levelOfFrame_.size()) levelOfFrame_[f] = finished.frameLevels[i];
        }
    }

    bool allBusy() const { return freeWorkers_.empty(); }

    void drain() {
        while (inFlight_ > 0) {
            checkCancellation();
            collectNext();
        }
    }

    // The finished windows in window order.
    std::vector<ChunkProcessor::TokenList> windows() {
        std::vector<ChunkProcessor::TokenList> out;
        for (auto& slot : slots_) {
            if (slot) out.push_back(std::move(*slot));
        }
        return out;
    }

    // The level of every whole frame; -1 for a frame no window read.
    const std::vector<float>& levelOfFrame() const { return levelOfFrame_; }

private:
    // Declared in this order so that on any exit the windows are cancelled, then joined, and only
    // then is the queue they report to destroyed.
    CompletionQueue completed_;
    std::stop_source group_;
    WorkerLanes lanes_;
    CancelOnExit cancelOnExit_{group_};
    // A cancelled caller cancels its windows too.
    std::stop_callback<std::function<void()>> forwardCancellation_{currentStopToken(),
                                                                   [this] { group_.request_stop(); }};
    std::deque<std::size_t> freeWorkers_;
    std::size_t inFlight_ = 0;
    std::vector<std::optional<ChunkProcessor::TokenList>> slots_;
    std::vector<float> levelOfFrame_;
};

}  // namespace

ChunkProcessor ChunkProcessor::over(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples) {
    ChunkProcessor processor;
    processor.sampleSource = std::move(source);
    processor.totalSamples = totalSamples;
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = frameSamples;
    processor.noMelWarmupPrefixFrames = 0;
    return processor;
}

ChunkProcessor::TokenList zipWindowTokens(const ChunkProcessor::WindowTokens& window) {
    const std::size_t n = window.tokens.size();
    if (window.timestamps.size() != n || window.confidences.size() != n) {
        throw ASRError::processingFailed("Token, timestamp, and confidence arrays are misaligned");
    }
    ChunkProcessor::TokenList out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back({window.tokens[i], window.timestamps[i], window.confidences[i],
                       window.durations.size() == n ? window.durations[i] : 0});
    }
    return out;
}

ASRResult mergedTranscriptionResult(const AsrManager& manager, const ChunkProcessor::TokenList& merged,
                                    std::int64_t totalSamples, double processingTime) {
    std::vector<int> ids, timestamps, durations;
    std::vector<float> confidences;
    for (const auto& entry : merged) {
        ids.push_back(entry.token);
        timestamps.push_back(entry.timestamp);
        confidences.push_back(entry.confidence);
        durations.push_back(entry.duration);
    }
    return manager.processTranscriptionResult(ids, timestamps, confidences, durations, 0, totalSamples,
                                              processingTime);
}

std::optional<std::vector<std::shared_ptr<AsrManager>>> ChunkProcessor::makeWorkerPool(AsrManager& manager,
                                                                                       int count) {
    const std::optional<AsrModels> models = count < 1 ? std::nullopt : manager.asrModels();
    if (!models) return std::nullopt;
    // Every worker is a recognizer of its own: the primary's caller may hold the primary's lock
    // for the whole transcription, while windows run on other threads. A lone worker shares the
    // primary's models; several each take a set no other worker calls (AsrModels::WorkerSets).
    std::vector<std::shared_ptr<AsrManager>> pool;
    if (count == 1) {
        std::unique_ptr<AsrManager> clone = manager.makeWorkerClone();
        if (!clone) return std::nullopt;
        pool.push_back(std::move(clone));
    } else {
        // The set goes back to the idle ones only after the worker over it is gone.
        struct WorkerOverSet {
            std::shared_ptr<const AsrModels> set;
            AsrManager manager;
            WorkerOverSet(std::shared_ptr<const AsrModels> s, const ASRConfig& config)
                : set(std::move(s)), manager(config, *set) {}
        };
        for (auto& set : models->takeWorkerSets(static_cast<std::size_t>(count))) {
            auto worker = std::make_shared<WorkerOverSet>(std::move(set), manager.config());
            pool.push_back(std::shared_ptr<AsrManager>(worker, &worker->manager));
        }
    }
    AppLogger("ChunkProcessor").debug("ChunkProcessor using worker pool of size " + std::to_string(count));
    return pool;
}

ASRResult ChunkProcessor::process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                                  const ProgressHandler& progressHandler, std::optional<Language> language) const {
    auto pool = makeWorkerPool(manager, std::max(manager.parallelChunkConcurrency(), 1));
    std::vector<std::shared_ptr<AsrManager>> workers =
        pool ? std::move(*pool)
             : std::vector<std::shared_ptr<AsrManager>>{std::shared_ptr<AsrManager>(&manager, [](AsrManager*) {})};
    const int decoderLayers = manager.decoderLayerCount();
    const std::optional<AsrModelVersion> version = manager.modelVersion();
    const bool melContext = manager.melChunkContext();

    if (manager.dualDecodeArbitration() && !melContext && version == AsrModelVersion::v3) {
        return processWithDualDecodeArbitration(manager, workers, decoderLayers, kPoolWindowLimit, AsrModelVersion::v3,
                                                startTime, progressHandler, language);
    }

    const ChunkLayout layout = chunkLayout(melContext, version);
    const bool silenceAligned =
        (version == AsrModelVersion::v3 && !melContext) || layout.warmupPrefixSamples >= 1;
    const std::vector<ChunkStartDecision> starts =
        silenceAligned ? silenceAlignedChunkStarts(layout.chunkSamples, layout.strideSamples,
                                                   layout.warmupPrefixSamples > 0)
                       : regularChunkStarts(layout.strideSamples);
    const bool trimming = version == AsrModelVersion::v3 || version == AsrModelVersion::tdtJa;
    const std::int64_t speechEnd = trimming ? speechEndSamples() : totalSamples;

    // The gap repair's threshold needs the level of every whole frame: the workers measure the
    // frames of their windows while the samples are at hand.
    const bool measureLevels = manager.seamGapRepair();
    WindowPool windows(workers.size(), measureLevels ? static_cast<std::size_t>(totalSamples / frameSamples) : 0);

    ChunkStartDecision decision = starts.empty() ? ChunkStartDecision{} : starts.front();
    std::size_t windowIndex = 0;
    while (decision.start < totalSamples) {
        checkCancellation();
        const std::optional<WindowJob> job =
            planWindow(decision, windowIndex, layout, trimming, speechEnd, totalSamples);
        if (!job) break;
        const std::size_t workerIndex = windows.takeWorker();
        AsrManager& worker = *workers[workerIndex];
        // The worker reads its own window: reading is most of what this loop would do for every
        // window, and only windows in flight hold samples either way.
        windows.post(workerIndex, [this, &completed = windows.completed(), &worker, token = windows.stopToken(),
                                   job = *job, measureLevels, decoderLayers, language, index = windowIndex,
                                   workerIndex] {
            try {
                CancellationScope scope(token);
                checkCancellation();
                completed.push(decodeWindow(*this, job, worker, decoderLayers, language, measureLevels,
                                            TaskResult{index, {}, workerIndex}));
            } catch (...) {
                completed.push(std::current_exception());
            }
        });
        ++windowIndex;
        if (job->isLast) break;

        if (progressHandler) {
            progressHandler(
                std::clamp(static_cast<double>(job->boundedEnd) / static_cast<double>(totalSamples), 0.0, 1.0));
        }
        decision = windowIndex < starts.size() ? starts[windowIndex]
                                               : ChunkStartDecision{decision.start + layout.strideSamples, false};
        if (windows.allBusy()) windows.collectNext();
    }
    windows.drain();

    std::vector<TokenList> finished = windows.windows();
    std::optional<float> threshold;
    if (finished.size() > 1 && measureLevels) threshold = speechThresholdOverAllFrames(windows.levelOfFrame());
    const TokenList merged = assemble(std::move(finished), manager, decoderLayers, language, threshold);

    const double processingTime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    return mergedTranscriptionResult(manager, merged, totalSamples, processingTime);
}

float ChunkProcessor::speechThresholdOverAllFrames(const std::vector<float>& levelOfFrame) const {
    // Frames no window read (trailing silence left undecoded) are read here.
    std::vector<float> levels;
    for (std::size_t f = 0; f < levelOfFrame.size();) {
        if (levelOfFrame[f] >= 0) {
            if (levelOfFrame[f] > 0) levels.push_back(levelOfFrame[f]);
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < levelOfFrame.size() && levelOfFrame[end] < 0) ++end;
        const auto unread = frameRmsLevels(static_cast<std::int64_t>(f), static_cast<std::int64_t>(end));
        levels.insert(levels.end(), unread.begin(), unread.end());
        f = end;
    }
    return speechRmsThreshold(std::move(levels));
}

ChunkProcessor::TokenList ChunkProcessor::assemble(std::vector<TokenList> windows, AsrManager& manager,
                                                   int decoderLayers, std::optional<Language> language,
                                                   std::optional<float> speechRmsThreshold) const {
    if (windows.empty()) return {};
    if (windows.size() == 1) return enforceMonotonicTimestamps(windows.front());
    const Vocabulary vocabulary = manager.vocabulary();
    const auto safe = spliceSafeTokenIds(vocabulary);
    const auto variants = caseVariantCanonicalIds(vocabulary);
    TokenList merged;
    const std::vector<SeamSpan> seams = foldWindows(windows, safe, variants, merged);
    merged = enforceMonotonicTimestamps(merged);
    merged = collapseSeamWordDuplicates(merged, vocabulary, seams);
    if (merged.size() > 1 && manager.seamGapRepair()) {
        const float threshold = speechRmsThreshold ? *speechRmsThreshold : adaptiveSpeechRmsThreshold();
        merged = repairSeamGaps(merged, manager, decoderLayers, kPoolWindowLimit, manager.seamGapRepairMinGapSeconds(),
                                threshold, spliceSafeTokenIds(vocabulary), vocabulary, language);
    }
    return merged;
}

}  // namespace vocalith
