#pragma once
// Small steps the vocabulary rescorer's sources share.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/StringUtils.hpp"
#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith::rescoring {

// User-perceived characters.
inline std::int64_t characterCount(const std::string& s) {
    return static_cast<std::int64_t>(StringUtils::graphemes(s).size());
}

// The term's CTC tokens, else its own; none when that list is missing or empty.
inline const std::vector<std::int64_t>* termTokens(const CustomVocabularyTerm& t) {
    const auto& tokens = t.ctcTokenIds ? t.ctcTokenIds : t.tokenIds;
    return tokens && !tokens->empty() ? &*tokens : nullptr;
}

// Two decimals, as the log lines write scores.
inline std::string fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return buf;
}

}  // namespace vocalith::rescoring
