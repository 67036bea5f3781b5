// German, Spanish, French, Hindi, Japanese and Chinese: words and marks pass through as `name`
// tokens; whole numbers are read as cardinals.
#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

using Words = std::function<std::string(int)>;  // 0..999 (0..9999 where noted)
using Pairs = std::vector<std::pair<std::string, std::string>>;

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

// A digit group read alone (`lead`: no leading zeros, never zero) or below a higher group (`tail`:
// exactly `width` digits, possibly all zeros).
struct Group {
  Rule lead;
  Rule tail;
};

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
  return seq({del("-"), field("negative", ins(word)), ins(space)});
}

// --- German: written as one word ---------------------------------------------------------------
std::string de_words(int n) {
  static const std::array<const char*, 20> small{
      "null", "eins", "zwei", "drei", "vier", "fünf", "sechs", "sieben", "acht", "neun", "zehn", "elf",
      "zwölf", "dreizehn", "vierzehn", "fünfzehn", "sechzehn", "siebzehn", "achtzehn", "neunzehn"};
  static const std::array<const char*, 10> tens{"", "", "zwanzig", "dreißig", "vierzig",
                                                "fünfzig", "sechzig", "siebzig", "achtzig", "neunzig"};
  if (n < 20) return small[static_cast<std::size_t>(n)];
  if (n < 100) {
    const int u = n % 10;
    std::string t = tens[static_cast<std::size_t>(n / 10)];
    if (u == 0) return t;
    return (u == 1 ? std::string("ein") : std::string(small[static_cast<std::size_t>(u)])) + "und" + t;
  }
  const int h = n / 100;
  const int r = n % 100;
  std::string s = (h == 1 ? std::string("ein") : de_words(h)) + "hundert";
  return r == 0 ? s : s + de_words(r);
}
std::string de_lead(int n) {
  std::string w = de_words(n);
  if (w.size() >= 4 && w.compare(w.size() - 4, 4, "eins") == 0) w.resize(w.size() - 1);
  return w + "tausend";
}
std::string de_rest(int n) { return n == 0 ? std::string() : de_words(n); }

// --- Spanish -------------------------------------------------------------------------------------
std::string es_words(int n) {
  static const std::array<const char*, 30> small{
      "cero",       "uno",        "dos",         "tres",        "cuatro",     "cinco",     "seis",
      "siete",      "ocho",       "nueve",       "diez",        "once",       "doce",      "trece",
      "catorce",    "quince",     "dieciséis",   "diecisiete",  "dieciocho",  "diecinueve", "veinte",
      "veintiuno",  "veintidós",  "veintitrés",  "veinticuatro", "veinticinco", "veintiséis", "veintisiete",
      "veintiocho", "veintinueve"};
  static const std::array<const char*, 10> tens{"", "", "", "treinta", "cuarenta",
                                                "cincuenta", "sesenta", "setenta", "ochenta", "noventa"};
  static const std::array<const char*, 10> hundreds{"", "ciento", "doscientos", "trescientos", "cuatrocientos",
                                                    "quinientos", "seiscientos", "setecientos", "ochocientos",
                                                    "novecientos"};
  if (n < 30) return small[static_cast<std::size_t>(n)];
  if (n < 100) {
    std::string t = tens[static_cast<std::size_t>(n / 10)];
    return n % 10 == 0 ? t : t + " y " + small[static_cast<std::size_t>(n % 10)];
  }
  if (n == 100) return "cien";
  const int r = n % 100;
  std::string h = hundreds[static_cast<std::size_t>(n / 100)];
  return r == 0 ? h : h + " " + es_words(r);
}
std::string es_lead(int n) {
  if (n == 1) return "mil";
  std::string w = es_words(n);
  // "veintiuno mil" is said "veintiún mil", "treinta y uno mil" "treinta y un mil".
  if (w.size() >= 3 && w.compare(w.size() - 3, 3, "uno") == 0) {
    w.resize(w.size() - 1);
    if (w.size() >= 6 && w.compare(w.size() - 6, 6, "veintiun") == 0) w = w.substr(0, w.size() - 2) + "ún";
  }
  return w + " mil";
}

