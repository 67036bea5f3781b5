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

}  // namespace tavro
