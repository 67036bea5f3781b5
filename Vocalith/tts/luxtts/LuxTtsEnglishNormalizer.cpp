#include "tts/luxtts/LuxTtsEnglishNormalizer.hpp"

#include <array>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "tts/luxtts/LuxTtsAbbreviations.hpp"
#include "tts/luxtts/LuxTtsEnglishWords.hpp"
#include "tts/luxtts/LuxTtsText.hpp"

namespace vocalith {

namespace {

using luxtts_text::replaceAll;

using luxtts_words::kDollars;
using luxtts_words::kOnes;
using luxtts_words::kPounds;
using luxtts_words::kScales;
using luxtts_words::kTens;
using luxtts_words::Pair;
using luxtts_words::Scale;

constexpr std::array<Pair, 15> kPunctuation{{{"\uFF0C", ","},
                                             {"\u3002", "."},
                                             {"\uFF01", "!"},
                                             {"\uFF1F", "?"},
                                             {"\uFF1B", ";"},
                                             {"\uFF1A", ":"},
                                             {"\u3001", ","},
                                             {"\u2018", "'"},
                                             {"\u201C", "\""},
                                             {"\u201D", "\""},
                                             {"\u2019", "'"},
                                             {"\u22EF", "\u2026"},
                                             {"\u00B7\u00B7\u00B7", "\u2026"},
                                             {"\u30FB\u30FB\u30FB", "\u2026"},
                                             {"...", "\u2026"}}};

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool allDigits(std::string_view s) {
    for (char c : s)
        if (!isDigit(c)) return false;
    return true;
}

// Base-10 signed 64-bit parse of the whole text; none when empty, not digits or too large.
std::optional<std::int64_t> parseInt(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string magnitudeWords(std::uint64_t n) {
    if (n < 20) return std::string(kOnes[n]);
    if (n < 100) {
        std::string out(kTens[n / 10]);
        if (n % 10 != 0) out.append("-").append(kOnes[n % 10]);
        return out;
    }
    if (n < 1000) {
        std::string out(kOnes[n / 100]);
        out += " hundred";
        if (n % 100 != 0) out += " " + magnitudeWords(n % 100);
        return out;
    }
    std::string out;
    std::uint64_t rest = n;
    for (const Scale& scale : kScales) {
        if (rest < scale.value) continue;
        if (!out.empty()) out += ", ";
        out += magnitudeWords(rest / scale.value) + " " + std::string(scale.name);
        rest %= scale.value;
    }
    if (rest >= 1) {
        if (!out.empty()) out += ", ";
        out += magnitudeWords(rest);
    }
    return out;
}

// Each digit by its name: how a digit string is read when it is not a quantity.
std::string digitNames(std::string_view digits) {
    std::string out;
    for (char c : digits) {
        if (!isDigit(c)) continue;
        if (!out.empty()) out += ' ';
        out += kOnes[static_cast<std::size_t>(c - '0')];
    }
    return out;
}

// A whole number as a quantity; one too long for a 64-bit value is read digit by digit.
std::string integerWords(std::string_view digits) {
    if (const auto v = parseInt(digits)) return LuxTtsEnglishNormalizer::cardinalWords(*v);
    return digitNames(digits);
}

// Digits after a decimal point are read one by one: 3.14 is "three point one four".
std::string decimalWords(std::string_view whole, std::string_view fraction) {
    return integerWords(whole.empty() ? std::string_view("0") : whole) + " point " + digitNames(fraction);
}

struct Found {
    std::size_t end = 0;  // exclusive
    std::vector<std::string> groups;  // group 0 is the whole match
};

// Left-to-right, non-overlapping matches; `tryAt` either matches at i or says where the next start may be.
template <typename TryAt, typename Transform>
std::string replacePass(const std::string& text, TryAt tryAt, Transform transform) {
    std::string out;
    std::size_t copied = 0, i = 0;
    bool any = false;
    while (i < text.size()) {
        std::size_t next = i + 1;
        if (std::optional<Found> m = tryAt(text, i, next)) {
            out.append(text, copied, i - copied);
            out += transform(*m, i);
            copied = i = m->end;
            any = true;
        } else {
            i = std::max(next, i + 1);
        }
    }
    if (!any) return text;
    out.append(text, copied, std::string::npos);
    return out;
}

std::size_t runEnd(const std::string& s, std::size_t i, bool (*accepts)(char)) {
    while (i < s.size() && accepts(s[i])) ++i;
    return i;
}
bool digitOrComma(char c) { return isDigit(c) || c == ','; }
bool digitPointOrComma(char c) { return isDigit(c) || c == '.' || c == ','; }
bool digitChar(char c) { return isDigit(c); }

// The last digit in [from, to), if any.
std::optional<std::size_t> lastDigit(const std::string& s, std::size_t from, std::size_t to) {
    for (std::size_t k = to; k > from; --k)
        if (isDigit(s[k - 1])) return k - 1;
    return std::nullopt;
}

bool precededByPound(const std::string& s, std::size_t i) {
    return std::string_view(s).substr(0, i).ends_with("\u00A3");
}

// "1,234,567": one to three digits, then groups of exactly three.
bool isThousandsGrouping(std::string_view m) {
    const auto pieces = luxtts_text::split(m, ',');
    if (pieces.size() < 2 || pieces[0].empty() || pieces[0].size() > 3) return false;
    for (std::size_t p = 1; p < pieces.size(); ++p)
        if (pieces[p].size() != 3) return false;
    return true;
}

bool hasOrdinalSuffix(const std::string& s, std::size_t at) {
    if (at + 2 > s.size()) return false;
    const std::string_view two(s.data() + at, 2);
    return two == "st" || two == "nd" || two == "rd" || two == "th";
}

// Pass 1: a grouped number is one quantity (never a year); commas that do not group thousands
// separate the items of a list ("1,2,3").
std::string commaNumbers(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i + 1, digitOrComma);
        next = j;
        const auto k = j >= i + 3 ? lastDigit(s, i + 2, j) : std::nullopt;
        if (!k) return std::nullopt;
        return Found{*k + 1, {s.substr(i, *k + 1 - i)}};
    };
    return replacePass(text, tryAt, [&text](const Found& m, std::size_t begin) {
        const std::string& whole = m.groups[0];
        if (whole.find(',') == std::string::npos) return whole;
        if (!isThousandsGrouping(whole)) {
            std::string list = whole;
            replaceAll(list, ",", ", ");
            return list;
        }
        std::string digits = whole;
        replaceAll(digits, ",", "");
        // Money, decimals, fractions, percentages and ordinals read their own numbers later.
        const std::size_t end = m.end;
        const bool before = begin >= 1 && (text[begin - 1] == '$' || precededByPound(text, begin) ||
                                           ((text[begin - 1] == '.' || text[begin - 1] == '/') && begin >= 2 &&
                                            isDigit(text[begin - 2])));
        const bool after = end < text.size() &&
                           (text[end] == '%' || hasOrdinalSuffix(text, end) ||
                            ((text[end] == '.' || text[end] == '/') && end + 1 < text.size() && isDigit(text[end + 1])));
        if (before || after) return digits;
        return " " + integerWords(digits) + " ";
    });
}

using luxtts_words::Currency;

// An amount of digits, points and commas; the digits after the point are hundredths ("5.5" is
// five dollars and fifty cents); more than two of them read as a decimal amount.
std::string expandMoney(const std::string& amount, const Currency& cur) {
    const std::string units(cur.units);
    const auto pieces = luxtts_text::split(amount, '.');
    if (pieces.size() > 2) return " " + amount + " " + units + " ";
    const std::string& whole = pieces[0];
    const auto value = parseInt(whole);
    std::string wholeWords;
    bool wholeZero = false;
    if (value) {
        wholeWords = LuxTtsEnglishNormalizer::cardinalWords(*value);
        wholeZero = *value == 0;
    } else if (!whole.empty() && allDigits(whole)) {
        wholeWords = digitNames(whole);
    } else {
        if (pieces.size() == 1) return " zero " + units + " ";
        wholeWords = "zero";
        wholeZero = true;
    }
    const std::string unit(value && *value == 1 ? cur.unit : cur.units);
    if (pieces.size() == 2 && !pieces[1].empty() && allDigits(pieces[1])) {
        const std::string& fraction = pieces[1];
        if (fraction.size() > 2) return " " + wholeWords + " point " + digitNames(fraction) + " " + units + " ";
        const int cents = fraction.size() == 1 ? (fraction[0] - '0') * 10 : (fraction[0] - '0') * 10 + (fraction[1] - '0');
        if (cents != 0) {
            const std::string sub =
                LuxTtsEnglishNormalizer::cardinalWords(cents) + " " + std::string(cents == 1 ? cur.subunit : cur.subunits);
            if (!wholeZero) return " " + wholeWords + " " + unit + " and " + sub + " ";
            return " " + sub + " ";
        }
    }
    if (!wholeZero) return " " + wholeWords + " " + unit + " ";
    return " zero " + units + " ";
}

// Passes 2 and 3: a currency sign, then digits, points and commas ending in a digit.
std::string moneyPass(const std::string& text, std::string_view sign, const Currency& cur) {
    auto tryAt = [sign](const std::string& s, std::size_t i, std::size_t&) -> std::optional<Found> {
        if (s.compare(i, sign.size(), sign) != 0) return std::nullopt;
        const std::size_t from = i + sign.size();
        const std::size_t j = runEnd(s, from, digitPointOrComma);
        const auto k = lastDigit(s, from, j);
        if (!k) return std::nullopt;
        return Found{*k + 1, {s.substr(i, *k + 1 - i), s.substr(from, *k + 1 - from)}};
    };
    return replacePass(text, tryAt, [&cur](const Found& m, std::size_t) { return expandMoney(m.groups[1], cur); });
}

std::string expandFraction(std::int64_t n, std::int64_t d) {
    const std::string num = LuxTtsEnglishNormalizer::cardinalWords(n);
    if (n == 1 && d == 2) return " one half ";
    if (n == 1 && d == 4) return " one quarter ";
    if (d == 4) return " " + num + " quarters ";
    if (d == 2) return " " + num + " halves ";
    // More than one part takes the plural: two thirds.
    return " " + num + " " + LuxTtsEnglishNormalizer::ordinalize(LuxTtsEnglishNormalizer::cardinalWords(d)) +
           (n == 1 ? "" : "s") + " ";
}

std::string fractionPass(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i, digitChar);
        next = j;
        if (j >= s.size() || s[j] != '/') return std::nullopt;
        const std::size_t l = runEnd(s, j + 1, digitChar);
        if (l == j + 1) return std::nullopt;
        return Found{l, {s.substr(i, l - i), s.substr(i, j - i), s.substr(j + 1, l - j - 1)}};
    };
    return replacePass(text, tryAt, [](const Found& m, std::size_t) {
        return expandFraction(parseInt(m.groups[1]).value_or(0), parseInt(m.groups[2]).value_or(1));
    });
}

