#include "Common.hpp"

#include <algorithm>

namespace text_processing::grammars {

std::string pad(int n, int width) {
  std::string s = std::to_string(n);
  return std::string(static_cast<std::size_t>(width) - s.size(), '0') + s;
}

int pow10(int width) {
  int p = 1;
  for (int k = 0; k < width; ++k) p *= 10;
  return p;
}

bool ends_with(const std::string& s, const std::string& t) {
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}


Group group_of(int width, const std::function<std::string(int)>& lead, const std::function<std::string(int)>& tail) {
  Pairs l, t;
  for (int n = 1; n < pow10(width); ++n) l.emplace_back(std::to_string(n), lead(n));
  for (int n = 0; n < pow10(width); ++n) t.emplace_back(pad(n, width), tail(n));
  return {string_map(l), string_map(t)};
}

// Groups from the lowest up: a number is its leading group followed by every lower group's tail.
Rule grouped_cardinal(const std::vector<Group>& groups, const std::string& zero) {
  std::vector<Rule> forms{cross("0", zero)};
  for (std::size_t top = 0; top < groups.size(); ++top) {
    std::vector<Rule> parts{groups[top].lead};
    for (std::size_t k = top; k-- > 0;) parts.push_back(groups[k].tail);
    forms.push_back(seq(std::move(parts)));
  }
  return optimize(alt(std::move(forms)));
}

Rule negative_field(const std::string& word, const std::string& space) {
  // The hyphen-minus, or the minus sign that typeset text writes ("−5 °C").
  return seq({alt({del("-"), del("\xE2\x88\x92")}), field("negative", ins(word)), ins(space)});
}
// --- Larger numbers ------------------------------------------------------------------------------
std::function<std::string(int)> spaced_tail(std::function<std::string(int)> lead) {
  return [lead](int n) { return n == 0 ? std::string() : " " + lead(n); };
}

// A scale word after its multiplier: "eine Million", "zwei Millionen".
Group scale_group(const Words& words, const std::string& one, const std::string& many) {
  auto lead = [=](int n) { return n == 1 ? one : words(n) + " " + many; };
  return group_of(3, lead, spaced_tail(lead));
}
// --- The classes besides cardinals ----------------------------------------------------------------
Rule ws_opt() { return star(delete_bytes(white_space_char())); }
Rule ws_del() { return plus(delete_bytes(white_space_char())); }

// n in lo..hi written plainly, and below ten also with a leading zero where `padded`.
Rule number_map(int lo, int hi, bool padded, const std::function<std::string(int)>& words) {
  Pairs m;
  for (int n = lo; n <= hi; ++n) {
    m.emplace_back(std::to_string(n), words(n));
    if (padded && n < 10) m.emplace_back("0" + std::to_string(n), words(n));
  }
  return string_map(m);
}

Rule digit_words(const Words& words, const std::string& sep) {
  Rule d = number_map(0, 9, false, words);
  return seq({d, star(seq({ins(sep), d}))});
}



Rule with_grouping(Rule cardinal, const std::vector<std::string>& separators) {
  Rule d = byte_range('0', '9');
  std::vector<Rule> seps;
  for (const std::string& sep : separators) seps.push_back(del(sep));
  Rule grouped = seq({d, opt(d), opt(d), plus(seq({alt(std::move(seps)), d, d, d}))});
  return optimize(alt({cardinal, compose(grouped, cardinal)}));
}

std::vector<std::string> space_separators() { return {"\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"}; }

Rule words_block(Rule text) { return class_block("words", field("text", std::move(text))); }

Rule any_of(const std::vector<std::string>& words) {
  std::vector<Rule> r;
  for (const std::string& w : words) r.push_back(acc(w));
  return alt(std::move(r));
}

Rule digits(int n) {
  std::vector<Rule> d;
  for (int k = 0; k < n; ++k) d.push_back(byte_range('0', '9'));
  return seq(std::move(d));
}

Rule range_block(const Rule& cardinal, const std::string& to, const std::string& score, const std::string& sep) {
  Rule number = compose(alt({byte_range('0', '9'), seq({byte_range('1', '9'), plus(byte_range('0', '9'))})}), cardinal);
  Rule range = seq({number, alt({del("-"), del("\xE2\x80\x93")}), ins(sep + to + sep), number});
  Rule ratio = seq({number, del(":"), ins(sep + score + sep), compose(byte_range('0', '9'), cardinal)});
  return words_block(alt({range, ratio}));
}

Rule spelled_digits(const Words& words, const std::string& sep) {
  Rule d = number_map(0, 9, false, words);
  Rule apart = alt({del(" "), del("-"), del("/"), del(".")});
  return seq({d, star(seq({opt(apart), ins(sep), d}))});
}

Rule telephone_block(const Words& words, const std::string& plus_word, const std::string& sep,
                     const std::optional<Rule>& national) {
  Rule d = number_map(0, 9, false, words);
  auto spelled = [&](int at_least) {
    std::vector<Rule> r;
    for (int k = 0; k < at_least; ++k) r.push_back(k == 0 ? d : seq({ins(sep), d}));
    r.push_back(star(seq({ins(sep), d})));
    return seq(std::move(r));
  };
  Rule apart = seq({alt({del(" "), del("-"), del("/"), del(".")}), ins(sep)});
  // The area code after a 0 as spelled, the country code after a "+" as a number ("plus
  // neunundvierzig"); the groups after either may have two digits where one of them has three.
  Rule trunk = seq({cross("0", words(0)), ins(sep), spelled(1)});
  Rule long_trunk = seq({cross("0", words(0)), ins(sep), spelled(2)});
  Rule country = seq({cross("+", plus_word + sep), number_map(1, 999, false, words)});
  auto groups = [&](int at_least) {
    return plus(seq({apart, compose(seq({digits(at_least), star(byte_range('0', '9'))}), spelled(at_least))}));
  };
  Rule some_long = seq({opt(groups(2)), groups(3), opt(groups(2))});
  std::vector<Rule> forms{seq({trunk, groups(3)}), seq({long_trunk, groups(2)}), seq({country, some_long})};
  if (national) forms.push_back(compose(*national, spelled_digits(words, sep)));
  return words_block(alt(std::move(forms)));
}

Rule season_block(const std::function<std::string(int year, int next)>& reading) {
  Pairs m;
  for (int y = 1900; y < 2100; ++y) {
    const std::string next = pad((y + 1) % 100, 2);
    for (const char* s : {"-", "/", "\xE2\x80\x93"}) m.emplace_back(std::to_string(y) + s + next, reading(y, (y + 1) % 100));
  }
  return words_block(string_map(m));
}

Rule model_number(const Rule& model, const Rule& variant, const std::string& sep) {
  Rule d = byte_range('0', '9');
  Rule three = compose(seq({byte_range('1', '9'), d, byte_range('1', '9')}), model);
  Rule hundreds = compose(seq({byte_range('1', '9'), opt(d), acc("00")}), variant);
  return seq({three, del("-"), ins(sep), hundreds});
}

Rule letters_and_number(const Rule& number, const Rule& variant, const std::string& sep) {
  Rule d = byte_range('0', '9');
  Rule upper = byte_range('A', 'Z');
  Rule letters = seq({upper, opt(upper), opt(upper)});
  Rule digits_of = compose(seq({byte_range('1', '9'), opt(d), opt(d), opt(d)}), number);
  Rule hundreds = compose(seq({byte_range('1', '9'), opt(d), acc("00")}), variant);
  return seq({letters, ins(sep), digits_of, opt(seq({del("-"), ins(sep), hundreds}))});
}

Rule model_digits(const Rule& cardinal, const std::string& sep) {
  Rule d = byte_range('0', '9');
  Rule nz = byte_range('1', '9');
  Rule pair = compose(seq({nz, d}), cardinal);
  Rule whole = compose(alt({seq({nz, opt(d), opt(d)}), seq({nz, d, acc("0"), d})}), cardinal);
  return alt({whole, seq({pair, ins(sep), pair})});
}

Rule lettered_model(const Rule& model, const Rule& variant, const std::string& sep) {
  Rule d = byte_range('0', '9');
  Rule upper = byte_range('A', 'Z');
  // Not a roman numeral ("MMXX 2020").
  Rule capitals = difference(seq({upper, upper, opt(upper), opt(upper)}), plus(bytes_of("IVXLCDM")));
  // Four digits that may be a year after an event's letters ("WM 2014", "EXPO 2000") keep the year's reading.
  Rule four = compose(difference(seq({byte_range('1', '9'), d, d, d}), seq({alt({acc("19"), acc("20")}), d, d})), model);
  return alt({letters_and_number(model, variant, sep), seq({capitals, sp(), four})});
}

std::vector<Unit> scaled_units(const ScaledUnitWords& words, const std::vector<Unit>& listed) {
  struct Family {
    std::string symbol;
    const ScaledUnitWords::Name& name;
    std::string prefixes;  // the signs of the prefixes it takes
    bool bare;             // a unit without a prefix too ("5 W"; not "5 B")
  };
  const Family families[] = {{words.byte_sign, words.byte, "kKMGTP", false}, {"Wh", words.watt_hour, "kMGT", true},
                             {"Ah", words.amp_hour, "m", true},             {"W", words.watt, "mkMG", words.watt_alone},
                             {"V", words.volt, "mk", true},                 {"Hz", words.hertz, "kMG", true}};
  const Pairs prefix_words{{"k", words.kilo}, {"K", words.kilo}, {"M", words.mega}, {"G", words.giga},
                           {"T", words.tera}, {"P", words.peta}, {"m", words.milli}};
  std::vector<Unit> out;
  auto taken = [&](const std::string& written) {
    auto same = [&](const Unit& u) { return u.written == written; };
    return std::any_of(listed.begin(), listed.end(), same) || std::any_of(out.begin(), out.end(), same);
  };
  auto add = [&](const Family& family, const std::string& sign, const std::string& prefix) {
    const std::string written = sign + family.symbol;
    if (taken(written)) return;
    auto joined = [&](std::string word) {
      if (words.compound && !prefix.empty() && !word.empty() && word[0] >= 'A' && word[0] <= 'Z') {
        word[0] = static_cast<char>(word[0] - 'A' + 'a');
      }
      return prefix + word;
    };
    const std::string& article = family.name.feminine ? words.one_feminine : words.one_masculine;
    const std::string one = joined(family.name.one);
    out.push_back({written, article.empty() ? one : article + " " + one, joined(family.name.many), family.name.feminine});
  };
  for (const Family& family : families) {
    if (family.bare) add(family, "", "");
    for (char sign : family.prefixes) {
      for (const auto& [written, word] : prefix_words) {
        if (written == std::string(1, sign)) add(family, written, word);
      }
    }
  }
  return out;
}

Rule measure_block(const Language& l, const std::vector<Unit>& units, const std::optional<Rule>& decimal_whole) {
  Rule gap = seq({ws_opt(), ins(l.sep.empty() ? "" : " ")});
  Rule minus = opt(seq({alt({del("-"), del("\xE2\x88\x92")}), ins(l.minus + l.sep)}));
  Rule decimal = seq({minus, decimal_whole ? *decimal_whole : l.cardinal, del(l.mark), ins(l.sep + l.point + l.sep), l.fraction});
  Pairs one_map, all_many;
  for (const Unit& u : units) {
    one_map.emplace_back(u.written, u.one);
    all_many.emplace_back(u.written, u.many);
  }
  std::vector<Rule> forms{seq({del("1"), gap, string_map(one_map)}), seq({decimal, gap, string_map(all_many)})};
  // Whole numbers agree with the unit's gender where the language has it.
  enum { masculine, feminine, plain };
  for (int kind : {masculine, feminine, plain}) {
    Pairs many_map;
    for (const Unit& u : units) {
      const int of = u.plain ? plain : u.feminine && l.before_feminine ? feminine : masculine;
      if (of == kind) many_map.emplace_back(u.written, u.many);
    }
    if (many_map.empty()) continue;
    const std::optional<Rule>& agreeing = kind == feminine ? l.before_feminine : l.before_masculine;
    Rule number = seq({minus, not_one(kind != plain && agreeing ? *agreeing : l.cardinal)});
    forms.push_back(seq({number, gap, string_map(many_map)}));
  }
  return words_block(alt(std::move(forms)));
}

Rule half_sign() { return alt({del("1/2"), del("\xC2\xBD")}); }

Rule half_unit_block(const std::vector<Unit>& units, const std::function<std::string(const Unit&)>& reading) {
  Pairs halves;
  for (const Unit& u : units)
    if (!u.plain) halves.emplace_back(u.written, reading(u));
  return words_block(seq({half_sign(), ws_opt(), string_map(halves)}));
}

Rule million_digits(const Rule& apart) {
  Rule group = seq({opt(apart), digits(3)});
  return seq({byte_range('1', '9'), opt(byte_range('0', '9')), opt(byte_range('0', '9')), group, group, star(group)});
}

Rule large_measure_block(const Language& l, const std::vector<Unit>& units, const Rule& large,
                         const std::function<std::string(const std::string& many)>& before_unit) {
  Rule number = compose(large, l.cardinal);
  Pairs many_map, round_map;
  for (const Unit& u : units) {
    many_map.emplace_back(u.written, u.many);
    round_map.emplace_back(u.written, u.plain ? u.many : before_unit(u.many) + u.many);  // "millions pour cent"
  }
  Rule gap = seq({ws_opt(), ins(" ")});
  if (l.scale_words.empty()) return words_block(seq({number, gap, string_map(many_map)}));
  Rule any = star(byte_range(1, 255));
  Rule scale_end = seq({any, any_of(l.scale_words)});
  return words_block(alt({seq({compose(number, difference(any, scale_end)), gap, string_map(many_map)}),
                          seq({compose(number, scale_end), gap, string_map(round_map)})}));
}

Rule latin_lower_letter() {
  return optimize(alt({byte_range('a', 'z'), any_of({"ä", "ö", "ü", "ß", "á", "é", "í", "ó", "ú", "ñ", "à", "â", "æ", "ç",
                                                       "è", "ê", "ë", "î", "ï", "ô", "œ", "ù", "û", "ÿ"})}));
}

Rule words_ending_in(const Rule& letter, const std::vector<std::string>& endings) {
  return optimize(seq({star(letter), any_of(endings)}));
}

Rule fraction_block(const Pairs& fractions) { return words_block(string_map(fractions)); }

Rule negative_of(const Language& l) { return opt(negative_field(l.minus, " ")); }

Rule decimal_block(const Language& l) {
  return class_block("decimal", seq({negative_of(l), field("integer_part", l.cardinal), del(l.mark), ins(" "),
                                     field("fractional_part", l.fraction)}));
}

Rule not_one(Rule number) {
  // Any digit string but "1", grouped or not: the number rule decides what else it reads.
  Rule others = alt({acc("0"), byte_range('2', '9'), seq({byte_range('1', '9'), plus(byte_range(1, 255))})});
  return compose(others, std::move(number));
}

Rule money_block(const Language& language) {
  const Rule& number = language.money_number ? *language.money_number : language.before_masculine ? *language.before_masculine : language.cardinal;
  Rule digit = byte_range('0', '9');
  Rule amount = seq({field("integer_part", alt({cross("1", language.one), not_one(number)})),
                     opt(seq({del(language.mark), ins(" "), field("fractional_part", seq({digit, opt(digit)}))}))});
  std::vector<Rule> signs;
  for (const Currency& currency : language.currencies) {
    for (const std::string& symbol : currency.symbols) signs.push_back(cross(symbol, currency.symbols.front()));
  }
  Rule sign = field("currency", alt(std::move(signs)));
  // The currency's own word after an amount with its hundredths ("2,50 Euro", "3,20 dólares") reads
  // as the sign does; a whole amount before the word is already said right as a number.
  std::vector<Rule> currency_words;
  for (const Currency& currency : language.currencies) {
    std::vector<std::string> words{currency.major_one};
    if (currency.major_many != currency.major_one) words.push_back(currency.major_many);
    for (const std::string& word : words) currency_words.push_back(cross(word, currency.symbols.front()));
  }
  Rule with_hundredths = seq({field("integer_part", alt({cross("1", language.one), not_one(number)})), del(language.mark), ins(" "),
                              field("fractional_part", seq({digit, digit}))});
  Rule worded = seq({with_hundredths, ws_opt(), ins(" "), field("currency", alt(std::move(currency_words)))});
  Rule minus = opt(seq({alt({del("-"), del("\xE2\x88\x92")}), field("negative", ins(language.minus)), ins(" ")}));
  // One copy of the number on each side of the sign keeps the tagger small; the verbalizer finds
  // the currency's words.
  Rule priced = alt({seq({sign, ws_opt(), ins(" "), amount}), seq({amount, ws_opt(), ins(" "), sign}), worded});
  if (language.currency_after_amount) {
    // One copy of the number for each currency: its sign is read first and written after it.
    std::vector<Rule> before;
    for (const Currency& currency : language.currencies) {
      std::vector<Rule> symbols;
      for (const std::string& symbol : currency.symbols) symbols.push_back(del(symbol));
      before.push_back(seq({alt(std::move(symbols)), ws_opt(), amount, ins(" "), field("currency", ins(currency.symbols.front()))}));
    }
    priced = alt({alt(std::move(before)), seq({amount, ws_opt(), ins(" "), sign}), worded});
  }
  if (!language.per_units.empty()) {
    priced = seq({priced, opt(seq({ws_opt(), del("/"), ws_opt(), ins(" "), field("per", string_map(language.per_units))}))});
  }
  return class_block("money", seq({minus, priced}));
}

Rule money_verbalizer(const Language& language) {
  const Words& counted = language.counted ? language.counted : language.words;
  Rule any = star(byte_range(1, 255));
  std::vector<Rule> special{acc(language.one), acc(language.words(0))};
  std::optional<Rule> scaled;
  if (!language.scale_words.empty()) {
    scaled = optimize(seq({any, acc(" "), any_of(language.scale_words)}));
    special.push_back(*scaled);
  }
  Rule other = difference(field_value(), alt(std::move(special)));
  std::vector<Rule> forms;
  for (const Currency& currency : language.currencies) {
    auto minor = [&](bool alone) {
      Pairs pairs_read;
      auto words = [&](int n) -> std::string {
        if (currency.minor) return currency.minor(n, alone);
        if (n == 0) return "";
        return n == 1 ? language.one + language.sep + currency.minor_one : counted(n) + language.sep + currency.minor_many;
      };
      for (int n = alone ? 1 : 0; n < 100; ++n) {
        const std::string said = words(n);
        pairs_read.emplace_back(pad(n, 2), said.empty() || alone ? said : language.sep + said);
        if (n % 10 == 0) pairs_read.emplace_back(std::to_string(n / 10), pairs_read.back().second);
      }
      return v_field("fractional_part", string_map(pairs_read));
    };
    auto sign = [&](const std::string& word) {
      return seq({v_field("currency", del(currency.symbols.front())), ins(language.sep + word)});
    };
    auto major = [&](Rule value, const std::string& word) { return seq({v_field("integer_part", std::move(value)), sign(word)}); };
    // The same reading where the tagger wrote the hundredths before the currency (its sign after
    // the amount): the currency's words are said before the hundredths, so the verbalizer takes the
    // tagger's own order and no other need be tried.
    auto major_then_hundredths = [&](Rule value, const std::string& word) {
      return seq({v_field("integer_part", std::move(value)), ins(language.sep + word), minor(false),
                  v_field("currency", del(currency.symbols.front()))});
    };
    // And where the tagger wrote the currency first (its sign before the amount).
    auto currency_then_major = [&](Rule value, const std::string& word) {
      return seq({v_field("currency", del(currency.symbols.front())), v_field("integer_part", std::move(value)), ins(language.sep + word)});
    };
    std::vector<Rule> majors{major(acc(language.one), currency.major_one), major(other, currency.major_many)};
    std::vector<Rule> majors_then_hundredths{major_then_hundredths(acc(language.one), currency.major_one),
                                             major_then_hundredths(other, currency.major_many)};
    std::vector<Rule> currency_then_majors{currency_then_major(acc(language.one), currency.major_one),
                                           currency_then_major(other, currency.major_many)};
    if (scaled) {
      const std::string& word = currency.major_scaled.empty() ? currency.major_many : currency.major_scaled;
      majors.push_back(major(*scaled, word));
      majors_then_hundredths.push_back(major_then_hundredths(*scaled, word));
      currency_then_majors.push_back(currency_then_major(*scaled, word));
    }
    // "0,50 €" is said as its hundredths alone; "0 €" and "0,00 €" as zero of the unit.
    majors.push_back(weighted(major(acc(language.words(0)), currency.major_many), 0.5f));
    majors_then_hundredths.push_back(weighted(major_then_hundredths(acc(language.words(0)), currency.major_many), 0.5f));
    currency_then_majors.push_back(weighted(currency_then_major(acc(language.words(0)), currency.major_many), 0.5f));
    Rule zero = seq({v_field("integer_part", del(language.words(0))), v_field("currency", del(currency.symbols.front())), minor(true)});
    Rule zero_then_currency =
        seq({v_field("integer_part", del(language.words(0))), minor(true), v_field("currency", del(currency.symbols.front()))});
    Rule currency_then_zero =
        seq({v_field("currency", del(currency.symbols.front())), v_field("integer_part", del(language.words(0))), minor(true)});
    forms.push_back(alt({seq({alt(std::move(majors)), opt(minor(false))}), zero, alt(std::move(majors_then_hundredths)),
                         zero_then_currency, seq({alt(std::move(currency_then_majors)), opt(minor(false))}),
                         currency_then_zero}));
  }
  Rule negative = opt(seq({v_field("negative", field_value()), ins(language.sep)}));
  if (!language.per_units.empty()) {
    return optimize(seq({negative, alt(std::move(forms)), opt(seq({ins(language.sep), v_field("per", field_value())}))}));
  }
  return optimize(seq({negative, alt(std::move(forms))}));
}

// Copies each field's value in the tagger's order.
Rule any_field(const std::string& sep) {
  return seq({delete_bytes(plus(bytes_of("abcdefghijklmnopqrstuvwxyz_"))), del(": \""), field_value(), del("\" "),
              ins(sep)});
}

LanguageGrammars assemble(Language l, bool by_char) {
  Rule cardinal = class_block("cardinal", seq({negative_of(l), field("integer", l.cardinal)}));
  std::vector<Rule> typed{token(cardinal), token(decimal_block(l))};
  // A language may read its amounts with its own rules instead.
  if (!l.currencies.empty()) typed.push_back(token(money_block(l)));
  for (Rule& c : l.classes) typed.push_back(token(std::move(c)));
  for (Rule& t : l.tokens) typed.push_back(std::move(t));
  auto val = [&](std::string_view name) { return seq({v_field(name, field_value()), ins(l.sep)}); };
  Rule decimal = seq({opt(val("negative")), val("integer_part"), ins(l.point + l.sep), val("fractional_part")});
  Rule in_order = seq({plus(any_field(l.sep)), opt(v_order())});
  std::vector<Rule> verbs{v_token_name(field_value()), v_token_class("decimal", decimal)};
  if (!l.currencies.empty()) verbs.push_back(v_token_class("money", money_verbalizer(l)));
  for (const char* cls : {"cardinal", "date", "time", "ordinal", "words"}) verbs.push_back(v_token_class(cls, in_order));
  Rule tagger = whole_text_tagger(weighted(alt(std::move(typed)), kClassWeight), by_char);
  return {std::move(tagger), optimize(alt(std::move(verbs))), std::nullopt};
}

Rule month_field(const std::vector<std::string>& names, bool numbers) {
  Pairs m;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (numbers) {
      m.emplace_back(std::to_string(k + 1), names[k]);
      if (k < 9) m.emplace_back("0" + std::to_string(k + 1), names[k]);
    } else {
      m.emplace_back(names[k], names[k]);
    }
  }
  return field("month", string_map(m));
}

