#pragma once
// Geometry and language tables of a multilingual Nemotron model folder, from its "metadata.json".
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "nemotron/NemotronGeometry.hpp"

namespace vocalith {

struct NemotronMultilingualStreamingConfig : NemotronGeometry {
    std::int64_t numPrompts = 128;
    std::int64_t defaultPromptId = 101;
    std::map<std::string, std::int64_t> promptDictionary{{"auto", 101}};
    std::set<std::int64_t> langTagTokenIds;

    // A 1120 ms chunk of a 13087-piece vocabulary.
    NemotronMultilingualStreamingConfig() : NemotronGeometry(112, 1120, 121, 13087, {1, 24, 56, 1024}) {}
    // Reads the "metadata.json" file itself; missing keys take the defaults, "chunk_ms" and
    // "total_mel_frames" default from the chunk's mel frames, "blank_idx" from "vocab_size".
    // A key of another type or out of its range, a file that cannot be read, is empty or is not
    // JSON fail with ASRError::processingFailed naming the file (and the key); "Invalid
    // multilingual metadata.json format" is the message for a top level that is no object.
    explicit NemotronMultilingualStreamingConfig(const std::filesystem::path& metadataFile);

    // The prompt of a language code: exact, then with "_" as "-", then "ll-RR", then the bare
    // language; the default prompt when none hits.
    std::int64_t promptId(const std::optional<std::string>& language) const;

    // What would make the recognizer misbehave, or none.
    std::optional<std::string> validate() const;

    bool operator==(const NemotronMultilingualStreamingConfig&) const = default;
};

}  // namespace vocalith
