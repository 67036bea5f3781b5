// The English tagger, verbalizer and post-processor.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

// --- Number words ---------------------------------------------------------------------------------
Rule digit_word();       // "0".."9" -> zero..nine
Rule one_to_nine();      // "1".."9"
Rule two_digits();       // "10".."99" -> ten..ninety nine
Rule cardinal_digits();  // "0" and 1..999,999,999,999,999, with or without group commas
Rule ordinal_digits();   // the cardinal's digits -> ordinal words ("21" -> twenty first)
Rule year_digits();      // four digits read as a year ("2024" -> twenty twenty four)
Rule function_word();    // capitalized words that are not names

constexpr std::array<const char*, 20> kSmall{"zero",    "one",     "two",       "three",    "four",
                                             "five",    "six",     "seven",     "eight",    "nine",
                                             "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> kTens{"", "", "twenty", "thirty", "forty",
                                            "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<const char*, 5> kScales{"", " thousand", " million", " billion", " trillion"};

Rule teens() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int n = 10; n < 20; ++n) m.emplace_back(std::to_string(n), kSmall[n]);
  return string_map(m);
}

Rule tens_digit() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 2; d < 10; ++d) m.emplace_back(std::to_string(d), kTens[d]);
  return string_map(m);
}

// 10..99 whose second digit is not 0, so that the pair can be followed by "hundred" in a year.
Rule two_digits_not_round() {
  return alt({compose(alt({acc("11"), acc("12"), acc("13"), acc("14"), acc("15"), acc("16"), acc("17"), acc("18"),
                           acc("19")}),
                      teens()),
              seq({tens_digit(), ins(" "), one_to_nine()})});
}

Rule hundreds() {
  return seq({one_to_nine(), ins(" hundred"),
              alt({del("00"), seq({ins(" "), alt({seq({del("0"), one_to_nine()}), two_digits()})})})});
}

Rule group_nonzero() { return alt({one_to_nine(), two_digits(), hundreds()}); }

Rule padded_group_nonzero() {
  return alt({seq({del("00"), one_to_nine()}), seq({del("0"), two_digits()}), hundreds()});
}

// The groups below the leading one, each exactly three digits, after a comma or the no-break and
// thin spaces of the SI style ("1 250 000").
Rule tail(std::size_t groups, bool commas) {
  if (groups == 0) return acc("");
  Rule group = alt({del("000"), seq({ins(" "), padded_group_nonzero(), ins(kScales[groups - 1])})});
  Rule mark = alt({del(","), del("\xC2\xA0"), del("\xE2\x80\xAF"), del("\xE2\x80\x89")});
  return seq({commas ? mark : acc(""), group, tail(groups - 1, commas)});
}


Rule digit_word() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 0; d < 10; ++d) m.emplace_back(std::to_string(d), kSmall[d]);
  return string_map(m);
}

Rule one_to_nine() {
  std::vector<std::pair<std::string, std::string>> m;
  for (int d = 1; d < 10; ++d) m.emplace_back(std::to_string(d), kSmall[d]);
  return string_map(m);
}

Rule two_digits() {
  return optimize(alt({teens(), seq({tens_digit(), del("0")}), seq({tens_digit(), ins(" "), one_to_nine()})}));
}

Rule cardinal_digits() {
  std::vector<Rule> forms{cross("0", "zero")};
  for (std::size_t groups = 1; groups <= kScales.size(); ++groups) {
    for (bool commas : {false, true}) {
      if (groups == 1 && commas) continue;
      forms.push_back(seq({group_nonzero(), ins(kScales[groups - 1]), tail(groups - 1, commas)}));
    }
  }
  return optimize(alt(std::move(forms)));
}

Rule ordinal_digits() {
  std::vector<std::pair<std::string, std::string>> last{
      {"zero", "zeroth"},   {"one", "first"},   {"two", "second"},  {"three", "third"},    {"four", "fourth"},
      {"five", "fifth"},    {"six", "sixth"},   {"seven", "seventh"}, {"eight", "eighth"}, {"nine", "ninth"},
      {"ten", "tenth"},     {"eleven", "eleventh"}, {"twelve", "twelfth"}, {"hundred", "hundredth"},
      {"thousand", "thousandth"}, {"million", "millionth"}, {"billion", "billionth"}};
  for (int n = 13; n < 20; ++n) last.emplace_back(kSmall[n], std::string(kSmall[n]) + "th");
  for (int d = 2; d < 10; ++d) {
    std::string t = kTens[d];
    last.emplace_back(t, t.substr(0, t.size() - 1) + "ieth");
  }
  Rule rewrite = seq({opt(seq({star(byte_range(1, 255)), acc(" ")})), string_map(last)});
  return compose(cardinal_digits(), std::move(rewrite));
}

Rule year_digits() {
  Rule nz = byte_range('1', '9');
  // 2000, 2005, 1000: read as the cardinal.
  Rule as_cardinal = compose(alt({seq({nz, acc("000")}), seq({nz, acc("00"), nz})}), cardinal_digits());
  Rule as_hundreds = seq({two_digits_not_round(), del("00"), ins(" hundred")});
  Rule with_oh = seq({two_digits_not_round(), ins(" oh "), del("0"), one_to_nine()});
  Rule pairs = seq({two_digits(), ins(" "), two_digits()});
  return optimize(alt({as_cardinal, as_hundreds, with_oh, pairs}));
}

// --- Classes ---------------------------------------------------------------------------------------
// "-5" and "\u22125" (a minus sign).
Rule negative() {
  return seq({alt({del("-"), del("\xE2\x88\x92")}), field("negative", ins("minus")), ins(" ")});
}

// Exactly n ASCII digits.
Rule digits(int n) {
  std::vector<Rule> d;
  for (int k = 0; k < n; ++k) d.push_back(byte_range('0', '9'));
  return seq(std::move(d));
}

// A reading computed whole by the tagger: `words { text: "..." }`, spoken as it stands.
Rule words_token(Rule text) { return class_block("words", field("text", std::move(text))); }

// Words of the text copied as written, for the context a reading depends on ("in 1969").
Rule any_of(std::initializer_list<const char*> words) {
  std::vector<Rule> r;
  for (const char* w : words) r.push_back(acc(w));
  return alt(std::move(r));
}

Rule cardinal_token() {
  return class_block("cardinal", seq({opt(negative()), field("integer", cardinal_digits())}));
}

Rule ordinal_token() {
  Rule suffix = delete_bytes(alt({acc("st"), acc("nd"), acc("rd"), acc("th")}));
  return class_block("ordinal", field("integer", seq({ordinal_digits(), suffix})));
}

Rule fraction_digits() {
  return seq({digit_word(), star(seq({ins(" "), digit_word()}))});
}

Rule decimal_fields() {
  return seq({opt(negative()), field("integer_part", cardinal_digits()), del("."), ins(" "),
              field("fractional_part", fraction_digits())});
}

