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
Rule cardinal_digits();  // "0" and 1..999,999,999,999, with or without group commas
Rule ordinal_digits();   // the cardinal's digits -> ordinal words ("21" -> twenty first)
Rule year_digits();      // four digits read as a year ("2024" -> twenty twenty four)

constexpr std::array<const char*, 20> kSmall{"zero",    "one",     "two",       "three",    "four",
                                             "five",    "six",     "seven",     "eight",    "nine",
                                             "ten",     "eleven",  "twelve",    "thirteen", "fourteen",
                                             "fifteen", "sixteen", "seventeen", "eighteen", "nineteen"};
constexpr std::array<const char*, 10> kTens{"", "", "twenty", "thirty", "forty",
                                            "fifty", "sixty", "seventy", "eighty", "ninety"};
constexpr std::array<const char*, 4> kScales{"", " thousand", " million", " billion"};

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

// The groups below the leading one, each exactly three digits.
Rule tail(std::size_t groups, bool commas) {
  if (groups == 0) return acc("");
  Rule group = alt({del("000"), seq({ins(" "), padded_group_nonzero(), ins(kScales[groups - 1])})});
  return seq({commas ? del(",") : acc(""), group, tail(groups - 1, commas)});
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
Rule negative() { return negative_field("minus", " "); }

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
  Rule group = alt({compose(plus(digit), cardinal_digits()), weighted(fraction_digits(), 0.5f)});
  Rule point = seq({del("."), ins(" point ")});
  Rule run = seq({group, point, group, plus(seq({point, group}))});
  return class_block("cardinal", field("integer", alt({address, weighted(run, 0.05f)})));
}

Rule plural(Rule number) { return not_one(std::move(number), "0123456789,"); }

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

