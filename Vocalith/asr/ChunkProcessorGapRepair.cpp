// Holes left at window seams: a stretch of speech between two merged tokens in which neither
// window emitted anything is decoded again in a fresh window and its tokens spliced back in.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "runtime/MLArrayExtensions.hpp"

namespace vocalith {

namespace {

constexpr int kMaxAttempts = 32;
constexpr int kPasses = 3;
constexpr int kNeighborFrames = 6;
constexpr int kMinSpeechBlocks = 7;  // 7 × 0.08 s ≥ 0.5 s

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2fs", value);
    return text;
}

const std::string* pieceOf(const Vocabulary& vocabulary, int id) {
    const auto it = vocabulary.find(id);
    return it == vocabulary.end() ? nullptr : &it->second;
}

bool carriesNoContent(const Vocabulary& vocabulary, int id) {
    const std::string* piece = pieceOf(vocabulary, id);
    return piece && !piece->empty() && ChunkProcessor::isSpliceSafePiece(*piece);
}

}  // namespace

float ChunkProcessor::adaptiveSpeechRmsThreshold() const {
    return speechRmsThreshold(frameRmsLevels(0, totalSamples / frameSamples));
}

std::vector<float> ChunkProcessor::frameRmsLevels(std::int64_t firstFrame, std::int64_t endFrame) const {
    std::vector<float> levels;
    std::vector<float> block(static_cast<std::size_t>(frameSamples));
    for (std::int64_t frame = firstFrame; frame < endFrame; ++frame) {
        const std::int64_t start = frame * frameSamples;
        if (start + frameSamples > totalSamples) break;
        std::fill(block.begin(), block.end(), 0.0f);
        sampleSource->copySamples(block.data(), start, frameSamples);
        if (const auto level = frameLevel(block.data())) levels.push_back(*level);
    }
    return levels;
}

std::optional<float> ChunkProcessor::frameLevel(const float* frame) {
    float sum = 0;
    for (std::int64_t i = 0; i < frameSamples; ++i) sum += frame[i] * frame[i];
    if (!(sum > 0)) return std::nullopt;
    return std::sqrt(sum / static_cast<float>(frameSamples));
}

float ChunkProcessor::speechRmsThreshold(std::vector<float> levels) {
    if (levels.empty()) return 0.008f;
    std::sort(levels.begin(), levels.end());
    const std::size_t n = levels.size();
    const float p75 = levels[std::min(n - 1, static_cast<std::size_t>(0.75 * static_cast<double>(n)))];
    return std::clamp(0.3f * p75, 0.0005f, 0.008f);
}

ChunkProcessor::TokenEntry ChunkProcessor::wordNeighbor(const TokenList& tokens, std::size_t from, int step,
                                                        const Vocabulary& vocabulary) {
    const auto inside = [&](std::ptrdiff_t i) { return i >= 0 && i < static_cast<std::ptrdiff_t>(tokens.size()); };
    auto f = static_cast<std::ptrdiff_t>(from);
    if (!inside(f + step) || !carriesNoContent(vocabulary, tokens[static_cast<std::size_t>(f)].token)) {
        return tokens[static_cast<std::size_t>(f)];
    }
    std::ptrdiff_t c = f + step;
    while (true) {
        if (!inside(c + step)) return tokens[static_cast<std::size_t>(c)];
        if (!carriesNoContent(vocabulary, tokens[static_cast<std::size_t>(c)].token)) {
            return tokens[static_cast<std::size_t>(c)];
        }
        c += step;
    }
}

ChunkProcessor::TokenList ChunkProcessor::spliceCandidate(const WindowTokens& window, int gapStartFrame,
                                                          int gapEndFrame, const TokenEntry& leadNeighbor,
                                                          const TokenEntry& tailNeighbor,
                                                          const std::optional<std::set<int>>& spliceSafe,
                                                          const Vocabulary& vocabulary) {
    TokenList inGap;
    for (std::size_t i = 0; i < window.tokens.size(); ++i) {
        const int frame = window.timestamps[i];
        if (frame > gapStartFrame && frame < gapEndFrame - 1) {
            inGap.push_back({window.tokens[i], frame, window.confidences[i],
                             i < window.durations.size() ? window.durations[i] : 0});
        }
    }
    const auto dropLeadingUntil = [&](auto&& keep) {
        auto it = std::find_if(inGap.begin(), inGap.end(), keep);
        inGap.erase(inGap.begin(), it);
    };
    if (spliceSafe) dropLeadingUntil([&](const TokenEntry& entry) { return spliceSafe->contains(entry.token); });

    const auto repeats = [&](const TokenEntry& entry, const TokenEntry& neighbor) {
        bool same = entry.token == neighbor.token;
        if (!same) {
            const std::string* piece = pieceOf(vocabulary, entry.token);
            const std::string* neighborPiece = pieceOf(vocabulary, neighbor.token);
            same = piece && neighborPiece && lowercased(*piece) == lowercased(*neighborPiece);
        }
        return same && std::abs(entry.timestamp - neighbor.timestamp) <= kNeighborFrames;
    };
    while (!inGap.empty() && repeats(inGap.front(), leadNeighbor)) inGap.erase(inGap.begin());
    while (!inGap.empty() && repeats(inGap.back(), tailNeighbor)) inGap.pop_back();
    if (spliceSafe) {
        dropLeadingUntil([&](const TokenEntry& entry) {
            return spliceSafe->contains(entry.token) && !carriesNoContent(vocabulary, entry.token);
        });
    }
    return inGap;
}

