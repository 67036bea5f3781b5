#pragma once
// The added-token pass both Chatterbox tokenizers run before their byte-pair merge: the text's
// grapheme clusters are cut wherever an added token's clusters stand, the rest gathered into runs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vocalith {

struct ChatterboxTokenSegment {
    bool added = false;
    std::int64_t id = 0;
    std::string text;
};

// `chars` are the text's clusters and `canonical` the same clusters in the form the tokens'
// `graphemes` are kept in. At each cluster `forEachCandidate(i, take)` offers token indexes to
// `take`, which cuts the first whose clusters match there and returns whether it did.
template <typename Token, typename ForEachCandidate>
std::vector<ChatterboxTokenSegment> splitAtAddedTokens(const std::vector<std::string>& chars,
                                                       const std::vector<std::string>& canonical,
                                                       const std::vector<Token>& tokens,
                                                       const std::vector<std::vector<std::string>>& graphemes,
                                                       ForEachCandidate&& forEachCandidate) {
    std::vector<ChatterboxTokenSegment> out;
    std::string buffer;
    std::size_t i = 0;
    while (i < chars.size()) {
        std::size_t taken = 0;
        forEachCandidate(i, [&](std::size_t t) {
            const auto& want = graphemes[t];
            if (want.empty() || canonical.size() - i < want.size()) return false;
            if (!std::equal(want.begin(), want.end(), canonical.begin() + static_cast<std::ptrdiff_t>(i))) return false;
            if (!buffer.empty()) out.push_back({false, 0, std::move(buffer)});
            buffer.clear();
            out.push_back({true, tokens[t].id, {}});
            taken = want.size();
            return true;
        });
        if (taken) i += taken;
        else buffer += chars[i++];
    }
    if (!buffer.empty()) out.push_back({false, 0, std::move(buffer)});
    return out;
}

// The ids of `segments` in order: an added token's own, then those `appendRunIds(text, ids)`
// appends for each run of text between them.
template <typename AppendRunIds>
std::vector<std::int64_t> segmentIds(const std::vector<ChatterboxTokenSegment>& segments, AppendRunIds&& appendRunIds) {
    std::vector<std::int64_t> ids;
    for (const ChatterboxTokenSegment& s : segments) {
        if (s.added) ids.push_back(s.id);
        else appendRunIds(s.text, ids);
    }
    return ids;
}

}  // namespace vocalith