// --- French --------------------------------------------------------------------------------------
std::string fr_words(int n) {
  static const std::array<const char*, 20> small{
      "zéro", "un", "deux", "trois", "quatre", "cinq", "six", "sept", "huit", "neuf", "dix", "onze",
      "douze", "treize", "quatorze", "quinze", "seize", "dix-sept", "dix-huit", "dix-neuf"};
  static const std::array<const char*, 7> tens{"", "", "vingt", "trente", "quarante", "cinquante", "soixante"};
  if (n < 20) return small[static_cast<std::size_t>(n)];
  if (n < 70) {
    const int u = n % 10;
    std::string t = tens[static_cast<std::size_t>(n / 10)];
    if (u == 0) return t;
    if (u == 1) return t + " et un";
    return t + "-" + small[static_cast<std::size_t>(u)];
  }
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + fr_words(n - 60);
  if (n == 80) return "quatre-vingts";
  if (n < 100) return "quatre-vingt-" + fr_words(n - 80);
  const int h = n / 100;
  const int r = n % 100;
  std::string s = h == 1 ? std::string("cent") : fr_words(h) + (r == 0 ? " cents" : " cent");
  return r == 0 ? s : s + " " + fr_words(r);
}
std::string fr_lead(int n) {
  if (n == 1) return "mille";
  std::string w = fr_words(n);
  // "deux cents mille" loses the plural: "deux cent mille"; so does "quatre-vingts".
  auto ends = [&](const std::string& t) { return w.size() >= t.size() && w.compare(w.size() - t.size(), t.size(), t) == 0; };
  if (ends("cents") || ends("vingts")) w.pop_back();
  return w + " mille";
}

// --- Hindi ---------------------------------------------------------------------------------------
std::string hi_words(int n) {
  static const std::array<const char*, 100> small{
      "शून्य", "एक", "दो", "तीन", "चार", "पाँच", "छह", "सात", "आठ", "नौ", "दस", "ग्यारह", "बारह",
      "तेरह", "चौदह", "पंद्रह", "सोलह", "सत्रह", "अठारह", "उन्नीस", "बीस", "इक्कीस", "बाईस", "तेईस",
      "चौबीस", "पच्चीस", "छब्बीस", "सत्ताईस", "अट्ठाईस", "उनतीस", "तीस", "इकतीस", "बत्तीस", "तैंतीस",
      "चौंतीस", "पैंतीस", "छत्तीस", "सैंतीस", "अड़तीस", "उनतालीस", "चालीस", "इकतालीस", "बयालीस",
      "तैंतालीस", "चवालीस", "पैंतालीस", "छियालीस", "सैंतालीस", "अड़तालीस", "उनचास", "पचास", "इक्यावन",
      "बावन", "तिरेपन", "चौवन", "पचपन", "छप्पन", "सत्तावन", "अट्ठावन", "उनसठ", "साठ", "इकसठ", "बासठ",
      "तिरेसठ", "चौंसठ", "पैंसठ", "छियासठ", "सड़सठ", "अड़सठ", "उनहत्तर", "सत्तर", "इकहत्तर", "बहत्तर",
      "तिहत्तर", "चौहत्तर", "पचहत्तर", "छिहत्तर", "सतहत्तर", "अठहत्तर", "उन्यासी", "अस्सी", "इक्यासी",
      "बयासी", "तिरासी", "चौरासी", "पचासी", "छियासी", "सत्तासी", "अठासी", "नवासी", "नब्बे", "इक्यानबे",
      "बानबे", "तिरानबे", "चौरानबे", "पंचानबे", "छियानबे", "सत्तानबे", "अट्ठानबे", "निन्यानबे"};
  if (n < 100) return small[static_cast<std::size_t>(n)];
  const int r = n % 100;
  std::string s = std::string(small[static_cast<std::size_t>(n / 100)]) + " सौ";
  return r == 0 ? s : s + " " + small[static_cast<std::size_t>(r)];
}

