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
    const int units = n % 10;
    std::string tens_word = tens[static_cast<std::size_t>(n / 10)];
    if (units == 0) return tens_word;
    if (units == 1) return tens_word + " et un";
    return tens_word + "-" + small[static_cast<std::size_t>(units)];
  }
  if (n < 80) return n == 71 ? "soixante et onze" : "soixante-" + fr_words(n - 60);
  if (n == 80) return "quatre-vingts";
  if (n < 100) return "quatre-vingt-" + fr_words(n - 80);
  const int hundreds = n / 100;
  const int rest = n % 100;
  std::string hundreds_words = hundreds == 1 ? std::string("cent") : fr_words(hundreds) + (rest == 0 ? " cents" : " cent");
  return rest == 0 ? hundreds_words : hundreds_words + " " + fr_words(rest);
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
  Pairs pairs_read;
  for (int n = 0; n < 100; ++n) pairs_read.emplace_back(pad(n, 2), n < 10 ? "zéro " + fr_words(n) : fr_words(n));
  Rule pair = string_map(pairs_read);
  Rule digit = number_map(0, 9, false, fr_words);
  auto pairs = [&](Rule apart, int count) {
    std::vector<Rule> parts;
    for (int k = 0; k < count; ++k) {
      parts.push_back(apart);
      parts.push_back(pair);
    }
    return seq(std::move(parts));
  };
  std::vector<Rule> forms;
  Rule first = compose(seq({acc("0"), byte_range('1', '9')}), pair);
  for (const char* separator : {" ", ".", "-"}) forms.push_back(seq({first, pairs(seq({del(separator), ins(" ")}), 4)}));
  forms.push_back(seq({first, pairs(ins(" "), 4)}));
  Rule country = seq({cross("+", "plus "), number_map(1, 999, false, fr_words), opt(seq({ws_opt(), del("(0)")}))});
  forms.push_back(seq({country, sp(), digit, pairs(sp(), 4)}));
  // A postcode before its town or after its label: the département as a pair, then the digits of
  // the office one by one: "75002 Paris" soixante-quinze zéro zéro deux.
  Rule postcode = seq({pair, ins(" "), digit, ins(" "), digit, ins(" "), digit});
  // Not before a people counted ("20000 Parisiens", "50000 Français").
  Rule letter = alt({latin_lower_letter(), latin_upper_letter()});
  Rule town = difference(capitalized_word(), words_ending_in(letter, {"ais", "ois", "ens", "ains", "ands", "ons", "ards", "ins"}));
  forms.push_back(seq({postcode, sp(), town}));
  forms.push_back(seq({alt({acc("code postal"), acc("Code postal"), acc("CP")}), opt(seq({opt(acc(" ")), acc(":")})), sp(), postcode}));
  return words_block(alt(std::move(forms)));
}

