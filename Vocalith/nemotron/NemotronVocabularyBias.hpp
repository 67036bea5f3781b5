#pragma once
// Greedy-decoding bias toward a user's vocabulary. Every usable surface of a term becomes a
// sequence of scalars in the model's piece form (lower case, composed, a word marker before each
// word); the sequences form a prefix trie. Emitted tokens feed a short tail of recent text, and
// the pieces that would begin a term, or continue one whose start ends the tail, are candidates
// with a boost added to their logit.
//
// The tables are immutable and shared by copies; a copy carries its own match state (tail and
// cache), so a snapshot taken before a chunk restores the bias when the chunk fails.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vocabulary/CustomVocabulary.hpp"

namespace vocalith {

class NemotronVocabularyBias {
public:
    struct Candidate {
        int tokenId;
        float boost;
        bool operator==(const Candidate&) const = default;
    };

    static constexpr float defaultBoost = 4.5f;
    static constexpr float weightCap = 6.0f;

    // None when no surface survives the length and weight guards. `pieces` maps token ids to
    // their vocabulary pieces.
    static std::optional<NemotronVocabularyBias> make(const std::vector<CustomVocabularyTerm>& terms,
                                                      const std::map<int, std::string>& pieces,
                                                      float defaultBoost = NemotronVocabularyBias::defaultBoost);

    void observe(int tokenId);
    void resetMatchState();
    // Cached until the tail changes; no defined order.
    const std::vector<Candidate>& candidates();

    // The piece form of a surface as scalars, and the surfaces a term contributes with their boost.
    static std::u32string pieceForm(const std::string& surface);
    static std::vector<std::string> usableSurfaces(const CustomVocabularyTerm& term, float defaultBoost);
    static float effectiveBoost(const CustomVocabularyTerm& term, float defaultBoost);
    static bool isCJK(char32_t scalar);

    // Read access for diagnostics and tests.
    std::size_t entryCount() const;
    std::size_t tailCap() const;
    const std::u32string& tail() const { return tail_; }
    const std::unordered_map<int, float>& freshStartCandidates() const;

private:
    struct Tables;
    explicit NemotronVocabularyBias(std::shared_ptr<const Tables> tables) : tables_(std::move(tables)) {}

    std::shared_ptr<const Tables> tables_;
    std::u32string tail_;
    std::optional<std::vector<Candidate>> cached_;
};

}  // namespace vocalith
