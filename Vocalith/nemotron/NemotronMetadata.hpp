#pragma once
// The typed fields of a Nemotron "metadata.json". A key that is absent takes its default; a key
// that is there with a value of another type, a fraction or a number out of its range is refused
// naming the file, the key and the value (the folder is then damaged: the cache fetches it anew).
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tavro/JsonFields.hpp"

namespace vocalith {

class NemotronMetadata {
public:
    // Reads and parses the file. An unreadable file, an empty one or text that is not JSON fails
    // with ASRError::processingFailed naming the file; a top level that is not an object with
    // ASRError::processingFailed(invalidFormatMessage).
    static NemotronMetadata read(const std::filesystem::path& file, const std::string& invalidFormatMessage);

    std::int64_t integer(const std::string& key, std::int64_t fallback, tavro::IntRange range = {}) const;
    std::vector<std::int64_t> integerArray(const std::string& key, std::vector<std::int64_t> fallback,
                                           tavro::IntRange range = {}) const;
    // An object of integers, or none when absent.
    std::optional<std::map<std::string, std::int64_t>> table(const std::string& key, tavro::IntRange range = {}) const;

private:
    explicit NemotronMetadata(tavro::JsonDocument doc) : doc_(std::move(doc)) {}
    tavro::JsonDocument doc_;
};

// The ranges the fields are read with, the same as the geometry checks.
namespace nemotron_field {
inline constexpr tavro::IntRange width{1, 1 << 16};
inline constexpr tavro::IntRange frames{1, 1 << 20};
inline constexpr tavro::IntRange positive{1, std::int64_t{1} << 40};
inline constexpr tavro::IntRange cacheFrames{0, 1 << 20};
inline constexpr tavro::IntRange id{0, 2147483647};
inline constexpr tavro::IntRange count32{1, 2147483647};
inline constexpr tavro::IntRange layers{1, 1024};
inline constexpr tavro::IntRange dimension{1, 1 << 26};
}  // namespace nemotron_field

}  // namespace vocalith