std::vector<Unit> french_units() {
  std::vector<Unit> units{{"%", "un pour cent", "pour cent"},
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
          {"m/s", "un mètre par seconde", "mètres par seconde"},
          {"m²", "un mètre carré", "mètres carrés"},
          {"kWh", "un kilowattheure", "kilowattheures"},
          {"min", "une minute", "minutes", true},
          {"s", "une seconde", "secondes", true},
          {"t", "une tonne", "tonnes", true}};
  const ScaledUnitWords scaled{{"octet", "octets"}, {"wattheure", "wattheures"}, {"ampère-heure", "ampères-heures"},
                               {"watt", "watts"}, {"volt", "volts"}, {"hertz", "hertz"}, "kilo", "méga", "giga", "téra",
                               "péta", "milli", "o", true, false, "un", "une"};
  for (Unit& unit : scaled_units(scaled, units)) units.push_back(std::move(unit));
  return units;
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

Rule letter_of_french() { return latin_lower_letter(); }

void french_roman_numerals(Language& l) {
  // Roman numerals. A ruler's number is a cardinal but the first ("Louis XIV": quatorze, "François
  // Ier": premier); with the ending of an ordinal it is one ("le XXIe siècle", "la Ve République");
  // after a word that counts a cardinal ("chapitre III").
  Rule first = alt({cross("Ier", "premier"), cross("Ire", "première"), cross("Ière", "première"), cross("Ère", "première")});
  Rule ending = alt({del("e"), del("ème"), del("è"), del("ᵉ"), del("eme")});
  Rule roman_ordinal = alt({first, seq({roman_numeral(39, fr_ordinal, 1, "IVX"), ending})});
  Rule rulers = any_of({"Louis", "Henri", "François", "Charles", "Philippe", "Jean", "Napoléon", "Pierre", "Paul",
                        "Jean-Paul", "Benoît", "Pie", "Léon", "Grégoire", "Innocent", "Clément", "Urbain", "Boniface",
                        "Élisabeth", "Elisabeth", "Victoria", "Catherine", "Marie", "Anne", "Jeanne", "Guillaume",
                        "Édouard", "Edouard", "Richard", "Georges", "Frédéric", "Alexandre", "Nicolas", "Ivan",
                        "Albert", "Baudouin", "Léopold", "Rainier", "Sixte", "Jules", "Eugène", "Robert", "Hugues",
                        "Lothaire", "Pépin", "Carloman", "Othon", "Rodolphe", "Ferdinand", "Frédéric", "Juan",
                        "Felipe", "Alphonse", "Constantin", "Justinien", "Ramsès", "Amenhotep", "Thoutmôsis"});
  Rule starts = any_of({"Le", "La", "Les", "Un", "Une", "Des", "De", "Du", "Au", "Aux", "En", "Et", "Ou", "Il", "Elle",
                        "Ils", "Elles", "On", "Ce", "Cet", "Cette", "Ces", "Je", "Tu", "Nous", "Vous", "Mais", "Pour",
                        "Par", "Sur", "Dans", "Avec", "Sans", "Si", "Que", "Qui", "Son", "Sa", "Ses"});
  Rule other_name = difference(capitalized_word(), alt({rulers, starts}));
  Rule counting = any_of({"chapitre", "chapitres", "Chapitre", "tome", "Tome", "acte", "Acte", "livre", "Livre", "partie",
                          "Partie", "volume", "Volume", "titre", "Titre", "article", "saison", "Saison", "épisode",
                          "scène", "Scène", "annexe", "Annexe", "phase", "Phase", "niveau", "groupe", "Groupe"});
  l.classes.push_back(words_block(alt({
      seq({rulers, sp(), alt({first, roman_numeral(99, fr_words)})}),
      seq({other_name, sp(), first}),
      roman_ordinal,
      seq({opt(any_of({"l'", "L'", "d'", "D'", "l\xE2\x80\x99", "L\xE2\x80\x99", "d\xE2\x80\x99", "D\xE2\x80\x99"})),
           counting, sp(), roman_numeral(99, fr_words)}),
      // Another name's numeral is a sequel's or a model's: "Rocky IV".
      weighted(seq({other_name, sp(), roman_numeral(39, fr_words, 2, "IVX")}), 0.1f),
  })));
}

void french_hour_ranges(Language& l) {
  // Hours and their ranges: "10h-12h", "de 14-18 h", "9h30-12h".
  auto hour_words = [](int n) { return fr_feminine(fr_words(n)); };
  Rule hour = number_map(0, 24, false, hour_words);
  auto heures = [](Rule h) {
    return seq({std::move(h), ws_opt(), alt({del("h"), del("H")}), ins(" heures"),
                opt(seq({ins(" "), number_map(1, 59, true, fr_words)}))});
  };
  // After "10h" the hyphen comes marked as one between a number and a word.
  Rule dash = seq({ws_opt(), opt(del(std::string(1, kJoin))), alt({del("-"), del("\xE2\x80\x93")}), ws_opt(), ins(" à ")});
  Rule h = seq({ws_opt(), alt({del("h"), del("H")}), ins(" heures")});
  l.classes.push_back(words_block(alt({seq({heures(hour), dash, heures(hour)}), seq({hour, dash, hour, h})})));
}

// Initials before which "de" elides to "d'".
const std::vector<std::string>& eliding_initials() {
  static const std::vector<std::string> initials{"a", "e", "i", "o", "u", "y", "h", "é", "è", "ê", "â", "î", "ô", "œ"};
  return initials;
}

// Any unit's written sign, "kg" or "km/h".
Rule unit_signs() {
  std::vector<std::string> signs;
  for (const Unit& u : french_units()) signs.push_back(u.written);
  return any_of(signs);
}

void french_round_millions(Language& l) {
  // A round million counts its noun with "de": "68 000 000 d'habitants", "2 000 000 de personnes".
  Rule any = star(byte_range(1, 255));
  Rule round = compose(l.cardinal, seq({any, any_of({"million", "millions", "milliard", "milliards"})}));
  Rule vowel = any_of(eliding_initials());
  Rule not_nouns = any_of({"de", "d", "du", "des", "et", "ou", "à", "en", "pour", "par", "sur", "sous", "avec", "sans",
                           "dans", "environ", "au", "aux", "qui", "que", "ont", "est", "sont", "a", "il", "elle", "on"});
  // A unit after a round million is the measure's to read.
  Rule noun = difference(plus(letter_of_french()), alt({not_nouns, unit_signs()}));
  l.classes.push_back(words_block(seq({round, ws_del(), alt({seq({ins(" d'"), compose(noun, seq({vowel, any}))}),
                                                             seq({ins(" de "), difference(noun, seq({vowel, any}))})})})));
}

void french_halves(Language& l, const FrenchFeminine& nouns) {
  // A half before its noun: "une demi-tasse", "un demi-litre"; before a unit's sign it is the
  // measure's ("1/2 kg").
  Rule half = half_sign();
  Rule letter = latin_lower_letter();
  l.classes.push_back(words_block(alt({seq({half, ins("une demi-"), ws_del(), nouns.singular}),
                                       seq({half, ins("un demi-"), ws_del(),
                                            difference(plus(letter), alt({nouns.singular, nouns.plural,
                                                                         any_of({"de", "d", "du", "des", "et", "ou"}),
                                                                         unit_signs()}))})})));
}

void french_abbreviations(Language& language) {
  Rule digit = byte_range('0', '9');
  Rule small = compose(seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit)}), language.cardinal);
  // Abbreviations.
  Abbreviations abbreviations;
  abbreviations.titles = {{"M.", "monsieur"}, {"MM.", "messieurs"}, {"Mme", "madame"}, {"Mmes", "mesdames"}, {"Mlle", "mademoiselle"},
                          {"Mlles", "mesdemoiselles"}, {"Dr", "docteur"}, {"Dr.", "docteur"}, {"Pr", "professeur"},
                          {"Pr.", "professeur"}, {"Me", "maître"}, {"Mgr", "monseigneur"}, {"St", "saint"}, {"Ste", "sainte"}};
  abbreviations.anywhere = {{"c.-à-d.", "c'est-à-dire"}, {"C.-à-d.", "c'est-à-dire"}, {"cf.", "confer"}, {"env.", "environ"},
                            {"av.", "avenue"}, {"Av.", "avenue"}, {"bd", "boulevard"}, {"Bd", "boulevard"}, {"bd.", "boulevard"},
                            {"tél.", "téléphone"}, {"Tél.", "téléphone"}, {"pl.", "place"}, {"all.", "allée"}, {"imp.", "impasse"},
                            {"fg", "faubourg"}, {"sq.", "square"}, {"rte", "route"}, {"qqch.", "quelque chose"},
                            {"qqn", "quelqu'un"}, {"svp", "s'il vous plaît"}, {"SVP", "s'il vous plaît"}};
  abbreviations.may_end = {{"etc", "et cetera"}, {"av. J.-C", "avant Jésus-Christ"}, {"apr. J.-C", "après Jésus-Christ"}};
  abbreviations.and_word = "et";
  for (Rule& rule : abbreviation_items(abbreviations)) language.tokens.push_back(std::move(rule));
  // Before a number: "p. 15", "n° 4", "n°1", "#1", "chap. 2".
  Pairs before_number{{"p.", "page"}, {"pp.", "pages"}, {"n°", "numéro"}, {"N°", "numéro"}, {"nº", "numéro"},
                      {"no", "numéro"}, {"#", "numéro"}, {"chap.", "chapitre"}, {"vol.", "volume"}, {"art.", "article"}};
  language.tokens.push_back(token(words_block(seq({string_map(before_number), ws_opt(), ins(" "), small}))));
  language.tokens.push_back(token(words_block(cross("24/7", "vingt-quatre heures sur vingt-quatre"))));
  language.tokens.push_back(token(words_block(seq({alt({cross("Q", "Q "), cross("T", "T ")}), number_map(1, 4, false, fr_words),
                                                  opt(seq({sp(), compose(seq({byte_range('1', '2'), digits(3)}), language.cardinal)}))}))));
}

