// Long audio decoded by the one of three window layouts that did best on a few probe windows near
// the start, one window after another on a single recognizer.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "asr/ASRConstants.hpp"
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "asr/TaskCancellation.hpp"

namespace vocalith {

namespace {

constexpr std::int64_t kWindow = 239360;
constexpr std::int64_t kWarmupCap = 8960;
constexpr std::size_t kProbeWindows = 3;

// Shortest decimal form of a 32-bit float, as the probe line writes it.
std::string floatText(float value) {
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

float meanConfidence(const ChunkProcessor::ProbeTally& tally) {
    if (tally.tokenCount == 0) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(tally.confidenceSum / static_cast<double>(tally.tokenCount));
}

void addToTally(ChunkProcessor::ProbeTally& tally, const ChunkProcessor::TokenList& tokens) {
    tally.tokenCount += tokens.size();
    for (const auto& t : tokens) tally.confidenceSum += t.confidence;
    tally.windows.push_back(tokens);
}

// The probe windows 1..`probes` of each layout, decoded and tallied; where B's or C's window is the
// one A decoded (the same start, and for B no warm-up), A's tokens are taken again.
template <typename Decode>
void tallyProbes(const std::vector<ChunkProcessor::ChunkStartDecision>& layoutA,
                 const std::vector<ChunkProcessor::ChunkStartDecision>& layoutB,
                 const std::vector<ChunkProcessor::ChunkStartDecision>& layoutC, std::size_t probes,
                 const Decode& decode, ChunkProcessor::ProbeTally& tallyA, ChunkProcessor::ProbeTally& tallyB,
                 ChunkProcessor::ProbeTally& tallyC) {
    using TokenList = ChunkProcessor::TokenList;
    for (std::size_t i = 1; i <= probes; ++i) {
        checkCancellation();
        TokenList tokensA = decode(layoutA[i].start, 0);
        TokenList tokensB = tokensA;
        if (i < layoutB.size() && (layoutB[i].start != layoutA[i].start ||
                                   (layoutB[i].useWarmupPrefix && layoutB[i].start > 0))) {
            tokensB = decode(layoutB[i].start, layoutB[i].useWarmupPrefix ? std::min(layoutB[i].start, kWarmupCap) : 0);
        }
        TokenList tokensC = tokensA;
        if (i < layoutC.size() && layoutC[i].start != layoutA[i].start) tokensC = decode(layoutC[i].start, 0);
        addToTally(tallyA, tokensA);
        addToTally(tallyB, tokensB);
        addToTally(tallyC, tokensC);
    }
}

}  // namespace

ChunkProcessor::TokenList ChunkProcessor::decodeOneChunk(std::int64_t chunkStart, std::int64_t chunkSamples,
                                                         std::int64_t warmupSamples, std::int64_t speechEnd,
                                                         AsrManager& manager, int decoderLayers, int maxModelSamples,
                                                         std::optional<Language> language) const {
    const std::int64_t warmup =
        lastChunkWarmupSamples(chunkStart, warmupSamples, chunkSamples, totalSamples, speechEnd);
    const std::int64_t step = std::max(chunkSamples - warmup, frameSamples);
    const std::int64_t nominalEnd = chunkStart + step;
    const std::int64_t end = nominalEnd < totalSamples ? nominalEnd : std::min(totalSamples, speechEnd);
    if (end <= chunkStart) return {};
    const std::vector<float> samples = readSamples(chunkStart - warmup, end - (chunkStart - warmup));
    TdtDecoderState state = TdtDecoderState::make(decoderLayers);
    const std::optional<int> emitAfter =
        warmup > 0 ? std::optional<int>(static_cast<int>(chunkStart / frameSamples)) : std::nullopt;
    const std::optional<int> timeOverride = warmup > 0 ? std::optional<int>(0) : std::nullopt;
    const WindowTokens window = transcribeChunk(samples, 0, chunkStart - warmup, nominalEnd >= std::min(totalSamples, speechEnd), manager,
                                                state, maxModelSamples, language, emitAfter, timeOverride);
    return zipWindowTokens(window);
}

ChunkProcessor::ArbitrationOutcome ChunkProcessor::arbitrate(const ProbeTally& tallyA, const ProbeTally& tallyB,
                                                             const ProbeTally& tallyC) const {
    ArbitrationOutcome out;
    out.meanA = meanConfidence(tallyA);
    out.meanB = meanConfidence(tallyB);
    out.meanC = meanConfidence(tallyC);
    const std::size_t nA = tallyA.tokenCount;
    if (nA > 0) {
        out.ratioBA = static_cast<float>(tallyB.tokenCount) / static_cast<float>(nA);
        out.ratioCA = static_cast<float>(tallyC.tokenCount) / static_cast<float>(nA);
        const int tolerance = static_cast<int>(overlapSeconds / 0.08) / 2;
        std::size_t agreeing = 0;
        for (std::size_t window = 0; window < tallyA.windows.size(); ++window) {
            const TokenList* other = window < tallyC.windows.size() ? &tallyC.windows[window] : nullptr;
            for (const auto& token : tallyA.windows[window]) {
                if (other && std::any_of(other->begin(), other->end(), [&](const TokenEntry& entry) {
                        return entry.token == token.token && std::abs(entry.timestamp - token.timestamp) <= tolerance;
                    })) {
                    ++agreeing;
                }
            }
        }
        out.agreement = static_cast<float>(agreeing) / static_cast<float>(nA);
    }
    if (nA == 0) {
        out.layout = 'A';
    } else if (out.ratioCA >= 1.15f && out.agreement >= 0.75f && out.meanC >= out.meanA - 0.03f &&
               out.meanC <= out.meanA + 0.03f) {
        out.layout = 'C';
    } else if (out.ratioBA < 0.6f) {
        out.layout = 'A';
    } else if (out.ratioBA <= 0.9f && out.meanB > out.meanA + 0.001f) {
        out.layout = 'B';
    } else {
        out.layout = 'A';
    }
    out.logLine = "[dual-decode probe] A=(n=" + std::to_string(tallyA.tokenCount) + ", conf=" + floatText(out.meanA) +
                  ") B=(n=" + std::to_string(tallyB.tokenCount) + ", conf=" + floatText(out.meanB) +
                  ") C=(n=" + std::to_string(tallyC.tokenCount) + ", conf=" + floatText(out.meanC) +
                  ") B/A=" + floatText(out.ratioBA) + " C/A=" + floatText(out.ratioCA) +
                  " C-agree=" + floatText(out.agreement) + " -> " + std::string(1, out.layout);
    return out;
}

ASRResult ChunkProcessor::processWithDualDecodeArbitration(AsrManager& manager,
                                                           const std::vector<std::shared_ptr<AsrManager>>& workers,
                                                           int decoderLayers, int maxModelSamples,
                                                           std::optional<AsrModelVersion>,
                                                           std::chrono::steady_clock::time_point startTime,
                                                           const ProgressHandler& progressHandler,
                                                           std::optional<Language> language) const {
    const AppLogger log("ChunkProcessor");
    const std::int64_t overlap = overlapSamples(kWindow);
    const std::int64_t speechEnd = speechEndSamples();
    const std::int64_t stride = std::max(kWindow - overlap, frameSamples) / frameSamples * frameSamples;
    const auto layoutA = silenceAlignedChunkStarts(kWindow, stride, false);
    const auto layoutB = silenceAlignedChunkStarts(kWindow, stride, true);
    const auto layoutC = regularChunkStarts(stride);
    const std::size_t nA = layoutA.size();
    AsrManager& decoder = workers.empty() ? manager : *workers.front();
    const auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    };
    if (nA == 0) return manager.processTranscriptionResult({}, {}, {}, {}, 0, totalSamples, elapsed());
    const auto report = [&](double fraction) {
        if (progressHandler) progressHandler(std::min(fraction, 1.0));
    };
    const auto decode = [&](std::int64_t start, std::int64_t warmup) {
        return decodeOneChunk(start, kWindow, warmup, speechEnd, decoder, decoderLayers, maxModelSamples, language);
    };

