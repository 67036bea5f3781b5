#pragma once
// Re-transcription of claimed utterances: each utterance of a stream is claimed once its end is
// known and transcribed again by the batch recognizer in the background; the result reaches the
// host as "segment" (with word times) or "segment-error", in claim order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StreamSession.hpp"
#include "asr/ASRResult.hpp"

namespace vocalith_run {

class BackgroundTasks;

inline constexpr std::int64_t kMinRectifySamples = 8000;

struct WordAcc {
    std::int64_t startMs = 0;
    std::int64_t endMs = 0;
    std::string text;
    bool operator==(const WordAcc&) const = default;
};

// Milliseconds from the stream's start of a stream sample index (truncated).
std::int64_t streamMilliseconds(std::int64_t sampleIndex);

// Tokens to words by the one grouping of pieces (vocalith::groupPiecesIntoWords), times in stream
// milliseconds; tokens whose times are not finite or out of range are left out.
std::vector<WordAcc> groupTokenTimingsIntoWords(const std::vector<vocalith::TokenTiming>& tokens,
                                                std::int64_t utteranceOffsetMs);

// Claims the open utterance (at least 8000 samples, no claim in flight) and starts its task.
void triggerRectify(const std::shared_ptr<StreamSession>& session, const std::string& reason, bool verbose,
                    BackgroundTasks& tasks);

// The task of one claim. With a session, its in-flight flag is cleared once the event is written.
TaskHandle spawnRectifyTask(std::uint32_t streamId, RectifySnapshot snapshot,
                            const std::shared_ptr<StreamSession>& session, std::shared_ptr<StreamEvents> events,
                            bool verbose, BackgroundTasks& tasks);

}  // namespace vocalith_run