// The readings of everyday writing beyond numbers: abbreviations, roman numerals, hours and their
// ranges, prices per unit and the signs of lists and reports.
void french_reading(Language& language, const FrenchFeminine& nouns) {
  french_roman_numerals(language);
  french_hour_ranges(language);
  french_round_millions(language);
  french_halves(language, nouns);
  french_abbreviations(language);
  // Models and seasons are names: "Boeing 737-800", "A320", "la saison 2020-21".
  language.classes.push_back(words_block(alt({seq({capitalized_word(), sp(), model_number(language.cardinal, language.cardinal, " ")}),
                                              lettered_model(model_digits(language.cardinal, " "), language.cardinal, " ")})));
  language.classes.push_back(season_block([](int year, int next) { return fr_lead(year / 1000) + (year % 1000 ? " " + fr_words(year % 1000) : "") + " " + fr_words(next); }));
  // Amounts in millions and billions of a currency, as reports write them: "2,5 M€", "3 Md€", "50 k€".
  Rule digit = byte_range('0', '9');
  Rule below = compose(seq({byte_range('1', '9'), opt(digit), opt(digit)}), language.cardinal);
  Rule amount = seq({below, opt(seq({del(","), ins(" virgule "), language.fraction}))});
  Rule one = seq({del("1"), ws_opt()});
  Rule many = seq({compose(difference(seq({byte_range('1', '9'), opt(digit), opt(digit)}), acc("1")), language.cardinal),
                   opt(seq({del(","), ins(" virgule "), language.fraction})), ws_opt()});
  Rule decimal_one = seq({cross("1", "un"), del(","), ins(" virgule "), language.fraction, ws_opt()});
  auto scaled = [&](const char* sign, const char* scale, const char* currency) {
    const std::string scale_word = scale;
    return alt({seq({one, cross(sign, "un " + scale_word + " " + currency)}),
                seq({alt({many, decimal_one}), cross(sign, " " + scale_word + "s " + currency)})});
  };
  language.classes.push_back(words_block(alt({scaled("M\xE2\x82\xAC", "million", "d'euros"), scaled("Md\xE2\x82\xAC", "milliard", "d'euros"),
                                              scaled("Mds\xE2\x82\xAC", "milliard", "d'euros"), scaled("M$", "million", "de dollars"),
                                              scaled("Md$", "milliard", "de dollars"),
                                              seq({amount, ws_opt(), cross("k\xE2\x82\xAC", " mille euros")})})));

  language.per_units = {{"mois", "par mois"}, {"an", "par an"}, {"jour", "par jour"}, {"semaine", "par semaine"},
                        {"h", "de l'heure"}, {"heure", "de l'heure"}, {"kg", "le kilo"}, {"kilo", "le kilo"}, {"l", "le litre"},
                        {"L", "le litre"}, {"litre", "le litre"}, {"m²", "le mètre carré"}, {"kWh", "le kilowattheure"},
                        {"nuit", "la nuit"}, {"personne", "par personne"}, {"pers.", "par personne"}, {"pièce", "la pièce"},
                        {"unité", "l'unité"}, {"km", "le kilomètre"}};
}

}  // namespace

