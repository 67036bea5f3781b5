#pragma once
// Token timings of the unified recognizers: one encoder frame per token, each timing's end pulled
// back where the next token starts earlier, the last one optionally clipped to the clip length.
#include <cstdint>
#include "asr/Vocabulary.hpp"
#include <optional>
#include <string>
#include <vector>

#include "asr/ASRResult.hpp"

namespace vocalith {

struct UnifiedDecodedToken {
    std::int64_t token = 0;
    std::int64_t timestamp = 0;  // global encoder frame
    float confidence = 0;
    std::int64_t duration = 0;
    bool operator==(const UnifiedDecodedToken&) const = default;
};

// Appends one token's timing to `timings`, clipping the previous end; false (nothing appended) when
// the id has no piece.
bool appendUnifiedTokenTiming(std::vector<TokenTiming>& timings, std::int64_t tokenId, std::int64_t frame,
                              float probability, double secondsPerFrame,
                              const Vocabulary& vocabulary);

std::vector<TokenTiming> unifiedTokenTimings(const std::vector<UnifiedDecodedToken>& tokens, double secondsPerFrame,
                                             const Vocabulary& vocabulary,
                                             std::optional<double> clipDuration);

// A piece with every word mark turned into a blank.
std::string unifiedPieceText(const std::string& piece);

}  // namespace vocalith
