#pragma once
// Small Unicode steps the Mandarin front end needs on UTF-8 text.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith::mandarintext {

// UTF-8 conversion and normalization are StringUtils'.
std::optional<char32_t> firstScalar(std::string_view text);
// Whether every scalar of a user-perceived character is white space or a line break.
bool isWhitespace(std::string_view character);
// A whole file's bytes; throws std::filesystem::filesystem_error when it cannot be read.
std::vector<std::uint8_t> readFile(const std::filesystem::path& path);

}  // namespace vocalith::mandarintext
