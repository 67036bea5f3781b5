#pragma once
// What keeps long speech on an end-of-utterance stream responsive: the preview loop, which sends
// the batch recognizer's text of the open utterance after every 400 ms pause, and the forced
// split, which cuts an utterance that reached 10 s at its quietest recorded point and claims the
// part before the cut for re-transcription.
#include <chrono>
#include <cstdint>
#include <memory>

#include "StreamSession.hpp"

namespace vocalith_run {

class BackgroundTasks;

inline constexpr std::chrono::milliseconds kPreviewPause{400};
inline constexpr std::int64_t kMinPreviewSamples = 12000;
inline constexpr std::int64_t kForcedSplitSamples = 160000;
inline constexpr std::int64_t kSplitMinPrefixSamples = 8000;
inline constexpr std::int64_t kSplitMinSuffixSamples = 16000;

TaskHandle spawnPreviewLoop(const std::shared_ptr<StreamSession>& session, bool verbose, BackgroundTasks& tasks);

// Run after every audio frame of the stream.
void maybeForceFlushUtterance(const std::shared_ptr<StreamSession>& session, bool verbose, BackgroundTasks& tasks);

}  // namespace vocalith_run