ChunkProcessor::TokenList ChunkProcessor::repairSeamGaps(const TokenList& tokens, AsrManager& manager,
                                                         int decoderLayers, int maxModelSamples,
                                                         double minGapSeconds, float speechRmsThreshold,
                                                         const std::optional<std::set<int>>& spliceSafe,
                                                         const Vocabulary& vocabulary,
                                                         std::optional<Language> language) const {
    const int minGapFrames = std::max(static_cast<int>(minGapSeconds / 0.08), 2);
    const std::int64_t windowLength =
        std::max<std::int64_t>((static_cast<std::int64_t>(maxModelSamples) - 160) / frameSamples * frameSamples,
                               frameSamples);
    std::set<int> attempted;
    int attempts = 0;
    TokenList list = tokens;

    for (int pass = 0; pass < kPasses; ++pass) {
        TokenList collected;
        for (std::size_t i = 0; i + 1 < list.size() && attempts < kMaxAttempts; ++i) {
            const TokenEntry& before = list[i];
            const TokenEntry& after = list[i + 1];
            const int gapStart = before.timestamp + std::max(before.duration, 1);
            const int gapEnd = after.timestamp;
            if (gapEnd - gapStart < minGapFrames || attempted.contains(gapStart)) continue;
            const std::int64_t first = static_cast<std::int64_t>(gapStart) * frameSamples;
            const std::int64_t last = std::min(totalSamples, static_cast<std::int64_t>(gapEnd) * frameSamples);
            if (last <= first) continue;

            int speechBlocks = 0;
            for (std::int64_t blockStart = first; blockStart + frameSamples <= last; blockStart += frameSamples) {
                const std::vector<float> block = readSamples(blockStart, frameSamples);
                float sum = 0;
                for (float sample : block) sum += sample * sample;
                if (std::sqrt(sum / static_cast<float>(frameSamples)) > speechRmsThreshold) ++speechBlocks;
            }
            if (speechBlocks < kMinSpeechBlocks) continue;
            attempted.insert(gapStart);
            ++attempts;

            const std::int64_t maxStart = std::max<std::int64_t>(totalSamples - windowLength, 0);
            const std::int64_t candidates[2] = {first, (first + last) / 2 - windowLength / 2};
            for (std::int64_t wanted : candidates) {
                const std::int64_t start = std::clamp<std::int64_t>(wanted, 0, maxStart) / frameSamples * frameSamples;
                const std::int64_t end = std::min(totalSamples, start + windowLength);
                if (end <= start) continue;
                const std::vector<float> samples = readSamples(start, end - start);
                TdtDecoderState state = TdtDecoderState::make(decoderLayers);
                resetData(*state.hiddenState, 0.0);
                resetData(*state.cellState, 0.0);
                state.lastToken.reset();
                state.predictorOutput.reset();
                state.timeJump.reset();
                WindowTokens window = transcribeChunk(samples, 0, start, end >= totalSamples, manager, state,
                                                      maxModelSamples, language, std::nullopt, std::nullopt);
                if (window.tokens.size() != window.timestamps.size() ||
                    window.tokens.size() != window.confidences.size()) {
                    continue;
                }
                if (window.durations.size() != window.tokens.size()) window.durations.assign(window.tokens.size(), 0);
                const TokenEntry lead = wordNeighbor(list, i, -1, vocabulary);
                const TokenEntry tail = wordNeighbor(list, i + 1, +1, vocabulary);
                TokenList candidate = spliceCandidate(window, gapStart, gapEnd, lead, tail, spliceSafe, vocabulary);
                if (candidate.empty()) continue;
                logger.info("Seam-gap repair: recovered " + std::to_string(candidate.size()) + " tokens in " +
                            seconds(gapStart * 0.08) + "\u2013" + seconds(gapEnd * 0.08) + " gap");
                collected.insert(collected.end(), candidate.begin(), candidate.end());
                break;
            }
        }
        if (collected.empty()) return list;
        list.insert(list.end(), collected.begin(), collected.end());
        std::stable_sort(list.begin(), list.end(), [](const TokenEntry& left, const TokenEntry& right) {
            return left.timestamp < right.timestamp;
        });
    }
    return list;
}

}  // namespace vocalith
