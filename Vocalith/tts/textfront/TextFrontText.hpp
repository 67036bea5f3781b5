#pragma once
// Text steps the synthesis front end shares: UTF-16 conversion for regular-expression offsets,
// character properties of one user-perceived character (read from its first scalar unless noted),
// trimming and integer reading as the front end's rules define them.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vocalith::textfront {

// Invalid UTF-8 and lone surrogates become U+FFFD.
std::u16string toUtf16(std::string_view text);
std::string toUtf8(std::u16string_view text);

bool isLetterCharacter(std::string_view character);
// Any Unicode numeric character, not only ASCII digits.
bool isNumberCharacter(std::string_view character);
bool isWhitespaceCharacter(std::string_view character);
// Any scalar with Emoji or Emoji_Presentation (so ASCII digits, '#' and '*' count).
bool isEmojiCharacter(std::string_view character);
bool containsNumberCharacter(std::string_view text);

// An optional sign, then ASCII digits only; nothing else, no overflow.
std::optional<std::int64_t> parseInteger(std::string_view text);
// Each Unicode scalar as its own UTF-8 text.
std::vector<std::string> unicodeScalars(std::string_view text);
// Byte-wise, so an ending matches only as it is spelled.
bool endsWith(std::string_view text, std::string_view suffix);

// A compiled ICU regular expression over UTF-16 text; offsets in UTF-16 units. Matching never
// stops part way: its backtracking room grows with the text, and a text it still cannot match
// through is the error Regex::Failure, not fewer matches.
class Regex {
public:
    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    struct Match {
        std::int32_t start = 0;
        std::int32_t end = 0;
        // Group 0 is the whole match; absent for a group that took no part.
        std::vector<std::optional<std::pair<std::int32_t, std::int32_t>>> groups;
        std::u16string group(const std::u16string& text, std::size_t index) const;
    };

    // A pattern that does not compile is a programming error: std::logic_error. With a step budget,
    // a match that takes more than that many steps of the matching engine per UTF-16 unit of the
    // text (a pattern from a file that backtracks in the square of the text) fails with Failure. A
    // pattern with capture groups or counted loops, each of whose steps costs more, gets fewer.
    Regex(std::u16string_view pattern, bool caseInsensitive, std::int32_t stepsPerUnit = 0);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    std::vector<Match> allMatches(const std::u16string& text) const;
    std::optional<Match> firstMatch(const std::u16string& text) const;
    // The text with every (or the first) match replaced; "$n" in the replacement names group n.
    // The text unchanged when the replacement is malformed.
    std::u16string replacing(const std::u16string& text, const std::u16string& replacement, bool all) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vocalith::textfront
