#pragma once
// The long-audio path of the batch recognizer: audio longer than one model window is cut into
// overlapping windows, the windows are decoded on a pool of recognizers, and the window
// transcripts are joined at their seams into one token list with monotonic timings.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asr/ASRConstants.hpp"
#include "asr/ASRResult.hpp"
#include "asr/AsrModelVersion.hpp"
#include "asr/Language.hpp"
#include "asr/TdtDecoderState.hpp"
#include "asr/Vocabulary.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioSampleSource.hpp"

namespace vocalith {

class AsrManager;

struct ChunkProcessor {
    // One decoded token: id, global encoder frame, confidence and duration in frames.
    struct TokenEntry {
        int token = 0;
        int timestamp = 0;
        float confidence = 0;
        int duration = 0;
        bool operator==(const TokenEntry&) const = default;
    };
    using TokenList = std::vector<TokenEntry>;

    struct ChunkStartDecision {
        std::int64_t start = 0;
        bool useWarmupPrefix = false;
        bool operator==(const ChunkStartDecision&) const = default;
    };

    struct ChunkLayout {
        std::int64_t chunkSamples = 0;
        std::int64_t strideSamples = 0;
        std::int64_t melContextSamples = 0;
        std::int64_t warmupPrefixSamples = 0;
        bool operator==(const ChunkLayout&) const = default;
    };

    struct BoundaryCandidate {
        std::int64_t start = 0;
        float score = 0;
        float medianScore = 0;
    };

    // The four parallel lists of one window decode.
    struct WindowTokens {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        std::vector<int> durations;
    };

    struct IndexedToken {
        std::size_t index = 0;
        TokenEntry token;
        double start = 0;
        double end = 0;
    };

    struct Word {
        TokenList tokens;
        std::string core;
        int startTimestamp = 0;
        bool endsSentence = false;
    };

    struct TaskResult {
        std::size_t index = 0;
        TokenList tokens;
        std::size_t workerIndex = 0;
    };

    using ProgressHandler = std::function<void(double)>;

    // Samples per encoder frame: window starts, lengths and warm-ups are whole frames.
    static constexpr std::int64_t frameSamples = ASRConstants::samplesPerEncoderFrame;

    // The source is shared so that a processor and its copies read one recording.
    std::shared_ptr<const AudioSampleSource> sampleSource;
    std::int64_t totalSamples = 0;
    AppLogger logger{"ChunkProcessor"};
    double overlapSeconds = 2.0;
    std::int64_t melContextSamples = frameSamples;
    int noMelWarmupPrefixFrames = 0;

    // A processor over `source` with the long-audio settings: 2 s overlap, one frame of mel
    // context and no warm-up prefix.
    static ChunkProcessor over(std::shared_ptr<const AudioSampleSource> source, std::int64_t totalSamples);

    // ---- layout and window decoding ----
    std::int64_t overlapSamples(std::int64_t chunkSamples) const;
    ChunkLayout chunkLayout(bool melChunkContext, std::optional<AsrModelVersion> modelVersion) const;
    std::int64_t speechEndSamples() const;
    std::vector<ChunkStartDecision> regularChunkStarts(std::int64_t strideSamples) const;
    std::vector<ChunkStartDecision> silenceAlignedChunkStarts(std::int64_t chunkSamples, std::int64_t strideSamples,
                                                              bool canUseWarmupPrefix) const;
    BoundaryCandidate bestBoundaryCandidate(std::int64_t targetFrame, std::int64_t searchRadiusFrames,
                                            std::int64_t previousStart, std::int64_t latestCoveredStart,
                                            std::int64_t halfEnergyWindowSamples) const;
    float boundaryEnergyScore(std::int64_t centeredAt, std::int64_t halfWindowSamples) const;
    bool shouldUseWarmupPrefix(std::int64_t at) const;
    static std::int64_t lastChunkWarmupSamples(std::int64_t chunkStart, std::int64_t defaultWarmupSamples,
                                               std::int64_t chunkSamples, std::int64_t totalSamples,
                                               std::int64_t speechEndSamples);
    static WindowTokens transcribeChunk(const std::vector<float>& samples, std::int64_t contextSamples,
                                        std::int64_t chunkStart, bool isLastChunk, AsrManager& manager,
                                        TdtDecoderState& decoderState, int maxModelSamples,
                                        std::optional<Language> language, std::optional<int> emitTokensAfterFrame,
                                        std::optional<int> initialTimeIndexOverride);

    // ---- worker pool, scheduling and assembly ----
    // `startTime` is when the transcription began; the result's processing time is measured from it.
    ASRResult process(AsrManager& manager, std::chrono::steady_clock::time_point startTime,
                      const ProgressHandler& progressHandler, std::optional<Language> language) const;
    // `count` workers over the primary's models; none for a count below 1 or without models.
    static std::optional<std::vector<std::shared_ptr<AsrManager>>> makeWorkerPool(AsrManager& manager, int count);