// --- Chinese and Japanese, 0..9999 ---------------------------------------------------------------
constexpr std::array<const char*, 10> kHanDigits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string zh_words(int n, bool head = true) {
  if (n == 0) return kHanDigits[0];
  static const std::array<const char*, 4> units{"", "十", "百", "千"};
  std::string out;
  bool zero_pending = false;
  for (int p = 3; p >= 0; --p) {
    int pow10 = 1;
    for (int k = 0; k < p; ++k) pow10 *= 10;
    const int d = (n / pow10) % 10;
    if (d == 0) {
      if (!out.empty()) zero_pending = true;
      continue;
    }
    if (zero_pending) out += kHanDigits[0];
    zero_pending = false;
    // 10..19 are said 十, 十一 ... at the head of the number.
    if (!(head && p == 1 && d == 1 && out.empty())) out += kHanDigits[static_cast<std::size_t>(d)];
    out += units[static_cast<std::size_t>(p)];
  }
  return out;
}

std::string ja_words(int n) {
  if (n == 0) return "零";
  static const std::array<const char*, 4> units{"", "十", "百", "千"};
  std::string out;
  for (int p = 3; p >= 0; --p) {
    int pow10 = 1;
    for (int k = 0; k < p; ++k) pow10 *= 10;
    const int d = (n / pow10) % 10;
    if (d == 0) continue;
    if (!(p > 0 && d == 1)) out += kHanDigits[static_cast<std::size_t>(d)];
    out += units[static_cast<std::size_t>(p)];
  }
  return out;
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

Rule german_cardinal() {
  Pairs small, nonzero, lead, rest;
  for (int n = 1; n < 1000; ++n) {
    small.emplace_back(std::to_string(n), de_words(n));
    nonzero.emplace_back(pad(n, 3), de_words(n));
    lead.emplace_back(std::to_string(n), de_lead(n));
  }
  Pairs padded_lead;
  for (int n = 1; n < 1000; ++n) padded_lead.emplace_back(pad(n, 3), de_lead(n));
  for (int n = 0; n < 1000; ++n) rest.emplace_back(pad(n, 3), de_rest(n));
  // Below a million the number is one word; the larger scales stand apart.
  Group low{alt({string_map(small), seq({string_map(lead), string_map(rest)})}),
            alt({del("000000"),
                 seq({ins(" "), alt({seq({del("000"), string_map(nonzero)}),
                                     seq({string_map(padded_lead), string_map(rest)})})})})};
  // Before the feminine scale nouns a final "eins" agrees: "hunderteine Millionen".
  auto words = [](int n) {
    std::string w = de_words(n);
    if (ends_with(w, "eins")) w.back() = 'e';
    return w;
  };
  return grouped_cardinal({low, scale_group(words, "eine Million", "Millionen"),
                           scale_group(words, "eine Milliarde", "Milliarden"),
                           scale_group(words, "eine Billion", "Billionen")},
                          "null");
}

Rule french_cardinal() {
  auto words = [](int n) { return fr_words(n); };
  auto thousands = [](int n) { return fr_lead(n); };
  return grouped_cardinal({group_of(3, words, spaced_tail(words)), group_of(3, thousands, spaced_tail(thousands)),
                           scale_group(words, "un million", "millions"),
                           scale_group(words, "un milliard", "milliards"),
                           scale_group(words, "un billion", "billions")},
                          "zéro");
}

// "veintiuno millones" is said "veintiún millones", "uno" before a noun "un".
std::string es_apocope(std::string w) {
  if (ends_with(w, "uno")) {
    w.pop_back();
    if (ends_with(w, "veintiun")) w = w.substr(0, w.size() - 2) + "ún";
  }
  return w;
}

// Millions and billions take six digits each: "mil millones" is 10^9, "un billón" 10^12.
Group es_big(const std::string& one, const std::string& many) {
  Pairs small, padded_small, lead, rest;
  auto small_words = [&](int n) { return n == 1 ? one : es_apocope(es_words(n)) + " " + many; };
  for (int n = 1; n < 1000; ++n) {
    small.emplace_back(std::to_string(n), small_words(n));
    padded_small.emplace_back(pad(n, 3), small_words(n));
    lead.emplace_back(std::to_string(n), es_lead(n));
  }
  Pairs padded_lead;
  for (int n = 1; n < 1000; ++n) padded_lead.emplace_back(pad(n, 3), es_lead(n));
  for (int n = 0; n < 1000; ++n)
    rest.emplace_back(pad(n, 3), (n == 0 ? std::string() : " " + es_apocope(es_words(n))) + " " + many);
  return {alt({string_map(small), seq({string_map(lead), string_map(rest)})}),
          alt({del("000000"), seq({ins(" "), alt({seq({del("000"), string_map(padded_small)}),
                                                  seq({string_map(padded_lead), string_map(rest)})})})})};
}

Rule spanish_cardinal() {
  auto words = [](int n) { return es_words(n); };
  auto thousands = [](int n) { return es_lead(n); };
  return grouped_cardinal({group_of(3, words, spaced_tail(words)), group_of(3, thousands, spaced_tail(thousands)),
                           es_big("un millón", "millones"), es_big("un billón", "billones")},
                          "cero");
}

// Indian grouping: the last three digits, then two each for thousand, lakh, crore, arab and kharab.
Rule hindi_cardinal() {
  auto words = [](int n) { return hi_words(n); };
  std::vector<Group> groups{group_of(3, words, spaced_tail(words))};
  for (const char* scale : {"हज़ार", "लाख", "करोड़", "अरब", "खरब"}) {
    auto lead = [scale](int n) { return hi_words(n) + " " + scale; };
    groups.push_back(group_of(2, lead, spaced_tail(lead)));
  }
  return grouped_cardinal(groups, "शून्य");
}

// Groups of four digits: 万, 亿 and 兆. A lower group below a thousand is read after 零, and so
// is any group that follows a run of all-zero groups (100005000: 一亿零五千). A zero group writes
// a marker that a cleanup pass turns into that one 零, or drops where a 零 follows anyway or
// nothing follows.
Rule chinese_cardinal() {
  static const char* const kGap = "#";
  std::vector<Group> groups;
  for (const char* unit : {"", "万", "亿", "兆"}) {
    auto lead = [unit](int n) { return zh_words(n) + unit; };
    auto tail = [unit](int n) {
      if (n == 0) return std::string(kGap);
      return std::string(n < 1000 ? "零" : "") + zh_words(n, false) + unit;
    };
    groups.push_back(group_of(4, lead, tail));
  }
  std::vector<Rule> any, nonzero;
  for (const char* c : {"零", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "百", "千", "万", "亿", "兆"}) {
    any.push_back(acc(c));
    if (std::string_view(c) != "零") nonzero.push_back(acc(c));
  }
  Rule gaps = delete_bytes(plus(bytes_of(kGap)));
  Rule cleanup = seq({star(alt({alt(any), seq({gaps, acc("零")}), seq({gaps, ins("零"), alt(nonzero)})})), opt(gaps)});
  return optimize(compose(grouped_cardinal(groups, "零"), std::move(cleanup)));
}

Rule japanese_cardinal() {
  std::vector<Group> groups;
  for (const char* unit : {"", "万", "億", "兆"}) {
    auto lead = [unit](int n) { return ja_words(n) + unit; };
    auto tail = [unit](int n) { return n == 0 ? std::string() : ja_words(n) + unit; };
    groups.push_back(group_of(4, lead, tail));
  }
  return grouped_cardinal(groups, "零");
}

// --- The classes besides cardinals ----------------------------------------------------------------
Rule ws_opt() { return star(delete_bytes(white_space_byte())); }
Rule ws_del() { return plus(delete_bytes(white_space_byte())); }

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

struct Currency {
  std::vector<std::string> symbols;
  std::string major_one, major_many, minor_one, minor_many;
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
};

Rule negative_of(const Language& l) { return opt(negative_field(l.minus, " ")); }

Rule decimal_block(const Language& l) {
  return class_block("decimal", seq({negative_of(l), field("integer_part", l.cardinal), del(l.mark), ins(" "),
                                     field("fractional_part", l.fraction)}));
}

// Digit strings other than "1", for plural nouns.
Rule not_one(Rule number) {
  Rule digits = plus(byte_range('0', '9'));
  Rule others = alt({acc("0"), byte_range('2', '9'), seq({byte_range('1', '9'), digits})});
  return compose(others, std::move(number));
}

Rule money_block(const Language& l) {
  Pairs cents_map;
  for (int n = 2; n < 100; ++n) cents_map.emplace_back(pad(n, 2), l.words(n));
  for (int n = 1; n < 10; ++n)
    if (n != 1) cents_map.emplace_back(std::to_string(n), l.words(n * 10));
  cents_map.emplace_back("1", l.words(10));
  std::vector<Rule> forms;
  for (const Currency& c : l.currencies) {
    auto word = [](const char* name, const std::string& w) { return seq({ins(" "), field(name, ins(w))}); };
    Rule major = alt({seq({field("integer_part", cross("1", l.one)), word("currency_maj", c.major_one)}),
                      seq({field("integer_part", not_one(l.cardinal)), word("currency_maj", c.major_many)})});
    Rule minor = alt({seq({field("fractional_part", cross("01", l.one)), word("currency_min", c.minor_one)}),
                      seq({field("fractional_part", string_map(cents_map)), word("currency_min", c.minor_many)})});
    // One copy of the number per side keeps the tagger small.
    Rule amount = seq({major, alt({acc(""), del(l.mark + "00"), weighted(seq({del(l.mark), ins(" "), minor}), 0.1f)})});
    std::vector<Rule> symbols;
    for (const std::string& s : c.symbols) symbols.push_back(del(s));
    Rule symbol = alt(std::move(symbols));
    forms.push_back(seq({symbol, ws_opt(), amount}));
    forms.push_back(seq({amount, ws_opt(), symbol}));
  }
  return class_block("money", seq({alt(std::move(forms)), ins(" "), order_marker()}));
}

// Copies each field's value in the tagger's order.
Rule any_field(const std::string& sep) {
  return seq({delete_bytes(plus(bytes_of("abcdefghijklmnopqrstuvwxyz_"))), del(": \""), field_value(), del("\" "),
              ins(sep)});
}

LanguageGrammars assemble(Language l, bool by_char) {
  Rule cardinal = class_block("cardinal", seq({negative_of(l), field("integer", l.cardinal)}));
  std::vector<Rule> typed{token(cardinal), token(decimal_block(l)), token(money_block(l))};
  for (Rule& c : l.classes) typed.push_back(token(std::move(c)));
  Rule one = alt({weighted(alt(std::move(typed)), kClassWeight), by_char ? character_token() : word_or_mark_token()});
  auto val = [&](std::string_view name) { return seq({v_field(name, field_value()), ins(l.sep)}); };
  Rule decimal = seq({opt(val("negative")), val("integer_part"), ins(l.point + l.sep), val("fractional_part")});
  Rule in_order = seq({plus(any_field(l.sep)), opt(v_order())});
  std::vector<Rule> verbs{v_token_name(field_value()), v_token_class("decimal", decimal)};
  for (const char* cls : {"cardinal", "money", "date", "time", "ordinal"}) verbs.push_back(v_token_class(cls, in_order));
  Rule tagger = by_char ? whole_text_tagger_keeping_spaces(std::move(one)) : whole_text_tagger(std::move(one));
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
                     bool dotted_day = false) {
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

// --- German ---
std::string de_ordinal(int n) {
  if (n == 1) return "erste";
  if (n == 3) return "dritte";
  if (n == 7) return "siebte";
  if (n == 8) return "achte";
  return de_words(n) + (n < 20 ? "te" : "ste");
}
Rule german_year() {
  Pairs m;
  for (int y = 1000; y <= 2999; ++y) {
    if (y >= 1100 && y < 2000) {
      m.emplace_back(std::to_string(y), de_words(y / 100) + "hundert" + (y % 100 ? de_words(y % 100) : ""));
    } else {
      m.emplace_back(std::to_string(y), de_lead(y / 1000) + de_rest(y % 1000));
    }
  }
  return string_map(m);
}
std::vector<Rule> german_classes(const Rule&) {
  const std::vector<std::string> months{"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                        "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  Rule day = field("day", number_map(1, 31, true, [](int n) { return de_ordinal(n) + "r"; }));
  Rule year = field("year", german_year());
  Rule numeric = date_block(seq({day, del("."), ins(" "), month_field(months, true), del("."), ins(" "), year}));
  Rule text = date_block(seq({day, del("."), sp(), month_field(months, false), opt(seq({sp(), year}))}));
  Rule hours = field("hours", number_map(0, 23, true, [](int n) { return (n == 1 ? std::string("ein") : de_words(n)) + " Uhr"; }));
  Rule minutes = alt({del(":00"), seq({del(":"), ins(" "), field("minutes", number_map(1, 59, true, de_words))})});
  Rule time = time_block(seq({hours, minutes, opt(seq({ws_opt(), del("Uhr")}))}));
  return {numeric, text, time};
}

// --- Spanish ---
std::string es_ordinal(int n, bool feminine) {
  static const std::array<const char*, 10> units{"", "primero", "segundo", "tercero", "cuarto",
                                                 "quinto", "sexto", "séptimo", "octavo", "noveno"};
  static const std::array<const char*, 10> tens{"", "décimo", "vigésimo", "trigésimo", "cuadragésimo",
                                                "quincuagésimo", "sexagésimo", "septuagésimo", "octogésimo", "nonagésimo"};
  std::string w;
  if (n == 11) w = "undécimo";
  else if (n == 12) w = "duodécimo";
  else if (n < 10) w = units[static_cast<std::size_t>(n)];
  else w = std::string(tens[static_cast<std::size_t>(n / 10)]) + (n % 10 ? std::string(" ") + units[static_cast<std::size_t>(n % 10)] : "");
  if (feminine) {
    std::string out;
    for (std::size_t k = 0; k < w.size(); ++k) {
      const bool word_end = k + 1 == w.size() || w[k + 1] == ' ';
      out += (word_end && w[k] == 'o') ? 'a' : w[k];
    }
    return out;
  }
  return w;
}
std::vector<Rule> spanish_classes(const Rule& cardinal) {
  const std::vector<std::string> months{"enero", "febrero", "marzo",      "abril",   "mayo",      "junio",
                                        "julio", "agosto",  "septiembre", "octubre", "noviembre", "diciembre"};
  Rule day = field("day", number_map(1, 31, true, [](int n) { return n == 1 ? std::string("primero") : es_words(n); }));
  Pairs masc, fem, apoc;
  for (int n = 1; n < 100; ++n) {
    masc.emplace_back(std::to_string(n), es_ordinal(n, false));
    fem.emplace_back(std::to_string(n), es_ordinal(n, true));
  }
  apoc.emplace_back("1", "primer");
  apoc.emplace_back("3", "tercer");
  Rule ordinal = class_block("ordinal", field("integer", alt({seq({string_map(masc), alt({del("º"), del(".º"), del("°")})}),
                                                              seq({string_map(fem), alt({del("ª"), del(".ª")})}),
                                                              seq({string_map(apoc), alt({del("er"), del(".er")})})})));
  auto hour_words = [](int n) { return es_apocope(es_words(n)) + (n == 1 || n == 21 ? "a" : ""); };
  Rule hours = field("hours", number_map(0, 23, true, hour_words));
  Rule minutes = alt({seq({del(":00"), ins(" "), field("minutes", ins("en punto"))}),
                      seq({del(":0"), ins(" "), field("minutes", number_map(1, 9, false, [](int n) { return "cero " + es_words(n); }))}),
                      seq({del(":"), ins(" "), field("minutes", number_map(10, 59, false, es_words))})});
  return {day_month_dates(day, months, cardinal, "de"), ordinal, time_block(seq({hours, minutes}))};
}

// --- French ---
std::string fr_ordinal(int n) {
  std::string w = fr_words(n);
  const std::size_t cut = w.find_last_of(" -");
  std::string head = cut == std::string::npos ? "" : w.substr(0, cut + 1);
  std::string last = cut == std::string::npos ? w : w.substr(cut + 1);
  if (last == "cinq") last = "cinquième";
  else if (last == "neuf") last = "neuvième";
  else if (last == "vingts" || last == "cents") last = last.substr(0, last.size() - 1) + "ième";
  else if (last.back() == 'e') last = last.substr(0, last.size() - 1) + "ième";
  else last += "ième";
  return head + last;
}
std::vector<Rule> french_classes(const Rule& cardinal) {
  const std::vector<std::string> months{"janvier", "février", "mars",      "avril",   "mai",      "juin",
                                        "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};
  Pairs ord;
  for (int n = 2; n < 1000; ++n) ord.emplace_back(std::to_string(n), fr_ordinal(n));
  Rule ordinal = class_block(
      "ordinal", field("integer", alt({seq({cross("1", "premier"), del("er")}),
                                       seq({cross("1", "première"), alt({del("re"), del("ère")})}),
                                       seq({string_map(ord), alt({del("e"), del("ème"), del("ᵉ")})})})));
  Rule day = field("day", number_map(1, 31, true, [](int n) { return n == 1 ? std::string("premier") : fr_words(n); }));
  Rule day_text = alt({day, field("day", seq({cross("1", "premier"), del("er")}))});
  auto hour_words = [](int n) {
    std::string w = fr_words(n);
    if (ends_with(w, "un")) w += "e";
    return w + (n < 2 ? " heure" : " heures");
  };
  Rule hours = field("hours", number_map(0, 23, true, hour_words));
  Rule minute_words = field("minutes", number_map(1, 59, true, fr_words));
  Rule h = seq({ws_opt(), alt({del("h"), del("H")}), ws_opt()});
  Rule time = time_block(alt({seq({hours, del(":00")}), seq({hours, del(":"), ins(" "), minute_words}),
                              seq({hours, h, opt(del("00"))}), seq({hours, h, ins(" "), minute_words})}));
  Rule numeric_and_text = day_month_dates(day_text, months, cardinal, "");
  return {numeric_and_text, ordinal, time};
}

// --- Hindi ---
std::vector<Rule> hindi_classes(const Rule& cardinal) {
  const std::vector<std::string> months{"जनवरी", "फ़रवरी", "मार्च", "अप्रैल", "मई", "जून",
                                        "जुलाई", "अगस्त", "सितंबर", "अक्टूबर", "नवंबर", "दिसंबर"};
  Rule day = field("day", number_map(1, 31, true, hi_words));
  Rule hours = field("hours", number_map(0, 23, true, hi_words));
  Rule time = time_block(alt({seq({hours, del(":00"), ins(" "), field("minutes", ins("बजे"))}),
                              seq({hours, del(":"), ins(" "),
                                   field("minutes", number_map(1, 59, true, [](int n) { return "बजकर " + hi_words(n) + " मिनट"; }))})}));
  return {day_month_dates(day, months, cardinal, ""), time};
}

// --- Chinese and Japanese ---
std::vector<Rule> han_classes(const Rule& cardinal, const Words& words, bool chinese) {
  const std::string hour_unit = chinese ? "点" : "時";
  Rule hours = field("hours", number_map(0, 23, true, [&](int n) { return words(n) + hour_unit; }));
  auto minute_words = [&](int n) { return (chinese && n < 10 ? std::string("零") : std::string()) + words(n) + "分"; };
  Rule time = time_block(alt({seq({hours, del(":00")}), seq({hours, del(":"), ins(" "), field("minutes", number_map(1, 59, true, minute_words))})}));
  // Chinese years are read digit by digit, Japanese ones as numbers.
  Rule four = seq({byte_range('1', '2'), byte_range('0', '9'), byte_range('0', '9'), byte_range('0', '9')});
  Rule year_words = chinese ? compose(four, digit_words(words, "")) : compose(four, cardinal);
  Rule year = field("year", seq({year_words, ins("年")}));
  Rule month = field("month", number_map(1, 12, true, [&](int n) { return words(n) + "月"; }));
  Rule day = field("day", number_map(1, 31, true, [&](int n) { return words(n) + "日"; }));
  std::vector<Rule> forms;
  for (const char* s : {"/", "-", "."}) forms.push_back(date_block(seq({year, del(s), ins(" "), month, del(s), ins(" "), day})));
  if (chinese) forms.push_back(date_block(seq({year, del("年")})));
  forms.push_back(time);
  return forms;
}

}  // namespace

LanguageGrammars german() {
  Rule c = german_cardinal();
  Language l{" ", de_words, c, "minus", ",", "Komma", digit_words(de_words, " "), "ein",
             {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"}, {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
              {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"}},
             german_classes(c)};
  return assemble(std::move(l), false);
}
LanguageGrammars spanish() {
  Rule c = spanish_cardinal();
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), c);
  Language l{" ", es_words, c, "menos", ",", "coma", alt({short_fraction, weighted(digit_words(es_words, " "), 0.5f)}), "un",
             {{{"€", "EUR"}, "euro", "euros", "céntimo", "céntimos"}, {{"$", "USD"}, "dólar", "dólares", "centavo", "centavos"}},
             spanish_classes(c)};
  return assemble(std::move(l), false);
}
LanguageGrammars french() {
  Rule c = french_cardinal();
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), c);
  Language l{" ", fr_words, c, "moins", ",", "virgule", alt({short_fraction, weighted(digit_words(fr_words, " "), 0.5f)}), "un",
             {{{"€", "EUR"}, "euro", "euros", "centime", "centimes"}, {{"$", "USD"}, "dollar", "dollars", "cent", "cents"}},
             french_classes(c)};
  return assemble(std::move(l), false);
}
LanguageGrammars hindi() {
  Rule c = hindi_cardinal();
  Language l{" ", hi_words, c, "ऋण", ".", "दशमलव", digit_words(hi_words, " "), "एक",
             {{{"₹", "रु", "Rs.", "Rs"}, "रुपया", "रुपये", "पैसा", "पैसे"}, {{"$"}, "डॉलर", "डॉलर", "सेंट", "सेंट"}},
             hindi_classes(c)};
  LanguageGrammars g = assemble(std::move(l), false);
  g.post = optimize(any_text());
  return g;
}
LanguageGrammars japanese() {
  Rule c = japanese_cardinal();
  auto w = [](int n) { return ja_words(n); };
  Language l{"", w, c, "マイナス", ".", "点", digit_words(w, ""), "一",
             {{{"¥", "￥"}, "円", "円", "銭", "銭"}, {{"$"}, "ドル", "ドル", "セント", "セント"}, {{"€"}, "ユーロ", "ユーロ", "セント", "セント"}},
             han_classes(c, w, false)};
  return assemble(std::move(l), true);
}
LanguageGrammars chinese() {
  Rule c = chinese_cardinal();
  auto w = [](int n) { return zh_words(n); };
  Language l{"", w, c, "负", ".", "点", digit_words(w, ""), "一",
             {{{"¥", "￥"}, "元", "元", "分", "分"}, {{"$"}, "美元", "美元", "美分", "美分"}, {{"€"}, "欧元", "欧元", "欧分", "欧分"}},
             han_classes(c, w, true)};
  return assemble(std::move(l), true);
}

}  // namespace text_processing::grammars
