#pragma once
// Normalizes one chunk, wraps it in language tags and turns it into a fixed-length row of
// character ids (through the unicode indexer table) with its mask.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vocalith {

struct Supertonic3UnicodeProcessor {
    // Entry v is the id of the Unicode scalar v.
    std::vector<std::int64_t> indexer;

    // "unicode_indexer.json": a JSON array of integers, nothing else; throws Supertonic3Error
    // unicodeIndexerLoadFailed naming the file.
    static std::vector<std::int64_t> readIndexer(const std::filesystem::path& file);

    struct Encoded {
        std::vector<std::vector<std::int64_t>> ids;           // one row of 128 per text
        std::vector<std::vector<std::vector<float>>> mask;    // one 1 x 128 mask per text
    };

    // The normalized text between "<lang>" and "</lang>".
    static std::string preprocess(const std::string& text, const std::string& lang);

    // Throws Supertonic3Error unsupportedLanguage or emptyText. The lists have equal length.
    Encoded encode(const std::vector<std::string>& texts, const std::vector<std::string>& languages) const;

    static std::vector<std::vector<std::vector<float>>> mask(const std::vector<std::int64_t>& lengths,
                                                             std::int64_t maxLen);
};

}  // namespace vocalith
