// The German tagger and verbalizer.
#include <algorithm>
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
    const int units = n % 10;
    std::string tens_word = tens[static_cast<std::size_t>(n / 10)];
    if (units == 0) return tens_word;
    return (units == 1 ? std::string("ein") : std::string(small[static_cast<std::size_t>(units)])) + "und" + tens_word;
  }
  const int hundreds = n / 100;
  const int rest = n % 100;
  std::string hundreds_words = (hundreds == 1 ? std::string("ein") : de_words(hundreds)) + "hundert";
  return rest == 0 ? hundreds_words : hundreds_words + de_words(rest);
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
// An ordinal is its stem ("erst", "dritt", "zwanzigst") and the ending of an adjective, which the
// word before it and its noun's gender and case choose: one table for every ordinal read.
enum class Declension { weak, mixed, strong };  // after "der", after "ein", without an article
enum class Case { nominative, accusative, dative, genitive };
enum class Gender { masculine, feminine, neuter };

std::string de_ordinal_stem(int n) {
  if (n == 1) return "erst";
  if (n == 3) return "dritt";
  if (n == 7) return "siebt";
  if (n == 8) return "acht";
  return de_words(n) + (n < 20 ? "t" : "st");
}
std::string de_ending(Declension d, Case c, Gender g) {
  // [declension][case][gender]: masculine, feminine, neuter.
  static const char* const kEndings[3][4][3] = {
      {{"e", "e", "e"}, {"en", "e", "e"}, {"en", "en", "en"}, {"en", "en", "en"}},
      {{"er", "e", "es"}, {"en", "e", "es"}, {"en", "en", "en"}, {"en", "en", "en"}},
      {{"er", "e", "es"}, {"en", "e", "es"}, {"em", "er", "em"}, {"en", "er", "en"}}};
  return kEndings[static_cast<int>(d)][static_cast<int>(c)][static_cast<int>(g)];
}
std::string de_ordinal(int n, Declension declension = Declension::weak, Case grammatical_case = Case::nominative,
                       Gender gender = Gender::masculine) {
  return de_ordinal_stem(n) + de_ending(declension, grammatical_case, gender);
}
std::string german_year_words(int y) {
  if (y >= 1100 && y < 2000) return de_words(y / 100) + "hundert" + (y % 100 ? de_words(y % 100) : "");
  return de_lead(y / 1000) + de_rest(y % 1000);
}
Rule german_year() {
  Pairs m;
  for (int y = 1000; y <= 2999; ++y) m.emplace_back(std::to_string(y), german_year_words(y));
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
  Rule ending = any_of({"ung", "heit", "keit", "schaft", "ion", "tät", "ei", "ie", "ik", "ur", "e", "erin", "istin", "entin",
                        "antin", "igin", "ärin", "eurin"});
  // Nouns in -ee are masculine ("Kaffee", "Tee", "Schnee") but for the named few.
  Rule candidates = difference(optimize(seq({upper, star(lower), ending})), optimize(seq({upper, star(lower), acc("ee")})));
  // Common feminine nouns that no ending gives away.
  Rule named = any_of({"Hand", "Stadt", "Nacht", "Frau", "Zeit", "Welt", "Tür", "Wand", "Maus", "Kraft", "Art", "Fahrt",
                       "Frucht", "Luft", "Macht", "Angst", "Bank", "Post", "Wahl", "Zahl", "Milch", "Tat", "Nuss", "Braut",
                       "Haut", "Wurst", "Brust", "Gans", "Kuh", "Burg", "Last", "Not", "Pflicht", "Schrift", "Sicht",
                       "Schicht", "Flucht", "Gestalt", "Ankunft", "Zukunft", "Auskunft", "Nummer",
                       "Mutter", "Tochter", "Schwester", "Tafel", "Gabel",
                       "Kartoffel", "Zwiebel", "Insel", "Regel", "Saison", "Firma", "Oma", "Mama", "Kenntnis",
                       "Erkenntnis", "Erlaubnis", "Finsternis", "Besorgnis", "Wildnis", "Fäulnis", "Antwort",
                       "Idee", "Allee", "Armee", "Tournee", "Fee", "Chaussee", "Orchidee"});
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

// Two-way prepositions take the accusative where they lead somewhere or stand for "more than" ("auf
// eine Antwort", "über eine Stunde"); after a verb of being somewhere, the dative ("liegt auf einem
// Tisch"). The other prepositions of dative_prepositions() read the dative.
const std::vector<std::string>& accusative_leaning_prepositions() {
  static const std::vector<std::string> words{"auf", "über", "Auf", "Über"};
  return words;
}
std::vector<std::string> dative_reading_prepositions() {
  std::vector<std::string> words;
  for (const std::string& w : dative_prepositions()) {
    const auto& leaning = accusative_leaning_prepositions();
    if (std::find(leaning.begin(), leaning.end(), w) == leaning.end()) words.push_back(w);
  }
  return words;
}
Rule static_verb() {
  return seq({any_of({"liegt", "lag", "liegen", "lagen", "steht", "stand", "stehen", "standen", "sitzt", "saß", "sitzen",
                      "hängt", "hing", "hängen", "wohnt", "wohnte", "wohnen", "lebt", "lebte", "leben", "bleibt", "blieb",
                      "bleiben", "befindet", "befand", "befinden", "schläft", "schlief", "wartet", "arbeitet"}),
              opt(seq({sp(), acc("sich")}))});
}

// The possessives and "kein", declined like "ein": by their ending, the case and gender they stand in.
std::vector<std::string> ein_words(const std::vector<std::string>& endings) {
  std::vector<std::string> words;
  for (const char* stem : {"mein", "dein", "sein", "ihr", "unser", "unsr", "euer", "eur", "kein"}) {
    for (const std::string& ending : endings) {
      const std::string stem_s = stem;
      // "unsr" and "eur" only with an ending; "euer" only without one.
      if (ending.empty() && (stem_s == "unsr" || stem_s == "eur")) continue;
      if (!ending.empty() && stem_s == "euer") continue;
      std::string w = stem_s + ending;
      words.push_back(w);
      w[0] = static_cast<char>(w[0] - 'a' + 'A');
      words.push_back(w);
    }
  }
  return words;
}

// Neuter nouns: by their ending ("Mädchen", "Dokument", "Zentrum") or by name; the others that are
// neither feminine nor neuter count as masculine.
Rule neuter_noun() {
  Rule lower = alt({byte_range('a', 'z'), any_of({"ä", "ö", "ü", "ß"})});
  Rule upper = alt({byte_range('A', 'Z'), any_of({"Ä", "Ö", "Ü"})});
  Rule by_ending = difference(
      optimize(seq({upper, star(lower), any_of({"chen", "lein", "ment", "tum", "ium", "eum", "rum", "nis", "ett", "ma"})})),
      any_of({"Kuchen", "Rachen", "Drachen", "Knochen", "Moment", "Zement", "Irrtum", "Reichtum", "Wachstum",
              "Puma"}));
  Rule named = any_of({"Jahr", "Mal", "Tor", "Spiel", "Kind", "Haus", "Land", "Buch", "Rennen", "Semester", "Quartal",
                       "Jahrhundert", "Jahrzehnt", "Kapitel", "Programm", "Treffen", "Konzert", "Album", "Gebot", "Gesetz",
                       "Stockwerk", "Geschoss", "Turnier", "Finale", "Halbfinale", "Viertelfinale", "Prozent", "Glas",
                       "Kilo", "Kilogramm", "Gramm", "Pfund", "Stück", "Dutzend", "Brot", "Ei", "Bier", "Auto", "Hotel",
                       "Zimmer", "Foto", "Bild", "Wort", "Lied", "Ziel", "Team", "Gebäude", "Problem", "Angebot",
                       "Ende", "Interesse", "Auge", "Knie", "Genie", "Mittel", "Wetter", "Fenster", "Messer", "Ufer",
                       "Paket", "Ticket", "Konto", "Büro", "Radio", "Kino", "Handy", "Baby", "Boot", "Schiff", "Flugzeug",
                       "Fahrrad", "Rad", "Pferd", "Schwein", "Huhn", "Tier", "Feld", "Dorf", "Werk", "Amt", "Recht",
                       "Stadion", "Studio", "Theater", "Museum", "Glück", "Geld", "Leben", "Essen", "Wasser", "Salz",
                       "Mehl", "Öl", "Fleisch", "Obst", "Gemüse", "Blatt", "Lager", "Zelt", "Bett", "Sofa", "Tuch",
                       "Kleid", "Hemd", "Paar", "Ergebnis", "Zeugnis", "Erlebnis", "Licht", "Meer", "Jahresende"});
  return optimize(difference(alt({named, by_ending}), feminine_noun()));
}

// Capitalized words that begin a sentence rather than name something counted ("Er wurde 2. Das ...").
Rule not_counted() {
  return any_of({"Der", "Die", "Das", "Den", "Dem", "Des", "Ein", "Eine", "Einen", "Einem", "Einer", "Er", "Sie", "Es",
                 "Wir", "Ihr", "Ich", "Du", "Man", "Mit", "In", "Im", "Am", "An", "Auf", "Aus", "Bei", "Nach", "Von",
                 "Vom", "Zu", "Zum", "Zur", "Für", "Um", "Dann", "Aber", "Und", "Oder", "Doch", "So", "Da", "Dort",
                 "Hier", "Heute", "Morgen", "Gestern", "Jetzt", "Nun", "Noch", "Auch", "Nur", "Wie", "Was", "Wer",
                 "Wo", "Wann", "Warum", "Als", "Wenn", "Weil", "Dass", "Damit", "Danach", "Davor", "Dabei", "Diese",
                 "Dieser", "Dieses", "Diesen", "Jeder", "Jede", "Jedes", "Alle", "Viele", "Keine", "Kein", "Sein",
                 "Seine", "Ihre", "Unser", "Unsere", "Mein", "Meine", "Bis", "Ab", "Seit", "Ohne", "Gegen", "Durch"});
}

std::string capitalized(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}

// Words that take an accusative after them: the prepositions, and verbs whose object a number counts
// ("Ich kaufe 1 Apfel": einen Apfel).
Rule accusative_governor() {
  return any_of({"für", "durch", "gegen", "ohne", "um", "Für", "Durch", "Gegen", "Ohne", "habe", "hast", "hat", "haben",
                 "habt", "hatte", "hatten", "kaufe", "kaufst", "kauft", "kaufen", "kaufte", "kauften", "brauche",
                 "brauchst", "braucht", "brauchen", "brauchte", "nehme", "nimmst", "nimmt", "nehmen", "nahm", "nahmen",
                 "esse", "isst", "essen", "aß", "trinke", "trinkst", "trinkt", "trinken", "trank", "sehe", "siehst",
                 "sieht", "sehen", "sah", "bekomme", "bekommst", "bekommt", "bekommen", "bekam", "bestelle",
                 "bestellst", "bestellt", "bestellen", "bestellte", "suche", "suchst", "sucht", "suchen", "suchte",
                 "finde", "findest", "findet", "finden", "fand", "möchte", "möchtest", "möchten", "will", "willst",
                 "wollen", "wollte", "gib", "gibt", "geben", "gab", "bringe", "bringt", "bringen", "brachte", "mache",
                 "macht", "machen", "machte", "schreibe", "schreibt", "schreiben", "schrieb", "lese", "liest", "lesen",
                 "las", "kenne", "kennt", "kennen", "kannte", "baue", "baut", "bauen", "baute", "hole", "holt", "holen",
                 "holte", "schicke", "schickt", "schicken", "schickte", "verkaufe", "verkauft", "verkaufen",
                 "verkaufte", "zahle", "zahlt", "zahlen", "zahlte", "bezahlt", "erhalte", "erhält", "erhalten",
                 "erhielt", "plane", "plant", "planen", "gewinnt", "gewinnen", "gewann", "verliert", "verlieren",
                 "verlor", "erzielt", "erzielte", "schoss", "trägt", "trug", "wählt", "wählte", "mietet", "mietete",
                 "nutzt", "nutzte", "benötigt", "benötigen", "benötigte", "pflanzt", "backt", "kocht", "koche",
                 "fährt", "fuhr", "besitzt", "besaß", "adoptiert", "adoptierte", "spendet", "spendete",
                 // and as a recipe or an order asks: "Nimm 1/2 Liter", "Gib 1 Löffel dazu".
                 "nimm", "Nimm", "gib", "Gib", "kauf", "Kauf", "hol", "Hol", "bring", "Bring", "füge", "Füge",
                 "koch", "Koch", "back", "Back", "bestell", "Bestell", "schneide", "Schneide", "gieße", "Gieße",
                 "rühre", "Rühre", "verwende", "Verwende", "nehmen Sie", "Nehmen Sie", "geben Sie", "Geben Sie"});
}

// Queens' and empresses' names: "Elisabeth II." die Zweite.
Rule female_ruler_name() {
  return any_of({"Elisabeth", "Elizabeth", "Katharina", "Maria", "Viktoria", "Victoria", "Juliana", "Margarethe", "Margrethe",
                 "Beatrix", "Wilhelmina", "Christina", "Johanna", "Isabella", "Anna", "Mathilde", "Adelheid", "Theresia",
                 "Kristina", "Ulrike", "Luise", "Sophie", "Marie"});
}

// Ruler's names, after which a roman numeral is the ruler's number ("Ludwig XIV.": der Vierzehnte).
Rule ruler_name() {
  return any_of({"Ludwig", "Heinrich", "Friedrich", "Karl", "Wilhelm", "Otto", "Konrad", "Maximilian", "Franz", "Joseph",
                 "Josef", "Leopold", "Rudolf", "Albrecht", "Ferdinand", "Georg", "Johann", "Johannes", "Paul", "Pius",
                 "Benedikt", "Gregor", "Leo", "Innozenz", "Klemens", "Clemens", "Urban", "Bonifatius",
                 "Peter", "Iwan", "Nikolaus", "Alexander", "Philipp", "Eduard", "Richard", "Jakob",
                 "Gustav", "Christian", "Sigismund", "Wenzel", "Ottokar", "Ramses", "Napoleon", "Lothar", "Berthold",
                 "Ernst", "August", "Harald", "Olaf", "Carl"});
}

// What several families of classes read: the months, years in words, nouns by their gender and
// letters by their case.
struct GermanWords {
  const std::vector<std::string>& months;
  Rule year_words;
  Rule fem, neut, counted_noun, masc;
  Rule upper, lower;
};

std::vector<Unit> german_units();

GermanWords german_words() {
  Rule fem = feminine_noun();
  Rule neut = neuter_noun();
  // A unit's sign that looks like a noun ("Wh", "Hz") is read as its unit.
  std::vector<std::string> signs;
  for (const Unit& unit : german_units()) signs.push_back(unit.written);
  Rule counted_noun = difference(noun(), alt({not_counted(), any_of(signs)}));
  Rule masc = difference(difference(counted_noun, fem), neut);
  return {month_names(), german_year(), fem, neut, counted_noun, masc,
          alt({byte_range('A', 'Z'), any_of({"Ä", "Ö", "Ü"})}), alt({byte_range('a', 'z'), any_of({"ä", "ö", "ü", "ß"})})};
}

// A four-digit year of this or the last millennium.
Rule four_digit_year(const Rule& year_words) {
  return compose(alt({seq({acc("1"), byte_range('1', '9'), digits(2)}), seq({acc("20"), digits(2)})}), year_words);
}

// A number below a million, as one before a scale word: "250 Mio.", "1.500 Mrd.".
Rule german_below_million(const Rule& cardinal) {
  const Rule digit = byte_range('0', '9');
  return compose(
      alt({seq({byte_range('1', '9'), opt(digit), opt(digit), opt(seq({opt(acc(".")), digits(3)}))}), acc("0")}), cardinal);
}

struct DatesAndTimes {
  Rule numeric, text, time;
};

DatesAndTimes german_dates_and_times(const std::vector<std::string>& months) {
  Rule day = field("day", number_map(1, 31, true, [](int n) { return de_ordinal(n, Declension::strong); }));
  Rule year = field("year", german_year());
  Rule numeric = date_block(alt({seq({day, del("."), ins(" "), month_field(months, true), del("."), ins(" "), year}),
                                  seq({day, del(". "), ins(" "), month_field(months, true), del(". "), ins(" "), year})}));
  Rule text = date_block(seq({day, del("."), sp(), month_field(months, false), opt(seq({sp(), year}))}));
  Rule hours = field("hours", number_map(0, 23, true, [](int n) { return (n == 1 ? std::string("ein") : de_words(n)) + " Uhr"; }));
  Rule minutes = alt({del(":00"), seq({del(":"), ins(" "), field("minutes", number_map(1, 59, true, de_words))})});
  // "20.15 Uhr": with a point, the hour and its minutes only before "Uhr".
  Rule dotted = seq({del("."), alt({del("00"), seq({ins(" "), field("minutes", compose(digits(2), number_map(1, 59, true, de_words)))})}),
                     ws_opt(), del("Uhr")});
  Rule time = time_block(alt({seq({hours, minutes, opt(seq({ws_opt(), del("Uhr")}))}), seq({hours, dotted})}));
  return {numeric, text, time};
}

struct Ordinals {
  Rule ordinals, date_range;
  std::vector<Rule> standing;
};

// Nouns that name a place in a row, whose number with a point is an ordinal even without an article:
// "3. Liga", "in 2. Auflage", "2. Platz", and their compounds ("Bundesliga", "Obergeschoss"). Before
// any other word such a number is one that ends a sentence ("Er wohnt in der Hauptstraße 12. Sie ...").
struct PlaceNouns {
  Rule fem, masc, neut;
};

PlaceNouns place_nouns(const GermanWords& w) {
  auto nouns = [&](const std::vector<std::string>& words, const std::vector<std::string>& compound_ends) {
    return optimize(alt({any_of(words), seq({w.upper, star(w.lower), any_of(compound_ends)})}));
  };
  return {nouns({"Auflage", "Liga", "Klasse", "Runde", "Etage", "Halbzeit", "Ausgabe", "Staffel", "Generation", "Strophe",
                 "Stufe", "Phase", "Amtszeit", "Reihe", "Spalte", "Zeile", "Lesung", "Instanz", "Mannschaft", "Division",
                 "Symphonie", "Sinfonie", "Stunde", "Woche", "Person", "Fassung", "Folge", "Sitzung", "Welle", "Hälfte",
                 "Stelle", "Wahl", "Saison", "Spielzeit", "Periode", "Etappe", "Ehe", "Ebene", "Lektion", "Aufgabe",
                 "Szene", "Episode", "Kategorie", "Tranche"},
                {"liga", "klasse", "runde", "etage", "auflage", "ausgabe", "staffel", "generation", "stufe", "phase",
                 "instanz", "mannschaft", "sitzung", "etappe", "periode", "saison"}),
          nouns({"Platz", "Rang", "Stock", "Weltkrieg", "Spieltag", "Advent", "Teil", "Band", "Durchgang", "Versuch", "Satz",
                 "Akt", "Grad", "Tag", "Monat", "Geburtstag", "Jahrestag", "Abschnitt", "Schritt", "Gang", "Sieger", "Preis",
                 "Lauf", "Wahlgang", "Bürgermeister", "Bezirk", "Anlauf", "Punkt", "Jahrgang", "Vers", "Renntag"},
                {"platz", "rang", "weltkrieg", "spieltag", "durchgang", "versuch", "abschnitt", "lauf", "jahrgang",
                 "geburtstag", "jahrestag"}),
          nouns({"Jahrhundert", "Jahrtausend", "Jahr", "Mal", "Semester", "Quartal", "Halbjahr", "Kapitel", "Buch",
                 "Programm", "Tor", "Spiel", "Treffen", "Viertel", "Drittel", "Gebot", "Geschoss", "Stockwerk", "Level",
                 "Album", "Kind", "Rennen", "Turnier", "Schuljahr", "Lebensjahr"},
                {"jahrhundert", "jahrtausend", "semester", "quartal", "halbjahr", "kapitel", "programm", "geschoss",
                 "stockwerk", "album", "rennen", "turnier", "spiel", "jahr"})};
}

Ordinals german_ordinals(const GermanWords& vocabulary) {
  // An ordinal after an article or a contracted preposition takes the article's ending: "der zweite
  // Platz", "am fünften März", "in der neunzigsten Minute"; without one, before a noun that names a
  // place in a row, the ending of its noun's gender and its preposition's case ("2. Platz":
  // zweiter, "2. Liga": zweite, "in 3. Auflage": dritter). In a name ("1. FC Köln") it is written
  // with a capital. Roman numerals count the same way ("im XX. Jahrhundert").
  using D = Declension;
  auto ordinal = [](D declension, Case grammatical_case, Gender gender, bool capital = false) {
    auto words = [=](int n) {
      const std::string ordinal_word = de_ordinal(n, declension, grammatical_case, gender);
      return capital ? capitalized(ordinal_word) : ordinal_word;
    };
    return alt({number_map(1, 99, true, words), roman_numeral(39, words)});
  };
  // After "der", "am", "zum" the ending is the same for every gender.
  auto after_article = [&](Case grammatical_case, bool capital = false) { return ordinal(D::weak, grammatical_case, Gender::masculine, capital); };
  // A club or a body written with capitals: "FC", "FSV", "VfB", "SpVgg".
  Rule initials = optimize(seq({vocabulary.upper, star(vocabulary.lower), vocabulary.upper, star(alt({vocabulary.upper, vocabulary.lower}))}));

  Rule dative_article = seq({any_of(dative_prepositions()), sp(), any_of({"der", "dem", "den"})});
  // A possessive or "kein" with an ending declines the ordinal as "eine", "einen", "einem" do:
  // "seine zweite Frau", "seinen sechzigsten Geburtstag", "zu ihrem achtzehnten".
  Rule weak = alt({any_of({"der", "die", "das", "Der", "Die", "Das", "eine", "Eine"}), any_of(ein_words({"e"}))});
  Rule en_articles = alt({dative_article, any_of({"den", "dem", "des", "am", "im", "vom", "zum", "zur", "beim", "Den", "Dem",
                                                  "Des", "Am", "Im", "Vom", "Zum", "Zur", "Beim", "einen", "einem", "einer",
                                                  "eines"}),
                          any_of(ein_words({"en", "em", "er", "es"})), any_of({"unsern", "unserm"})});
  // "bis 15. September", "ab 3.8.": only a date follows these without an article.
  Rule before_dates = any_of({"bis", "Bis", "ab", "Ab"});
  Rule strong = alt({any_of({"ein", "Ein"}), any_of(ein_words({""}))});
  Pairs month_numbers;
  for (std::size_t k = 0; k < vocabulary.months.size(); ++k) {
    month_numbers.emplace_back(std::to_string(k + 1), vocabulary.months[k]);
    if (k < 9) month_numbers.emplace_back("0" + std::to_string(k + 1), vocabulary.months[k]);
  }
  Rule month_number = seq({del("."), ins(" "), string_map(month_numbers)});
  // "am 1.3.1990" and, with spaces after the points, "am 1. 3. 1990".
  Rule spaced_month = seq({del("."), del(" "), ins(" "), string_map(month_numbers)});
  Rule in_date = alt({seq({del("."), sp(), any_of(vocabulary.months), opt(seq({sp(), vocabulary.year_words}))}),
                      seq({month_number, del("."), ins(" "), vocabulary.year_words}),
                      seq({spaced_month, del("."), del(" "), ins(" "), vocabulary.year_words})});
  // "vom 12. bis 15. September", "am 3. und 4. Mai", "12.–15. Juni": the second takes the first's ending.
  Rule range_link = alt({seq({del("."), sp(), any_of({"bis", "und", "oder"}), sp()}),
                         seq({del("."), ws_opt(), alt({del("\xE2\x80\x93"), del("-")}), ws_opt(), ins(" bis ")})});
  // Nouns written short after an ordinal: "19. Jh.", "3. Aufl.", "2. Bd.".
  Rule short_neut = alt({cross("Jh.", "Jahrhundert"), cross("Jhd.", "Jahrhundert"), cross("Jhdt.", "Jahrhundert")});
  Rule short_fem = alt({cross("Aufl.", "Auflage"), cross("Kl.", "Klasse")});
  Rule short_masc = cross("Bd.", "Band");
  Rule any_noun = alt({seq({del("."), sp(), vocabulary.counted_noun}), seq({del("."), sp(), alt({short_neut, short_fem, short_masc})})});
  auto with_article = [&](Rule article, Case grammatical_case) {
    Rule ordinal_word = after_article(grammatical_case);
    Rule after = alt({in_date, any_noun, seq({range_link, ordinal_word, alt({in_date, any_noun})})});
    return alt({seq({article, sp(), ordinal_word, after}), seq({article, sp(), after_article(grammatical_case, true), del("."), sp(), initials})});
  };
  const PlaceNouns place = place_nouns(vocabulary);
  // Without an article, before a noun that names a place: its gender and case say the ending.
  auto bare = [&](D declension, Case grammatical_case) {
    return alt({seq({ordinal(declension, grammatical_case, Gender::feminine), del("."), sp(), alt({place.fem, short_fem})}),
                seq({ordinal(declension, grammatical_case, Gender::masculine), del("."), sp(), alt({place.masc, short_masc})}),
                seq({ordinal(declension, grammatical_case, Gender::neuter), del("."), sp(), alt({place.neut, short_neut})})});
  };
  // Before any noun, the noun's gender: "als zweite Siegerin", "als erster Mann".
  auto gendered = [&](D declension, Case grammatical_case) {
    return alt({seq({ordinal(declension, grammatical_case, Gender::feminine), del("."), sp(), vocabulary.fem}),
                seq({ordinal(declension, grammatical_case, Gender::masculine), del("."), sp(), vocabulary.masc}),
                seq({ordinal(declension, grammatical_case, Gender::neuter), del("."), sp(), vocabulary.neut})});
  };
  // A place as the predicate of "werden" or "sein", feminine after "sie" (and in the plural): "Er
  // wurde Dritter", "Sie wurde Dritte".
  Rule copula = any_of({"wurde", "wurden", "wird", "werden", "wurdest", "ist", "war", "waren", "sind", "bin", "bist", "wäre",
                        "blieb", "blieben", "bleibt", "bleiben"});
  auto placed = [&, copula]() {
    return alt({seq({any_of({"Sie", "sie"}), sp(), copula, sp(), ordinal(D::strong, Case::nominative, Gender::feminine, true), del(".")}),
                seq({copula, sp(), ordinal(D::strong, Case::nominative, Gender::masculine, true), del(".")})});
  };
  auto governed = [&](Rule preposition, Case grammatical_case) { return seq({std::move(preposition), sp(), bare(D::strong, grammatical_case)}); };
  Rule accusative_prepositions = any_of({"für", "durch", "gegen", "ohne", "um", "Für", "Durch", "Gegen", "Ohne", "Um"});
  Rule ordinals = words_block(alt({with_article(weak, Case::nominative), with_article(en_articles, Case::dative),
                                   seq({before_dates, sp(), after_article(Case::dative), in_date}),
                                   seq({strong, sp(),
                                        alt({seq({ordinal(D::mixed, Case::nominative, Gender::masculine), del("."), sp(), vocabulary.masc}),
                                             seq({ordinal(D::mixed, Case::nominative, Gender::neuter), del("."), sp(), vocabulary.neut})})}),
                                   bare(D::strong, Case::nominative), governed(any_of(dative_prepositions()), Case::dative),
                                   governed(accusative_prepositions, Case::accusative),
                                   seq({ordinal(D::strong, Case::nominative, Gender::masculine, true), del("."), sp(), initials}),
                                   // A place in a race or a list: "Er kam als 1. ins Ziel", "als 2. Siegerin".
                                   seq({any_of({"als", "Als"}), sp(), ordinal(D::strong, Case::nominative, Gender::masculine, true),
                                        del("."), sp(), lower_case_word()}),
                                   seq({any_of({"als", "Als"}), sp(), gendered(D::strong, Case::nominative)}),
                                   // In the predicate a place is a noun: "Er wurde 3. beim Rennen", "Sie wurde 2. im Finale".
                                   seq({placed(), sp(), lower_case_word()})}));
  // After an article a number with a point is an ordinal wherever it stands: "am 5. um acht", "bis
  // zum 3.". So is a day and a month without their year, whose last point may also end the sentence:
  // "bis zum 31.12.", "am 24.12. ist", "vom 3.8. bis 17.8.", "Frist: 31.12.".
  auto yearless = [&](const Rule& day) {
    Rule one = seq({day, month_number});
    return seq({one, opt(seq({del("."), sp(), any_of({"bis", "und", "oder"}), sp(), one}))});
  };
  Rule day_words = number_map(1, 31, true, [](int n) { return de_ordinal(n, D::strong); });
  Rule article_day = number_map(1, 31, true, [](int n) { return de_ordinal(n, D::weak, Case::dative); });
  Rule the_day = number_map(1, 31, true, [](int n) { return de_ordinal(n); });
  std::vector<Rule> standing;
  // "Er wurde 3." at the end of a sentence: only after a person, since "Die Zahl war 3." ends in a number.
  Rule person = any_of({"Er", "er", "Ich", "ich", "Wir", "wir", "Du", "du"});
  for (Rule& rule : may_end_items(alt({seq({person, sp(), copula, sp(), ordinal(D::strong, Case::nominative, Gender::masculine, true)}),
                                       seq({any_of({"Sie", "sie"}), sp(), copula, sp(),
                                            ordinal(D::strong, Case::nominative, Gender::feminine, true)})}))) {
    standing.push_back(std::move(rule));
  }
  // A numbered list read as one: "1. Eier 2. Milch 3. Butter" erstens Eier, zweitens Milch...
  {
    Rule word = alt({difference(capitalized_word(), initials), lower_case_word()});
    // "am 1. und 2. Juni" is no list: an item begins with what is listed, not with a conjunction.
    Rule first_word = difference(word, any_of({"und", "oder", "bis", "sowie", "bzw"}));
    Rule item_words = seq({sp(), first_word, star(seq({opt(acc(",")), sp(), word})), opt(acc(","))});
    std::vector<Rule> lists;
    for (int length = 2; length <= 9; ++length) {
      std::vector<Rule> parts;
      for (int k = 1; k <= length; ++k) {
        if (k > 1) parts.push_back(sp());
        parts.push_back(cross(std::to_string(k) + ".", de_ordinal_stem(k) + "ens"));
        parts.push_back(item_words);
      }
      lists.push_back(seq(std::move(parts)));
    }
    standing.push_back(token(words_block(alt(std::move(lists)))));
  }
  for (Rule& rule : may_end_items(alt({seq({weak, sp(), after_article(Case::nominative)}), seq({en_articles, sp(), after_article(Case::dative)}),
                                       seq({weak, sp(), yearless(the_day)}),
                                       seq({alt({en_articles, before_dates}), sp(), yearless(article_day)}), yearless(day_words)}))) {
    standing.push_back(std::move(rule));
  }
  // A range of dates without an article: "12. bis 15. September".
  Rule date_range = words_block(seq({day_words, range_link, day_words, del("."), sp(), any_of(vocabulary.months), opt(seq({sp(), vocabulary.year_words}))}));
  return {ordinals, date_range, std::move(standing)};
}

std::vector<Unit> german_units() {
  std::vector<Unit> units{{"%", "ein Prozent", "Prozent"},           {"km", "ein Kilometer", "Kilometer"},
          {"m", "ein Meter", "Meter"},               {"cm", "ein Zentimeter", "Zentimeter"},
          {"mm", "ein Millimeter", "Millimeter"},    {"kg", "ein Kilogramm", "Kilogramm"},
          {"g", "ein Gramm", "Gramm"},               {"mg", "ein Milligramm", "Milligramm"},
          {"l", "ein Liter", "Liter"},               {"ml", "ein Milliliter", "Milliliter"},
          {"°C", "ein Grad Celsius", "Grad Celsius"}, {"°", "ein Grad", "Grad"},
          {"km/h", "ein Kilometer pro Stunde", "Kilometer pro Stunde"},
          {"m/s", "ein Meter pro Sekunde", "Meter pro Sekunde"},
          {"h", "eine Stunde", "Stunden"},           {"Std.", "eine Stunde", "Stunden"},
          {"Min.", "eine Minute", "Minuten"},        {"t", "eine Tonne", "Tonnen"},
          {"m²", "ein Quadratmeter", "Quadratmeter"}, {"kWh", "eine Kilowattstunde", "Kilowattstunden"},
          {"mAh", "eine Milliamperestunde", "Milliamperestunden"}, {"GB", "ein Gigabyte", "Gigabyte"},
          {"MB", "ein Megabyte", "Megabyte"}, {"TB", "ein Terabyte", "Terabyte"}};
  const ScaledUnitWords scaled{{"Byte", "Byte"}, {"Wattstunde", "Wattstunden", true}, {"Amperestunde", "Amperestunden", true},
                               {"Watt", "Watt"}, {"Volt", "Volt"}, {"Hertz", "Hertz"}, "Kilo", "Mega", "Giga", "Tera", "Peta",
                               "Milli", "B", true, true, "ein", "eine"};
  for (Unit& unit : scaled_units(scaled, units)) units.push_back(std::move(unit));
  return units;
}

struct CountedOnes {
  Rule counted, mixed;
};

CountedOnes german_counted_ones(const GermanWords& vocabulary) {
  // "1" before a noun agrees with it, in the case that the word before it asks for: "eine Stunde",
  // "ein Jahr", "mit einer Stunde", "vor einem Jahr", "ich kaufe einen Apfel". A half too: "ein halber
  // Liter", "einen halben Liter", "eine halbe Stunde".
  Rule half = half_sign();
  // Others listed after it stand in the same case: "mit 1 Löffel und 1 Tasse", "hat 1 Hund, 1 Kater";
  // only where the case changes the word (a nominative list reads as each of its items).
  Rule link = alt({seq({acc(","), sp()}), seq({sp(), any_of({"und", "oder", "sowie"}), sp()})});
  // One or two adjectives may stand between them: "mit 1 großen Hund" -> mit einem großen Hund.
  Rule one_adjective = opt(seq({words_ending_in(vocabulary.lower, {"e", "en", "em", "er", "es"}), sp()}));
  Rule adjective = seq({one_adjective, one_adjective});
  auto single = [&](const char* feminine, const char* masculine, const char* neuter) {
    return alt({seq({cross("1", feminine), sp(), adjective, vocabulary.fem}), seq({cross("1", masculine), sp(), adjective, vocabulary.masc}),
                seq({cross("1", neuter), sp(), adjective, vocabulary.neut})});
  };
  auto listed = [&](Rule first, Rule more) { return seq({std::move(first), star(seq({link, std::move(more)}))}); };
  // A unit's sign reads as its noun, by the noun's gender: "1/2 kg" ein halbes Kilogramm, "mit 1/2 l"
  // mit einem halben Liter.
  Pairs fem_units, masc_units, neut_units;
  for (const Unit& listed_unit : german_units()) {
    const std::string noun = listed_unit.one.substr(listed_unit.one.find(' ') + 1);
    Pairs& of = listed_unit.one.rfind("eine ", 0) == 0                                              ? fem_units
                : noun.find("gramm") != std::string::npos || noun.rfind("Prozent", 0) == 0 ? neut_units
                                                                                           : masc_units;
    of.emplace_back(listed_unit.written, noun);
  }
  auto unit = [&](const char* article, const Pairs& signs) {
    return seq({half, ins(std::string(article) + " "), ws_opt(), string_map(signs)});
  };
  // A half alone yields to a whole number and a half before it ("1 1/2 Tassen").
  auto halves = [&](const char* feminine, const char* masculine, const char* neuter) {
    return weighted(alt({seq({half, ins(feminine), sp(), vocabulary.fem}), seq({half, ins(masculine), sp(), vocabulary.masc}), seq({half, ins(neuter), sp(), vocabulary.neut}),
                         unit(feminine, fem_units), unit(masculine, masc_units), unit(neuter, neut_units)}),
                    0.1f);
  };
  Rule counted = words_block(alt({single("eine", "ein", "ein"), halves("eine halbe", "ein halber", "ein halbes"),
                                  seq({alt({any_of(dative_reading_prepositions()),
                                            seq({static_verb(), sp(), any_of(accusative_leaning_prepositions())})}),
                                       sp(),
                                       alt({listed(single("einer", "einem", "einem"), single("einer", "einem", "einem")),
                                            halves("einer halben", "einem halben", "einem halben")})}),
                                  seq({alt({accusative_governor(), any_of(accusative_leaning_prepositions())}), sp(),
                                       opt(seq({any_of({"mir", "dir", "ihm", "ihr", "uns", "euch", "ihnen", "Ihnen", "sich"}), sp()})),
                                       alt({listed(single("eine", "einen", "ein"), single("eine", "einen", "ein")),
                                            halves("eine halbe", "einen halben", "ein halbes")})})}));
  // "1 1/2 Tassen", "2 ½ Stunden": eineinhalb, zweieinhalb.
  Rule mixed = words_block(seq({number_map(1, 99, false, [](int neuter) { return neuter == 1 ? std::string("ein") : de_words(neuter); }),
                                ws_opt(), half, ins("einhalb"), opt(seq({sp(), noun()}))}));
  return {counted, mixed};
}

Rule german_years(const GermanWords& w, const Rule& y) {
  // A four-digit year where the words around say so: "im Jahr 1999", "seit 1990", "1999 geboren";
  // and two of them as a range, before any other range of numbers: "1914-1918".
  Rule before = any_of({"Jahr", "Jahre", "Jahres", "seit", "Seit", "bis", "ab", "Ab", "von", "Von", "vor", "nach", "um",
                        "Anfang", "Ende", "Mitte", "Sommer", "Winter", "Herbst", "Frühjahr", "Frühling", "im", "Im"});
  Rule after_year = any_of({"geboren", "gegründet", "gestorben", "erbaut", "eröffnet", "erschienen", "gebaut"});
  Rule dash = alt({del("-"), del("\xE2\x80\x93")});
  return words_block(alt({seq({before, sp(), y, opt(seq({sp(), any_of({"bis", "und"}), sp(), y}))}),
                                seq({y, sp(), after_year}), seq({y, dash, ins(" bis "), y}),
                                seq({opt(seq({any_of({"in", "In"}), sp(), any_of({"den", "der"}), sp()})),
                                     compose(seq({byte_range('1', '2'), digits(2), acc("0")}), w.year_words),
                                     cross("er", "er")})}));
}

struct Amounts {
  Rule scaled, per_unit;
};

Amounts german_amounts(const Language& l, const Rule& below_million) {
  // "2,5 Mio. €" and "3 Mrd. Euro", as news and reports write large amounts.
  Rule decimal = seq({below_million, del(","), ins(" Komma "), l.fraction});
  Rule scale = seq({alt({not_one(below_million), decimal}), sp(), alt({cross("Mio.", "Millionen"), cross("Mrd.", "Milliarden")})});
  Rule one_scale = seq({del("1"), sp(), alt({cross("Mio.", "eine Million"), cross("Mrd.", "eine Milliarde")})});
  Rule currency = opt(seq({ws_opt(), ins(" "), alt({cross("€", "Euro"), cross("$", "Dollar")})}));
  // A price for each of a unit: "2,99 €/kg", "850 €/Monat", "0,30 €/kWh".
  Rule cents = number_map(1, 99, true, de_words);
  Rule euros = alt({cross("1", "ein"), not_one(below_million)});
  Rule price = alt({seq({euros, ins(" Euro"), opt(seq({del(","), alt({del("00"), del("-"), seq({ins(" "), cents, ins(" Cent")})})}))}),
                    seq({del("0,"), cents, ins(" Cent")})});
  Rule per = string_map(Pairs{{"kg", "Kilogramm"}, {"g", "Gramm"}, {"l", "Liter"}, {"m", "Meter"}, {"m²", "Quadratmeter"},
                              {"km", "Kilometer"}, {"kWh", "Kilowattstunde"}, {"Std.", "Stunde"}, {"h", "Stunde"},
                              {"Min.", "Minute"}, {"Monat", "Monat"}, {"Jahr", "Jahr"}, {"Woche", "Woche"}, {"Tag", "Tag"},
                              {"Nacht", "Nacht"}, {"Stück", "Stück"}, {"Stk.", "Stück"}, {"Person", "Person"}, {"Pers.", "Person"},
                              {"Liter", "Liter"}, {"Kilo", "Kilo"}});
  Rule per_unit = words_block(seq({price, ws_opt(), alt({del("€"), del("EUR"), del("Euro")}), ws_opt(), del("/"), ws_opt(),
                                   ins(" pro "), per}));
  Rule scaled = words_block(seq({opt(seq({del("-"), ins("minus ")})), alt({scale, one_scale}), currency}));
  return {scaled, per_unit};
}

// A million or a milliard and more after a preposition of the dative: "bei 1.234.567 Euro" bei einer
// Million..., "mit 1.000.000.000 Menschen".
Rule german_dative_millions(const Rule& cardinal) {
  Rule separator = opt(any_of({".", " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"}));
  Rule group = seq({separator, digits(3)});
  Rule one_and_groups = seq({acc("1"), group, group, opt(group), opt(group)});
  Rule dative_one = seq({cross("eine ", "einer "), star(byte_range(1, 255))});
  return words_block(seq({any_of(dative_reading_prepositions()), sp(), compose(compose(one_and_groups, cardinal), dative_one),
                          opt(seq({sp(), capitalized_word()}))}));
}

struct SpelledNumbers {
  Rule emergency, postcode;
};

SpelledNumbers german_spelled_numbers(const GermanWords& w) {
  // Numbers read digit by digit: the emergency numbers after what they call, and a postcode before
  // its town ("80331 München").
  Rule spelled = spelled_digits(de_words, " ");
  Rule emergency_context = any_of({"Notruf", "Notrufnummer", "Notrufnummern", "Polizei", "Feuerwehr", "Rettungsdienst",
                                   "Notarzt", "Rettung", "Giftnotruf", "Telefonseelsorge", "Bereitschaftsdienst"});
  Rule emergency_number = any_of({"110", "112", "115", "116117", "116116", "116111", "19222", "0800"});
  Rule dialled = any_of({"wählen Sie", "Wählen Sie", "wählen", "wählt", "wähle", "rufen Sie", "Rufen Sie", "unter der"});
  Rule emergency = words_block(alt({seq({emergency_context, opt(acc(":")), sp(), compose(emergency_number, spelled)}),
                                    seq({dialled, sp(), opt(seq({any_of({"die", "den"}), sp()})),
                                         compose(any_of({"110", "112", "115", "116117"}), spelled)}),
                                    // "wählen Sie die 112", "rufen Sie die 110 an"
                                    seq({any_of({"die", "Die"}), sp(), compose(any_of({"110", "112"}), spelled), sp(),
                                         lower_case_word()}),
                                    seq({compose(emergency_number, spelled), sp(), any_of({"wählen", "anrufen", "rufen"})}),
                                    // "erreichen Sie unter 110." but "unter 110 Euro".
                                    seq({any_of({"unter", "Unter"}), sp(), compose(any_of({"110", "112", "115", "116117"}), spelled),
                                         alt({seq({sp(), lower_case_word()}), seq({ws_opt(), any_of({".", ",", ";", "!", "?"})})})})}));
  // Nouns of amounts and of time that follow a five-digit number and are no town.
  Rule counted_plural = alt({words_ending_in(w.lower, {"ungen", "heiten", "keiten", "schaften", "ionen", "innen", "ern"}),
                             any_of({"Jahren", "Jahre", "Tagen", "Tage", "Monaten", "Wochen", "Stunden", "Minuten", "Euro",
                                     "Dollar", "Franken", "Menschen", "Personen", "Leuten", "Fällen", "Kilometer",
                                     "Metern", "Meter", "Tonnen", "Exemplaren", "Stück", "Besucher", "Einwohner"})});
  Rule town_name = difference(capitalized_word(), alt({counted_plural, seq({w.upper, counted_plural})}));
  Rule postcode_context = alt({acc(","), any_of({"in", "In", "aus", "nach", "PLZ", "Postleitzahl"})});
  // After its label a postcode needs no town: "Postleitzahl 50667", "PLZ: 10115".
  Rule labelled = seq({any_of({"PLZ", "Postleitzahl"}), opt(acc(":")), sp(), compose(digits(5), spelled)});
  Rule postcode = words_block(alt({seq({postcode_context, sp(), compose(digits(5), spelled), sp(), town_name}), labelled}));
  return {emergency, postcode};
}

Rule german_scores() {
  // Scores, where the words around say it is one: "endete 2-1", "gewann 3:0", "2-1 gewonnen".
  Rule goal = number_map(0, 19, false, de_words);
  Rule score_sign = seq({alt({del("-"), del(":"), del("\xE2\x80\x93")}), ins(" zu ")});
  Rule result = seq({any_of({"Ergebnis", "Endergebnis", "Spielstand", "Zwischenstand", "Halbzeit", "Pausenstand"}), sp(),
                     opt(seq({any_of({"war", "ist", "lautet", "lautete", "von", "beim", "bei", "mit"}), sp()}))});
  Rule played = any_of({"endete", "gewann", "gewannen", "gewinnt", "verlor", "verloren", "verliert", "siegte", "siegten",
                        "Sieg", "Niederlage", "Endstand", "Halbzeitstand", "Stand", "Unentschieden", "Remis", "trennten",
                        "spielte", "spielten", "mit"});
  return words_block(alt({seq({result, goal, score_sign, goal}), seq({played, sp(), goal, score_sign, goal}),
                                seq({goal, score_sign, goal, sp(), any_of({"gewonnen", "verloren", "gewann", "verlor",
                                                                          "Sieg", "Niederlage", "gegen"})})}));
}

Rule german_romans() {
  // Ruler's numbers: "Ludwig XIV." der Vierzehnte, "unter Ludwig XIV." dem Vierzehnten, "Ludwigs XIV."
  // des Vierzehnten; after a word that counts ("Teil III", "Band II") a cardinal.
  auto regnal = [&](const std::string& article, Case c, Gender g = Gender::masculine) {
    return seq({ins(" " + article + " "),
                roman_numeral(39, [c, g](int n) { return capitalized(de_ordinal(n, Declension::weak, c, g)); })});
  };
  Rule name_then = seq({ruler_name(), sp()});
  Rule stop = opt(del("."));
  // A queen's number takes the feminine article: "Elisabeth II." die Zweite, "unter Elisabeth II." der Zweiten.
  Rule queen_then = seq({female_ruler_name(), sp()});
  Rule queens = alt({seq({queen_then, regnal("die", Case::nominative, Gender::feminine), stop}),
                     seq({any_of(dative_prepositions()), sp(), queen_then, regnal("der", Case::dative, Gender::feminine), stop}),
                     seq({female_ruler_name(), acc("s"), sp(), regnal("der", Case::genitive, Gender::feminine), stop})});
  Rule counting = any_of({"Teil", "Band", "Kapitel", "Akt", "Staffel", "Folge", "Abschnitt", "Artikel", "Phase", "Stufe",
                          "Typ", "Gruppe", "Level", "Episode", "Buch", "Szene", "Anhang", "Klasse", "Liga"});
  // Any other name with a numeral and its point is a ruler's too, where no reading above fits better.
  Rule other_name = difference(capitalized_word(), alt({not_counted(), counting, female_ruler_name()}));
  auto after_other = [&](Rule numeral) { return weighted(seq({other_name, sp(), std::move(numeral)}), 0.1f); };
  return words_block(alt({
      queens,
      seq({name_then, regnal("der", Case::nominative), stop}), after_other(seq({regnal("der", Case::nominative), del(".")})),
      seq({any_of(dative_prepositions()), sp(),
           alt({seq({name_then, regnal("dem", Case::dative), stop}), after_other(seq({regnal("dem", Case::dative), del(".")}))})}),
      seq({ruler_name(), acc("s"), sp(), regnal("des", Case::genitive), stop}),
      seq({counting, sp(), roman_numeral(99, de_words)}),
      // Without the point after another name, a sequel's or a model's number: "Rocky IV".
      after_other(roman_numeral(39, de_words, 2, "IVX")),
  }));
}

std::vector<Rule> german_abbreviations(const GermanWords& vocabulary, const Rule& cardinal, const Rule& year) {
  // Abbreviations: titles before a name, the common ones of text and the street words of addresses.
  Abbreviations known;
  known.titles = {{"Dr.", "Doktor"}, {"Prof.", "Professor"}, {"Hr.", "Herr"}, {"Hrn.", "Herrn"}, {"Fr.", "Frau"},
                  {"Dipl.-Ing.", "Diplomingenieur"}, {"St.", "Sankt"}, {"Mag.", "Magister"}, {"med.", "med"},
                  {"dent.", "dent"}, {"phil.", "phil"}, {"jur.", "jur"}, {"rer. nat.", "rer nat"}, {"h. c.", "honoris causa"}};
  known.and_word = "und";
  known.anywhere = {{"z. B.", "zum Beispiel"}, {"d. h.", "das heißt"}, {"u. a.", "unter anderem"}, {"z. T.", "zum Teil"},
                    {"u. U.", "unter Umständen"}, {"i. d. R.", "in der Regel"}, {"o. Ä.", "oder Ähnliches"},
                    {"bzw.", "beziehungsweise"}, {"ca.", "circa"}, {"evtl.", "eventuell"}, {"ggf.", "gegebenenfalls"},
                    {"inkl.", "inklusive"}, {"zzgl.", "zuzüglich"}, {"vgl.", "vergleiche"}, {"sog.", "sogenannte"},
                    {"bspw.", "beispielsweise"}, {"insb.", "insbesondere"}, {"gem.", "gemäß"}, {"geb.", "geboren"},
                    {"Tel.", "Telefon"}, {"Hbf.", "Hauptbahnhof"}, {"Jh.", "Jahrhundert"}, {"Jhd.", "Jahrhundert"}};
  known.may_end = {{"usw", "und so weiter"}, {"etc", "et cetera"}, {"v. Chr", "vor Christus"}, {"n. Chr", "nach Christus"},
                   {"Str", "Straße"}};
  std::vector<Rule> abbreviations = abbreviation_items(known);
  // "Goethestr. 12": the street word written onto its name.
  Rule house = seq({number_map(1, 999, false, de_words), opt(seq({ins(" "), vocabulary.lower}))});
  Rule street_name = seq({capitalized_word(), alt({cross("str", "straße"), cross("pl", "platz")})});
  for (Rule& rule : may_end_items(street_name, house)) abbreviations.push_back(std::move(rule));
  for (Rule& rule : may_end_items(cross("Str", "Straße"), house)) abbreviations.push_back(std::move(rule));
  // A unit's sign before a number names the place it counts: "bei km 45" bei Kilometer fünfundvierzig.
  abbreviations.push_back(token(words_block(seq({string_map(Pairs{{"km", "Kilometer"}, {"Km", "Kilometer"}}), sp(),
                                                 compose(seq({byte_range('1', '9'), opt(digits(1)), opt(digits(1))}), cardinal)}))));
  // Before a number: "Nr. 5", "S. 12", "#1", "Abs. 2".
  Pairs before_number{{"Nr.", "Nummer"}, {"S.", "Seite"}, {"Abs.", "Absatz"}, {"Kap.", "Kapitel"}, {"Bd.", "Band"},
                      {"Art.", "Artikel"}, {"#", "Nummer"}};
  Rule digit = byte_range('0', '9');
  Rule small = compose(seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit)}), cardinal);
  // "zzgl. MwSt." and "MwSt. 19 %".
  Rule rate = seq({not_one(small), opt(seq({ws_opt(), cross("%", " Prozent")}))});
  for (Rule& rule : may_end_items(string_map(Pairs{{"MwSt", "Mehrwertsteuer"}, {"Mwst", "Mehrwertsteuer"}}), rate)) {
    abbreviations.push_back(std::move(rule));
  }
  abbreviations.push_back(token(words_block(seq({string_map(before_number), ws_opt(), ins(" "), small}))));
  abbreviations.push_back(token(words_block(cross("24/7", "vierundzwanzig sieben"))));
  // Days of the week, alone ("bis Mo.") and as a span ("Mo.–Fr.", "Mo-Sa").
  Rule weekday = string_map(Pairs{{"Mo", "Montag"}, {"Di", "Dienstag"}, {"Mi", "Mittwoch"}, {"Do", "Donnerstag"},
                                  {"Fr", "Freitag"}, {"Sa", "Samstag"}, {"So", "Sonntag"}});
  Rule days = seq({weekday, opt(del(".")), ws_opt(), alt({del("-"), del("\xE2\x80\x93")}), ws_opt(), ins(" bis "), weekday});
  abbreviations.push_back(token(words_block(seq({days, del(".")}))));
  abbreviations.push_back(token(words_block(days)));
  for (Rule& rule : may_end_items(weekday)) abbreviations.push_back(std::move(rule));
  // A year as a sentence goes on with it: "1985 wurde er", "kam 1985."; before a noun it counts.
  abbreviations.push_back(weighted(token(words_block(seq({year, sp(), lower_case_word()}))), 0.1f));
  abbreviations.push_back(seq({token(words_block(year)), glued_mark()}));
  abbreviations.push_back(token(words_block(seq({cross("Q", "Q "), number_map(1, 4, false, de_words),
                                                 opt(seq({sp(), vocabulary.year_words}))}))));
  return abbreviations;
}

