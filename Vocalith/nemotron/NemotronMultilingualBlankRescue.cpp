// Blank-span rescue: spans of speech-level audio that the live decoding left without a word are
// decoded again from fresh state, and whatever words that finds are spliced into the transcript.
#include <cstdio>
#include <functional>

#include "asr/ASRConstants.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "runtime/StringUtils.hpp"

namespace vocalith {

namespace {

constexpr std::size_t kWindow = 1280;
constexpr std::size_t kPreRoll = 3840;
constexpr std::size_t kSpanLimit = 240000;
constexpr double kFrame = ASRConstants::secondsPerEncoderFrame;

}  // namespace

bool NemotronMultilingualChunkProcessor::containsLexicalContent(const std::string& piece) {
    return StringUtils::containsAlphanumerics(piece);
}

void NemotronMultilingualChunkProcessor::updateRescueSpans(StreamingNemotronMultilingualAsrManager& manager,
                                                           std::span<const float> chunk, std::int64_t chunkStartFrame) {
    auto& d = manager.state().decode;
    const std::size_t windows = chunk.size() / kWindow;
    for (std::size_t w = 0; w < windows; ++w) {
        const auto window = chunk.subspan(w * kWindow, kWindow);
        const std::int64_t f = chunkStartFrame + static_cast<std::int64_t>(w);
        const float level = rms(window);
        const bool silent = level < gate_.rescueRmsThreshold;  // NaN counts as speech
        if (d.rescueSpanOpen) {
            if (silent) {
                d.rescueSilentWindowRun += 1;
            } else {
                d.rescueSilentWindowRun = 0;
                d.rescueSpanLastSpeechFrame = f;
                d.rescueSpanSpeechWindows += 1;
            }
        } else if (!silent) {
            d.rescueSpanOpen = true;
            d.rescueSpanStartFrame = d.rescueSpanLastSpeechFrame = f;
            d.rescueSpanSpeechWindows = 1;
            d.rescueSilentWindowRun = 0;
            d.rescueSpanAudio = d.rescuePreRollTail;
            d.rescueSpanPreRollFrames = static_cast<std::int64_t>(d.rescueSpanAudio.size() / kWindow);
            d.rescueSpanOverflowed = false;
        }
        if (d.rescueSpanOpen) {
            if (!d.rescueSpanOverflowed) {
                d.rescueSpanAudio.insert(d.rescueSpanAudio.end(), window.begin(), window.end());
                if (d.rescueSpanAudio.size() > kSpanLimit) {
                    d.rescueSpanOverflowed = true;
                    d.rescueSpanAudio.clear();
                }
            }
        } else {
            d.rescuePreRollTail.insert(d.rescuePreRollTail.end(), window.begin(), window.end());
            if (d.rescuePreRollTail.size() > kPreRoll) {
                d.rescuePreRollTail.erase(d.rescuePreRollTail.begin(),
                                          d.rescuePreRollTail.end() - static_cast<std::ptrdiff_t>(kPreRoll));
            }
        }
        if (d.rescueSpanOpen && d.rescueSilentWindowRun >= 2) closeSpanAndMaybeRescue(manager);
    }
}

void NemotronMultilingualChunkProcessor::closeSpanAndMaybeRescue(StreamingNemotronMultilingualAsrManager& manager) {
    auto& d = manager.state().decode;
    std::vector<float> audio = std::move(d.rescueSpanAudio);
    const std::int64_t start = d.rescueSpanStartFrame, lastSpeech = d.rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = d.rescueSpanSpeechWindows, preRoll = d.rescueSpanPreRollFrames;
    const bool overflowed = d.rescueSpanOverflowed;
    d.rescueSpanOpen = false;
    d.rescueSpanAudio.clear();
    d.rescuePreRollTail.clear();
    d.rescueSpanSpeechWindows = 0;
    d.rescueSilentWindowRun = 0;
    d.rescueSpanOverflowed = false;
    if (overflowed || speechWindows < 2) return;
    const double from = double(start - 1) * kFrame, to = double(lastSpeech + 5) * kFrame;
    for (const auto& timing : d.accumulatedTokenTimings) {
        if (timing.startTime >= from && timing.startTime <= to && containsLexicalContent(timing.token)) return;
    }
    d.detectedBlankSpanCount += 1;
    rescueDecode(manager, audio, start - preRoll, lastSpeech + 1);
}

namespace {

// What a rescue changes of the stream besides the transcript, taken before it and put back after.
struct StreamBeforeRescue {
    NemotronMultilingualDecodeState decode;
    std::int64_t chunkCount;
    std::function<void(const std::string&)> partialCallback;

