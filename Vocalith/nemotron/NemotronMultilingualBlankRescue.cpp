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

// One encoder frame of samples.
constexpr std::size_t kWindow = ASRConstants::samplesPerEncoderFrame;
constexpr std::size_t kPreRoll = 3840;
constexpr std::size_t kSpanLimit = 240000;
constexpr double kFrame = ASRConstants::secondsPerEncoderFrame;

}  // namespace

bool NemotronMultilingualChunkProcessor::containsLexicalContent(const std::string& piece) {
    return StringUtils::containsAlphanumerics(piece);
}

void NemotronMultilingualChunkProcessor::updateRescueSpans(StreamingNemotronMultilingualAsrManager& manager,
                                                           std::span<const float> chunk, std::int64_t chunkStartFrame) {
    auto& decode = manager.state().decode;
    const std::size_t windows = chunk.size() / kWindow;
    for (std::size_t index = 0; index < windows; ++index) {
        const auto window = chunk.subspan(index * kWindow, kWindow);
        const std::int64_t frame = chunkStartFrame + static_cast<std::int64_t>(index);
        const float level = NemotronMultilingualEnergyGate::rms(window);
        const bool silent = level < gate_.rescueRmsThreshold;  // NaN counts as speech
        if (decode.rescueSpanOpen) {
            if (silent) {
                decode.rescueSilentWindowRun += 1;
            } else {
                decode.rescueSilentWindowRun = 0;
                decode.rescueSpanLastSpeechFrame = frame;
                decode.rescueSpanSpeechWindows += 1;
            }
        } else if (!silent) {
            decode.rescueSpanOpen = true;
            decode.rescueSpanStartFrame = decode.rescueSpanLastSpeechFrame = frame;
            decode.rescueSpanSpeechWindows = 1;
            decode.rescueSilentWindowRun = 0;
            decode.rescueSpanAudio = decode.rescuePreRollTail;
            decode.rescueSpanPreRollFrames = static_cast<std::int64_t>(decode.rescueSpanAudio.size() / kWindow);
            decode.rescueSpanOverflowed = false;
        }
        if (decode.rescueSpanOpen) {
            if (!decode.rescueSpanOverflowed) {
                decode.rescueSpanAudio.insert(decode.rescueSpanAudio.end(), window.begin(), window.end());
                if (decode.rescueSpanAudio.size() > kSpanLimit) {
                    decode.rescueSpanOverflowed = true;
                    decode.rescueSpanAudio.clear();
                }
            }
        } else {
            decode.rescuePreRollTail.insert(decode.rescuePreRollTail.end(), window.begin(), window.end());
            if (decode.rescuePreRollTail.size() > kPreRoll) {
                decode.rescuePreRollTail.erase(decode.rescuePreRollTail.begin(),
                                               decode.rescuePreRollTail.end() - static_cast<std::ptrdiff_t>(kPreRoll));
            }
        }
        if (decode.rescueSpanOpen && decode.rescueSilentWindowRun >= 2) closeSpanAndMaybeRescue(manager);
    }
}

void NemotronMultilingualChunkProcessor::closeSpanAndMaybeRescue(StreamingNemotronMultilingualAsrManager& manager) {
    auto& decode = manager.state().decode;
    std::vector<float> audio = std::move(decode.rescueSpanAudio);
    const std::int64_t start = decode.rescueSpanStartFrame, lastSpeech = decode.rescueSpanLastSpeechFrame;
    const std::int64_t speechWindows = decode.rescueSpanSpeechWindows, preRoll = decode.rescueSpanPreRollFrames;
    const bool overflowed = decode.rescueSpanOverflowed;
    decode.rescueSpanOpen = false;
    decode.rescueSpanAudio.clear();
    decode.rescuePreRollTail.clear();
    decode.rescueSpanSpeechWindows = 0;
    decode.rescueSilentWindowRun = 0;
    decode.rescueSpanOverflowed = false;
    if (overflowed || speechWindows < 2) return;
    const double from = double(start - 1) * kFrame, to = double(lastSpeech + 5) * kFrame;
    const auto lexical = [](const TokenTiming& timing) { return containsLexicalContent(timing.token); };
    if (decode.anyTimingStartingWithin(from, to, lexical)) return;
    decode.detectedBlankSpanCount += 1;
    rescueDecode(manager, audio, start - preRoll, lastSpeech + 1);
}

namespace {

// What a rescue changes of the stream besides the transcript, taken before it and put back after.
struct StreamBeforeRescue {
    NemotronMultilingualChunkState decode;
    std::int64_t chunkCount;
    std::function<void(const std::string&)> partialCallback;

