#pragma once
// One rolling-window stream: the batch recognizer decodes a window of up to 15 s that begins at
// most 1.5 s before the commit point, again and again; text before the commit point is final,
// the rest tentative. The session keeps the buffered audio, the commit point, the throttling
// state and the agreement basis; each operation runs under its lock.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "BackgroundTasks.hpp"
#include "RollingWords.hpp"
#include "SessionRegistry.hpp"
#include "asr/ASRResult.hpp"
#include "StreamEvents.hpp"

namespace vocalith {
class AsrManager;
}

namespace vocalith_run {

class RollingSession {
public:
    static constexpr std::int64_t kMaxWindow = 240000;    // 15 s, one batch window
    static constexpr std::int64_t kMaxBuffer = 960000;    // 60 s
    static constexpr std::int64_t kLeftContext = 24000;   // 1.5 s kept before the commit point
    static constexpr std::int64_t kMinOpen = 16000;       // 1 s
    static constexpr std::int64_t kMinNewAudio = 4000;    // 250 ms
    static constexpr std::int64_t kMinWindow = 4800;      // 300 ms
    static constexpr std::int64_t kQuietOpenLimit = 160000;
    static constexpr float kQuietRms = 0.003f;
    static constexpr int kQuietTicks = 5;

    struct Snapshot {
        std::vector<float> samples;
        std::int64_t bufferStart = 0;
        std::int64_t commitCut = 0;
        std::int64_t decodedEnd = 0;
    };

    // A window's token timings; by default the batch recognizer's, with a fresh decoder state.
    using Transcriber = std::function<std::vector<vocalith::TokenTiming>(const std::vector<float>&)>;

    RollingSession(std::uint32_t sid, std::shared_ptr<vocalith::AsrManager> asrManager,
                   std::shared_ptr<StreamEvents> events = nullptr, Transcriber transcriber = nullptr);

    std::uint32_t sid() const { return sid_; }
    const std::shared_ptr<vocalith::AsrManager>& asrManager() const { return asrManager_; }
    const std::shared_ptr<StreamEvents>& events() const { return events_; }
    // Throws the recognizer's errors.
    std::vector<vocalith::TokenTiming> transcribe(const std::vector<float>& window) const;

    void append(const std::vector<float>& samples);
    std::optional<Snapshot> snapshot(bool force);
    // True when a "rolling" event was written.
    bool apply(const RollingDecision& decision, std::int64_t snapshotCommitCut, bool final);
    // The event that closes a stream whose last decode wrote none (or failed).
    void writeClosingEvent(bool incomplete);

    std::optional<std::vector<RollingWord>> prevWords() const;
    // Sets `ended` and hands over the loop.
    TaskHandle markEnded();
    void setLoop(TaskHandle loop);

    std::int64_t clock() const;
    std::int64_t commitCut() const;
    std::int64_t bufferStart() const;
    std::size_t bufferCount() const;
    int quietTicks() const;

private:
    // "droppedMs" of the audio an overflow dropped since the last event.
    void addDroppedLocked(nlohmann::json& event);

    const std::uint32_t sid_;
    const std::shared_ptr<vocalith::AsrManager> asrManager_;
    const std::shared_ptr<StreamEvents> events_;
    const Transcriber transcriber_;

    mutable std::mutex mutex_;
    std::vector<float> buffer_;
    std::int64_t bufferStart_ = 0;
    std::int64_t commitCut_ = 0;
    std::int64_t clock_ = 0;
    std::int64_t lastDecodedClock_ = 0;
    std::optional<std::vector<RollingWord>> prevWords_;
    std::string lastTentative_;
    TaskHandle loop_;
    bool ended_ = false;
    float newSumSq_ = 0;
    std::int64_t newCount_ = 0;
    int quietTicks_ = 0;
    std::int64_t droppedSamples_ = 0;
};

// The live rolling streams by stream id.
using RollingRegistry = SessionRegistry<RollingSession>;

}  // namespace vocalith_run
