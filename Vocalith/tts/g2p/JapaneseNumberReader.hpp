#pragma once
// Reads a run of ASCII digits as Japanese kana: units up to nine digits, digit by digit beyond.
#include <map>
#include <string>
#include <vector>

namespace vocalith {

struct JapaneseNumberReader {
    static const std::map<std::string, std::string>& table();

    static std::string hiragana(const std::string& digits);

    // Pieces joined with blanks; the digits one character each.
    static std::string convert(const std::vector<char>& digits);
    static std::string two(const std::vector<char>& digits);
    static std::string three(const std::vector<char>& digits);
    static std::string four(const std::vector<char>& digits, bool standalone);
    static std::string longNumber(const std::vector<char>& digits);
};

}  // namespace vocalith
