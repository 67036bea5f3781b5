// The French tagger and verbalizer.
#include <array>
#include <string>

#include "Common.hpp"
#include "Languages.hpp"

namespace text_processing::grammars {

namespace {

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
// `low` reads the lowest group, where a feminine noun changes "un" to "une".
Rule french_cardinal(const Words& low) {
  auto thousands = [](int n) { return fr_lead(n); };
  auto words = [](int n) { return fr_words(n); };
  return grouped_cardinal({group_of(3, low, spaced_tail(low)), group_of(3, thousands, spaced_tail(thousands)),
                           scale_group(words, "un million", "millions"),
                           scale_group(words, "un milliard", "milliards"),
                           scale_group(words, "un billion", "billions")},
                          "zéro");
}

// Before a feminine noun a final "un" is "une": "vingt et une", "deux cent une".
std::string fr_feminine(std::string w) {
  if (w == "un" || ends_with(w, " un") || ends_with(w, "-un")) w += "e";
  return w;
}

// Feminine nouns by their ending ("-tion", "-té", "-ure") or by name, singular after "1" and plural
// (in "-s" or "-x") after any other number: "une sœur", "deux cent une personnes".
struct FrenchFeminine {
  Rule singular, plural;
};
FrenchFeminine french_feminine_nouns() {
  Rule letter = latin_lower_letter();
  Rule by_ending = words_ending_in(letter, {"tion", "sion", "té", "ette", "ance", "ence", "ure", "ière", "euse", "trice",
                                            "ée", "aison", "ille", "elle", "esse", "ie", "ine", "ode", "ude", "onne"});
  Rule masculine = any_of({"été", "côté", "comité", "pâté", "traité", "député", "squelette", "silence", "murmure", "mercure",
                           "cimetière", "lycée", "musée", "trophée", "athée", "génie", "incendie", "parapluie", "magazine",
                           "domaine", "capitaine", "patrimoine", "chèvrefeuille", "gorille", "violoncelle", "vermicelle",
                           "code", "épisode", "mode", "lycée", "portefeuille", "homme", "elle", "celle", "quelle", "telle",
                           "laquelle", "cette", "une", "ne"});
  Rule named = any_of({"personne", "femme", "sœur", "mère", "heure", "minute", "seconde", "semaine", "fois", "page", "image",
                       "plage", "voiture", "ville", "chambre", "place", "étoile", "victoire", "défaite", "étape", "course",
                       "équipe", "table", "chaise", "pomme", "tomate", "tasse", "bouteille", "boîte", "tranche", "pièce",
                       "classe", "école", "entreprise", "nuit", "voix", "croix", "loi", "fleur", "mer", "main", "part",
                       "fin", "dent", "clé", "forêt", "langue", "ligne", "porte", "salle", "rue", "route", "carte",
                       "lettre", "note", "photo", "moto", "radio", "eau", "peau", "idée", "tête", "guerre", "terre",
                       "planète", "grève", "crise", "baisse", "hausse", "vente", "offre", "tonne", "caisse", "balle",
                       "boule", "minute", "cuillère", "tante", "cousine", "fille", "victime", "gousse",
                       "feuille", "goutte", "pincée", "côte", "marche", "montagne", "île", "région", "commune",
                       "œuvre", "chanson", "leçon", "façon", "maison", "raison", "saison", "vie", "partie", "fête"});
  Rule singular = optimize(alt({difference(by_ending, masculine), named}));
  // Plurals add "-s"; words already in "-s" or "-x" stay.
  Rule add_s = seq({difference(singular, words_ending_in(letter, {"s", "x"})), acc("s")});
  Rule same = compose(singular, words_ending_in(letter, {"s", "x"}));
  return {singular, optimize(alt({add_s, same}))};
}

// French numbers in five pairs, "01 23 45 67 89", read by pairs: "zéro un vingt-trois ...".
Rule french_telephone() {
  Pairs m;
  for (int n = 0; n < 100; ++n) m.emplace_back(pad(n, 2), n < 10 ? "zéro " + fr_words(n) : fr_words(n));
  Rule pair = string_map(m);
  Rule digit = number_map(0, 9, false, fr_words);
  auto pairs = [&](Rule apart, int count) {
    std::vector<Rule> r;
    for (int k = 0; k < count; ++k) {
      r.push_back(apart);
      r.push_back(pair);
    }
    return seq(std::move(r));
  };
  std::vector<Rule> forms;
  Rule first = compose(seq({acc("0"), byte_range('1', '9')}), pair);
  for (const char* s : {" ", ".", "-"}) forms.push_back(seq({first, pairs(seq({del(s), ins(" ")}), 4)}));
  forms.push_back(seq({first, pairs(ins(" "), 4)}));
  Rule country = seq({cross("+", "plus "), number_map(1, 999, false, fr_words), opt(seq({ws_opt(), del("(0)")}))});
  forms.push_back(seq({country, sp(), digit, pairs(sp(), 4)}));
  return words_block(alt(std::move(forms)));
}

std::vector<Unit> french_units() {
  return {{"%", "un pour cent", "pour cent"},
          {"km", "un kilomètre", "kilomètres"},
          {"m", "un mètre", "mètres"},
          {"cm", "un centimètre", "centimètres"},
          {"mm", "un millimètre", "millimètres"},
          {"kg", "un kilogramme", "kilogrammes"},
          {"g", "un gramme", "grammes"},
          {"mg", "un milligramme", "milligrammes"},
          {"l", "un litre", "litres"},
          {"L", "un litre", "litres"},
          {"cl", "un centilitre", "centilitres"},
          {"ml", "un millilitre", "millilitres"},
          {"°C", "un degré Celsius", "degrés Celsius"},
          {"°", "un degré", "degrés"},
          {"km/h", "un kilomètre heure", "kilomètres heure"},
          {"m²", "un mètre carré", "mètres carrés"},
          {"kWh", "un kilowattheure", "kilowattheures"},
          {"min", "une minute", "minutes", true},
          {"s", "une seconde", "secondes", true},
          {"t", "une tonne", "tonnes", true}};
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
  return {numeric_and_text, ordinal, time, range_block(cardinal, "à", "à", " ")};
}

}  // namespace

LanguageGrammars french() {
  const std::vector<std::string> spaces{" ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"};
  Rule c = with_grouping(french_cardinal(fr_words), spaces);
  // "3,14" is "trois virgule quatorze", "42,195" "quarante-deux virgule cent quatre-vingt-quinze".
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9')), opt(byte_range('0', '9'))}), c);
  Language l{" ", fr_words, c, "moins", ",", "virgule", alt({short_fraction, weighted(digit_words(fr_words, " "), 0.2f)}), "un",
             {{{"€", "EUR"}, "euro", "euros", "centime", "centimes", "d'euros"},
              {{"$", "USD"}, "dollar", "dollars", "cent", "cents", "de dollars"}},
             french_classes(c)};
  l.before_feminine = with_grouping(french_cardinal([](int n) { return fr_feminine(fr_words(n)); }), spaces);
  l.scale_words = {"million", "millions", "milliard", "milliards", "billion", "billions"};
  const FrenchFeminine nouns = french_feminine_nouns();
  l.classes.push_back(words_block(alt({seq({cross("1", "une"), sp(), nouns.singular}),
                                       seq({not_one(*l.before_feminine), sp(), nouns.plural})})));
  l.classes.push_back(fraction_block({{"1/2", "un demi"}, {"½", "un demi"}, {"1/4", "un quart"}, {"¼", "un quart"},
                                      {"3/4", "trois quarts"}, {"¾", "trois quarts"}, {"1/3", "un tiers"},
                                      {"2/3", "deux tiers"}}));
  l.classes.push_back(measure_block(l, french_units()));
  l.classes.push_back(french_telephone());
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
