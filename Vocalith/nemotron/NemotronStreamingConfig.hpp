#pragma once
// Geometry of an English Nemotron model folder, from its "metadata.json".
#include <filesystem>
#include <optional>
#include <string>

#include "nemotron/NemotronGeometry.hpp"

namespace vocalith {

struct NemotronStreamingConfig : NemotronGeometry {
    // A 2240 ms chunk of a 1024-piece vocabulary.
    NemotronStreamingConfig() : NemotronGeometry(224, 2240, 233, 1024, {1, 24, 70, 1024}) {}
    // Reads the "metadata.json" file itself; missing keys take the reader's defaults (a 1120 ms
    // chunk). A key of another type or out of its range, a file that cannot be read, is empty or
    // is not JSON fail with ASRError::processingFailed naming the file (and the key);
    // "Invalid metadata.json format" is the message for a top level that is no object.
    explicit NemotronStreamingConfig(const std::filesystem::path& metadataFile);

    // What would make the recognizer misbehave, or none.
    std::optional<std::string> validate() const { return validateGeometry(); }

    bool operator==(const NemotronStreamingConfig&) const = default;
};

}  // namespace vocalith
