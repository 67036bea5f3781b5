#pragma once
// Small text helpers of model acquisition (UTF-8 checks, number reading); trimming is tavro/Trim.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith::text {

bool isValidUTF8(std::string_view s);
// Invalid sequences become U+FFFD.
std::string decodeUTF8Lossy(std::span<const std::uint8_t> bytes);
std::string lowercasedASCII(std::string_view s);
std::vector<std::string> splitDroppingEmpty(std::string_view s, char separator);
// The first `count` characters (code points) of valid UTF-8.
std::string prefixCharacters(std::string_view s, std::size_t count);
// The whole text as a decimal number, no white space around it.
std::optional<double> parseDouble(std::string_view s);
// A whole decimal Int64, nothing else.
std::optional<std::int64_t> parseInt64(std::string_view s);

}  // namespace vocalith::text
