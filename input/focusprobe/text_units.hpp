#pragma once
// Text measured as the accessibility ranges measure it (UTF-16 code units) and as users see it
// (grapheme clusters). Strings are UTF-8 throughout.
#include <cstdint>
#include <string>

namespace focusprobe::text {

std::int64_t utf16Length(const std::string& s);
// Code units [from, to) decoded back to UTF-8; a split surrogate pair becomes U+FFFD.
std::string utf16Slice(const std::string& s, std::int64_t from, std::int64_t to);

std::int64_t graphemeCount(const std::string& s);
// The first `count` grapheme clusters.
std::string graphemePrefix(const std::string& s, std::int64_t count);
std::string lastGrapheme(const std::string& s);

std::string lowercased(const std::string& s);

}  // namespace focusprobe::text