    std::vector<TokenList> results;
    results.push_back(decode(layoutA[0].start, 0));
    report(1.0 / static_cast<double>(nA));

    const std::size_t probes = std::min(nA - 1, kProbeWindows);
    ProbeTally tallyA, tallyB, tallyC;
    tallyProbes(layoutA, layoutB, layoutC, probes, decode, tallyA, tallyB, tallyC);
    const ArbitrationOutcome outcome = arbitrate(tallyA, tallyB, tallyC);
    log.debug(outcome.logLine);

    const ProbeTally& chosenTally = outcome.layout == 'B' ? tallyB : outcome.layout == 'C' ? tallyC : tallyA;
    const auto& chosen = outcome.layout == 'B' ? layoutB : outcome.layout == 'C' ? layoutC : layoutA;
    if (probes > 0) {
        for (const auto& tokens : chosenTally.windows) results.push_back(tokens);
        report(static_cast<double>(probes + 1) / static_cast<double>(nA));
    }
    for (std::size_t k = probes + 1; k < chosen.size(); ++k) {
        checkCancellation();
        const std::int64_t warmup = (outcome.layout == 'B' && chosen[k].useWarmupPrefix)
                                        ? std::min(chosen[k].start, kWarmupCap)
                                        : 0;
        results.push_back(decode(chosen[k].start, warmup));
        report(static_cast<double>(k + 1) / static_cast<double>(nA));
    }

    const auto byTimestamp = [](const TokenEntry& left, const TokenEntry& right) {
        return left.timestamp < right.timestamp;
    };
    TokenList merged;
    if (results.size() == 1) {
        merged = results.front();
        std::stable_sort(merged.begin(), merged.end(), byTimestamp);
    } else {
        const Vocabulary vocabulary = manager.vocabulary();
        const auto seams =
            foldWindows(results, spliceSafeTokenIds(vocabulary), caseVariantCanonicalIds(vocabulary), merged);
        if (merged.size() > 1) std::stable_sort(merged.begin(), merged.end(), byTimestamp);
        merged = collapseSeamWordDuplicates(merged, vocabulary, seams);
    }
    return mergedTranscriptionResult(manager, merged, totalSamples, elapsed());
}

}  // namespace vocalith
