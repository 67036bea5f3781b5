#pragma once
// When a signalled end of utterance is confirmed: after `debounceMs` of stream time without new
// tokens, counted from the end of the chunk that first signalled it. Pure.
#include <cstdint>
#include <optional>

namespace vocalith {

struct EouDebounceDecision {
    std::optional<std::int64_t> anchor;  // stream position (samples) of the pending end of utterance
    bool confirm = false;
};

constexpr EouDebounceDecision evaluateEouDebounce(bool hasNewTokens, bool decoderSignal, std::int64_t totalSamples,
                                                  std::optional<std::int64_t> anchor, bool alreadyConfirmed,
                                                  std::int64_t debounceMs, std::int64_t sampleRate) {
    // Speech resets a pending end of utterance.
    if (hasNewTokens) return {std::nullopt, false};
    if (!anchor && !decoderSignal) return {std::nullopt, false};
    const std::int64_t start = anchor ? *anchor : totalSamples;
    if (alreadyConfirmed) return {start, false};
    const std::int64_t elapsedMs = (totalSamples - start) * 1000 / sampleRate;
    return {start, elapsedMs >= debounceMs};
}

}  // namespace vocalith