    void restore(NemotronMultilingualStreamState& stream) {
        auto& live = stream.decode;
        live.cacheChannel = decode.cacheChannel;
        live.cacheTime = decode.cacheTime;
        live.cacheLen = decode.cacheLen;
        live.encoderState = decode.encoderState;
        live.melCache = decode.melCache;
        live.hState = decode.hState;
        live.cState = decode.cState;
        live.lastToken = decode.lastToken;
        live.prefetchedMel = decode.prefetchedMel;
        live.prefetchedEncoded = decode.prefetchedEncoded;
        live.prefetchedEncoderProj = decode.prefetchedEncoderProj;
        live.prefetchedCacheChannel = decode.prefetchedCacheChannel;
        live.prefetchedCacheTime = decode.prefetchedCacheTime;
        live.prefetchedCacheLen = decode.prefetchedCacheLen;
        live.absoluteFrameBase = decode.absoluteFrameBase;
        live.processedChunks = decode.processedChunks;
        live.vadConsecutiveLowChunks = decode.vadConsecutiveLowChunks;
        stream.counters.chunkCount = chunkCount;
        stream.partialCallback = std::move(partialCallback);
        live.inBlankRescue = false;
    }
};

// The tokens the re-decode appended past the bases, taken out of the transcript: ids without the
// language tags, timings held to the span's end.
std::pair<std::vector<int>, std::vector<TokenTiming>> takeRescued(NemotronMultilingualStreamState& stream,
                                                                  std::size_t idBase, std::size_t timingBase,
                                                                  std::int64_t spanEndFrame) {
    auto& decode = stream.decode;
    std::vector<int> ids;
    std::vector<TokenTiming> timings;
    const double end = double(spanEndFrame) * kFrame;
    for (std::size_t i = idBase; i < decode.accumulatedTokenIds.size(); ++i) {
        const int id = decode.accumulatedTokenIds[i];
        if (!stream.config.langTagTokenIds.count(id)) ids.push_back(id);
    }
    for (std::size_t i = timingBase; i < decode.accumulatedTokenTimings.size(); ++i) {
        TokenTiming timing = std::move(decode.accumulatedTokenTimings[i]);
        if (timing.startTime > end) {
            timing.startTime = end;
            timing.endTime = end + kFrame;
        }
        timings.push_back(std::move(timing));
    }
    decode.truncate(idBase, timingBase);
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
    auto& stream = manager.state();
    auto& decode = stream.decode;
    const std::int64_t chunkSamples = stream.config.chunkSamples();
    if (!stream.models.encoder || chunkSamples < 1 || !stream.models.tokenizer) return;

    StreamBeforeRescue before{decode, stream.counters.chunkCount, std::move(stream.partialCallback)};
    const auto savedBias = stream.vocabularyBias;
    stream.partialCallback = nullptr;
    const std::size_t idBase = decode.accumulatedTokenIds.size(), timingBase = decode.accumulatedTokenTimings.size();
    decode.inBlankRescue = true;
    try {
        decodeSpanFresh(manager, span, spanStartFrame);
    } catch (...) {
        // Nothing of a failed re-decode stays in the transcript.
        decode.truncate(idBase, timingBase);
        decode.firstDetectedLanguage = before.decode.firstDetectedLanguage;
        stream.vocabularyBias = savedBias;
        before.restore(stream);
        throw;
    }
    auto [rescuedIds, rescuedTimings] = takeRescued(stream, idBase, timingBase, spanEndFrame);

    bool lexical = false;
    for (int id : rescuedIds) {
        lexical = lexical || containsLexicalContent(stream.models.tokenizer->rawToken(id).value_or(""));
    }
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.2f", double(span.size()) / 16000.0);
    if (!lexical) {
        manager.logger().info(std::string("Blank-span rescue found no lexical content in a ") + duration +
                              "s span at frame " + std::to_string(spanStartFrame));
        before.restore(stream);
        return;
    }
    decode.insertBlock(rescuedIds, rescuedTimings, stream.config.langTagTokenIds,
                       double(std::max<std::int64_t>(spanStartFrame, 0)) * kFrame);
    decode.blankRescueCount += 1;
    manager.logger().info("Blank-span rescue recovered " + std::to_string(rescuedIds.size()) + " token(s) from a " +
                          duration + "s span at frame " + std::to_string(spanStartFrame));
    before.restore(stream);
    if (stream.partialCallback) stream.partialCallback(decode.text(stream.models.tokenizer));
}

std::pair<std::vector<int>, std::vector<TokenTiming>> NemotronMultilingualChunkProcessor::mergeRescuedTokens(
    const std::vector<int>& liveIds, const std::vector<TokenTiming>& liveTimings, const std::vector<int>& rescuedIds,
    const std::vector<TokenTiming>& rescuedTimings, const std::set<std::int64_t>& langTagTokenIds,
    double spanStartSec) {
    NemotronMultilingualTranscript merged;
    merged.accumulatedTokenIds = liveIds;
    merged.accumulatedTokenTimings = liveTimings;
    merged.insertBlock(rescuedIds, rescuedTimings, langTagTokenIds, spanStartSec);
    return {std::move(merged.accumulatedTokenIds), std::move(merged.accumulatedTokenTimings)};
}

}  // namespace vocalith
