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
    std::size_t end = 0;              // exclusive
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
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start + 1, digitOrComma);
        next = runStop;
        const auto last = runStop >= start + 3 ? lastDigit(source, start + 2, runStop) : std::nullopt;
        if (!last) return std::nullopt;
        return Found{*last + 1, {source.substr(start, *last + 1 - start)}};
    };
    return replacePass(text, tryAt, [&text](const Found& found, std::size_t begin) {
        const std::string& whole = found.groups[0];
        if (whole.find(',') == std::string::npos) return whole;
        if (!isThousandsGrouping(whole)) {
            std::string list = whole;
            replaceAll(list, ",", ", ");
            return list;
        }
        std::string digits = whole;
        replaceAll(digits, ",", "");
        // Money, decimals, fractions, percentages and ordinals read their own numbers later.
        const std::size_t end = found.end;
        const bool before =
            begin >= 1 &&
            (text[begin - 1] == '$' || precededByPound(text, begin) ||
             ((text[begin - 1] == '.' || text[begin - 1] == '/') && begin >= 2 && isDigit(text[begin - 2])));
        const bool after =
            end < text.size() &&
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
        const int cents =
            fraction.size() == 1 ? (fraction[0] - '0') * 10 : (fraction[0] - '0') * 10 + (fraction[1] - '0');
        if (cents != 0) {
            const std::string sub = LuxTtsEnglishNormalizer::cardinalWords(cents) + " " +
                                    std::string(cents == 1 ? cur.subunit : cur.subunits);
            if (!wholeZero) return " " + wholeWords + " " + unit + " and " + sub + " ";
            return " " + sub + " ";
        }
    }
    if (!wholeZero) return " " + wholeWords + " " + unit + " ";
    return " zero " + units + " ";
}

// Passes 2 and 3: a currency sign, then digits, points and commas ending in a digit.
std::string moneyPass(const std::string& text, std::string_view sign, const Currency& cur) {
    auto tryAt = [sign](const std::string& source, std::size_t start, std::size_t&) -> std::optional<Found> {
        if (source.compare(start, sign.size(), sign) != 0) return std::nullopt;
        const std::size_t from = start + sign.size();
        const std::size_t runStop = runEnd(source, from, digitPointOrComma);
        const auto last = lastDigit(source, from, runStop);
        if (!last) return std::nullopt;
        return Found{*last + 1, {source.substr(start, *last + 1 - start), source.substr(from, *last + 1 - from)}};
    };
    return replacePass(text, tryAt,
                       [&cur](const Found& found, std::size_t) { return expandMoney(found.groups[1], cur); });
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
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start, digitChar);
        next = runStop;
        if (runStop >= source.size() || source[runStop] != '/') return std::nullopt;
        const std::size_t secondEnd = runEnd(source, runStop + 1, digitChar);
        if (secondEnd == runStop + 1) return std::nullopt;
        return Found{secondEnd,
                     {source.substr(start, secondEnd - start), source.substr(start, runStop - start),
                      source.substr(runStop + 1, secondEnd - runStop - 1)}};
    };
    return replacePass(text, tryAt, [](const Found& found, std::size_t) {
        return expandFraction(parseInt(found.groups[1]).value_or(0), parseInt(found.groups[2]).value_or(1));
    });
}

std::string percentPass(const std::string& text) {
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t& next) -> std::optional<Found> {
        if (!digitPointOrComma(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start, digitPointOrComma);
        next = runStop;
        if (runStop >= source.size() || source[runStop] != '%' || !isDigit(source[runStop - 1])) return std::nullopt;
        return Found{runStop + 1, {source.substr(start, runStop + 1 - start), source.substr(start, runStop - start)}};
    };
    return replacePass(text, tryAt, [](const Found& found, std::size_t) {
        const std::string& amount = found.groups[1];
        if (allDigits(amount)) return " " + integerWords(amount) + " percent ";
        const auto pieces = luxtts_text::split(amount, '.');
        if (pieces.size() == 2 && !pieces[0].empty() && allDigits(pieces[0]) && allDigits(pieces[1]))
            return " " + decimalWords(pieces[0], pieces[1]) + " percent ";
        return amount + " percent";
    });
}

std::string decimalPass(const std::string& text) {
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start, digitChar);
        next = runStop;
        if (runStop >= source.size() || source[runStop] != '.') return std::nullopt;
        const std::size_t secondEnd = runEnd(source, runStop + 1, digitChar);
        if (secondEnd == runStop + 1) return std::nullopt;
        return Found{secondEnd,
                     {source.substr(start, secondEnd - start), source.substr(start, runStop - start),
                      source.substr(runStop + 1, secondEnd - runStop - 1)}};
    };
    return replacePass(text, tryAt, [](const Found& found, std::size_t) {
        return " " + decimalWords(found.groups[1], found.groups[2]) + " ";
    });
}

std::string ordinalPass(const std::string& text) {
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t& next) -> std::optional<Found> {
        if (!isDigit(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start, digitChar);
        next = runStop;
        if (!hasOrdinalSuffix(source, runStop)) return std::nullopt;
        return Found{runStop + 2, {source.substr(start, runStop + 2 - start)}};
    };
    return replacePass(text, tryAt, [](const Found& found, std::size_t) {
        return " " + LuxTtsEnglishNormalizer::ordinalWords(found.groups[0]) + " ";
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
    auto tryAt = [](const std::string& source, std::size_t start, std::size_t&) -> std::optional<Found> {
        if (!isDigit(source[start])) return std::nullopt;
        const std::size_t runStop = runEnd(source, start, digitChar);
        return Found{runStop, {source.substr(start, runStop - start)}};
    };
    return replacePass(text, tryAt, [](const Found& found, std::size_t) {
        if (const auto value = parseInt(found.groups[0])) return expandNumber(*value);
        return " " + digitNames(found.groups[0]) + " ";
    });
}

std::string normalizeNumbers(const std::string& text) {
    std::string normalized = commaNumbers(text);
    normalized = moneyPass(normalized, "\u00A3", kPounds);
    normalized = moneyPass(normalized, "$", kDollars);
    normalized = fractionPass(normalized);
    // Before decimals: the percentage reads its own decimal.
    normalized = percentPass(normalized);
    normalized = decimalPass(normalized);
    normalized = ordinalPass(normalized);
    return numberPass(normalized);
}

}  // namespace

std::string LuxTtsEnglishNormalizer::mapPunctuations(const std::string& text) {
    std::string out = text;
    for (const Pair& p : kPunctuation) replaceAll(out, p.from, p.to);
    return out;
}

std::string LuxTtsEnglishNormalizer::normalize(const std::string& text) {
    namespace abbreviations = luxtts_abbreviations;
    const std::string paired = abbreviations::readAbbreviationPairs(mapPunctuations(text));
    const std::u32string words = abbreviations::expand(luxtts_text::scalars(paired));
    const std::string initials = luxtts_text::utf8(abbreviations::mergeInitials(words));
    const std::string read = abbreviations::readRomanNumerals(abbreviations::readOtherAbbreviations(initials));
    return normalizeNumbers(abbreviations::readNumbersInContext(read));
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
