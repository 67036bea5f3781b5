#pragma once
// The pieces of a model's vocabulary file, in either of the shapes the model folders use: an array
// of pieces in id order, or an object of id -> piece. Each caller keeps its own checks of the ids it
// needs (every id below a blank, ids from 0 without a gap ...) and its own errors.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tavro/JsonFields.hpp"

namespace tavro {

enum class VocabularyShapes { array, object, either };

// Reads an object key as an id, or nullopt for a key that is a note of the file.
using VocabularyIdParser = std::optional<std::int64_t> (*)(std::string_view key);

// The pieces of `doc` as a map of id -> piece (std::map or std::unordered_map): the array's entries
// get the ids 0, 1, ...; an object's keys are read by `idOf`, and a key it does not read, or whose id
// lies outside the map's key type, is skipped. A piece that is not a string is a JsonFileError naming
// its entry. Nullopt when the root has a shape that `shapes` does not take.
template <class Pieces>
std::optional<Pieces> vocabularyPieces(const JsonDocument& doc, VocabularyShapes shapes, VocabularyIdParser idOf);

extern template std::optional<std::map<int, std::string>> vocabularyPieces(const JsonDocument&, VocabularyShapes,
                                                                           VocabularyIdParser);
extern template std::optional<std::map<std::int64_t, std::string>> vocabularyPieces(const JsonDocument&,
                                                                                    VocabularyShapes,
                                                                                    VocabularyIdParser);
extern template std::optional<std::unordered_map<int, std::string>> vocabularyPieces(const JsonDocument&,
                                                                                     VocabularyShapes,
                                                                                     VocabularyIdParser);

// A piece an engine gives a meaning of its own (the end of an utterance, an unknown word, the end
// of the text): it stands at `id` and at no other id (without an id: at one id, wherever). A copy
// of it at an ordinary id would be printed as text, or stop the decoding where it should not. One
// the engine can do without may be absent, but never doubled.
struct SpecialPiece {
    std::string_view text;
    std::optional<std::int64_t> id;
    bool required = true;
};

// Checks the special pieces of a vocabulary as its pieces are seen, one at a time, in any order.
class SpecialPieceCheck {
public:
    explicit SpecialPieceCheck(std::span<const SpecialPiece> specials);
    void see(std::int64_t id, std::string_view piece);
    // The first fault, as a message's tail ("\"<EOU>\" is at id 17, not 1024", "\"<unk>\" is also
    // at id 5", "\"<|endoftext|>\" is missing"), or nullopt when each piece is where it belongs.
    std::optional<std::string> problem() const;

private:
    struct Seen {
        std::size_t count = 0;
        bool atItsId = false;
        std::int64_t elsewhere = 0;  // an id other than its own, when count says there is one
    };
    std::span<const SpecialPiece> specials_;
    std::vector<Seen> seen_;
};

// The same over a whole map of id -> piece.
template <class Pieces>
std::optional<std::string> specialPiecesProblem(const Pieces& pieces, std::span<const SpecialPiece> specials) {
    SpecialPieceCheck check(specials);
    for (const auto& [id, piece] : pieces) check.see(id, piece);
    return check.problem();
}

}  // namespace tavro