Rule decimal_token() { return class_block("decimal", decimal_fields()); }

// Numbers joined by two or more dots are one token: a network address is read digit by digit
// with "dot" (as the rule normalizer reads it), anything else ("3.5.1") number by number with
// "point". Read apart, the first dot became a full stop and the rest a decimal.
Rule dotted_token() {
  Rule digit = byte_range('0', '9');
  Rule octet = compose(seq({digit, opt(digit), opt(digit)}), fraction_digits());
  Rule dot = seq({del("."), ins(" dot ")});
  Rule address = seq({octet, dot, octet, dot, octet, dot, octet});
  // A group with a leading zero ("05") is read digit by digit.
  Rule group = alt({compose(plus(digit), cardinal_digits()), weighted(fraction_digits(), 0.1f)});
  Rule point = seq({del("."), ins(" point ")});
  Rule run = seq({group, point, group, plus(seq({point, group}))});
  return class_block("cardinal", field("integer", alt({address, weighted(run, 0.05f)})));
}

Rule plural(Rule number) { return not_one(std::move(number)); }

// A whole number of up to four digits: what a page, a house or a rank is numbered with.
Rule small_number() {
  Rule d = byte_range('0', '9');
  return compose(alt({d, seq({byte_range('1', '9'), d, opt(d), opt(d)})}), cardinal_digits());
}

struct EnglishCurrency {
  const char* symbol;
  const char* major_one;
  const char* major_many;
  const char* minor_one;
  const char* minor_many;
};

constexpr EnglishCurrency kCurrencies[] = {
    {"$", "dollar", "dollars", "cent", "cents"},
    {"\xE2\x82\xAC", "euro", "euros", "cent", "cents"},
    {"\xC2\xA3", "pound", "pounds", "penny", "pence"},
};

// The tagger writes the currency's sign and the amount; the verbalizer says the currency's words
// after the number, so that one copy of the number serves every currency.
Rule money_token() {
  // "$2.5 million": the amount, its scale word, then the currency, which is plural.
  Rule scale = alt({seq({ws_opt(), ins(" "), field("quantity", any_of({"thousand", "million", "billion", "trillion"}))}),
                    seq({ins(" "), field("quantity", alt({cross("k", "thousand"), cross("K", "thousand"),
                                                          cross("m", "million"), cross("M", "million"),
                                                          cross("bn", "billion"), cross("B", "billion"),
                                                          cross("tn", "trillion")}))})});
  Rule scaled_amount = field("integer_part", seq({cardinal_digits(), opt(seq({del("."), ins(" point "), fraction_digits()}))}));
  Rule major = field("integer_part", cardinal_digits());
  // "05" -> five, "50" -> fifty, "5" (one digit) -> fifty.
  Rule minor_words = alt({compose(seq({del("0"), byte_range('1', '9')}), one_to_nine()), two_digits(),
                          compose(seq({byte_range('1', '9'), ins("0")}), two_digits())});
  Rule minor = field("fractional_part", minor_words);
  Rule amount = seq({alt({seq({major, alt({del(".00"), acc(""),
                                           // "$0.05" reads as five cents, not zero dollars five cents.
                                           weighted(seq({del("."), ins(" "), minor}), 0.1f)})}),
                          seq({del("0."), minor}),
                          seq({scaled_amount, scale})}),
                     ins(" "), order_marker()});
  std::vector<Rule> signs;
  for (const EnglishCurrency& c : kCurrencies) signs.push_back(acc(c.symbol));
  Rule sign = opt(seq({alt({del("-"), del("\xE2\x88\x92")}), field("negative", ins("minus")), ins(" ")}));
  Rule currency = field("currency", alt(std::move(signs)));
  // "25¢".
  Rule cents = seq({field("currency", ins("\xC2\xA2")), ins(" "),
                    field("fractional_part", compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), cardinal_digits())),
                    del("\xC2\xA2"), ins(" "), order_marker()});
  // "2.50 dollars", "0.99 euros": the currency's word after an amount with its hundredths reads as its
  // sign before it. The tagger writes the sign first, so each currency has its own copy of the amount.
  Rule cents_of = field("fractional_part", alt({compose(seq({del("0"), byte_range('1', '9')}), one_to_nine()), two_digits()}));
  Rule hundredths = seq({alt({seq({major, alt({del(".00"), seq({del("."), ins(" "), cents_of})})}), seq({del("0."), cents_of})}),
                         ins(" "), order_marker()});
  std::vector<Rule> worded;
  for (const EnglishCurrency& c : kCurrencies) {
    worded.push_back(seq({field("currency", ins(c.symbol)), ins(" "), hundredths, ws_opt(), delete_bytes(any_of({c.major_one, c.major_many}))}));
  }
  return class_block("money", alt({seq({sign, currency, ins(" "), amount}), cents, seq({sign, alt(std::move(worded))})}));
}

Rule money_verbalizer() {
  auto val = [](std::string_view name, Rule value) { return seq({v_field(name, std::move(value)), ins(" ")}); };
  Rule other = difference(field_value(), acc("one"));
  std::vector<Rule> forms;
  auto add = [&](const char* symbol, const char* major_one, const char* major_many, const char* minor_one,
                 const char* minor_many) {
    auto word = [](const char* w) { return ins(std::string(w) + " "); };
    Rule minor = alt({seq({val("fractional_part", acc("one")), word(minor_one)}),
                      seq({val("fractional_part", other), word(minor_many)})});
    Rule major = alt({seq({val("integer_part", acc("one")), word(major_one)}),
                      seq({val("integer_part", other), word(major_many)}),
                      seq({val("integer_part", field_value()), val("quantity", field_value()), word(major_many)})});
    forms.push_back(seq({v_field("currency", del(symbol)), alt({seq({major, opt(minor)}), minor}), v_order()}));
  };
  for (const EnglishCurrency& c : kCurrencies) add(c.symbol, c.major_one, c.major_many, c.minor_one, c.minor_many);
  add("\xC2\xA2", "cent", "cents", "cent", "cents");
  return seq({opt(val("negative", field_value())), alt(std::move(forms))});
}