std::string percentPass(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t& next) -> std::optional<Found> {
        if (!digitPointOrComma(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i, digitPointOrComma);
        next = j;
        if (j >= s.size() || s[j] != '%' || !isDigit(s[j - 1])) return std::nullopt;
        return Found{j + 1, {s.substr(i, j + 1 - i), s.substr(i, j - i)}};
    };
    return replacePass(text, tryAt, [](const Found& m, std::size_t) {
        const std::string& amount = m.groups[1];
        if (allDigits(amount)) return " " + integerWords(amount) + " percent ";
        const auto pieces = luxtts_text::split(amount, '.');
        if (pieces.size() == 2 && !pieces[0].empty() && allDigits(pieces[0]) && allDigits(pieces[1]))
            return " " + decimalWords(pieces[0], pieces[1]) + " percent ";
        return amount + " percent";
    });
}

std::string decimalPass(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i, digitChar);
        next = j;
        if (j >= s.size() || s[j] != '.') return std::nullopt;
        const std::size_t l = runEnd(s, j + 1, digitChar);
        if (l == j + 1) return std::nullopt;
        return Found{l, {s.substr(i, l - i), s.substr(i, j - i), s.substr(j + 1, l - j - 1)}};
    };
    return replacePass(text, tryAt,
                       [](const Found& m, std::size_t) { return " " + decimalWords(m.groups[1], m.groups[2]) + " "; });
}

