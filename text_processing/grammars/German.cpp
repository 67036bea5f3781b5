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
// A capitalised word, as German writes its nouns.
Rule noun() {
  Rule upper = alt({byte_range('A', 'Z'), any_of({"Ä", "Ö", "Ü"})});
  Rule lower = alt({byte_range('a', 'z'), any_of({"ä", "ö", "ü", "ß"})});
  return optimize(seq({upper, plus(lower)}));
}

// Nouns whose ending makes them feminine ("Zeitung", "Million"); the few masculine and
// neuter nouns in -e are named.
Rule feminine_noun() {
  Rule lower = alt({byte_range('a', 'z'), any_of({"ä", "ö", "ü", "ß"})});
  Rule upper = alt({byte_range('A', 'Z'), any_of({"Ä", "Ö", "Ü"})});
  Rule ending = any_of({"ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ie", "ik", "ur", "e"});
  Rule candidates = optimize(seq({upper, star(lower), ending}));
  // Common feminine nouns that no ending gives away.
  Rule named = any_of({"Hand", "Stadt", "Nacht", "Frau", "Zeit", "Welt", "Tür", "Wand", "Maus", "Kraft", "Art", "Fahrt",
                       "Frucht", "Luft", "Macht", "Angst", "Bank", "Post", "Wahl", "Zahl", "Milch", "Tat", "Nuss", "Braut",
                       "Haut", "Wurst", "Brust", "Gans", "Kuh", "Burg", "Last", "Not", "Pflicht", "Schrift", "Sicht",
                       "Schicht", "Flucht", "Gestalt", "Ankunft", "Zukunft", "Auskunft", "Nummer",
                       "Mutter", "Tochter", "Schwester", "Tafel", "Gabel",
                       "Kartoffel", "Zwiebel", "Insel", "Regel", "Saison"});
  return alt({named, difference(candidates, any_of({"Name", "Käse", "Junge", "Kunde", "Kollege", "Gedanke", "Buchstabe", "Wille",
                                        "Affe", "Löwe", "Hase", "Auge", "Ende", "Erbe", "Gebäude", "Interesse", "Bote",
                                        "Zeuge", "Experte", "Riese", "Franzose", "Grieche", "Friede", "Same", "Glaube",
                                        "Abitur", "Futur", "Purpur", "Papagei", "Brei", "Schrei", "Ei", "Genie",
                                        "Knie", "Zeug"}))});
}