Rule measure_token() {
  struct Unit {
    const char* written;
    const char* one;
    const char* many;
  };
  static const Unit kUnits[] = {
      {"kg", "kilogram", "kilograms"},   {"g", "gram", "grams"},           {"mg", "milligram", "milligrams"},
      {"km", "kilometer", "kilometers"}, {"m", "meter", "meters"},         {"cm", "centimeter", "centimeters"},
      {"mm", "millimeter", "millimeters"}, {"mi", "mile", "miles"},        {"ft", "foot", "feet"},
      {"lb", "pound", "pounds"},         {"lbs", "pound", "pounds"},       {"oz", "ounce", "ounces"},
      {"l", "liter", "liters"},          {"L", "liter", "liters"},         {"ml", "milliliter", "milliliters"},
      {"mph", "mile per hour", "miles per hour"}, {"km/h", "kilometer per hour", "kilometers per hour"},
      {"%", "percent", "percent"},       {"GB", "gigabyte", "gigabytes"},  {"MB", "megabyte", "megabytes"},
      {"\xC2\xB0""C", "degree celsius", "degrees celsius"},
      {"\xC2\xB0""F", "degree fahrenheit", "degrees fahrenheit"}, {"\xC2\xB0", "degree", "degrees"},
      {"KB", "kilobyte", "kilobytes"},   {"TB", "terabyte", "terabytes"},  {"kph", "kilometer per hour", "kilometers per hour"},
      {"km\xC2\xB2", "square kilometer", "square kilometers"}, {"m\xC2\xB2", "square meter", "square meters"},
      {"sq ft", "square foot", "square feet"}, {"ha", "hectare", "hectares"}, {"kWh", "kilowatt hour", "kilowatt hours"},
      {"kW", "kilowatt", "kilowatts"},   {"Hz", "hertz", "hertz"},         {"kHz", "kilohertz", "kilohertz"},
      {"MHz", "megahertz", "megahertz"}, {"GHz", "gigahertz", "gigahertz"}, {"min", "minute", "minutes"},
      {"mins", "minutes", "minutes"},    {"hr", "hour", "hours"},          {"hrs", "hours", "hours"},
      {"yr", "year", "years"},           {"yrs", "years", "years"},         {"h", "hour", "hours"},
      {"sec", "second", "seconds"},      {"ms", "millisecond", "milliseconds"}, {"yd", "yard", "yards"},
      {"tsp", "teaspoon", "teaspoons"},  {"tbsp", "tablespoon", "tablespoons"}, {"dl", "deciliter", "deciliters"},
      {"mL", "milliliter", "milliliters"},
  };
  Pairs one_map, many_map, halves;
  auto add = [&](const std::string& written, const std::string& one, const std::string& many) {
    one_map.emplace_back(written, one);
    many_map.emplace_back(written, many);
    // "1/2 kg": half a kilogram, "½ hr": half an hour.
    const bool vowel = one.find_first_of("aeiou") == 0 || one.rfind("hour", 0) == 0;
    halves.emplace_back(written, std::string(vowel ? "half an " : "half a ") + one);
  };
  std::vector<grammars::Unit> listed;
  for (const Unit& u : kUnits) {
    add(u.written, u.one, u.many);
    listed.push_back({u.written, u.one, u.many});
  }
  // "5 W" is rather West ("5 W 42nd St").
  const ScaledUnitWords scaled{{"byte", "bytes"}, {"watt hour", "watt hours"}, {"amp hour", "amp hours"}, {"watt", "watts"},
                               {"volt", "volts"}, {"hertz", "hertz"}, "kilo", "mega", "giga", "tera", "peta", "milli", "B", false};
  for (const grammars::Unit& u : scaled_units(scaled, listed)) add(u.written, u.one, u.many);
  Rule units_one = field("units", string_map(one_map));
  Rule units_many = field("units", string_map(many_map));
  Rule to = seq({alt({del("-"), del("\xE2\x80\x93")}), ins(" to ")});
  Rule whole = small_number();
  // "2-3 tbsp": a range of the unit; "a 5-km run": the unit before what it measures, singular.
  Rule ranged = words_token(seq({whole, to, whole, ws_opt(), ins(" "), string_map(many_map)}));
  Rule joined = words_token(seq({alt({whole, seq({whole, del("."), ins(" point "), fraction_digits()})}), join_gap(), ins(" "),
                                 string_map(one_map)}));
  Rule halved = words_token(seq({half_sign(), ws_opt(), string_map(halves)}));
  Rule one = class_block("cardinal", field("integer", cross("1", "one")));
  Rule many_cardinal = class_block("cardinal", seq({opt(negative()), field("integer", plural(cardinal_digits()))}));
  Rule many_decimal = class_block("decimal", decimal_fields());
  return alt({class_block("measure", alt({seq({one, ws_opt(), ins(" "), units_one}),
                                          seq({alt({many_cardinal, many_decimal}), ws_opt(), ins(" "), units_many})})),
              ranged, joined, halved});
}

Rule month_names() {
  static const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
  Pairs m;
  for (const char* name : kMonths) {
    std::string full = name;
    std::string cap = full;
    cap[0] = static_cast<char>(cap[0] - 'a' + 'A');
    m.emplace_back(full, full);
    m.emplace_back(cap, full);
    if (full.size() > 4) {
      std::string abbr = cap.substr(0, 3);
      m.emplace_back(abbr, full);
      m.emplace_back(abbr + ".", full);
    }
  }
  m.emplace_back("Sept", "september");
  m.emplace_back("Sept.", "september");
  return string_map(m);
}

Rule month_numbers() {
  static const char* kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                  "july",    "august",   "september", "october", "november", "december"};
  Pairs m;
  for (int k = 1; k <= 12; ++k) {
    m.emplace_back(std::to_string(k), kMonths[k - 1]);
    if (k < 10) m.emplace_back("0" + std::to_string(k), kMonths[k - 1]);
  }
  return string_map(m);
}

Rule day_ordinal() {
  std::vector<Rule> days;
  for (int d = 1; d <= 31; ++d) days.push_back(acc(std::to_string(d)));
  days.push_back(seq({del("0"), byte_range('1', '9')}));
  Rule suffix = opt(delete_bytes(alt({acc("st"), acc("nd"), acc("rd"), acc("th")})));
  return seq({compose(alt(std::move(days)), ordinal_digits()), suffix});
}

Rule date_tokens() {
  auto block = [](Rule f) { return token(class_block("date", std::move(f))); };
  Rule month = field("month", month_names());
  Rule day = field("day", day_ordinal());
  Rule year = field("year", year_digits());
  Rule sp = seq({ws_del(), ins(" ")});
  Rule order = seq({ins(" "), order_marker()});
  // The comma between day and year stays a token of its own, so that it is spoken where it was.
  Rule mdy_comma = seq({block(seq({month, sp, day, order})), del(","), ins("\ttokens { name: \",\" }"), ws_opt(),
                        ins(" "), block(year)});
  Rule mdy = block(seq({month, sp, day, sp, year, order}));
  Rule md = block(seq({month, sp, day, order}));
  Rule dmy = block(seq({day, sp, month, opt(seq({sp, year})), order}));
  Rule my = block(seq({month, sp, year, order}));
  Rule numeric_month = field("month", month_numbers());
  // mm/dd/yyyy, spoken month first.
  Rule y4 = compose(seq({byte_range('1', '2'), byte_range('0', '9'), byte_range('0', '9'), byte_range('0', '9')}),
                    year_digits());
  Rule us = block(seq({numeric_month, del("/"), ins(" "), day, del("/"), ins(" "), field("year", y4), order}));
  // yyyy-mm-dd: spoken month first, the fields offered unordered so the verbalizer finds that order.
  Rule iso = block(seq({field("year", y4), del("-"), ins(" "), numeric_month, del("-"), ins(" "), day}));
  // dd/mm/yyyy where the day cannot be a month: the day first.
  std::vector<Rule> late_days;
  for (int d = 13; d <= 31; ++d) late_days.push_back(acc(std::to_string(d)));
  Rule late_day = field("day", compose(alt(std::move(late_days)), ordinal_digits()));
  Rule day_first = block(seq({late_day, del("/"), ins(" "), numeric_month, del("/"), ins(" "), field("year", y4), order}));
  // After a preposition of time a month and its day, not a fraction: "On 5/6 we leave", "by 3/4".
  Rule day_before = any_of({"On", "on", "By", "by", "Until", "until", "Till", "till", "Since", "since", "From", "from",
                            "Before", "before", "After", "after", "Through", "through"});
  Rule slashed = token(words_token(seq({day_before, sp, month_numbers(), del("/"), ins(" "), day_ordinal()})));
  return alt({mdy_comma, mdy, md, dmy, my, us, iso, day_first, slashed});
}

