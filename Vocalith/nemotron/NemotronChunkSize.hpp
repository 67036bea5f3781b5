#pragma once
// Chunk length of the English Nemotron live recognizer, in milliseconds. The size only chooses
// which repository the download fetches; the decoded length comes from the folder's metadata.
#include <array>
#include <optional>
#include <string>

#include "models/Repo.hpp"

namespace vocalith {

enum class NemotronChunkSize { ms2240 = 2240, ms1120 = 1120, ms560 = 560 };

// Largest first.
inline constexpr std::array<NemotronChunkSize, 3> allNemotronChunkSizes{
    NemotronChunkSize::ms2240, NemotronChunkSize::ms1120, NemotronChunkSize::ms560};

constexpr int rawValue(NemotronChunkSize size) { return static_cast<int>(size); }

constexpr std::optional<NemotronChunkSize> nemotronChunkSizeFromRawValue(int raw) {
    for (auto size : allNemotronChunkSizes) {
        if (rawValue(size) == raw) return size;
    }
    return std::nullopt;
}

// "nemotron_coreml_<ms>ms".
std::string subdirectory(NemotronChunkSize size);
Repo repo(NemotronChunkSize size);

}  // namespace vocalith
