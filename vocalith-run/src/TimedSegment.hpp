#pragma once
// Timed text segments of batch output and of the daemon's "result-segments" reply: tokens grouped
// at sentence ends or after 10 s, always at a word boundary.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/ASRResult.hpp"

namespace vocalith_run {

struct TimedSegment {
    double start = 0;  // seconds
    double end = 0;
    std::string text;
    bool operator==(const TimedSegment&) const = default;
};

std::vector<TimedSegment> groupTokensIntoSegments(const std::vector<vocalith::TokenTiming>& tokens);

// A JSON array of {"start","end","text"} in that key order, compact, with "/" written as "\/".
std::string encodeSegments(const std::vector<TimedSegment>& segments);
// Reads such an array back; throws std::invalid_argument on any other shape or key.
std::vector<TimedSegment> decodeSegments(std::string_view json);

}  // namespace vocalith_run