// How a time's "am" or "pm" may be written: any way; only with points ("a.m."); or with points but
// the last, which is read apart as the full stop that may also end the sentence.
enum class Suffix { any, dotted, dotted_but_last };

Rule suffix_field(Suffix form = Suffix::any) {
  const std::string p = form == Suffix::dotted_but_last ? "" : ".";
  std::vector<Rule> am{cross("a.m" + p, "AM"), cross("A.M" + p, "AM")};
  std::vector<Rule> pm{cross("p.m" + p, "PM"), cross("P.M" + p, "PM")};
  if (form == Suffix::any) {
    am.insert(am.end(), {cross("am", "AM"), acc("AM")});
    pm.insert(pm.end(), {cross("pm", "PM"), acc("PM")});
  }
  return field("suffix", alt({alt(std::move(am)), alt(std::move(pm))}));
}

Rule time_token(Suffix form = Suffix::any) {
  // A clock with hours 1 to 12 (also written 01 to 09); a day clock with hours 13 to 23.
  std::vector<Rule> clock_in, day_in;
  for (int h = 1; h <= 12; ++h) clock_in.push_back(acc(std::to_string(h)));
  clock_in.push_back(seq({del("0"), byte_range('1', '9')}));
  for (int h = 13; h <= 23; ++h) day_in.push_back(acc(std::to_string(h)));
  Rule clock = field("hours", compose(alt(std::move(clock_in)), cardinal_digits()));
  Rule day = field("hours", compose(alt(std::move(day_in)), cardinal_digits()));
  Rule minute_words = alt({seq({del("0"), ins("oh "), one_to_nine()}), two_digits()});
  Rule minutes = seq({del(":"), ins(" "), field("minutes", minute_words)});
  Rule suffix = seq({ws_opt(), ins(" "), suffix_field(form)});
  auto minutes_word = [](const char* w) { return seq({ins(" "), field("minutes", ins(w))}); };
  Rule with_suffix = alt({seq({clock, minutes, suffix}), seq({clock, del(":00"), suffix}), seq({clock, suffix})});
  if (form != Suffix::any) return class_block("time", with_suffix);
  return class_block("time", alt({with_suffix, seq({clock, minutes}), seq({clock, del(":00"), minutes_word("o'clock")}),
                                  seq({day, minutes}), seq({day, del(":00"), minutes_word("hundred")})}));
}

// --- Years, decades and the classes read digit by digit ---------------------------------------
Rule year_value() { return compose(seq({byte_range('1', '2'), digits(3)}), year_digits()); }
Rule spaced() { return seq({ws_del(), ins(" ")}); }

// A four-digit number is a year where the words around it say so: "in 1969", "since 2001",
// "from 1990 to 1995", "1066 AD". Elsewhere ("1500 people") it stays a cardinal.
Rule year_token() {
  Rule before = any_of({"in", "In", "since", "Since", "by", "By", "until", "Until", "till", "from", "From", "of",
                        "year", "Year", "circa", "around", "before", "Before", "after", "After", "during", "During",
                        "spring", "summer", "autumn", "fall", "winter", "early", "late", "mid", "between", "Between"});
  Rule joined = any_of({"to", "and", "through", "or"});
  Rule era = seq({spaced(), any_of({"BC", "AD", "BCE", "CE"})});
  Rule in_text = seq({before, spaced(), year_value(), opt(seq({spaced(), joined, spaced(), year_value()}))});
  return words_token(alt({in_text, seq({year_value(), era}), seq({before, spaced(), year_value(), era})}));
}

Rule decade_token() {
  std::vector<std::pair<std::string, std::string>> last{{"ten", "tens"}, {"hundred", "hundreds"}, {"thousand", "thousands"}};
  for (int d = 2; d < 10; ++d) {
    std::string t = kTens[d];
    last.emplace_back(t, t.substr(0, t.size() - 1) + "ies");
  }
  Rule plural_last = seq({opt(seq({star(byte_range(1, 255)), acc(" ")})), string_map(last)});
  Rule full = compose(compose(seq({byte_range('1', '2'), digits(2), acc("0")}), year_digits()), plural_last);
  Rule two = compose(compose(seq({byte_range('1', '9'), acc("0")}), two_digits()), plural_last);
  return words_token(seq({alt({full, seq({opt(del("'")), two})}), alt({del("s"), del("'s")})}));
}

