#pragma once
// The commit decision of rolling streams: words with absolute sample bounds from a decode's token
// timings, the text shown to the host and the normalised text two decodes are compared by, the
// sentence-end test, and the choice of what to commit. Pure functions over values.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "asr/ASRResult.hpp"

namespace vocalith_run {

struct RollingWord {
    std::string text;        // always begins with a space
    std::int64_t start = 0;  // absolute sample index
    std::int64_t end = 0;
    bool operator==(const RollingWord&) const = default;
};

struct RollingDecision {
    std::optional<std::int64_t> cut;
    std::vector<RollingWord> commit;
    std::vector<RollingWord> tentative;
    bool operator==(const RollingDecision&) const = default;
};

inline constexpr std::array<std::string_view, 11> kRollingAbbreviations{
    "mr.", "mrs.", "ms.", "dr.", "prof.", "st.", "sr.", "jr.", "vs.", "e.g.", "i.e."};

// Words by the one grouping of pieces (vocalith::groupPiecesIntoWords), in absolute samples. Tokens
// whose times have no sample index (not finite, out of range) are left out.
std::vector<RollingWord> rollingWords(const std::vector<vocalith::TokenTiming>& tokens, std::int64_t offsetSamples);
std::string rollingText(const std::vector<RollingWord>& words);
std::string rollingNormalized(const std::vector<RollingWord>& words);
bool rollingEndsSentence(const RollingWord& word);
RollingDecision rollingDecide(const std::vector<RollingWord>& words, const std::optional<std::vector<RollingWord>>& prev,
                              std::int64_t commitCut, std::int64_t decodedEnd, bool final);

}  // namespace vocalith_run