const std::vector<std::string>& month_names() {
  static const std::vector<std::string> months{"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  return months;
}

// Prepositions after which an article or number is dative.
const std::vector<std::string>& dative_prepositions() {
  static const std::vector<std::string> words{"in", "an", "auf", "mit", "von", "bei", "nach", "aus", "zu", "vor", "seit",
                                              "unter", "über", "hinter", "neben", "zwischen", "In", "An", "Auf", "Mit",
                                              "Von", "Bei", "Nach", "Aus", "Zu", "Vor", "Seit", "Unter", "Über"};
  return words;
}

std::vector<Rule> german_classes(const Rule& cardinal, const Language& l) {
  const std::vector<std::string>& months = month_names();
  Rule day = field("day", number_map(1, 31, true, [](int n) { return de_ordinal(n) + "r"; }));
  Rule year = field("year", german_year());
  Rule numeric = date_block(seq({day, del("."), ins(" "), month_field(months, true), del("."), ins(" "), year}));
  Rule text = date_block(seq({day, del("."), sp(), month_field(months, false), opt(seq({sp(), year}))}));
  Rule hours = field("hours", number_map(0, 23, true, [](int n) { return (n == 1 ? std::string("ein") : de_words(n)) + " Uhr"; }));
  Rule minutes = alt({del(":00"), seq({del(":"), ins(" "), field("minutes", number_map(1, 59, true, de_words))})});
  Rule time = time_block(seq({hours, minutes, opt(seq({ws_opt(), del("Uhr")}))}));

  // An ordinal after an article or a contracted preposition takes the article's ending: "der zweite
  // Platz", "am fünften März", "in der neunzigsten Minute". Without one it stays as written ("2.
  // Platz" may be "zweiter" or "zweite"), except in dates.
  auto ordinal = [](const std::string& ending) {
    return number_map(1, 99, true, [ending](int n) { return de_ordinal(n) + ending; });
  };
  Rule dative_article = seq({any_of(dative_prepositions()), sp(), any_of({"der", "dem", "den"})});
  Rule weak = any_of({"der", "die", "das", "Der", "Die", "Das", "eine", "Eine"});
  Rule en_articles = alt({dative_article, any_of({"den", "dem", "des", "am", "im", "vom", "zum", "beim", "bis", "Den", "Dem",
                                                  "Des", "Am", "Im", "Vom", "Zum", "Beim", "Bis", "einen", "einem",
                                                  "einer", "eines", "ab", "Ab"})});
  Rule strong = any_of({"ein", "Ein"});
  Pairs month_numbers;
  for (std::size_t k = 0; k < months.size(); ++k) {
    month_numbers.emplace_back(std::to_string(k + 1), months[k]);
    if (k < 9) month_numbers.emplace_back("0" + std::to_string(k + 1), months[k]);
  }
  Rule year_words = german_year();
  Rule after = alt({seq({del("."), sp(), any_of(months), opt(seq({sp(), year_words}))}),
                    seq({del("."), ins(" "), string_map(month_numbers), del("."), ins(" "), year_words}),
                    seq({del("."), sp(), noun()}), seq({del("."), sp(), any_of({"bis", "und"})})});
  auto with_article = [&](Rule article, const std::string& ending) {
    return seq({std::move(article), sp(), ordinal(ending), after});
  };
  Rule ordinals = words_block(alt({with_article(weak, ""), with_article(en_articles, "n"), with_article(strong, "r")}));

  // "1" before a noun agrees with it: "eine Stunde", "ein Jahr", "mit einer Stunde", "vor einem Jahr".
  Rule fem = feminine_noun();
  Rule other = difference(noun(), fem);
  Rule half = alt({del("1/2"), del("½")});
  Rule counted = words_block(alt({seq({half, ins("eine halbe"), sp(), fem}), seq({cross("1", "eine"), sp(), fem}), seq({cross("1", "ein"), sp(), other}),
                                  seq({any_of(dative_prepositions()), sp(),
                                       alt({seq({cross("1", "einer"), sp(), fem}), seq({cross("1", "einem"), sp(), other})})})}));

  // A four-digit year where the words around say so: "im Jahr 1999", "seit 1990", "1999 geboren".
  Rule before = any_of({"Jahr", "Jahre", "Jahres", "seit", "Seit", "bis", "ab", "Ab", "von", "Von", "vor", "nach", "um",
                        "Anfang", "Ende", "Mitte", "Sommer", "Winter", "Herbst", "Frühjahr", "Frühling", "im", "Im"});
  Rule after_year = any_of({"geboren", "gegründet", "gestorben", "erbaut", "eröffnet", "erschienen", "gebaut"});
  Rule four = seq({byte_range('1', '2'), digits(3)});
  Rule y = compose(four, year_words);
  Rule years = words_block(alt({seq({before, sp(), y, opt(seq({sp(), any_of({"bis", "und"}), sp(), y}))}),
                                seq({y, sp(), after_year}), seq({opt(seq({any_of({"in", "In"}), sp(), any_of({"den", "der"}), sp()})), compose(seq({byte_range('1', '2'), digits(2), acc("0")}), year_words), cross("er", "er")})}));

  // "2,5 Mio. €" and "3 Mrd. Euro", as news and reports write large amounts.
  Rule decimal = seq({cardinal, del(","), ins(" Komma "), l.fraction});
  Rule scale = seq({alt({not_one(cardinal), decimal}), sp(), alt({cross("Mio.", "Millionen"), cross("Mrd.", "Milliarden")})});
  Rule one_scale = seq({del("1"), sp(), alt({cross("Mio.", "eine Million"), cross("Mrd.", "eine Milliarde")})});
  Rule currency = opt(seq({ws_opt(), ins(" "), alt({cross("€", "Euro"), cross("$", "Dollar")})}));
  Rule scaled = words_block(seq({opt(seq({del("-"), ins("minus ")})), alt({scale, one_scale}), currency}));

  std::vector<Unit> units{{"%", "ein Prozent", "Prozent"},           {"km", "ein Kilometer", "Kilometer"},
                          {"m", "ein Meter", "Meter"},               {"cm", "ein Zentimeter", "Zentimeter"},
                          {"mm", "ein Millimeter", "Millimeter"},    {"kg", "ein Kilogramm", "Kilogramm"},
                          {"g", "ein Gramm", "Gramm"},               {"mg", "ein Milligramm", "Milligramm"},
                          {"l", "ein Liter", "Liter"},               {"ml", "ein Milliliter", "Milliliter"},
                          {"°C", "ein Grad Celsius", "Grad Celsius"}, {"°", "ein Grad", "Grad"},
                          {"km/h", "ein Kilometer pro Stunde", "Kilometer pro Stunde"},
                          {"h", "eine Stunde", "Stunden"},           {"Std.", "eine Stunde", "Stunden"},
                          {"Min.", "eine Minute", "Minuten"},        {"t", "eine Tonne", "Tonnen"},
                          {"m²", "ein Quadratmeter", "Quadratmeter"}, {"kWh", "eine Kilowattstunde", "Kilowattstunden"}};
  Pairs fractions{{"1/2", "ein halb"}, {"½", "ein halb"}, {"1/4", "ein Viertel"}, {"¼", "ein Viertel"},
                  {"3/4", "drei Viertel"}, {"¾", "drei Viertel"}, {"1/3", "ein Drittel"}, {"2/3", "zwei Drittel"}};
  return {numeric, text, time, ordinals, counted, years,
          range_block(cardinal, "bis", "zu", " "), telephone_block(de_words, "plus", " "),
          fraction_block(fractions), measure_block(l, units), scaled};
}

}  // namespace

LanguageGrammars german() {
  Rule c = with_grouping(german_cardinal(), {".", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"});
  Language l{" ", de_words, c, "minus", ",", "Komma", digit_words(de_words, " "), "ein",
             {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"}, {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
              {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"}},
             {}};
  l.classes = german_classes(c, l);
  return assemble(std::move(l), false);
}

}  // namespace text_processing::grammars
