// What the grammars of several languages share: number maps, digit groups, money, dates and times
// in the tagged-token form, and the assembly of a language's tagger and verbalizer.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Tokens.hpp"

namespace text_processing::grammars {

using Words = std::function<std::string(int)>;  // 0..999 (0..9999 where noted)
using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string pad(int n, int width);
int pow10(int width);
bool ends_with(const std::string& s, const std::string& t);

// A digit group read alone (`lead`: no leading zeros, never zero) or below a higher group (`tail`:
// exactly `width` digits, possibly all zeros).
struct Group {
  Rule lead;
  Rule tail;
};

Group group_of(int width, const std::function<std::string(int)>& lead, const std::function<std::string(int)>& tail);
// Groups from the lowest up: a number is its leading group followed by every lower group's tail.
Rule grouped_cardinal(const std::vector<Group>& groups, const std::string& zero);
Rule negative_field(const std::string& word, const std::string& space);
std::function<std::string(int)> spaced_tail(std::function<std::string(int)> lead);
// A scale word after its multiplier: "eine Million", "zwei Millionen".
Group scale_group(const Words& words, const std::string& one, const std::string& many);

Rule ws_opt();
Rule ws_del();
// n in lo..hi written plainly, and below ten also with a leading zero where `padded`.
Rule number_map(int lo, int hi, bool padded, const std::function<std::string(int)>& words);
Rule digit_words(const Words& words, const std::string& sep);

struct Currency {
  std::vector<std::string> symbols;  // the first one names the currency in the tagged text
  std::string major_one, major_many, minor_one, minor_many;
  std::string major_scaled = {};  // after a round million ("de euros"); empty: major_many
  // The hundredths of the unit as spoken (0 where none is written, `alone` without a major amount);
  // by default the number and minor_one or minor_many.
  std::function<std::string(int, bool alone)> minor = {};
};

struct Language {
  std::string sep;       // between spoken words of one token
  Words words;           // 0..999
  Rule cardinal;         // every digit string the language reads
  std::string minus;
  std::string mark;      // the decimal mark
  std::string point;     // its spoken word
  Rule fraction;         // the digits after the mark
  std::string one;       // "1" before a currency noun
  std::vector<Currency> currencies;
  std::vector<Rule> classes;  // the language's own dates, times and ordinals, as class blocks
  // The cardinal as said before a masculine and a feminine noun ("un año", "una hora"); empty: cardinal.
  std::optional<Rule> before_masculine = {};
  std::optional<Rule> before_feminine = {};
  Words counted = {};  // 0..99 before a (masculine) noun; empty: words
  std::vector<std::string> scale_words = {};  // the scale nouns that end a round million ("millones")
  std::vector<Rule> tokens = {};  // whole tokens of the language's own (abbreviation_items, may_end_items)
  // Units an amount is paid for, written after a slash ("€/mes"), and their reading with the word
  // for "per" ("al mes"); the money reads them after the amount.
  Pairs per_units = {};
  // The number an amount of money is read with, where it is not the whole cardinal (a smaller range
  // keeps the grammar small).
  std::optional<Rule> money_number = {};
  // The tagger writes the currency after the amount even where its sign stands before it ("$5"), in
  // the order the verbalizer speaks them, so that no other order need be tried.
  bool currency_after_amount = false;
};

Rule negative_of(const Language& l);
Rule decimal_block(const Language& l);
// The number read for every digit string but "1", for plural nouns.
Rule not_one(Rule number);
// An amount with its currency sign before or after it: "12,50 €", "€5", "-250 €", "0,50 €". The
// tagger writes the number, the hundredths as digits and the currency's first sign; the verbalizer
// (money_verbalizer) puts the currency words in place.
Rule money_block(const Language& l);
Rule money_verbalizer(const Language& l);
// Copies each field's value in the tagger's order.
Rule any_field(const std::string& sep);
LanguageGrammars assemble(Language l, bool by_char);

Rule month_field(const std::vector<std::string>& names, bool numbers);
Rule year_field(const Rule& cardinal);
Rule date_block(Rule f);
Rule time_block(Rule f);
Rule sp();
// dd/mm/yyyy (also with dots or dashes) and "day month [year]"; `link` joins day, month and year words.
Rule day_month_dates(Rule day, const std::vector<std::string>& months, const Rule& cardinal, const std::string& link,
                     bool dotted_day = false);

// The cardinal also read with its digits grouped by threes with any of `separators` ("1.000.000").
Rule with_grouping(Rule cardinal, const std::vector<std::string>& separators);
// The group separators of digits: a no-break space, a narrow no-break space, a thin space.
std::vector<std::string> space_separators();
// A reading computed whole by the tagger, spoken as it stands.
Rule words_block(Rule text);
// Words copied as written.
Rule any_of(const std::vector<std::string>& words);
// Exactly n ASCII digits.
Rule digits(int n);
// "a-b" read "a <to> b" and "a:b" (one digit after the colon) read "a <score> b".
Rule range_block(const Rule& cardinal, const std::string& to, const std::string& score, const std::string& sep);
// A phone number: a group starting with 0, or a "+" and a country code, then groups of digits
// apart by spaces, dashes, slashes or dots, read digit by digit.
// `national`, where given: the digits and spaces of the numbers the country writes without a 0 or a +.
Rule telephone_block(const Words& words, const std::string& plus, const std::string& sep,
                     const std::optional<Rule>& national = std::nullopt);
// Digits in groups apart by one space, dash, slash or dot, read one by one.
Rule spelled_digits(const Words& words, const std::string& sep);
// A two-year season, school or fiscal year, the second year written short: "2020-21", "2020/21",
// "1999-00". `reading` says the first year and the second's last two digits.
Rule season_block(const std::function<std::string(int year, int next)>& reading);
// A model's designation: a model number of three digits and, after a hyphen, its variant in round
// hundreds ("737-800"); or capital letters glued to a number and its variant ("A320", "LH456",
// "A350-900"). `model` reads the model number and `variant` the variant, each written after `sep`.
Rule model_number(const Rule& model, const Rule& variant, const std::string& sep);
Rule letters_and_number(const Rule& number, const Rule& variant, const std::string& sep);
// A model's number as it is said: four digits in two pairs ("4090" forty ninety), but where the
// second pair begins with a zero ("9001", "3900") and up to three digits, as the cardinal.
Rule model_digits(const Rule& cardinal, const std::string& sep);
// Capital letters and a model's number: glued ("A320", "RTX4090"), or apart before four digits
// ("RTX 4090", "GTX 1080"), but for a year's digits; `model` reads the number as model_digits does.
Rule lettered_model(const Rule& model, const Rule& variant, const std::string& sep);
struct Unit {
  std::string written, one, many;  // `one` is the whole reading of "1 <unit>"
  bool feminine = false;
  bool plain = false;  // counted with the plain cardinal, not the one before a noun ("veintiuno por ciento")
};
// A language's words for the units of data, energy, charge, power, voltage and frequency, and for
// the prefixes of their scales.
struct ScaledUnitWords {
  struct Name {
    std::string one, many;  // "watt hour", "watt hours"
    bool feminine = false;
  };
  Name byte, watt_hour, amp_hour, watt, volt, hertz;
  std::string kilo, mega, giga, tera, peta, milli;
  std::string byte_sign = "B";  // "o" for the French octet
  bool watt_alone = true;       // "5 W" is watts (in English rather West)
  bool compound = false;        // a prefix and its unit make one word ("Kilo" and "Wattstunde": "Kilowattstunde")
  std::string one_masculine = {}, one_feminine = {};  // the word for one before such a unit, if any
};
// Those units with each prefix of their scale and without one ("kWh", "mAh", "GHz", "Go", "W"), but
// for those `listed` already.
std::vector<Unit> scaled_units(const ScaledUnitWords& words, const std::vector<Unit>& listed);
// A number and its unit: "5 km", "2,5 %", "1 kg". `decimal_whole`, where given, reads the whole part
// of a decimal instead of the cardinal (a smaller range keeps the grammar small).
Rule measure_block(const Language& l, const std::vector<Unit>& units, const std::optional<Rule>& decimal_whole = std::nullopt);
// A number of `large` digits and its unit, for languages whose measure_block reads a smaller range:
// "2 500 000 km". A number whose reading ends in a scale word takes `before_unit`'s word between it
// and the unit ("deux millions de kilomètres").
Rule large_measure_block(const Language& l, const std::vector<Unit>& units, const Rule& large,
                         const std::function<std::string(const std::string& many)>& before_unit);
// The written half, "1/2" or "½", taken away for a reading to stand in its place.
Rule half_sign();
// A half before a unit's sign, "1/2 kg" or "½ l", read as `reading` says for that unit.
Rule half_unit_block(const std::vector<Unit>& units, const std::function<std::string(const Unit&)>& reading);
// Digits of a million or more, their groups of three apart by `apart` or not.
Rule million_digits(const Rule& apart);
// A lower-case letter of the Latin alphabets of German, Spanish and French.
Rule latin_lower_letter();
// Words of `letter`s ending in one of `endings`.
Rule words_ending_in(const Rule& letter, const std::vector<std::string>& endings);
// Fractions the language writes: the written form and its reading ("1/2", "½").
Rule fraction_block(const Pairs& fractions);

// --- Abbreviations and roman numerals ---------------------------------------------------------------
// A capital of the Latin alphabets of English, German, Spanish and French.
Rule latin_upper_letter();
// A word that begins with a capital (a name, or a German noun): letters, apostrophes and inner hyphens.
Rule capitalized_word();
// A word of lower-case letters.
Rule lower_case_word();
// A token of its own for a full stop, glued to the token before it.
Rule stop_token();
// A language's abbreviations as whole tokens, each written with its full stops ("Dr.", "z. B.");
// where the text has a no-break space or none between the parts of one, it is read the same.
struct Abbreviations {
  Pairs titles;     // before a name, copied after the reading: "Dr. Patel", "Prof. Dr. Weber"
  Pairs anywhere;   // read wherever they stand: "Nr.", "z. B.", "S."
  // Their full stop may also end the sentence ("usw.", "Inc."): it stays a full stop unless a word in
  // lower case follows, which no sentence begins with. Written here without the stop.
  Pairs may_end;
  // The language's "and": two titles of one name ("Mr. and Mrs. Smith", "M. et Mme Dupont").
  std::string and_word = {};
};
std::vector<Rule> abbreviation_items(const Abbreviations& a);
// Items for an abbreviation `word` written without its full stop, where the stop may also end the
// sentence: read with the stop before a lower-case word (copied) or, where `number` is given, before
// a number ("Hauptstr. 5"); elsewhere the stop stays, or the mark that follows it (",", ";", ":", ")").
std::vector<Rule> may_end_items(const Rule& word, const std::optional<Rule>& number = std::nullopt);
// A mark that follows a token glued to it (". , ; : ! ? )"), as a token of its own.
Rule glued_mark();
// The roman numerals 1..max ("XIV" for 14) made only of `letters` and at least `min_length` long,
// each read as `words` of its value.
Rule roman_numeral(int max, const std::function<std::string(int)>& words, std::size_t min_length = 1,
                   std::string_view letters = "IVXLCDM");

// Chinese and Japanese digits.
inline constexpr std::array<const char*, 10> kHanDigits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

}  // namespace text_processing::grammars
