#include "tts/g2p/JapaneseNumberReader.hpp"

#include <algorithm>
#include <initializer_list>

namespace vocalith {
namespace {

std::string reading(const std::string& key) {
    const auto& t = JapaneseNumberReader::table();
    const auto it = t.find(key);
    return it == t.end() ? std::string() : it->second;
}
std::string reading(char digit) { return reading(std::string(1, digit)); }

std::string join(std::initializer_list<std::string> pieces) {
    std::string out;
    for (const auto& p : pieces) {
        if (!out.empty()) out += ' ';
        out += p;
    }
    return out;
}

std::vector<char> slice(const std::vector<char>& d, std::size_t from, std::size_t to) {
    return {d.begin() + static_cast<std::ptrdiff_t>(from), d.begin() + static_cast<std::ptrdiff_t>(to)};
}

bool allZero(const std::vector<char>& d) {
    return std::all_of(d.begin(), d.end(), [](char c) { return c == '0'; });
}

}  // namespace

const std::map<std::string, std::string>& JapaneseNumberReader::table() {
    static const std::map<std::string, std::string> t{
        {".", "てん"},   {"0", "ゼロ"},        {"1", "いち"},        {"2", "に"},         {"3", "さん"},
        {"4", "よん"},   {"5", "ご"},          {"6", "ろく"},        {"7", "なな"},       {"8", "はち"},
        {"9", "きゅう"}, {"10", "じゅう"},     {"100", "ひゃく"},    {"1000", "せん"},    {"10000", "まん"},
        {"100000000", "おく"}, {"300", "さんびゃく"}, {"600", "ろっぴゃく"}, {"800", "はっぴゃく"},
        {"3000", "さんぜん"}, {"8000", "はっせん"}, {"01000", "いっせん"},
    };
    return t;
}

std::string JapaneseNumberReader::hiragana(const std::string& digits) {
    std::string text;
    for (char c : digits)
        if (c != ',') text += c;
    if (text.empty()) return {};
    if (text.size() > 9) {
        std::string out;
        for (char c : text) out += reading(c);
        return out;
    }
    std::size_t lead = 0;
    while (text.size() - lead > 1 && text[lead] == '0') ++lead;
    std::string out;
    for (char c : convert(std::vector<char>(text.begin() + static_cast<std::ptrdiff_t>(lead), text.end())))
        if (c != ' ') out += c;
    return out;
}

std::string JapaneseNumberReader::convert(const std::vector<char>& digits) {
    switch (digits.size()) {
        case 1: return reading(digits[0]);
        case 2: return two(digits);
        case 3: return three(digits);
        case 4: return four(digits, true);
        case 5: case 6: case 7: case 8: case 9: return longNumber(digits);
        default: return {};
    }
}

std::string JapaneseNumberReader::two(const std::vector<char>& d) {
    if (d.size() != 2) return {};
    const char a = d[0], b = d[1];
    if (a == '0') return reading(b);
    if (a == '1' && b == '0') return reading("10");
    if (a == '1') return join({reading("10"), reading(b)});
    if (b == '0') return join({reading(a), reading("10")});
    return join({reading(a), reading("10"), reading(b)});
}

std::string JapaneseNumberReader::three(const std::vector<char>& d) {
    if (d.size() != 3) return {};
    std::string hundreds;
    switch (d[0]) {
        case '1': hundreds = reading("100"); break;
        case '3': hundreds = reading("300"); break;
        case '6': hundreds = reading("600"); break;
        case '8': hundreds = reading("800"); break;
        default: hundreds = join({reading(d[0]), reading("100")});
    }
    if (d[1] == '0' && d[2] == '0') return hundreds;
    if (d[1] == '0') return join({hundreds, reading(d[2])});
    return join({hundreds, two(slice(d, 1, 3))});
}

std::string JapaneseNumberReader::four(const std::vector<char>& d, bool standalone) {
    if (d.size() != 4 || allZero(d)) return {};
    std::size_t lead = 0;
    while (d[lead] == '0') ++lead;
    if (lead == 1) return three(slice(d, 1, 4));
    if (lead == 2) return two(slice(d, 2, 4));
    if (lead == 3) return reading(d[3]);
    std::string thousands;
    switch (d[0]) {
        case '1': thousands = standalone ? reading("1000") : reading("01000"); break;
        case '3': thousands = reading("3000"); break;
        case '8': thousands = reading("8000"); break;
        default: thousands = join({reading(d[0]), reading("1000")});
    }
    if (d[1] == '0') {
        if (d[2] == '0' && d[3] == '0') return thousands;
        return join({thousands, two(slice(d, 2, 4))});
    }
    return join({thousands, three(slice(d, 1, 4))});
}

std::string JapaneseNumberReader::longNumber(const std::vector<char>& d) {
    if (d.size() < 5 || d.size() > 9) return {};
    const std::vector<char> head = slice(d, 0, d.size() - 4), tail = slice(d, d.size() - 4, d.size());
    std::string out;
    switch (head.size()) {
        case 1: out = join({reading(head[0]), reading("10000")}); break;
        case 2: out = join({two(head), reading("10000")}); break;
        case 3: out = join({three(head), reading("10000")}); break;
        case 4: out = join({four(head, false), reading("10000")}); break;
        default: {
            const std::vector<char> rest = slice(head, 1, 5);
            out = join({reading(head[0]), reading("100000000"), four(rest, false)});
            if (!allZero(rest)) out = join({out, reading("10000")});
        }
    }
    return join({out, four(tail, false)});
}

}  // namespace vocalith
