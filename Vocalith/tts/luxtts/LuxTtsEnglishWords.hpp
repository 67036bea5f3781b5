#pragma once
// The words the LuxTTS English normalizer writes: its tables, and every word they and its own rules
// can put in a text. Header-only, so that the build step that makes the lexicon can check that each
// of them has a pronunciation there without linking the normalizer.
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace vocalith::luxtts_words {

inline constexpr std::array<std::string_view, 20> kOnes{
    "zero",     "one",     "two",     "three",     "four",     "five",     "six",
    "seven",    "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
inline constexpr std::array<std::string_view, 10> kTens{"",      "",      "twenty",  "thirty", "forty",
                                                        "fifty", "sixty", "seventy", "eighty", "ninety"};
inline constexpr std::string_view kHundred = "hundred";

struct Scale {
    std::uint64_t value;
    std::string_view name;
};
inline constexpr std::array<Scale, 4> kScales{{{1'000'000'000'000ULL, "trillion"},
                                               {1'000'000'000ULL, "billion"},
                                               {1'000'000ULL, "million"},
                                               {1'000ULL, "thousand"}}};

struct Pair {
    std::string_view from;
    std::string_view to;
};
inline constexpr std::array<Pair, 7> kIrregularOrdinals{{{"one", "first"},
                                                         {"two", "second"},
                                                         {"three", "third"},
                                                         {"five", "fifth"},
                                                         {"eight", "eighth"},
                                                         {"nine", "ninth"},
                                                         {"twelve", "twelfth"}}};

// The abbreviations of the table and where each is read as what; an empty expansion means the
// abbreviation is not read in that place and stays as written. Matched as whole words without
// regard to case; a name is a word that begins with a capital.
struct Abbreviation {
    std::string_view written;         // lower case
    std::string_view beforeName;      // a title, or a place's word: "doctor Patel", "saint Louis", "fort Worth"
    std::string_view afterName;       // "Elm street", "Mulholland drive", "King junior", "Acme limited"
    std::string_view afterNumber;     // "6 feet"
    std::string_view afterOne;        // "1 foot"
    std::string_view anywhere;        // "et cetera", "by the way"
    bool alsoAWord = false;           // "gen", "rev", "hon", "col": a title only with its stop or before a full name
};
inline constexpr std::array<Abbreviation, 20> kAbbreviations{{
    {"mrs", "misess", "", "", "", "", false},          {"mr", "mister", "", "", "", "", false},
    {"dr", "doctor", "drive", "", "", "", false},      {"st", "saint", "street", "", "", "", false},
    {"co", "", "company", "", "", "", false},          {"jr", "", "junior", "", "", "", false},
    {"maj", "major", "", "", "", "", false},           {"gen", "general", "", "", "", "", true},
    {"drs", "doctors", "", "", "", "", false},         {"rev", "reverend", "", "", "", "", true},
    {"lt", "lieutenant", "", "", "", "", false},       {"hon", "honorable", "", "", "", "", true},
    {"sgt", "sergeant", "", "", "", "", false},        {"capt", "captain", "", "", "", "", false},
    {"esq", "", "esquire", "", "", "", false},         {"ltd", "", "limited", "", "", "", false},
    {"col", "colonel", "", "", "", "", true},          {"ft", "fort", "", "feet", "foot", "", false},
    {"etc", "", "", "", "", "et cetera", false},       {"btw", "", "", "", "", "by the way", false},
}};

struct Currency {
    std::string_view unit, units, subunit, subunits;
};
inline constexpr Currency kDollars{"dollar", "dollars", "cent", "cents"};
inline constexpr Currency kPounds{"pound", "pounds", "penny", "pence"};

// The words the normalizer's own rules write between those of the tables: "minus five", "three
// point one four", "two oh five", "five dollars and ten cents", "one half", "three quarters",
// "Louis the fourteenth".
inline constexpr std::array<std::string_view, 10> kOtherWords{"minus", "point",  "percent", "oh",       "and",
                                                              "half",  "halves", "quarter", "quarters", "the"};

// The ordinal of the last word of a number ("twenty" twentieth, "three" third, "hundred" hundredth).
inline std::string ordinalOf(std::string_view last) {
    for (const Pair& pair : kIrregularOrdinals)
        if (last == pair.from) return std::string(pair.to);
    if (!last.empty() && last.back() == 'y') return std::string(last.substr(0, last.size() - 1)) + "ieth";
    return std::string(last) + "th";
}

// Every word the normalizer can write, in lower case; a hyphenated number ("twenty-first") by its
// parts. (Roman numerals are read by the shared English front end, in the number words above.)
inline std::set<std::string> vocabulary() {
    std::set<std::string> words;
    std::set<std::string> numberWords{std::string(kHundred)};
    for (std::string_view word : kOnes) numberWords.emplace(word);
    for (std::string_view word : kTens)
        if (!word.empty()) numberWords.emplace(word);
    for (const Scale& scale : kScales) numberWords.emplace(scale.name);
    for (const std::string& word : numberWords) {
        words.insert(word);
        // Ordinals ("21st"), and the parts of a fraction ("2/3" two thirds).
        words.insert(ordinalOf(word));
        words.insert(ordinalOf(word) + "s");
    }
    for (std::string_view word : kOtherWords) words.emplace(word);
    for (const Currency& currency : {kDollars, kPounds})
        for (std::string_view word : {currency.unit, currency.units, currency.subunit, currency.subunits}) words.emplace(word);
    for (const Abbreviation& abbreviation : kAbbreviations) {
        for (std::string_view rest : {abbreviation.beforeName, abbreviation.afterName, abbreviation.afterNumber, abbreviation.afterOne, abbreviation.anywhere}) {
            while (!rest.empty()) {
                const std::size_t space = rest.find(' ');
                words.emplace(rest.substr(0, space));
                rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
            }
        }
    }
    return words;
}

}  // namespace vocalith::luxtts_words
