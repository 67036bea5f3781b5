#pragma once
// Small Unicode steps shared by the LuxTTS normalizer and grapheme-to-phoneme converter.
#include <string>
#include <string_view>
#include <vector>

namespace vocalith::luxtts_text {

// UTF-8 to Unicode scalars (invalid bytes read as U+FFFD) and back.
std::u32string scalars(std::string_view text);
void appendScalar(std::string& out, char32_t c);
std::string utf8(std::u32string_view text);

bool isLetterOrMark(char32_t c);  // general categories L* and M*
bool isDecimalDigit(char32_t c);  // Nd, any script
bool isSpaceOrNewline(char32_t c);  // Z*, U+000A to U+000D, U+0085
bool isAlphabetic(char32_t c);
bool isWordCharacter(char32_t c);  // what a regular-expression \w accepts
bool isUpperScalar(char32_t c);    // an upper-case letter

std::string lower(const std::string& text);
std::string upper(const std::string& text);

// User-perceived characters of the text, in order.
std::vector<std::string> characters(const std::string& text);
// Case of one user-perceived character: upper when upper-casing keeps it and lower-casing changes it.
bool isUpperCharacter(const std::string& character);
bool isLowerCharacter(const std::string& character);
// A character whose first scalar is alphabetic.
bool isLetterCharacter(const std::string& character);

void replaceAll(std::string& text, std::string_view from, std::string_view to);
std::string withApostrophes(std::string text);                          // U+2019 as ASCII '
std::vector<std::string> split(std::string_view text, char separator);  // keeps empty pieces
bool endsWith(std::string_view text, std::string_view suffix);

}  // namespace vocalith::luxtts_text