std::string ordinalPass(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i, digitChar);
        next = j;
        if (!hasOrdinalSuffix(s, j)) return std::nullopt;
        return Found{j + 2, {s.substr(i, j + 2 - i)}};
    };
    return replacePass(text, tryAt, [](const Found& m, std::size_t) {
        return " " + LuxTtsEnglishNormalizer::ordinalWords(m.groups[0]) + " ";
    });
}

std::string expandNumber(std::int64_t n) {
    using N = LuxTtsEnglishNormalizer;
    if (n == 2000) return " two thousand ";
    if (n > 2000 && n < 2010) return " two thousand " + N::cardinalWords(n % 100) + " ";
    if (n >= 1001 && n <= 2999) {
        const std::int64_t h = n / 100, l = n % 100;
        if (l == 0) return " " + N::cardinalWords(h) + " hundred ";
        if (l < 10) return " " + N::cardinalWords(h) + " oh " + N::cardinalWords(l) + " ";
        return " " + N::cardinalWords(h) + " " + N::cardinalWords(l) + " ";
    }
    return " " + N::cardinalWords(n) + " ";
}

std::string numberPass(const std::string& text) {
    auto tryAt = [](const std::string& s, std::size_t i, std::size_t&) -> std::optional<Found> {
        if (!isDigit(s[i])) return std::nullopt;
        const std::size_t j = runEnd(s, i, digitChar);
        return Found{j, {s.substr(i, j - i)}};
    };
    return replacePass(text, tryAt, [](const Found& m, std::size_t) {
        if (const auto v = parseInt(m.groups[0])) return expandNumber(*v);
        return " " + digitNames(m.groups[0]) + " ";
    });
}