    void restore(NemotronMultilingualStreamState& s) {
        auto& d = s.decode;
        d.cacheChannel = decode.cacheChannel;
        d.cacheTime = decode.cacheTime;
        d.cacheLen = decode.cacheLen;
        d.encoderState = decode.encoderState;
        d.melCache = decode.melCache;
        d.hState = decode.hState;
        d.cState = decode.cState;
        d.lastToken = decode.lastToken;
        d.prefetchedMel = decode.prefetchedMel;
        d.prefetchedEncoded = decode.prefetchedEncoded;
        d.prefetchedEncoderProj = decode.prefetchedEncoderProj;
        d.prefetchedCacheChannel = decode.prefetchedCacheChannel;
        d.prefetchedCacheTime = decode.prefetchedCacheTime;
        d.prefetchedCacheLen = decode.prefetchedCacheLen;
        d.absoluteFrameBase = decode.absoluteFrameBase;
        d.processedChunks = decode.processedChunks;
        d.vadConsecutiveLowChunks = decode.vadConsecutiveLowChunks;
        s.counters.chunkCount = chunkCount;
        s.partialCallback = std::move(partialCallback);
        d.inBlankRescue = false;
    }
};

// The tokens the re-decode appended past the bases, taken out of the transcript: ids without the
// language tags, timings held to the span's end.
std::pair<std::vector<int>, std::vector<TokenTiming>> takeRescued(NemotronMultilingualStreamState& s,
                                                                  std::size_t idBase, std::size_t timingBase,
                                                                  std::int64_t spanEndFrame) {
    auto& d = s.decode;
    std::vector<int> ids;
    std::vector<TokenTiming> timings;
    const double end = double(spanEndFrame) * kFrame;
    for (std::size_t i = idBase; i < d.accumulatedTokenIds.size(); ++i) {
        if (!s.config.langTagTokenIds.count(d.accumulatedTokenIds[i])) ids.push_back(d.accumulatedTokenIds[i]);
    }
    for (std::size_t i = timingBase; i < d.accumulatedTokenTimings.size(); ++i) {
        TokenTiming t = d.accumulatedTokenTimings[i];
        if (t.startTime > end) {
            t.startTime = end;
            t.endTime = end + kFrame;
        }
        timings.push_back(std::move(t));
    }
    d.accumulatedTokenIds.resize(idBase);
    d.accumulatedTokenTimings.resize(timingBase);
    return {std::move(ids), std::move(timings)};
}

}  // namespace

void NemotronMultilingualChunkProcessor::decodeSpanFresh(StreamingNemotronMultilingualAsrManager& manager,
                                                         const std::vector<float>& span, std::int64_t spanStartFrame) {
    // Fresh state, as a stream reset would leave it, without touching span tracking.
    manager.resetModelStates();
    manager.applyForcedPrefixIfNeeded();
    manager.state().decode.absoluteFrameBase = std::max<std::int64_t>(spanStartFrame, 0);
    const auto chunk = static_cast<std::size_t>(manager.state().config.chunkSamples());
    std::vector<float> padded = span;
    if (padded.size() % chunk != 0) padded.resize((padded.size() / chunk + 1) * chunk, 0.0f);
    padded.resize(padded.size() + chunk, 0.0f);
    for (std::size_t at = 0; at < padded.size(); at += chunk) {
        processChunk(manager, std::span<const float>(padded.data() + at, chunk), std::nullopt);
    }
}

void NemotronMultilingualChunkProcessor::rescueDecode(StreamingNemotronMultilingualAsrManager& manager,
                                                      const std::vector<float>& span, std::int64_t spanStartFrame,
                                                      std::int64_t spanEndFrame) {
    auto& s = manager.state();
    auto& d = s.decode;
    const std::int64_t C = s.config.chunkSamples();
    if (!s.models.encoder || C < 1 || !s.models.tokenizer) return;

    StreamBeforeRescue before{d, s.counters.chunkCount, std::move(s.partialCallback)};
    const auto savedBias = s.vocabularyBias;
    s.partialCallback = nullptr;
    const std::size_t idBase = d.accumulatedTokenIds.size(), timingBase = d.accumulatedTokenTimings.size();
    d.inBlankRescue = true;
    try {
        decodeSpanFresh(manager, span, spanStartFrame);
    } catch (...) {
        // Nothing of a failed re-decode stays in the transcript.
        d.accumulatedTokenIds.resize(idBase);
        d.accumulatedTokenTimings.resize(timingBase);
        d.firstDetectedLanguage = before.decode.firstDetectedLanguage;
        s.vocabularyBias = savedBias;
        before.restore(s);
        throw;
    }
    auto [rescuedIds, rescuedTimings] = takeRescued(s, idBase, timingBase, spanEndFrame);

    bool lexical = false;
    for (int id : rescuedIds) lexical = lexical || containsLexicalContent(s.models.tokenizer->rawToken(id).value_or(""));
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", double(span.size()) / 16000.0);
    if (!lexical) {
        manager.logger().info(std::string("Blank-span rescue found no lexical content in a ") + duration +
                              "s span at frame " + std::to_string(spanStartFrame));
        before.restore(s);
        return;
    }
    auto merged = mergeRescuedTokens(d.accumulatedTokenIds, d.accumulatedTokenTimings, rescuedIds, rescuedTimings,
                                     s.config.langTagTokenIds, double(std::max<std::int64_t>(spanStartFrame, 0)) * kFrame);
    d.accumulatedTokenIds = std::move(merged.first);
    d.accumulatedTokenTimings = std::move(merged.second);
    d.blankRescueCount += 1;
    manager.logger().info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " +
                          duration + "s span at frame " + std::to_string(spanStartFrame));
    before.restore(s);
    if (s.partialCallback) s.partialCallback(s.models.tokenizer->decode(d.accumulatedTokenIds).text);
}