Rule money_token() {
  std::vector<Rule> forms;
  for (const EnglishCurrency& c : kCurrencies) {
    auto maj = [&](const char* word) { return ins(std::string(" currency_maj: \"") + word + "\""); };
    auto min = [&](const char* word) { return ins(std::string(" currency_min: \"") + word + "\""); };
    Rule major = alt({seq({field("integer_part", cross("1", "one")), maj(c.major_one)}),
                      seq({field("integer_part", plural(cardinal_digits())), maj(c.major_many)})});
    Rule cents_one = seq({field("fractional_part", cross("01", "one")), min(c.minor_one)});
    // "05" -> five, "50" -> fifty, "5" (one digit) -> fifty.
    Rule minor_words = alt({compose(seq({del("0"), byte_range('2', '9')}), one_to_nine()), two_digits(),
                            compose(seq({byte_range('1', '9'), ins("0")}), two_digits())});
    Rule minor = alt({std::move(cents_one), seq({field("fractional_part", minor_words), min(c.minor_many)})});
    Rule amount = alt({seq({major, del(".00")}),
                       // "$0.05" reads as five cents, not zero dollars five cents.
                       weighted(seq({major, del("."), ins(" "), minor}), 0.1f),
                       seq({del("0."), minor}),
                       major});
    forms.push_back(seq({del(c.symbol), class_block("money", seq({amount, ins(" "), order_marker()}))}));
  }
  return alt(std::move(forms));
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
      {"\xC2\xB0""F", "degree fahrenheit", "degrees fahrenheit"},
  };
  Pairs one_map, many_map;
  for (const Unit& u : kUnits) {
    one_map.emplace_back(u.written, u.one);
    many_map.emplace_back(u.written, u.many);
  }
  Rule units_one = field("units", string_map(one_map));
  Rule units_many = field("units", string_map(many_map));
  Rule one = class_block("cardinal", field("integer", cross("1", "one")));
  Rule many_cardinal = class_block("cardinal", seq({opt(negative()), field("integer", plural(cardinal_digits()))}));
  Rule many_decimal = class_block("decimal", decimal_fields());
  return class_block("measure", alt({seq({one, ws_opt(), ins(" "), units_one}),
                                     seq({alt({many_cardinal, many_decimal}), ws_opt(), ins(" "), units_many})}));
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
  Rule mdy_comma = seq({block(seq({month, sp, day, order})), del(","), ins(" tokens { name: \",\" }"), ws_opt(),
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
  return alt({mdy_comma, mdy, md, dmy, my, us});
}

Rule suffix_field() {
  Rule am = alt({cross("am", "AM"), cross("a.m.", "AM"), acc("AM"), cross("A.M.", "AM")});
  Rule pm = alt({cross("pm", "PM"), cross("p.m.", "PM"), acc("PM"), cross("P.M.", "PM")});
  return field("suffix", alt({am, pm}));
}

Rule time_token() {
  std::vector<Rule> hours_in;
  for (int h = 0; h <= 23; ++h) hours_in.push_back(acc(std::to_string(h)));
  hours_in.push_back(seq({del("0"), byte_range('0', '9')}));
  Rule hours = field("hours", compose(alt(std::move(hours_in)), cardinal_digits()));
  std::vector<Rule> clock_in;
  for (int h = 1; h <= 12; ++h) clock_in.push_back(acc(std::to_string(h)));
  Rule clock_hours = field("hours", compose(alt(std::move(clock_in)), cardinal_digits()));
  Rule minute_words = alt({seq({del("0"), ins("oh "), one_to_nine()}), two_digits()});
  Rule minutes = seq({del(":"), ins(" "), field("minutes", minute_words)});
  Rule suffix = seq({ws_opt(), ins(" "), suffix_field()});
  return class_block("time", alt({seq({hours, minutes, suffix}), seq({hours, del(":00"), suffix}),
                                  seq({hours, minutes}),
                                  seq({hours, del(":00"), ins(" "), field("minutes", ins("o'clock"))}),
                                  seq({clock_hours, suffix})}));
}

Rule tagger() {
  Rule typed = alt({token(cardinal_token()), token(ordinal_token()), token(decimal_token()), token(dotted_token()), token(money_token()),
                    token(measure_token()), token(time_token())});
  Rule one = alt({weighted(std::move(typed), kClassWeight), weighted(date_tokens(), kClassWeight), word_or_mark_token()});
  return whole_text_tagger(std::move(one));
}

// Each field's value is copied with a space after it; the driver collapses the spaces.
Rule val(std::string_view name) { return seq({v_field(name, field_value()), ins(" ")}); }

Rule verbalizer() {
  Rule neg = opt(val("negative"));
  Rule cardinal = seq({neg, val("integer")});
  Rule decimal = seq({opt(val("negative")), val("integer_part"), ins("point "), val("fractional_part")});
  Rule money = seq({opt(seq({val("integer_part"), val("currency_maj")})),
                    opt(seq({val("fractional_part"), val("currency_min")})), v_order()});
  Rule measure = seq({alt({v_nested("cardinal", cardinal), v_nested("decimal", decimal)}), val("units")});
  Rule date = alt({seq({val("month"), val("day"), opt(val("year")), v_order()}),
                   seq({ins("the "), val("day"), ins("of "), val("month"), opt(val("year")), v_order()}),
                   seq({val("month"), val("year"), v_order()}), val("year")});
  Rule time = seq({val("hours"), opt(val("minutes")), opt(val("suffix"))});
  return optimize(alt({v_token_name(field_value()), v_token_class("cardinal", cardinal),
                       v_token_class("ordinal", val("integer")), v_token_class("decimal", decimal),
                       v_token_class("money", money), v_token_class("measure", measure),
                       v_token_class("date", date), v_token_class("time", time)}));
}

}  // namespace

LanguageGrammars english() {
  // The post-processor leaves the joined sentence as it is; the driver's own punctuation pass does the rest.
  return {tagger(), verbalizer(), optimize(any_text())};
}

}  // namespace text_processing::grammars
