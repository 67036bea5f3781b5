// German, Spanish, French, Hindi, Japanese and Chinese: words and marks pass through as `name`
// tokens; whole numbers are read as cardinals.
#include <array>
#include <functional>
#include <string>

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

LanguageGrammars spaced(Rule cardinal_digits, const std::string& minus) {
  Rule cardinal = token(class_block(
      "cardinal", seq({opt(negative_field(minus, " ")), field("integer", std::move(cardinal_digits))})));
  Rule one = alt({weighted(std::move(cardinal), kClassWeight), word_or_mark_token()});
  auto val = [](std::string_view name) { return seq({v_field(name, field_value()), ins(" ")}); };
  Rule value = seq({opt(val("negative")), val("integer")});
  Rule verbalize = optimize(alt({v_token_name(field_value()), v_token_class("cardinal", value)}));
  return {whole_text_tagger(std::move(one)), std::move(verbalize), std::nullopt};
}

// One token per character, joined without separators.
LanguageGrammars by_character(Rule cardinal_digits, const std::string& minus) {
  Rule cardinal = token(class_block(
      "cardinal", seq({opt(negative_field(minus, " ")), field("integer", std::move(cardinal_digits))})));
  Rule one = alt({weighted(std::move(cardinal), kClassWeight), character_token()});
  Rule value = seq({opt(v_field("negative", field_value())), v_field("integer", field_value())});
  Rule verbalize = optimize(alt({v_token_name(field_value()), v_token_class("cardinal", value)}));
  return {whole_text_tagger(std::move(one)), std::move(verbalize), std::nullopt};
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
  auto words = [](int n) { return de_words(n); };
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

// Groups of four digits: 万, 亿 and 兆. A lower group below a thousand is read after 零.
Rule chinese_cardinal() {
  std::vector<Group> groups;
  for (const char* unit : {"", "万", "亿", "兆"}) {
    auto lead = [unit](int n) { return zh_words(n) + unit; };
    auto tail = [unit](int n) {
      if (n == 0) return std::string();
      return std::string(n < 1000 ? "零" : "") + zh_words(n, false) + unit;
    };
    groups.push_back(group_of(4, lead, tail));
  }
  return grouped_cardinal(groups, "零");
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

}  // namespace

LanguageGrammars german() { return spaced(german_cardinal(), "minus"); }
LanguageGrammars spanish() { return spaced(spanish_cardinal(), "menos"); }
LanguageGrammars french() { return spaced(french_cardinal(), "moins"); }
LanguageGrammars hindi() {
  LanguageGrammars g = spaced(hindi_cardinal(), "ऋण");
  g.post = optimize(any_text());
  return g;
}
LanguageGrammars japanese() { return by_character(japanese_cardinal(), "マイナス"); }
LanguageGrammars chinese() { return by_character(chinese_cardinal(), "负"); }

}  // namespace text_processing::grammars
