#pragma once
// One live stream: a rolling window of uncommitted audio, re-decoded on every tick with agreement
// between consecutive decodes, committed at pauses or cut at 20 s, finished with a transcription.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "CohereTranscriber.hpp"
#include "SileroVAD.hpp"

namespace wordloom {

struct StreamUpdate {
    std::string finalText;
    std::string nonFinalText;
    std::optional<TranscribedSegment> commit;
};

class StreamSession {
public:
    StreamSession(std::uint32_t id, LanguageOptions options, const CohereTranscriber& transcriber);

    // Main thread.
    void enqueue(std::span<const float> samples);
    bool hasWork();
    // Work queue.
    std::optional<StreamUpdate> poll();
    TranscriptionResult finish();

    std::uint32_t id() const { return id_; }
    double lastDecodeSeconds() const { return lastDecodeSeconds_; }
    std::int64_t totalSamples() const { return totalSamples_; }
    const std::optional<std::string>& language() const { return language_; }
    bool languageConfident() const { return languageConfident_; }
    const std::vector<std::int32_t>& committedTokens() const { return committedTokens_; }
    // Samples moved inside the inbox to close up what polls took from its front.
    std::size_t inboxSamplesMoved();

    // The agreement rule over (committed, previous) and a new hypothesis: updates `committed` and
    // returns how many leading ids of the hypothesis are shown as committed, or none when only the
    // committed text is shown.
    static std::optional<std::size_t> agree(std::vector<std::int32_t>& committed, const std::vector<std::int32_t>& previous,
                                            const std::vector<std::int32_t>& hyp);
    static std::size_t commonPrefixLength(const std::vector<std::int32_t>& a, const std::vector<std::int32_t>& b);

private:
    // Moves at most `limit` samples from the inbox into the window.
    void drainInbox(std::size_t limit = SIZE_MAX);
    std::optional<std::size_t> speechEnd(std::size_t block) const;
    double speechSeconds() const;
    std::optional<TranscribedSegment> commitUpTo(std::size_t n);
    std::optional<std::string> rollingDecode();
    std::string rollingLanguage(EncodedAudio& encoded);
    std::string composeNonFinal(const std::string& tail) const;
    std::string finalizedText() const;
    void dropProbsBeforeWindow();
    std::int64_t rate() const { return transcriber_->engine().config().sampleRate; }

    std::uint32_t id_;
    LanguageOptions options_;
    const CohereTranscriber* transcriber_;
    std::vector<float> window_;
    std::int64_t windowStart_ = 0;
    std::vector<float> allAudio_;
    bool allAudioOverflowed_ = false;
    std::int64_t totalSamples_ = 0;
    std::vector<TranscribedSegment> finalized_;
    // Their texts joined, kept up as segments are finalized: every update carries it.
    std::string finalizedText_;
    std::vector<std::int32_t> committedTokens_;
    std::vector<std::int32_t> previousTokens_;
    std::size_t decodedUpTo_ = 0;
    std::optional<std::string> language_;
    bool languageConfident_ = false;
    double lastDecodeSeconds_ = 0.0;
    std::mutex inboxLock_;
    // Samples before `inboxHead_` were taken already.
    std::vector<float> inbox_;
    std::size_t inboxHead_ = 0;
    std::size_t inboxSamplesMoved_ = 0;
    std::optional<SileroVAD::Stream> vadStream_;
    // Speech probabilities of the 512-sample frames from frame `probsBase_` on; those before the
    // window are dropped as it moves.
    std::vector<float> frameProbs_;
    std::size_t probsBase_ = 0;
    std::optional<std::string> candidateLanguage_;
    int candidateHits_ = 0;
};

}  // namespace wordloom
