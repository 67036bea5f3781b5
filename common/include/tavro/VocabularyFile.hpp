#pragma once
// The pieces of a model's vocabulary file, in either of the shapes the model folders use: an array
// of pieces in id order, or an object of id -> piece. Each caller keeps its own checks of the ids it
// needs (every id below a blank, ids from 0 without a gap ...) and its own errors.
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
                                                                                   VocabularyShapes, VocabularyIdParser);
extern template std::optional<std::unordered_map<int, std::string>> vocabularyPieces(const JsonDocument&,
                                                                                    VocabularyShapes, VocabularyIdParser);

}  // namespace tavro