// Models and seasons are names: "Boeing 737-800", "A320", "LH456"; "die Saison 2020/21".
Rule german_designations(const Rule& cardinal) {
  return words_block(alt({seq({capitalized_word(), sp(), model_number(cardinal, cardinal, " ")}),
                          lettered_model(model_digits(cardinal, " "), cardinal, " ")}));
}

std::vector<Rule> german_classes(const Rule& cardinal, const Language& language, std::vector<Rule>& tokens) {
  const GermanWords vocabulary = german_words();
  const Rule year = four_digit_year(vocabulary.year_words);
  const Rule below = german_below_million(cardinal);
  const auto [numeric, text, time] = german_dates_and_times(vocabulary.months);
  Ordinals ordinals = german_ordinals(vocabulary);
  const auto [counted, mixed] = german_counted_ones(vocabulary);
  const auto [scaled, per_unit] = german_amounts(language, below);
  const auto [emergency, postcode] = german_spelled_numbers(vocabulary);
  const std::vector<Unit> units = german_units();
  Pairs fractions{{"1/2", "ein halb"}, {"½", "ein halb"}, {"1/4", "ein Viertel"}, {"¼", "ein Viertel"},
                  {"3/4", "drei Viertel"}, {"¾", "drei Viertel"}, {"1/3", "ein Drittel"}, {"2/3", "zwei Drittel"}};
  std::vector<Rule> classes{numeric, text, ordinals.date_range, time, ordinals.ordinals, counted, mixed,
                            german_years(vocabulary, year), emergency, postcode, german_scores(), german_romans(),
                            weighted(range_block(below, "bis", "zu", " "), 0.1f), telephone_block(de_words, "plus", " "),
                            fraction_block(fractions), measure_block(language, units, below), scaled, per_unit,
                            german_designations(cardinal), german_dative_millions(cardinal),
                            season_block([](int year, int next) { return german_year_words(year) + " " + de_words(next); })};
  tokens = german_abbreviations(vocabulary, cardinal, year);
  for (Rule& rule : ordinals.standing) tokens.push_back(std::move(rule));
  return classes;
}

}  // namespace

LanguageGrammars german() {
  Rule cardinal = with_grouping(german_cardinal(), {".", " ", "\xC2\xA0", "\xE2\x80\xAF", "\xE2\x80\x89"});
  Language language{" ", de_words, cardinal, "minus", ",", "Komma", digit_words(de_words, " "), "ein",
                    {{{"€", "EUR"}, "Euro", "Euro", "Cent", "Cent"}, {{"$", "USD"}, "Dollar", "Dollar", "Cent", "Cent"},
                     {{"CHF"}, "Franken", "Franken", "Rappen", "Rappen"}},
                    {}};
  language.classes = german_classes(cardinal, language, language.tokens);
  return assemble(std::move(language), false);
}

}  // namespace text_processing::grammars
