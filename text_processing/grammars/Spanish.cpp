// The Spanish tagger and verbalizer.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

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
    if (ends_with(w, "veintiun")) w = w.substr(0, w.size() - 2) + "ún";
  }
  return w + " mil";
}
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
  // Hours are feminine (las horas): "la una", "las veintiuna".
  auto hour_words = [](int n) { return n == 1 ? std::string("una") : n == 21 ? std::string("veintiuna") : es_words(n); };
  Rule hours = field("hours", number_map(0, 23, true, hour_words));
  Rule minutes = alt({seq({del(":00"), ins(" "), field("minutes", ins("en punto"))}),
                                      seq({del(":0"), ins(" "), field("minutes", number_map(1, 9, false, [](int n) { return "y " + es_words(n); }))}),
                      seq({del(":"), ins(" "), field("minutes", number_map(10, 59, false, [](int n) { return "y " + es_words(n); }))})});
  return {day_month_dates(day, months, cardinal, "de"), ordinal, time_block(seq({hours, minutes})),
          range_block(cardinal, "a", "a", " ")};
}

}  // namespace

LanguageGrammars spanish() {
  Rule c = with_grouping(spanish_cardinal(), {".", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"});
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9'))}), c);
  Language l{" ", es_words, c, "menos", ",", "coma", alt({short_fraction, weighted(digit_words(es_words, " "), 0.2f)}), "un",
             {{{"€", "EUR"}, "euro", "euros", "céntimo", "céntimos"}, {{"$", "USD"}, "dólar", "dólares", "centavo", "centavos"}},
             spanish_classes(c)};
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