// Phone numbers read digit by digit, group by group; "800" and the like stay "eight hundred".
Rule telephone_token() {
  Rule d3 = compose(digits(3), fraction_digits());
  Rule d4 = compose(digits(4), fraction_digits());
  Rule toll_free = alt({acc("800"), acc("888"), acc("877"), acc("866"), acc("855"), acc("844"), acc("833")});
  Rule area = alt({compose(difference(digits(3), toll_free), fraction_digits()), compose(toll_free, cardinal_digits())});
  Rule dash = seq({del("-"), ins(" ")});
  Rule dot = seq({del("."), ins(" ")});
  Rule space = seq({del(" "), ins(" ")});
  Rule local = seq({d3, dash, d4});
  auto three = [&](Rule sep) { return seq({area, sep, d3, std::move(sep), d4}); };
  Rule paren = seq({del("("), area, del(")"), ws_opt(), ins(" "), d3, alt({dash, space}), d4});
  Rule country = seq({cross("+", "plus "), compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), fraction_digits()),
                      alt({space, dash}), alt({three(dash), three(space), three(dot), paren})});
  Rule one = alt({seq({cross("1", "one"), dash, three(dash)}), seq({cross("1", "one"), space, three(space)})});
  // Written with a trunk zero, as Britain and most of the world write them: "07700 900123",
  // "020 7946 0958"; and a country code before groups of two to four digits: "+44 20 7946 0958".
  Rule d = byte_range('0', '9');
  auto group = [&](int lo, int hi) {
    std::vector<Rule> r{digits(lo)};
    for (int k = lo; k < hi; ++k) r.push_back(opt(d));
    return compose(seq(std::move(r)), fraction_digits());
  };
  Rule apart = alt({space, dash});
  Rule trunk = seq({compose(seq({acc("0"), byte_range('1', '9'), d, opt(d), opt(d)}), fraction_digits()),
                    star(seq({apart, group(3, 4)})), apart, group(4, 8)});
  Rule world = seq({cross("+", "plus "), compose(seq({byte_range('1', '9'), opt(d), opt(d)}), fraction_digits()),
                    apart, group(1, 4), plus(seq({apart, group(2, 4)}))});
  // The emergency numbers, said digit by digit where a call is meant: "call 911", "dial 999 or 112",
  // "the 911 operator".
  Rule emergency = compose(any_of({"911", "999", "112", "000", "111"}), fraction_digits());
  Rule call_word = any_of({"call", "Call", "dial", "Dial", "dialed", "dialled", "called", "calling", "phone", "Phone", "phoned",
                           "text", "Text", "ring", "Ring", "rang", "dialing", "dialling"});
  Rule call = seq({call_word, spaced(), emergency, opt(seq({spaced(), any_of({"or", "and"}), spaced(), emergency}))});
  // After the service that answers it: "Emergency: 911", "police 112".
  Rule label = seq({any_of({"Emergency", "emergency", "Emergencies", "emergencies", "Police", "police", "Ambulance", "ambulance",
                            "Fire", "fire", "Rescue", "rescue"}),
                    opt(acc(":")), spaced(), emergency});
  Rule service = seq({emergency, spaced(), any_of({"operator", "operators", "dispatcher", "dispatchers", "call", "calls", "center",
                                                   "centre", "line", "services"})});
  return words_token(alt({local, seq({d3, space, d4}), three(dash), three(dot), three(space), paren, country, one, trunk,
                          world, call, service, label}));
}

// "10-15" and "3-1": a range or a score, read "to"; years keep their reading ("1990-2000").
Rule range_token() {
  Rule number = compose(alt({byte_range('0', '9'), seq({byte_range('1', '9'), plus(byte_range('0', '9'))})}),
                        cardinal_digits());
  Rule to = seq({alt({del("-"), del("\xE2\x80\x93")}), ins(" to ")});
  Rule years = seq({year_value(), to, year_value()});
  // "16:9", "3:1": a colon before a single digit, or after more hours than a day has.
  std::vector<Rule> big;
  for (int h = 24; h <= 99; ++h) big.push_back(acc(std::to_string(h)));
  Rule ratio = seq({alt({seq({number, del(":"), ins(" to "), compose(byte_range('0', '9'), cardinal_digits())}),
                         seq({compose(alt(std::move(big)), cardinal_digits()), del(":"), ins(" to "), number})})});
  return words_token(alt({weighted(seq({number, to, number}), 0.05f), years, ratio}));
}

// Fractions with the denominators of ordinary writing; mixed numbers "1 1/2" read "one and a half".
Rule fraction_token() {
  struct Denominator {
    int n;
    const char* one;
    const char* many;
  };
  static const Denominator kDenominators[] = {{2, "half", "halves"},       {3, "third", "thirds"},
                                               {4, "quarter", "quarters"}, {5, "fifth", "fifths"},
                                               {6, "sixth", "sixths"},     {8, "eighth", "eighths"},
                                               {10, "tenth", "tenths"},    {12, "twelfth", "twelfths"},
                                               {16, "sixteenth", "sixteenths"}, {100, "hundredth", "hundredths"}};
  std::vector<std::pair<std::string, std::string>> plain, mixed;
  for (const Denominator& denominator : kDenominators) {
    for (int numerator = 1; numerator < denominator.n; ++numerator) {
      const std::string words = std::string(kSmall[numerator < 20 ? numerator : 0]) + " " + (numerator == 1 ? denominator.one : denominator.many);
      if (numerator >= 20) continue;
      plain.emplace_back(std::to_string(numerator) + "/" + std::to_string(denominator.n), words);
      mixed.emplace_back(std::to_string(numerator) + "/" + std::to_string(denominator.n), numerator == 1 ? std::string("a ") + denominator.one : words);
    }
  }
  const std::pair<const char*, const char*> kGlyphs[] = {{"\xC2\xBD", "half"},         {"\xC2\xBC", "quarter"},
                                                         {"\xC2\xBE", "three quarters"}, {"\xE2\x85\x93", "third"},
                                                         {"\xE2\x85\x94", "two thirds"}, {"\xE2\x85\x9B", "eighth"}};
  std::vector<std::pair<std::string, std::string>> glyph_alone, glyph_mixed;
  for (const auto& [glyph, glyph_word] : kGlyphs) {
    const std::string word = glyph_word;
    const bool counted = word.find(' ') != std::string::npos;
    glyph_alone.emplace_back(glyph, counted ? word : "one " + word);
    glyph_mixed.emplace_back(glyph, counted ? word : "a " + word);
  }
  Rule whole = compose(seq({byte_range('1', '9'), star(byte_range('0', '9'))}), cardinal_digits());
  Rule mixed_form = seq({whole, alt({seq({ws_del(), ins(" and "), string_map(mixed)}), seq({ins(" and "), string_map(glyph_mixed)})})});
  return words_token(alt({string_map(plain), string_map(glyph_alone), mixed_form}));
}

// "5th of March": the day as an ordinal, "of", the month.
Rule day_of_month_token() {
  return words_token(seq({day_ordinal(), spaced(), acc("of"), spaced(), month_names()}));
}

// A number that names a house, a model or a flight, in groups as such numbers are said: "221" two
// twenty one, "1600" sixteen hundred, "105" one oh five, "737" seven thirty seven.
Rule house_number() {
  Rule d = byte_range('0', '9');
  Rule three = seq({one_to_nine(), ins(" "), alt({seq({del("0"), ins("oh "), one_to_nine()}), two_digits(), cross("00", "hundred")})});
  return alt({compose(alt({seq({byte_range('1', '9'), opt(d)}), seq({byte_range('1', '9'), d, d, d, d})}), cardinal_digits()),
              three, compose(seq({byte_range('1', '9'), digits(3)}), year_digits())});
}

std::string two_digit_words(int n) {
  if (n < 20) return kSmall[static_cast<std::size_t>(n)];
  const std::string t = kTens[static_cast<std::size_t>(n / 10)];
  return n % 10 ? t + " " + kSmall[static_cast<std::size_t>(n % 10)] : t;
}
// As year_digits reads it.
std::string year_words(int y) {
  const int high = y / 100, low = y % 100;
  if (y % 1000 == 0 || (low < 10 && (high % 10 == 0))) {
    return std::string(kSmall[static_cast<std::size_t>(y / 1000)]) + " thousand" + (low ? " " + two_digit_words(low) : "");
  }
  if (low == 0) return two_digit_words(high) + " hundred";
  return two_digit_words(high) + (low < 10 ? " oh " : " ") + two_digit_words(low);
}

