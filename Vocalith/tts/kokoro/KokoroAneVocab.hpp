#pragma once
// The phoneme vocabulary of a Kokoro model folder ("vocab.json"): one symbol to one token id.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

namespace vocalith {

struct KokoroAneVocab {
    // One user-perceived character to its id; only single-scalar keys can ever match in encode().
    std::unordered_map<std::string, std::int32_t> map;

    KokoroAneVocab() = default;
    explicit KokoroAneVocab(std::unordered_map<std::string, std::int32_t> entries) : map(std::move(entries)) {}

    // Throws KokoroAneError (vocabMissing, vocabParseFailed); read and JSON errors pass on.
    static KokoroAneVocab load(const std::filesystem::path& file);

    // Unicode scalars of the text: the phoneme length everywhere in Kokoro.
    static std::size_t phonemeLength(const std::string& phonemes);

    // The boundary id, the ids of the known scalars, the boundary id. Unknown scalars are dropped.
    // Throws KokoroAneError (phonemeSequenceTooLong) past 510 scalars.
    std::vector<std::int32_t> encode(const std::string& phonemes) const;
};

}  // namespace vocalith
