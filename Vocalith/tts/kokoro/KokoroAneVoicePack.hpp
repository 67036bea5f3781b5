#pragma once
// A voice: 510 style rows of 256 floats, one row per phoneme count 1...510. Values 0-127 of a row
// are the timbre style, 128-255 the prosody style.
#include <cstdint>
#include <filesystem>
#include <span>
#include <utility>
#include <vector>

namespace vocalith {

class KokoroAneVoicePack {
public:
    // Throws KokoroAneError (invalidVoicePack) unless exactly 130,560 values are given.
    explicit KokoroAneVoicePack(std::vector<float> storage);

    // The raw file: 522,240 bytes of little-endian floats. Throws KokoroAneError (voicePackMissing,
    // invalidVoicePack); read errors pass on.
    static KokoroAneVoicePack load(const std::filesystem::path& file);
    // {"1": [256 numbers], ..., "510": [...]}. JSON errors pass on; throws KokoroAneError (invalidVoicePack).
    static KokoroAneVoicePack loadFromJSON(std::span<const std::uint8_t> data);

    const std::vector<float>& storage() const { return storage_; }
    // The raw file's bytes.
    std::vector<std::uint8_t> binaryData() const;

    // (styleS, styleTimbre) of the row for a phoneme count, clamped into the table.
    std::pair<std::vector<float>, std::vector<float>> slice(std::int64_t phonemeCount) const;

private:
    std::vector<float> storage_;
};

}  // namespace vocalith