// Models, flights and seasons are names: "Boeing 737-800" seven thirty seven eight hundred, "A320"
// A three twenty, "Flight BA 117" BA one seventeen, "the 2020-21 season" twenty twenty twenty one.
std::vector<Rule> designation_tokens() {
  Rule house = house_number();
  Rule upper = byte_range('A', 'Z');
  Rule code = seq({upper, alt({upper, byte_range('0', '9')}), opt(upper)});
  Rule flight = seq({any_of({"Flight", "flight", "Flights", "flights", "flight no.", "Flight No."}), spaced(), code, spaced(), house});
  Rule months = any_of({"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
                        "November", "December", "Jan.", "Feb.", "Mar.", "Apr.", "Aug.", "Sept.", "Sep.", "Oct.", "Nov.",
                        "Dec.", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"});
  Rule name = difference(capitalized_word(), alt({function_word(), months}));
  Rule season = season_block([](int y, int next) {
    return year_words(y) + " " + (next == 0 ? year_words(y + 1) : next < 10 ? "oh " + two_digit_words(next) : two_digit_words(next));
  });
  // A maker's letters before a model number, apart or by a hyphen: "RTX 4090" forty ninety, "F-150"
  // F one fifty, "ISO 9001". Five digits after two capitals are a ZIP code ("DC 20500"), digit by digit.
  Rule d = byte_range('0', '9');
  // Not a roman numeral ("XVII 891") nor a meridiem ("PM 738").
  Rule capitals = difference(seq({upper, upper, opt(upper), opt(upper)}), alt({plus(bytes_of("IVXLCDM")), any_of({"AM", "PM"})}));
  Rule named_digits = compose(seq({byte_range('1', '9'), d, d, opt(d)}), house);
  Rule lettered = alt({seq({capitals, spaced(), named_digits}), seq({upper, opt(upper), opt(upper), join_gap(), ins(" "), named_digits})});
  Rule zip = seq({upper, upper, spaced(), compose(digits(5), fraction_digits()),
                  opt(seq({del("-"), ins(" "), compose(digits(4), fraction_digits())}))});
  // A maker's name before three digits ("Boeing 787"), where a word or a mark after the number says
  // it names the model and counts nothing: "the Boeing 787 is", "a Boeing 747."; before a plural or
  // at the end the number stays a count ("gave Smith 257 dollars").
  // Emergency and service numbers keep their own reading ("Call 311").
  Rule service = alt({any_of({"999", "112", "111"}), seq({byte_range('2', '9'), acc("11")})});
  Rule modelled = compose(difference(seq({byte_range('1', '9'), d, byte_range('1', '9')}), service), house);
  Rule counted_after = any_of({"dollars", "euros", "pounds", "people", "men", "women", "children", "percent", "times",
                               "years", "miles", "feet", "points", "votes", "thousand", "million", "hundred", "km", "m",
                               "cm", "mm", "kg", "g", "mg", "mi", "ft", "lb", "lbs", "oz", "l", "ml", "mph", "ha", "min",
                               "mins", "hr", "hrs", "h", "sec", "s", "ms", "yd", "tsp", "tbsp", "dl", "in"});
  Rule after_model = difference(lower_case_word(), counted_after);
  // A maker's name has more than one letter.
  Rule maker_model = seq({difference(name, alt({upper, plus(bytes_of("IVXLCDM")), any_of({"AM", "PM"})})), spaced(), modelled});
  // A little dearer than a number and its unit or sign, which win where they stand after it ("AT 41%").
  std::vector<Rule> tokens{token(words_token(alt({seq({name, spaced(), model_number(house, house, " ")}), letters_and_number(house, house, " "),
                                                   flight}))),
                           weighted(token(words_token(alt({lettered, zip}))), 0.2f),
                           token(season),
                           token(words_token(seq({maker_model, spaced(), after_model}))),
                           seq({token(words_token(maker_model)), alt({seq({del("."), ins("\ttokens { name: \".\" }")}),
                                                                      seq({del(","), ins("\ttokens { name: \",\" }")})})})};
  return tokens;
}

// --- Abbreviations, roman numerals and signs --------------------------------------------------------
std::vector<Rule> abbreviation_tokens() {
  Abbreviations a;
  a.titles = {{"Mr.", "mister"},       {"Mr", "mister"},         {"Mrs.", "missus"},      {"Mrs", "missus"},
              {"Ms.", "miz"},          {"Ms", "miz"},            {"Dr.", "doctor"},       {"Dr", "doctor"},
              {"Prof.", "professor"},  {"Rev.", "reverend"},     {"Hon.", "honorable"},   {"Gen.", "general"},
              {"Col.", "colonel"},     {"Capt.", "captain"},     {"Lt.", "lieutenant"},   {"Sgt.", "sergeant"},
              {"Cpl.", "corporal"},    {"Adm.", "admiral"},      {"Gov.", "governor"},    {"Sen.", "senator"},
              {"Rep.", "representative"}, {"Pres.", "president"}, {"Supt.", "superintendent"},
              {"Insp.", "inspector"},  {"Det.", "detective"},    {"Fr.", "father"},       {"St.", "saint"},
              {"St", "saint"},         {"Mt.", "mount"},         {"Ft.", "fort"},         {"Sr.", "senior"}};
  a.and_word = "and";
  a.anywhere = {{"e.g.", "for example"}, {"i.e.", "that is"}, {"vs.", "versus"}, {"approx.", "approximately"},
                {"Apt.", "apartment"},   {"apt.", "apartment"}, {"Ste.", "suite"}, {"Bldg.", "building"},
                {"Dept.", "department"}, {"dept.", "department"}, {"Univ.", "university"}, {"Assoc.", "association"}};
  a.may_end = {{"etc", "et cetera"}, {"Inc", "incorporated"}, {"Corp", "corporation"}, {"Ltd", "limited"},
               {"Co", "company"},   {"Jr", "junior"},        {"Sr", "senior"},        {"Bros", "brothers"},
               // The days of the week, whose full stop may end the sentence: "See you Fri."
               {"Mon", "Monday"},   {"Tue", "Tuesday"},      {"Tues", "Tuesday"},     {"Wed", "Wednesday"},
               {"Thu", "Thursday"}, {"Thur", "Thursday"},    {"Thurs", "Thursday"},   {"Fri", "Friday"},
               {"Sat", "Saturday"}, {"Sun", "Sunday"}};
  std::vector<Rule> items = abbreviation_items(a);
  // Street words after the name of the street: "Baker St.", "Sunset Blvd", "Mulholland Dr.". A title
  // before a name reads first where both could ("Meet Dr. Patel").
  Pairs street{{"St", "Street"}, {"Ave", "Avenue"}, {"Av", "Avenue"}, {"Rd", "Road"}, {"Blvd", "Boulevard"},
               {"Dr", "Drive"},  {"Ln", "Lane"},     {"Ct", "Court"},  {"Pl", "Place"}, {"Sq", "Square"},
               {"Hwy", "Highway"}, {"Pkwy", "Parkway"}, {"Ter", "Terrace"}, {"Cir", "Circle"}, {"Expy", "Expressway"}};
  // A house number before the street is read as addresses are: "221" two twenty one, "1600" sixteen
  // hundred, "105" one oh five.
  Rule house = house_number();
  // "Martin Luther King Jr. Blvd.": a name's "Jr." and "Sr." are part of the street's name.
  Rule name_word = alt({capitalized_word(), cross("Jr.", "junior"), cross("Sr.", "senior")});
  Rule words_of_name = seq({capitalized_word(), star(seq({spaced(), name_word}))});
  Rule named = seq({opt(seq({house, spaced()})), words_of_name, spaced(), string_map(street)});
  for (Rule& r : may_end_items(named)) items.push_back(weighted(std::move(r), 0.2f));
  items.push_back(weighted(token(words_token(named)), 0.2f));
  // Before a number: "No. 5", "p. 12", "pp. 10-12", "#1", "Apt #4".
  Rule number = seq({small_number(), opt(seq({alt({del("-"), del("\xE2\x80\x93")}), ins(" to "), small_number()}))});
  Pairs before_number{{"No.", "number"}, {"no.", "number"}, {"Nos.", "numbers"}, {"p.", "page"}, {"pp.", "pages"},
                      {"Vol.", "volume"}, {"vol.", "volume"}, {"Ch.", "chapter"}, {"ch.", "chapter"},
                      {"Fig.", "figure"}, {"fig.", "figure"}, {"Sec.", "section"}, {"Art.", "article"}, {"Ex.", "exhibit"}};
  items.push_back(token(words_token(seq({string_map(before_number), spaced(), number}))));
  items.push_back(token(words_token(seq({cross("#", "number "), small_number()}))));
  // An extension is dialled digit by digit: "ext. 3120" extension three one two zero.
  Rule d = byte_range('0', '9');
  items.push_back(token(words_token(seq({alt({cross("ext.", "extension"), cross("Ext.", "extension")}), spaced(),
                                         compose(seq({d, d, opt(d), opt(d), opt(d), opt(d)}), fraction_digits())}))));
  // Years written short before the sentence goes on: "3 yrs. in prison".
  Rule years = alt({seq({cross("1", "one"), spaced(), cross("yr.", "year")}),
                    seq({plural(small_number()), spaced(), alt({cross("yrs.", "years"), cross("yr.", "years")})})});
  items.push_back(token(words_token(seq({years, spaced(), lower_case_word()}))));
  // "Pennsylvania Ave. NW": the quarter of the city after the street.
  Rule quarter = string_map(Pairs{{"NW", "Northwest"}, {"NE", "Northeast"}, {"SW", "Southwest"}, {"SE", "Southeast"},
                                  {"N", "North"}, {"S", "South"}, {"E", "East"}, {"W", "West"}});
  items.push_back(weighted(token(words_token(seq({named, opt(del(".")), spaced(), quarter}))), 0.2f));
  return items;
}

// Capitalized words that are not names: a roman numeral after them is no regnal number ("In II").
Rule function_word() {
  return any_of({"A", "An", "The", "In", "It", "At", "As", "Is", "If", "On", "To", "So", "Do", "No", "Or", "Am", "By",
                 "Be", "He", "We", "Me", "My", "Of", "Up", "Us", "I", "This", "That", "These", "Those", "And", "But",
                 "For", "With", "From", "Into", "Then", "When", "While", "Was", "Were", "Are", "Has", "Had", "Have",
                 "Did", "Does", "She", "They", "You", "Our", "Their", "His", "Her", "Its", "All", "Part"});
}

// Roman numerals as their writers mean them: a regnal number after a ruler's name ("Henry VIII",
// "Elizabeth I", "Pope John Paul II") is "the" and an ordinal; after a word that counts ("World War
// II", "Chapter IV", "Super Bowl LVII") or a title ("Rocky II") a cardinal; before "century" an ordinal.
std::vector<Rule> roman_tokens() {
  auto digits_of = [](int n) { return std::to_string(n); };
  Rule ruler = any_of({"Henry", "Edward", "George", "William", "Elizabeth", "Charles", "James", "Richard", "John",
                       "Mary", "Anne", "Victoria", "Louis", "Philip", "Philippe", "Ferdinand", "Frederick", "Francis",
                       "Joseph", "Leopold", "Peter", "Nicholas", "Alexander", "Catherine", "Ivan", "Paul", "Pius",
                       "Benedict", "Gregory", "Leo", "Innocent", "Clement", "Urban", "Boniface", "Sixtus", "Alfonso",
                       "Carlos", "Juan", "Felipe", "Isabella", "Isabel", "Napoleon", "Otto", "Rudolf", "Wilhelm",
                       "Ludwig", "Gustav", "Gustavus", "Christian", "Olaf", "Harald", "Haakon", "Magnus", "Eric",
                       "Constantine", "Michael", "Ramesses", "Ramses", "Ptolemy", "Cleopatra", "Amenhotep",
                       "Thutmose", "Darius", "Xerxes", "Mehmed", "Selim", "Suleiman", "Murad", "Edmund", "Stephen",
                       "Malcolm", "David", "Robert", "Duncan", "Kenneth", "Casimir", "Sigismund", "Pedro", "Manuel",
                       "Umberto", "Felix", "Martin", "Hadrian", "Julius", "Sergius", "Adrian", "Marcus", "Antiochus",
                       "Seleucus", "Herod", "Rama", "Bhumibol", "Akihito", "Baldwin", "Wenceslas", "Vladimir"});
  Rule counting = any_of({"War", "Chapter", "Part", "Act", "Book", "Volume", "Vol.", "Phase", "Type", "Class", "Grade",
                          "Level", "Stage", "Section", "Article", "Title", "Bowl", "Episode", "Appendix", "Schedule",
                          "Tier", "Category", "Round", "Scene", "Canto", "Psalm", "Mark", "Mk", "Series", "Apollo",
                          "Gemini", "Vatican", "Rocky", "Annex", "Amendment", "Division", "Corps", "Legion"});
  Rule ordinal = compose(roman_numeral(89, digits_of, 2, "IVXL"), ordinal_digits());
  Rule single = compose(roman_numeral(10, digits_of, 1, "IVX"), ordinal_digits());
  Rule cardinal = compose(roman_numeral(399, digits_of, 1, "IVXLC"), cardinal_digits());
  Rule possessive = opt(acc("'s"));
  Rule title_word = difference(capitalized_word(), alt({ruler, counting, function_word()}));
  std::vector<Rule> forms{
      seq({ruler, spaced(), ins("the "), alt({ordinal, single}), possessive}),
      seq({counting, spaced(), cardinal}),
      seq({title_word, spaced(), compose(roman_numeral(89, digits_of, 2, "IVXL"), cardinal_digits())}),
      seq({compose(roman_numeral(39, digits_of, 1, "IVX"), ordinal_digits()), spaced(), any_of({"century", "centuries", "Century"})}),
  };
  std::vector<Rule> items;
  for (Rule& f : forms) items.push_back(token(words_token(std::move(f))));
  return items;
}

// Amounts: "$5", a range "$5-$10" (one copy of the amount, read again after the dash), a rate "$12/month".
Rule money_item() {
  Rule to = seq({alt({join_gap(), del("-"), del("\xE2\x80\x93")}), ins(" tokens { name: \"to\" } ")});
  Pairs per{{"h", "hour"},     {"hr", "hour"},   {"hour", "hour"}, {"day", "day"},     {"d", "day"},
            {"wk", "week"},    {"week", "week"}, {"mo", "month"},  {"month", "month"}, {"yr", "year"},
            {"year", "year"},  {"night", "night"}, {"person", "person"}, {"head", "head"}, {"kg", "kilogram"},
            {"lb", "pound"},   {"oz", "ounce"},  {"gal", "gallon"}, {"l", "liter"},     {"L", "liter"},
            {"m", "meter"},    {"ft", "foot"},   {"mi", "mile"},   {"km", "kilometer"}, {"sq ft", "square foot"},
            {"share", "share"}, {"unit", "unit"}, {"item", "item"}, {"seat", "seat"},  {"min", "minute"}};
  Rule rate = seq({del("/"), ins(" tokens { name: \"per\" } tokens { name: \""), string_map(per), ins("\" }")});
  return seq({separated(token(money_token()), to), opt(rate)});
}

// Signs of everyday writing: "24/7", "Q3", "6'2\"", ".5", "$5/month", "10-ft".
std::vector<Rule> sign_tokens() {
  Rule small = compose(alt({byte_range('0', '9'), seq({byte_range('1', '9'), byte_range('0', '9')})}), cardinal_digits());
  std::vector<Rule> items;
  items.push_back(token(words_token(cross("24/7", "twenty four seven"))));

  items.push_back(token(words_token(seq({cross("Q", "Q "), compose(byte_range('1', '4'), one_to_nine()),
                                         opt(seq({spaced(), year_value()}))}))));
  // Feet and inches: 6'2", 5' 11".
  Rule foot = alt({del("'"), del("\xE2\x80\xB2")});
  Rule inch = alt({del("\""), del("\xE2\x80\xB3"), del("''")});
  items.push_back(token(words_token(seq({alt({seq({cross("1", "one"), ins(" foot")}), seq({plural(small), ins(" feet")})}), foot,
                                         ws_opt(), ins(" "),
                                         alt({seq({cross("1", "one"), ins(" inch")}), seq({plural(small), ins(" inches")})}),
                                         opt(inch)}))));
  // "12 in wide", "3 in. thick": inches where a word of size follows.
  Rule dimension = any_of({"wide", "long", "tall", "high", "deep", "thick", "across", "square", "in diameter", "around"});
  items.push_back(token(words_token(seq({alt({seq({cross("1", "one"), ins(" inch")}), seq({plural(small_number()), ins(" inches")})}),
                                         ws_del(), alt({del("in."), del("in")}), spaced(), dimension}))));
  // ".5" where nothing stands before the point.
  items.push_back(token(words_token(seq({del("."), ins("point "), fraction_digits()}))));
  return items;
}

// A time's "a.m." keeps its point as a full stop unless a word in lower case goes on with the
// sentence ("at 10 a.m. tomorrow"); before another mark the point is the abbreviation's.
Rule time_items() {
  Rule lower_word = seq({ws_del(), ins(" tokens { name: \""), lower_case_word(), ins("\" }")});
  std::vector<Rule> marks;
  for (const char* m : {",", ";", ":", ")", "!", "?"}) marks.push_back(seq({del(m), ins(std::string("\ttokens { name: \"") + m + "\" }")}));
  Rule apart = token(time_token(Suffix::dotted_but_last));
  // "9 a.m.-5 p.m.", "9am-5pm": a range of two times, the first point the abbreviation's.
  Rule to = seq({alt({join_gap(), del("-"), del("\xE2\x80\x93")}), ins(" tokens { name: \"to\" } ")});
  std::vector<Rule> second{seq({token(time_token(Suffix::dotted)), ins(" "), lower_word}), seq({apart, glued_mark()}),
                           seq({apart, del("."), alt(marks)}), weighted(token(time_token()), 0.1f)};
  Rule range = seq({token(time_token()), to, alt(std::move(second))});
  return alt({weighted(token(time_token()), 0.1f), seq({token(time_token(Suffix::dotted)), ins(" "), lower_word}),
              seq({apart, glued_mark()}), seq({apart, del("."), alt(std::move(marks))}), range});
}

Rule tagger() {
  std::vector<Rule> items{token(cardinal_token()), token(ordinal_token()), token(decimal_token()), token(dotted_token()),
                          money_item(), token(measure_token()), time_items(), token(year_token()),
                          token(decade_token()), token(telephone_token()), token(range_token()), token(fraction_token()),
                          token(day_of_month_token())};
  for (auto* more : {abbreviation_tokens, roman_tokens, sign_tokens, designation_tokens}) {
    for (Rule& r : more()) items.push_back(std::move(r));
  }
  Rule typed = alt(std::move(items));
  return whole_text_tagger(alt({weighted(std::move(typed), kClassWeight), weighted(date_tokens(), kClassWeight)}));
}

// Each field's value is copied with a space after it; the driver collapses the spaces.
Rule val(std::string_view name) { return seq({v_field(name, field_value()), ins(" ")}); }

Rule verbalizer() {
  Rule neg = opt(val("negative"));
  Rule cardinal = seq({neg, val("integer")});
  Rule decimal = seq({opt(val("negative")), val("integer_part"), ins("point "), val("fractional_part")});
  Rule money = money_verbalizer();
  Rule measure = seq({alt({v_nested("cardinal", cardinal), v_nested("decimal", decimal)}), val("units")});
  Rule date = alt({seq({val("month"), val("day"), opt(val("year")), opt(v_order())}),
                   seq({ins("the "), val("day"), ins("of "), val("month"), opt(val("year")), v_order()}),
                   seq({val("month"), val("year"), v_order()}), val("year")});
  Rule time = seq({val("hours"), opt(val("minutes")), opt(val("suffix"))});
  return optimize(alt({v_token_name(field_value()), v_token_class("cardinal", cardinal),
                       v_token_class("ordinal", val("integer")), v_token_class("decimal", decimal),
                       v_token_class("money", money), v_token_class("measure", measure),
                       v_token_class("date", date), v_token_class("time", time),
                       v_token_class("words", val("text"))}));
}

}  // namespace

LanguageGrammars english() { return {tagger(), verbalizer(), std::nullopt}; }

}  // namespace text_processing::grammars