    // ---- seam merging ----
    TokenList mergeChunks(const TokenList& left, const TokenList& right,
                          const std::optional<std::set<int>>& spliceSafeTokenIds,
                          const std::optional<std::map<int, int>>& caseVariantIds) const;
    // Frames [firstFrame, lastFrame] where two windows joined.
    struct SeamSpan {
        int firstFrame = 0;
        int lastFrame = 0;
    };
    // Folds window lists left to right with mergeChunks and returns the seams it joined.
    std::vector<SeamSpan> foldWindows(const std::vector<TokenList>& windows,
                                      const std::optional<std::set<int>>& spliceSafeTokenIds,
                                      const std::optional<std::map<int, int>>& caseVariantIds,
                                      TokenList& merged) const;
    // Case-variant word repeats removed; with seams, only pairs of words that reach into a seam.
    TokenList collapseSeamWordDuplicates(const TokenList& tokens, const Vocabulary& vocabulary,
                                         const std::optional<std::vector<SeamSpan>>& seams = std::nullopt) const;
    static std::string lowercased(const std::string& text);
    static std::optional<std::set<int>> spliceSafeTokenIds(const Vocabulary& vocabulary);
    static std::optional<std::map<int, int>> caseVariantCanonicalIds(const Vocabulary& vocabulary);
    static TokenList enforceMonotonicTimestamps(const TokenList& tokens);
    // Every scalar a punctuation or symbol character (the word mark counts as a symbol).
    static bool isSpliceSafePiece(const std::string& piece);

    // ---- seam gap repair ----
    float adaptiveSpeechRmsThreshold() const;
    // RMS of each whole frame in [firstFrame, endFrame) that holds any sound, in frame order.
    std::vector<float> frameRmsLevels(std::int64_t firstFrame, std::int64_t endFrame) const;
    // RMS of one frame's `frameSamples` samples; none for a frame without sound.
    static std::optional<float> frameLevel(const float* frame);
    // 0.3 x the 75th percentile of the levels, within [0.0005, 0.008]; 0.008 without levels.
    static float speechRmsThreshold(std::vector<float> levels);
    TokenList repairSeamGaps(const TokenList& tokens, AsrManager& manager, int decoderLayers, int maxModelSamples,
                             double minGapSeconds, float speechRmsThreshold,
                             const std::optional<std::set<int>>& spliceSafeTokenIds, const Vocabulary& vocabulary,
                             std::optional<Language> language) const;
    static TokenEntry wordNeighbor(const TokenList& tokens, std::size_t from, int step, const Vocabulary& vocabulary);
    static TokenList spliceCandidate(const WindowTokens& window, int gapStartFrame, int gapEndFrame,
                                     const TokenEntry& leadNeighbor, const TokenEntry& tailNeighbor,
                                     const std::optional<std::set<int>>& spliceSafeTokenIds,
                                     const Vocabulary& vocabulary);

    // ---- dual-decode arbitration ----
    ASRResult processWithDualDecodeArbitration(AsrManager& manager,
                                               const std::vector<std::shared_ptr<AsrManager>>& workers,
                                               int decoderLayers, int maxModelSamples,
                                               std::optional<AsrModelVersion> modelVersion,
                                               std::chrono::steady_clock::time_point startTime,
                                               const ProgressHandler& progressHandler,
                                               std::optional<Language> language) const;
    // The layout the probe picks from its tallies ('A', 'B' or 'C').
    struct ProbeTally {
        std::size_t tokenCount = 0;
        double confidenceSum = 0;
        std::vector<TokenList> windows;  // token lists of the probe windows 1..P
    };
    struct ArbitrationOutcome {
        char layout = 'A';
        float meanA = 0, meanB = 0, meanC = 0;
        float ratioBA = 1, ratioCA = 1, agreement = 1;
        std::string logLine;
    };
    ArbitrationOutcome arbitrate(const ProbeTally& tallyA, const ProbeTally& tallyB, const ProbeTally& tallyC) const;

    // Copies [offset, offset + count) into a zeroed buffer of exactly that length.
    std::vector<float> readSamples(std::int64_t offset, std::int64_t count) const;

private:
    float rangeEnergy(std::int64_t from, std::int64_t to) const;
    TokenList mergeByMidpoint(const TokenList& left, const TokenList& right, double leftEndTime,
                              double rightStartTime, double frameDuration,
                              const std::optional<std::set<int>>& spliceSafeTokenIds) const;
    TokenList mergeUsingMatches(const std::vector<std::pair<std::size_t, std::size_t>>& matches,
                                const std::vector<IndexedToken>& overlapLeft,
                                const std::vector<IndexedToken>& overlapRight, const TokenList& left,
                                const TokenList& right, const std::optional<std::set<int>>& spliceSafeTokenIds) const;
    static std::optional<std::size_t> wordInitialIndex(const TokenList& tokens, std::size_t endingAt,
                                                       const std::set<int>& safeIds);
    static bool popSeamWord(TokenList& tokens, const std::set<int>& safeIds);
    TokenList decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples, std::int64_t warmupSamples,
                             std::int64_t speechEndSamples, AsrManager& manager, int decoderLayers,
                             int maxModelSamples, std::optional<Language> language) const;
    // The speech threshold over every whole frame's level (-1: not measured, read here).
    float speechThresholdOverAllFrames(const std::vector<float>& levelOfFrame) const;
    // The gap repair's threshold is computed here unless given.
    TokenList assemble(std::vector<TokenList> windows, AsrManager& manager, int decoderLayers,
                       std::optional<Language> language, std::optional<float> speechRmsThreshold) const;
};

// Zips the four lists of a window decode; fails with "Token, timestamp, and confidence arrays are
// misaligned" when the first three differ in length; durations of another length become zeros.
ChunkProcessor::TokenList zipWindowTokens(const ChunkProcessor::WindowTokens& window);

// The transcription result of a joined token list covering `totalSamples` of audio.
ASRResult mergedTranscriptionResult(const AsrManager& manager, const ChunkProcessor::TokenList& merged,
                                    std::int64_t totalSamples, double processingTime);

}  // namespace vocalith