LanguageGrammars french() {
  const std::vector<std::string> spaces{" ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"};
  Rule cardinal = with_grouping(french_cardinal(fr_words), spaces);
  // "3,14" is "trois virgule quatorze", "42,195" "quarante-deux virgule cent quatre-vingt-quinze".
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9')), opt(byte_range('0', '9'))}), cardinal);
  Language language{" ", fr_words, cardinal, "moins", ",", "virgule", alt({short_fraction, weighted(digit_words(fr_words, " "), 0.2f)}), "un",
                    {{{"€", "EUR"}, "euro", "euros", "centime", "centimes", "d'euros"},
                     {{"$", "USD"}, "dollar", "dollars", "cent", "cents", "de dollars"}},
                    french_classes(cardinal)};
  language.before_feminine = with_grouping(french_cardinal([](int n) { return fr_feminine(fr_words(n)); }), spaces);
  language.scale_words = {"million", "millions", "milliard", "milliards", "billion", "billions"};
  const FrenchFeminine nouns = french_feminine_nouns();
  // A round million takes "de" before its noun (below), whatever the noun's gender.
  Rule any = star(byte_range(1, 255));
  Rule not_round = difference(any, seq({any, any_of({"million", "millions", "milliard", "milliards"})}));
  language.classes.push_back(words_block(alt({seq({cross("1", "une"), sp(), nouns.singular}),
                                              seq({compose(not_one(*language.before_feminine), not_round), sp(), nouns.plural})})));
  language.classes.push_back(fraction_block({{"1/2", "un demi"}, {"½", "un demi"}, {"1/4", "un quart"}, {"¼", "un quart"},
                                             {"3/4", "trois quarts"}, {"¾", "trois quarts"}, {"1/3", "un tiers"},
                                             {"2/3", "deux tiers"}}));
  {
    // Measures and ranges are read below a million ("384 400 km"), which keeps the grammar small.
    Rule digit = byte_range('0', '9');
    Rule apart = alt({acc(" "), acc("\xC2\xA0"), acc("\xE2\x80\xAF"), acc("\xE2\x80\x89")});
    Rule below_million =
        alt({seq({byte_range('1', '9'), opt(digit), opt(digit), opt(seq({opt(apart), digits(3)}))}), acc("0")});
    Language measures = language;
    measures.cardinal = compose(below_million, language.cardinal);
    measures.before_feminine = compose(below_million, *language.before_feminine);
    language.classes.push_back(measure_block(measures, french_units()));
    // "1/2 kg": un demi-kilogramme, "1/2 t": une demi-tonne.
    language.classes.push_back(half_unit_block(french_units(), [](const Unit& unit) {
      const std::size_t space = unit.one.find(' ');
      return unit.one.substr(0, space) + " demi-" + unit.one.substr(space + 1);
    }));
    language.classes.push_back(large_measure_block(language, french_units(), million_digits(apart), [](const std::string& many) {
      for (const auto& vowel_start : eliding_initials())
        if (many.rfind(vowel_start, 0) == 0) return std::string("d'");
      return std::string("de ");
    }));
  }
  language.classes.push_back(french_telephone());
  french_reading(language, nouns);
  return assemble(std::move(language), false);
}

}  // namespace text_processing::grammars