Rule year_field(const Rule& cardinal) {
  Rule four = seq({byte_range('1', '2'), byte_range('0', '9'), byte_range('0', '9'), byte_range('0', '9')});
  return field("year", compose(four, cardinal));
}

Rule date_block(Rule f) { return class_block("date", seq({std::move(f), ins(" "), order_marker()})); }
Rule time_block(Rule f) { return class_block("time", seq({std::move(f), ins(" "), order_marker()})); }
Rule sp() { return seq({ws_del(), ins(" ")}); }

// dd/mm/yyyy (also with dots or dashes) and "day month [year]"; `link` joins day, month and year words.
Rule day_month_dates(Rule day, const std::vector<std::string>& months, const Rule& cardinal, const std::string& link,
                     bool dotted_day) {
  Rule year = year_field(cardinal);
  auto link_field = [&] { return seq({ins(" "), field("of", ins(link)), ins(" ")}); };
  auto join = [&] { return link.empty() ? ins(" ") : link_field(); };
  std::vector<Rule> forms;
  for (const char* s : {"/", ".", "-"}) {
    forms.push_back(date_block(seq({day, del(s), join(), month_field(months, true), del(s), join(), year})));
  }
  Rule text_link = link.empty() ? sp() : seq({ws_del(), del(link), ws_del(), link_field()});
  Rule day_in = dotted_day ? seq({day, del(".")}) : day;
  forms.push_back(date_block(seq({day_in, text_link, month_field(months, false), opt(seq({text_link, year}))})));
  return alt(std::move(forms));
}