std::string normalizeNumbers(const std::string& text) {
    std::string s = commaNumbers(text);
    s = moneyPass(s, "\u00A3", kPounds);
    s = moneyPass(s, "$", kDollars);
    s = fractionPass(s);
    // Before decimals: the percentage reads its own decimal.
    s = percentPass(s);
    s = decimalPass(s);
    s = ordinalPass(s);
    return numberPass(s);
}

}  // namespace

std::string LuxTtsEnglishNormalizer::mapPunctuations(const std::string& text) {
    std::string out = text;
    for (const Pair& p : kPunctuation) replaceAll(out, p.from, p.to);
    return out;
}

std::string LuxTtsEnglishNormalizer::normalize(const std::string& text) {
    namespace abbreviations = luxtts_abbreviations;
    const std::u32string words = abbreviations::expand(luxtts_text::scalars(mapPunctuations(text)));
    const std::string initials = luxtts_text::utf8(abbreviations::mergeInitials(words));
    return normalizeNumbers(abbreviations::readRomanNumerals(abbreviations::readOtherAbbreviations(initials)));
}

std::string LuxTtsEnglishNormalizer::cardinalWords(std::int64_t n) {
    if (n < 0) return "minus " + magnitudeWords(static_cast<std::uint64_t>(-(n + 1)) + 1);
    return magnitudeWords(static_cast<std::uint64_t>(n));
}

std::string LuxTtsEnglishNormalizer::ordinalWords(const std::string& token) {
    std::size_t j = 0;
    while (j < token.size() && isDigit(token[j])) ++j;
    if (const auto v = parseInt(std::string_view(token).substr(0, j))) return ordinalize(cardinalWords(*v));
    return token;
}

std::string LuxTtsEnglishNormalizer::ordinalize(const std::string& words) {
    const std::size_t cut = words.find_last_of(" -");
    const std::string last = cut == std::string::npos ? words : words.substr(cut + 1);
    const std::string ordinal = luxtts_words::ordinalOf(last);
    if (cut == std::string::npos) return ordinal;
    return words.substr(0, cut + 1) + ordinal;
}

}  // namespace vocalith
