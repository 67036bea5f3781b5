#include "tavro/VocabularyFile.hpp"

#include <nlohmann/json.hpp>

namespace tavro {

template <class Pieces>
std::optional<Pieces> vocabularyPieces(const JsonDocument& doc, VocabularyShapes shapes, VocabularyIdParser idOf) {
    using Id = typename Pieces::key_type;
    const auto& root = doc.root();
    Pieces pieces;
    if (root.is_array() && shapes != VocabularyShapes::object) {
        for (std::size_t i = 0; i < root.size(); ++i)
            pieces.emplace(static_cast<Id>(i), jsonString(root[i], doc.name(), "[" + std::to_string(i) + "]"));
        return pieces;
    }
    if (root.is_object() && shapes != VocabularyShapes::array) {
        for (const auto& [key, value] : root.items()) {
            std::string piece = jsonString(value, doc.name(), key);
            const auto id = idOf(key);
            // No id: a note of the file.
            if (!id || *id < std::numeric_limits<Id>::min() || *id > std::numeric_limits<Id>::max()) continue;
            pieces[static_cast<Id>(*id)] = std::move(piece);
        }
        return pieces;
    }
    return std::nullopt;
}

template std::optional<std::map<int, std::string>> vocabularyPieces(const JsonDocument&, VocabularyShapes,
                                                                    VocabularyIdParser);
template std::optional<std::map<std::int64_t, std::string>> vocabularyPieces(const JsonDocument&, VocabularyShapes,
                                                                             VocabularyIdParser);
template std::optional<std::unordered_map<int, std::string>> vocabularyPieces(const JsonDocument&, VocabularyShapes,
                                                                              VocabularyIdParser);

SpecialPieceCheck::SpecialPieceCheck(std::span<const SpecialPiece> specials)
    : specials_(specials), seen_(specials.size()) {}

void SpecialPieceCheck::see(std::int64_t id, std::string_view piece) {
    for (std::size_t i = 0; i < specials_.size(); ++i) {
        const SpecialPiece& s = specials_[i];
        if (piece != s.text) continue;
        Seen& seen = seen_[i];
        ++seen.count;
        if (s.id && id == *s.id) {
            seen.atItsId = true;
        } else if (!s.id && seen.count == 1) {
            seen.atItsId = true;
            seen.elsewhere = id;
        } else {
            seen.elsewhere = id;
        }
    }
}

std::optional<std::string> SpecialPieceCheck::problem() const {
    for (std::size_t i = 0; i < specials_.size(); ++i) {
        const SpecialPiece& s = specials_[i];
        const Seen& seen = seen_[i];
        const std::string name = "\"" + std::string(s.text) + "\"";
        if (seen.count == 0 && !s.required) continue;
        if (seen.count == 0)
            return name + " is missing" + (s.id ? " (the engine needs it at id " + std::to_string(*s.id) + ")" : "");
        if (!seen.atItsId)
            return name + " is at id " + std::to_string(seen.elsewhere) + ", not " + std::to_string(*s.id);
        if (seen.count > 1) return name + " is also at id " + std::to_string(seen.elsewhere);
    }
    return std::nullopt;
}

}  // namespace tavro