// --- Abbreviations and roman numerals ---------------------------------------------------------------
Rule latin_upper_letter() {
  return optimize(alt({byte_range('A', 'Z'), any_of({"Ä", "Ö", "Ü", "Á", "É", "Í", "Ó", "Ú", "Ñ", "À", "Â", "Ç", "È", "Ê",
                                                       "Ë", "Î", "Ï", "Ô", "Œ", "Ù", "Û"})}));
}

Rule capitalized_word() {
  Rule letter = alt({latin_lower_letter(), latin_upper_letter()});
  return optimize(seq({latin_upper_letter(), star(letter), star(seq({bytes_of("'-"), plus(letter)}))}));
}

Rule lower_case_word() { return optimize(plus(latin_lower_letter())); }

Rule stop_token() { return ins("\ttokens { name: \".\" }"); }

namespace {

// "z. B." also as "z.B." and with a no-break or narrow no-break space.
Pairs with_spacing_variants(const Pairs& pairs) {
  Pairs out;
  for (const auto& [written, spoken] : pairs) {
    out.emplace_back(written, spoken);
    if (written.find(". ") == std::string::npos) continue;
    for (const char* space : {"", "\xC2\xA0", "\xE2\x80\xAF"}) {
      std::string w = written;
      for (std::size_t at = 0; (at = w.find(". ", at)) != std::string::npos;) {
        w.replace(at + 1, 1, space);
        at += 1 + std::string(space).size();
      }
      out.emplace_back(w, spoken);
    }
  }
  return out;
}

}  // namespace