std::pair<std::vector<int>, std::vector<TokenTiming>> NemotronMultilingualChunkProcessor::mergeRescuedTokens(
    const std::vector<int>& liveIds, const std::vector<TokenTiming>& liveTimings, const std::vector<int>& rescuedIds,
    const std::vector<TokenTiming>& rescuedTimings, const std::set<std::int64_t>& langTagTokenIds, double spanStartSec) {
    const double anchor = rescuedTimings.empty() ? spanStartSec : rescuedTimings.front().startTime;
    std::size_t i = 0;
    while (i < liveTimings.size() && !(liveTimings[i].startTime > anchor)) ++i;
    std::size_t j = 0, passed = 0;
    for (; j < liveIds.size(); ++j) {
        if (langTagTokenIds.count(liveIds[j])) continue;
        if (passed == i) break;
        ++passed;
    }
    std::vector<int> ids(liveIds.begin(), liveIds.begin() + std::ptrdiff_t(j));
    ids.insert(ids.end(), rescuedIds.begin(), rescuedIds.end());
    ids.insert(ids.end(), liveIds.begin() + std::ptrdiff_t(j), liveIds.end());
    std::vector<TokenTiming> timings(liveTimings.begin(), liveTimings.begin() + std::ptrdiff_t(i));
    timings.insert(timings.end(), rescuedTimings.begin(), rescuedTimings.end());
    timings.insert(timings.end(), liveTimings.begin() + std::ptrdiff_t(i), liveTimings.end());
    return {std::move(ids), std::move(timings)};
}

}  // namespace vocalith
