#pragma once
// Splits a long phoneme string into pieces an acoustic model accepts, cutting after a space or a
// boundary mark where the window holds one. Lengths count user-perceived characters.
#include <string>
#include <unordered_set>
#include <vector>

namespace vocalith {

struct PhonemeChunker {
    // One character (grapheme cluster, UTF-8) per member.
    using BoundarySet = std::unordered_set<std::string>;

    // , . ; : ! ? … —
    static const BoundarySet& defaultBoundaryPunctuation();

    // Chunks trimmed and non-empty, in text order. Throws std::invalid_argument for maxLength < 1.
    static std::vector<std::string> chunk(const std::string& text, int maxLength,
                                          const BoundarySet& boundaryPunctuation = defaultBoundaryPunctuation());
};

}  // namespace vocalith