std::vector<Rule> abbreviation_items(const Abbreviations& a) {
  std::vector<Rule> items;
  if (!a.titles.empty()) {
    // "Prof. Dr. Weber": titles in a row, then the name.
    Rule title = string_map(with_spacing_variants(a.titles));
    Rule titles = seq({title, star(seq({ws_del(), ins(" "), title}))});
    items.push_back(token(words_block(seq({titles, ws_del(), ins(" "), capitalized_word()}))));
    if (!a.and_word.empty()) {
      items.push_back(token(words_block(seq({title, ws_del(), ins(" "), alt({acc(a.and_word), cross("&", a.and_word)}), ws_del(),
                                             ins(" "), title, ws_del(), ins(" "), capitalized_word()}))));
    }
  }
  if (!a.anywhere.empty()) items.push_back(token(words_block(string_map(with_spacing_variants(a.anywhere)))));
  if (!a.may_end.empty()) {
    for (Rule& r : may_end_items(string_map(with_spacing_variants(a.may_end)))) items.push_back(std::move(r));
  }
  return items;
}

std::vector<Rule> may_end_items(const Rule& word, const std::optional<Rule>& number) {
  std::vector<Rule> items;
  items.push_back(token(words_block(seq({word, del("."), ws_del(), ins(" "), lower_case_word()}))));
  std::vector<Rule> after{stop_token()};
  for (const char* m : {",", ";", ":", ")"}) after.push_back(seq({del(m), ins(std::string("\ttokens { name: \"") + m + "\" }")}));
  items.push_back(seq({token(words_block(word)), del("."), alt(std::move(after))}));
  if (number) items.push_back(token(words_block(seq({word, del("."), ws_del(), ins(" "), *number}))));
  return items;
}

Rule glued_mark() {
  std::vector<Rule> marks;
  for (const char* m : {".", ",", ";", ":", "!", "?", ")"}) {
    marks.push_back(seq({del(m), ins(std::string("\ttokens { name: \"") + m + "\" }")}));
  }
  return alt(std::move(marks));
}

Rule roman_numeral(int max, const std::function<std::string(int)>& words, std::size_t min_length,
                   std::string_view letters) {
  static const std::pair<int, const char*> kParts[] = {{1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"},
                                                       {90, "XC"},  {50, "L"},   {40, "XL"},  {10, "X"},   {9, "IX"},
                                                       {5, "V"},    {4, "IV"},   {1, "I"}};
  Pairs m;
  for (int n = 1; n <= max; ++n) {
    std::string r;
    for (int rest = n; rest > 0;) {
      for (const auto& [value, part] : kParts) {
        if (rest >= value) {
          r += part;
          rest -= value;
          break;
        }
      }
    }
    if (r.size() < min_length || r.find_first_not_of(letters) != std::string::npos) continue;
    m.emplace_back(r, words(n));
  }
  return string_map(m);
}

}  // namespace text_processing::grammars
