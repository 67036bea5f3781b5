// The German tagger and verbalizer.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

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

}  // namespace

LanguageGrammars german() {
  Rule c = german_cardinal();
  Language l{" ", de_words, c, "minus", ",", "Komma", digit_words(de_words, " "), "ein",
             {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"}, {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
              {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"}},
             german_classes(c)};
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
