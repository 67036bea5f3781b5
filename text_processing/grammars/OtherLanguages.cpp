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

// 0..999 read alone, and 1000..999999 as the leading group's words, a thousands word and the rest.
Rule cardinal(const Words& words, const std::function<std::string(int)>& thousands,
              const std::function<std::string(int)>& rest) {
  Pairs small, lead, tail;
  for (int n = 0; n < 1000; ++n) small.emplace_back(std::to_string(n), words(n));
  for (int n = 1; n < 1000; ++n) lead.emplace_back(std::to_string(n), thousands(n));
  for (int n = 0; n < 1000; ++n) tail.emplace_back(pad(n, 3), rest(n));
  return optimize(alt({string_map(small), seq({string_map(lead), string_map(tail)})}));
}

LanguageGrammars spaced(Rule cardinal_digits) {
  Rule cardinal = token(class_block("cardinal", field("integer", std::move(cardinal_digits))));
  Rule one = alt({weighted(std::move(cardinal), kClassWeight), word_or_mark_token()});
  Rule value = seq({v_field("integer", field_value()), ins(" ")});
  Rule verbalize = optimize(alt({v_token_name(field_value()), v_token_class("cardinal", value)}));
  return {whole_text_tagger(std::move(one)), std::move(verbalize), std::nullopt};
}

// One token per character, joined without separators.
LanguageGrammars by_character(Rule cardinal_digits) {
  Rule cardinal = token(class_block("cardinal", field("integer", std::move(cardinal_digits))));
  Rule one = alt({weighted(std::move(cardinal), kClassWeight), character_token()});
  Rule verbalize =
      optimize(alt({v_token_name(field_value()), v_token_class("cardinal", v_field("integer", field_value()))}));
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
std::string es_rest(int n) { return n == 0 ? std::string() : " " + es_words(n); }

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
std::string fr_rest(int n) { return n == 0 ? std::string() : " " + fr_words(n); }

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
std::string hi_rest(int n) { return n == 0 ? std::string() : " " + hi_words(n); }

// --- Chinese and Japanese, 0..9999 ---------------------------------------------------------------
constexpr std::array<const char*, 10> kHanDigits{"零", "一", "二", "三", "四", "五", "六", "七", "八", "九"};

std::string zh_words(int n) {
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
    if (!(p == 1 && d == 1 && out.empty())) out += kHanDigits[static_cast<std::size_t>(d)];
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

Rule han_cardinal(const Words& words) {
  Pairs m;
  for (int n = 0; n < 10000; ++n) m.emplace_back(std::to_string(n), words(n));
  return string_map(m);
}

}  // namespace

LanguageGrammars german() { return spaced(cardinal(de_words, de_lead, de_rest)); }
LanguageGrammars spanish() { return spaced(cardinal(es_words, es_lead, es_rest)); }
LanguageGrammars french() { return spaced(cardinal(fr_words, fr_lead, fr_rest)); }
LanguageGrammars hindi() {
  auto lead = [](int n) { return hi_words(n) + " हज़ार"; };
  Pairs small, lead_map, tail;
  for (int n = 0; n < 1000; ++n) small.emplace_back(std::to_string(n), hi_words(n));
  for (int n = 1; n < 100; ++n) lead_map.emplace_back(std::to_string(n), lead(n));
  for (int n = 0; n < 1000; ++n) tail.emplace_back(pad(n, 3), hi_rest(n));
  LanguageGrammars g = spaced(optimize(alt({string_map(small), seq({string_map(lead_map), string_map(tail)})})));
  g.post = optimize(any_text());
  return g;
}
LanguageGrammars japanese() { return by_character(han_cardinal(ja_words)); }
LanguageGrammars chinese() { return by_character(han_cardinal(zh_words)); }

}  // namespace text_processing::grammars
