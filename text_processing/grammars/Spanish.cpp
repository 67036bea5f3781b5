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
    std::string tens_word = tens[static_cast<std::size_t>(n / 10)];
    return n % 10 == 0 ? tens_word : tens_word + " y " + small[static_cast<std::size_t>(n % 10)];
  }
  if (n == 100) return "cien";
  const int rest = n % 100;
  std::string hundreds_word = hundreds[static_cast<std::size_t>(n / 100)];
  return rest == 0 ? hundreds_word : hundreds_word + " " + es_words(rest);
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

// Before a feminine noun: "una", "veintiuna", "doscientas".
std::string es_feminine(std::string w) {
  for (std::size_t at; (at = w.find("ientos")) != std::string::npos;) w.replace(at, 6, "ientas");
  if (ends_with(w, "uno")) w.back() = 'a';
  return w;
}

// The lowest two groups read by `low` and `thousands`; the millions and billions above them as ever.
Rule spanish_cardinal(const Words& low, const Words& thousands) {
  return grouped_cardinal({group_of(3, low, spaced_tail(low)), group_of(3, thousands, spaced_tail(thousands)),
                           es_big("un millón", "millones"), es_big("un billón", "billones")},
                          "cero");
}

// A round million counts its noun with "de": "dos millones de habitantes".
Rule with_de(const Rule& number) {
  Rule any = star(byte_range(1, 255));
  Rule round = seq({any, any_of({"millón", "millones", "billón", "billones"})});
  return compose(number, alt({seq({round, ins(" de")}), difference(any, round)}));
}

// A telephone number as Spain writes it: nine digits, the first 6 to 9, in threes, as 3-2-2-2 or,
// with a two-digit area code, as 2-3-2-2.
Rule national_number() {
  Rule d = byte_range('0', '9');
  Rule first = seq({byte_range('6', '9'), d, d});
  return alt({seq({first, acc(" "), digits(3), acc(" "), digits(3)}),
              seq({first, acc(" "), digits(2), acc(" "), digits(2), acc(" "), digits(2)}),
              seq({byte_range('8', '9'), d, acc(" "), digits(3), acc(" "), digits(2), acc(" "), digits(2)})});
}

// Digits grouped with points or spaces: "1.000.000", "250 000". A plain space groups at a small
// cost, so that digits a telephone number spaces the same way ("612 345 678") stay a telephone number.
Rule spanish_grouping(Rule cardinal) {
  Rule d = byte_range('0', '9');
  Rule sep = alt({del("."), del("\xC2\xA0"), del("\xE2\x80\xAF"), del("\xE2\x80\x89"), weighted(del(" "), 0.1f)});
  Rule grouped = seq({d, opt(d), opt(d), plus(seq({sep, d, d, d}))});
  return optimize(alt({cardinal, compose(grouped, cardinal)}));
}

// Gender from the ending, with the nouns that break the rule named: "-a", "-ción", "-dad" are
// feminine, "-o", "-or", "-aje" and plurals in "-es" masculine. Nouns of either gender ("-ista",
// "atleta") count as masculine, as their plural does.
struct SpanishNouns {
  Rule masculine, feminine;
};
SpanishNouns spanish_nouns() {
  Rule letter = latin_lower_letter();
  Rule fem_endings = words_ending_in(letter, {"a", "as", "ción", "ciones", "sión", "siones", "dad", "dades", "tad", "tades",
                                              "tud", "tudes", "umbre", "umbres", "ie", "ies", "triz", "trices"});
  Rule common = alt({words_ending_in(letter, {"ista", "istas"}),
                     any_of({"día", "días", "mapa", "mapas", "problema", "problemas", "programa", "programas", "sistema",
                             "sistemas", "tema", "temas", "idioma", "idiomas", "clima", "climas", "planeta", "planetas",
                             "poema", "poemas", "drama", "dramas", "esquema", "esquemas", "síntoma", "síntomas", "sofá",
                             "sofás", "tranvía", "tranvías", "pijama", "pijamas", "atleta", "atletas", "colega", "colegas",
                             "policía", "policías", "guía", "guías", "pie", "pies"})});
  Rule named_feminine = any_of({"mujer", "mujeres", "vez", "veces", "noche", "noches", "calle", "calles", "gente", "llave",
                                "llaves", "clase", "clases", "parte", "partes", "tarde", "tardes", "flor", "flores", "ley",
                                "leyes", "imagen", "imágenes", "razón", "razones", "red", "redes", "luz", "luces", "voz",
                                "voces", "fuente", "fuentes", "torre", "torres", "carne", "carnes", "muerte", "muertes",
                                "frase", "frases", "base", "bases", "nave", "naves", "nube", "nubes", "piel", "pieles",
                                "cárcel", "cárceles", "señal", "señales", "mano", "manos", "foto", "fotos", "moto", "motos",
                                "radio", "leche", "suerte", "sangre", "catedral", "catedrales", "cruz", "cruces", "paz",
                                "crisis", "tesis", "dosis", "fase", "fases", "clave", "claves", "nieve", "fiebre", "orden",
                                "órdenes", "sartén", "nariz", "raíz", "raíces", "col", "coles", "sal", "miel", "tos"});
  // "un arma", "un aula": a stressed "a" takes "un" in the singular; these are left as they are.
  Rule stressed_a = any_of({"agua", "arma", "aula", "ave", "área", "alma", "águila", "hacha", "hambre", "habla", "hada",
                            "ala", "arca", "asa", "ancla", "hacha"});
  Rule feminine = optimize(alt({difference(fem_endings, alt({common, stressed_a})), named_feminine}));
  Rule masc_endings = alt({words_ending_in(letter, {"o", "os", "or", "ores", "aje", "ajes", "es", "ón", "ones", "án", "anes",
                                                    "ín", "ines", "és", "eses", "ol", "oles", "al", "ales", "el", "eles",
                                                    "ar", "ares", "er", "eres", "ito", "us"}),
                           common,
                           any_of({"mes", "hombre", "coche", "viaje", "país", "hotel", "tren", "gol", "nombre", "parque",
                                   "puente", "cliente", "habitante", "estudiante", "café", "cafés", "bebé", "bebés",
                                   "lunes", "martes", "miércoles", "jueves", "viernes", "avión", "camión", "examen",
                                   "exámenes", "dólar", "detalle", "accidente", "equipo", "pase", "postre", "sobre",
                                   "chiste", "baile", "golpe", "paquete", "billete", "juguete", "diente", "huésped",
                                   "césped", "ataúd", "mar", "lugar", "kilómetro", "metro", "litro", "gramo"})});
  // Words that follow numbers and end like nouns: "de 1 a 3", "en 2021 la", "el 21 es".
  Rule not_nouns = any_of({"a", "la", "las", "una", "unas", "lo", "los", "o", "u", "es", "era", "eras", "son", "esta", "estas",
                           "esa", "esas", "aquella", "aquellas", "otra", "otras", "otro", "otros", "toda", "todas", "todo",
                           "todos", "cada", "nada", "para", "hasta", "contra", "hacia", "según", "entre", "sobre", "tras",
                           "ya", "ahora", "nunca", "fuera", "muchas", "muchos", "pocas", "pocos", "varias", "varios",
                           "algunas", "algunos", "tantas", "tantos", "nuestras", "nuestros", "vuestras", "vuestros",
                           "menos", "más", "mas", "pues", "antes", "después", "como", "pero", "hubo", "tuvo", "dijo",
                           "fueron", "eso", "esto", "ello", "yo", "nosotros", "nosotras", "ellos", "ellas", "primero",
                           "primera", "primeros", "primeras", "solo", "sola", "solos", "solas", "mismo", "misma",
                           "mismos", "mismas"});
  Rule masculine = difference(masc_endings, alt({feminine, stressed_a, not_nouns}));
  feminine = difference(feminine, not_nouns);
  return {masculine, feminine};
}

// After "1" a noun is singular ("un mes", "una vez"), after any other number plural ("tres meses"):
// a word that follows a year ("en 2001 hubo") is seldom one the number counts.
Rule plural_words(const Rule& nouns) { return compose(words_ending_in(latin_lower_letter(), {"s"}), nouns); }
Rule singular_words(const Rule& nouns) {
  Rule letter = latin_lower_letter();
  Rule singular_in_s = words_ending_in(letter, {"és", "ás", "ís", "ús", "mes", "sis", "lunes", "martes", "miércoles",
                                                "jueves", "viernes", "virus", "tórax"});
  Rule not_s = difference(plus(letter), words_ending_in(letter, {"s"}));
  return compose(alt({not_s, singular_in_s}), nouns);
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
// A plain number below a million: "0", or up to six digits without a leading zero.
Rule digits_rule() {
  Rule d = byte_range('0', '9');
  return alt({d, seq({byte_range('1', '9'), d, opt(d), opt(d), opt(d), opt(d)})});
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
  // Hours are feminine (las horas): "la una", "las veintiuna". On the twelve-hour dial the quarter
  // and the half have their words ("las nueve y media"); on the hour the hour alone is said.
  auto hour_words = [](int n) { return es_feminine(es_words(n)); };
  Rule dial = field("hours", number_map(1, 12, true, hour_words));
  Rule hours = field("hours", number_map(0, 23, true, hour_words));
  auto y = [](int n) { return "y " + es_words(n); };
  Rule minutes_any = seq({del(":"), ins(" "), field("minutes", alt({seq({del("0"), number_map(1, 9, false, y)}), number_map(10, 59, false, y)}))});
  Rule quarter = seq({del(":"), ins(" "), field("minutes", alt({cross("15", "y cuarto"), cross("30", "y media")}))});
  Rule other_minutes = seq({del(":"), ins(" "), field("minutes", alt({seq({del("0"), number_map(1, 9, false, y)}),
                                                                         compose(difference(digits(2), alt({acc("15"), acc("30")})),
                                                                                 number_map(10, 59, false, y))}))});
  // "15:30 h": the "h" a timetable writes after the time is not read.
  Rule h = opt(seq({ws_opt(), alt({del("h"), del("hrs")})}));
  Rule time = time_block(seq({alt({seq({hours, del(":00")}), seq({dial, alt({quarter, other_minutes})}),
                                   seq({compose(alt({acc("0"), acc("00"), seq({acc("1"), byte_range('3', '9')}),
                                                     seq({acc("2"), byte_range('0', '3')})}),
                                                hours),
                                        minutes_any})}),
                              h}));
  // "entre 18-25 grados": between two numbers, "y".
  Rule between = words_block(seq({any_of({"entre", "Entre"}), sp(), compose(digits_rule(), cardinal),
                                  alt({del("-"), del("\xE2\x80\x93")}), ins(" y "), compose(digits_rule(), cardinal)}));
  return {day_month_dates(day, months, cardinal, "de"), ordinal, time, range_block(cardinal, "a", "a", " "), between};
}

std::vector<Unit> spanish_units() {
  std::vector<Unit> units{{"%", "uno por ciento", "por ciento", false, true},
          {"km", "un kilómetro", "kilómetros"},
          {"m", "un metro", "metros"},
          {"cm", "un centímetro", "centímetros"},
          {"mm", "un milímetro", "milímetros"},
          {"kg", "un kilogramo", "kilogramos"},
          {"g", "un gramo", "gramos"},
          {"mg", "un miligramo", "miligramos"},
          {"l", "un litro", "litros"},
          {"ml", "un mililitro", "mililitros"},
          {"°C", "un grado Celsius", "grados Celsius"},
          {"°", "un grado", "grados"},
          {"km/h", "un kilómetro por hora", "kilómetros por hora"},
          {"m/s", "un metro por segundo", "metros por segundo"},
          {"m²", "un metro cuadrado", "metros cuadrados"},
          {"kWh", "un kilovatio hora", "kilovatios hora"},
          {"h", "una hora", "horas", true},
          {"min", "un minuto", "minutos"},
          {"t", "una tonelada", "toneladas", true},
          {"GB", "un gigabyte", "gigabytes"},
          {"MB", "un megabyte", "megabytes"},
          {"TB", "un terabyte", "terabytes"},
          {"mAh", "un miliamperio hora", "miliamperios hora"}};
  const ScaledUnitWords scaled{{"byte", "bytes"}, {"vatio hora", "vatios hora"}, {"amperio hora", "amperios hora"},
                               {"vatio", "vatios"}, {"voltio", "voltios"}, {"hercio", "hercios"}, "kilo", "mega", "giga", "tera",
                               "peta", "mili", "B", true, false, "un", "una"};
  for (Unit& unit : scaled_units(scaled, units)) units.push_back(std::move(unit));
  return units;
}

// An ordinal written with a capital, as in a title: "la Segunda Guerra Mundial".
std::string es_capital(std::string w) {
  if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
  return w;
}
// Before a masculine noun "primero" and "tercero" lose their ending: "el tercer congreso".
std::string es_ordinal_before_noun(int n) {
  std::string w = es_ordinal(n, false);
  if (ends_with(w, "primero") || ends_with(w, "tercero")) w.pop_back();
  return w;
}

void spanish_roman_numerals(Language& l) {
  // Roman numerals. After a ruler's name the ordinal up to ten and the cardinal above ("Felipe II":
  // segundo, "Alfonso XIII": trece); after a word that counts the cardinal ("el siglo XXI", "capítulo
  // IV"); between an article and its noun the ordinal ("la II Guerra Mundial", "el XX aniversario").
  Rule kings = any_of({"Felipe", "Carlos", "Fernando", "Alfonso", "Enrique", "Juan", "Pedro", "Jaime", "Sancho", "Luis",
                       "Pablo", "Pío", "Benedicto", "Gregorio", "León", "Inocencio", "Clemente", "Urbano", "Bonifacio",
                       "Ramiro", "García", "Ordoño", "Bermudo", "Francisco", "José", "Napoleón", "Guillermo", "Eduardo",
                       "Ricardo", "Jorge", "Federico", "Iván", "Nicolás", "Alejandro", "Martín", "Sixto", "Julio",
                       "Marcelo", "Adriano", "Calixto", "Pascual", "Amadeo", "Manuel", "Miguel", "Constantino",
                       "Enrique", "Rodrigo", "Recaredo", "Leovigildo", "Otón", "Segismundo", "Maximiliano"});
  Rule queens = any_of({"Isabel", "Juana", "María", "Catalina", "Victoria", "Leonor", "Urraca", "Berenguela", "Ana",
                        "Margarita", "Cristina", "Beatriz", "Blanca", "Elena", "Sofía"});
  auto regnal = [](bool feminine) {
    return roman_numeral(99, [feminine](int n) { return n <= 10 ? es_ordinal(n, feminine) : es_words(n); });
  };
  Rule counting = any_of({"siglo", "siglos", "Siglo", "capítulo", "capítulos", "Capítulo", "tomo", "Tomo", "volumen",
                          "Volumen", "acto", "Acto", "libro", "Libro", "canto", "Canto", "título", "Título", "artículo",
                          "anexo", "Anexo", "apartado", "parte", "Parte", "fase", "Fase", "temporada", "Temporada",
                          "nivel", "grupo", "Grupo", "edición", "legislatura", "Legislatura", "distrito", "Distrito"});
  Rule century = alt({counting, cross("s.", "siglo"), cross("S.", "siglo")});
  Rule and_more = opt(seq({sp(), any_of({"y", "al", "a", "o"}), sp(), roman_numeral(99, es_words)}));
  Rule starts = any_of({"El", "La", "Los", "Las", "Un", "Una", "En", "De", "Del", "Al", "Y", "O", "A", "Con", "Por",
                        "Para", "Que", "Es", "Se", "No", "Si", "Lo", "Su", "Sus", "Este", "Esta", "Ese", "Esa"});
  Rule other_name = difference(capitalized_word(), alt({kings, queens, starts}));
  // A single letter ("la X") is a numeral only before a name.
  auto before_noun = [](bool feminine, bool capital) {
    return roman_numeral(
        99,
        [feminine, capital](int n) {
          const std::string w = feminine ? es_ordinal(n, true) : es_ordinal_before_noun(n);
          return capital ? es_capital(w) : w;
        },
        capital ? 1 : 2);
  };
  auto article_then = [&](Rule article, bool feminine) {
    return seq({std::move(article), sp(),
                alt({seq({before_noun(feminine, true), sp(), capitalized_word()}),
                     seq({before_noun(feminine, false), sp(), lower_case_word()})})});
  };
  l.classes.push_back(words_block(alt({
      seq({kings, sp(), regnal(false)}), seq({queens, sp(), regnal(true)}),
      seq({century, ws_opt(), ins(" "), roman_numeral(99, es_words), and_more}),
      article_then(any_of({"la", "La"}), true), article_then(any_of({"el", "El", "del", "al"}), false),
      // Another name's numeral is a sequel's or a model's: "Rocky IV".
      weighted(seq({other_name, sp(), roman_numeral(39, es_words, 2, "IVX")}), 0.1f),
  })));
}

void spanish_hours(Language& language) {
  Rule digit = byte_range('0', '9');
  // Hours with "h": "de 10-14 h", "10 a 14 h", "9:30-13:30 h", as timetables write them.
  auto hour_words = [](int number) { return es_feminine(es_words(number)); };
  Rule hour = number_map(0, 24, false, hour_words);
  Rule minutes = alt({del(":00"), cross(":15", " y cuarto"), cross(":30", " y media"), cross(":45", " y cuarenta y cinco"),
                      seq({del(":"), ins(" y "), compose(seq({byte_range('0', '5'), digit}),
                                                        alt({seq({del("0"), number_map(1, 9, false, es_words)}),
                                                             number_map(10, 59, false, es_words)}))})});
  Rule point = seq({hour, opt(minutes), opt(del("h"))});
  Rule hours_word = seq({ws_opt(), alt({del("h"), del("hrs"), del("horas")}), ins(" horas")});
  Rule to = alt({seq({ws_opt(), alt({del("-"), del("\xE2\x80\x93")}), ws_opt(), ins(" a ")}), seq({sp(), acc("a"), sp()})});
  language.classes.push_back(words_block(seq({point, to, point, hours_word})));
}

void spanish_clock_and_calls(Language& language) {
  // "5 p. m.", "9:30 a. m.": the hour and the part of the day it falls in. The point after the "m"
  // may also end the sentence: it stays a full stop unless a word in lower case follows.
  auto hour_words = [](int number) { return es_feminine(es_words(number)); };
  Rule digit = byte_range('0', '9');
  auto part = [&](int hour_number, bool pm) {
    if (!pm) return std::string(hour_number == 12 || hour_number < 5 ? " de la madrugada" : " de la mañana");
    return std::string(hour_number == 12 ? " del mediodía" : hour_number < 8 ? " de la tarde" : " de la noche");
  };
  Rule minutes = opt(alt({cross(":00", ""), cross(":15", " y cuarto"), cross(":30", " y media"),
                          seq({del(":"), ins(" y "), compose(seq({byte_range('0', '5'), digit}),
                                                            alt({seq({del("0"), number_map(1, 9, false, es_words)}),
                                                                 number_map(10, 59, false, es_words)}))})}));
  auto meridiem = [](char letter) {
    const std::string lower(1, letter), upper(1, static_cast<char>(letter - 'a' + 'A'));
    std::vector<Rule> forms;
    for (const std::string& letter_form : {lower, upper}) {
      for (const std::string& m_form : {std::string("m"), std::string("M")}) {
        for (const char* gap : {"", " ", "\xC2\xA0"}) forms.push_back(del(letter_form + "." + gap + m_form));
      }
    }
    return alt(std::move(forms));
  };
  std::vector<Rule> clocks;
  for (bool pm : {false, true}) {
    for (int hour_number = 1; hour_number <= 12; ++hour_number) {
      Rule hour = alt({cross(std::to_string(hour_number), hour_words(hour_number)), cross(pad(hour_number, 2), hour_words(hour_number))});
      clocks.push_back(seq({hour, minutes, ws_opt(), meridiem(pm ? 'p' : 'a'), ins(part(hour_number, pm))}));
    }
  }
  for (Rule& rule : may_end_items(alt(std::move(clocks)))) language.tokens.push_back(std::move(rule));
  // The emergency numbers, said digit by digit where a call is meant: "llama al 112".
  Rule spelled = spelled_digits(es_words, " ");
  Rule emergency = compose(any_of({"112", "091", "092", "062", "061", "016", "911", "080", "085"}), spelled);
  Rule call = any_of({"llama", "llame", "llamen", "llamar", "llamad", "marca", "marque", "marcar", "Llama", "Llame", "Llamen",
                      "Llamar", "Marca", "Marque", "llamó", "llamé", "llamamos", "emergencias", "Emergencias", "urgencias",
                      "Urgencias", "emergencia", "Emergencia"});
  language.classes.push_back(words_block(seq({call, opt(acc(":")), sp(), opt(seq({any_of({"al", "el", "a", "del"}), sp()})), emergency})));
  // The service named by its number, as the subject or object of a verb: "El 112 coordinó", "el 016
  // atiende", "contactó con el 091 y"; a count goes on with what it counts ("el 112 por ciento").
  Rule verb_like = difference(lower_case_word(), any_of({"de", "del", "por", "mil", "millones", "euros", "años", "personas", "veces"}));
  language.classes.push_back(words_block(seq({any_of({"El", "el"}), sp(), emergency, alt({seq({sp(), verb_like}),
                                                                                         seq({ws_opt(), any_of({",", "."})})})})));
}

void spanish_abbreviations(Language& language) {
  Rule digit = byte_range('0', '9');
  Rule small = compose(seq({byte_range('1', '9'), opt(digit), opt(digit), opt(digit)}), language.cardinal);
  // Abbreviations.
  Abbreviations abbreviations;
  abbreviations.titles = {{"Sr.", "señor"}, {"Sra.", "señora"}, {"Srta.", "señorita"}, {"Sres.", "señores"}, {"Dr.", "doctor"},
                          {"Dra.", "doctora"}, {"D.", "don"}, {"Dña.", "doña"}, {"Dª", "doña"}, {"Prof.", "profesor"},
                          {"Profa.", "profesora"}, {"Lic.", "licenciado"}, {"Ing.", "ingeniero"}, {"Sto.", "santo"},
                          {"Sta.", "santa"}, {"Mons.", "monseñor"}, {"Gral.", "general"}};
  abbreviations.and_word = "y";
  abbreviations.anywhere = {{"p. ej.", "por ejemplo"}, {"aprox.", "aproximadamente"}, {"tel.", "teléfono"}, {"Tel.", "teléfono"},
                            {"Tlf.", "teléfono"}, {"Avda.", "avenida"}, {"Av.", "avenida"}, {"avda.", "avenida"},
                            {"C/", "calle"}, {"c/", "calle"}, {"Pza.", "plaza"}, {"Pº", "paseo"}, {"s/n", "sin número"},
                            {"c/u", "cada uno"}, {"Cía.", "compañía"}, {"Dpto.", "departamento"}, {"dpto.", "departamento"},
                            {"máx.", "máximo"}, {"mín.", "mínimo"}, {"Atte.", "atentamente"}, {"admón.", "administración"}};
  abbreviations.may_end = {{"etc", "etcétera"}, {"a. C", "antes de Cristo"}, {"d. C", "después de Cristo"}, {"EE. UU", "Estados Unidos"},
                           {"EE.UU", "Estados Unidos"}, {"Ud", "usted"}, {"Uds", "ustedes"}, {"Vd", "usted"}, {"Vds", "ustedes"},
                           {"dcha", "derecha"}, {"izq", "izquierda"}, {"izqda", "izquierda"}, {"izda", "izquierda"}};
  for (Rule& rule : abbreviation_items(abbreviations)) language.tokens.push_back(std::move(rule));
  // Before a number: "pág. 23", "núm. 4", "n.º 7", "#1".
  Pairs before_number{{"pág.", "página"}, {"págs.", "páginas"}, {"p.", "página"}, {"pp.", "páginas"},
                      {"núm.", "número"}, {"nº", "número"}, {"n.º", "número"}, {"Nº", "número"}, {"N.º", "número"},
                      {"#", "número"}, {"art.", "artículo"}, {"cap.", "capítulo"}, {"vol.", "volumen"}};
  language.tokens.push_back(token(words_block(seq({string_map(before_number), ws_opt(), ins(" "), small}))));
  language.tokens.push_back(token(words_block(cross("24/7", "veinticuatro siete"))));
  language.tokens.push_back(token(words_block(seq({cross("Q", "Q "), number_map(1, 4, false, es_words),
                                                  opt(seq({sp(), compose(seq({byte_range('1', '2'), digits(3)}), language.cardinal)}))}))));
  // ".5": a decimal written without its zero, as with a point.
  language.tokens.push_back(token(words_block(seq({del("."), ins("punto "), language.fraction}))));
}

// The readings of everyday writing beyond numbers: abbreviations, roman numerals, hours with "h",
// prices per unit and the signs of lists and reports.
void spanish_reading(Language& l) {
  spanish_roman_numerals(l);
  spanish_hours(l);
  spanish_abbreviations(l);
  spanish_clock_and_calls(l);
  // Models and seasons are names: "Boeing 737-800", "A320", "la temporada 2020-21".
  l.classes.push_back(words_block(alt({seq({capitalized_word(), sp(), model_number(l.cardinal, l.cardinal, " ")}),
                                       lettered_model(model_digits(l.cardinal, " "), l.cardinal, " ")})));
  l.classes.push_back(season_block([](int y, int next) { return es_lead(y / 1000) + (y % 1000 ? " " + es_words(y % 1000) : "") + " " + es_words(next); }));

  l.per_units = {{"mes", "al mes"}, {"año", "al año"}, {"día", "al día"}, {"semana", "a la semana"}, {"h", "la hora"},
                 {"hora", "la hora"}, {"kg", "el kilo"}, {"kilo", "el kilo"}, {"l", "el litro"}, {"litro", "el litro"},
                 {"m²", "el metro cuadrado"}, {"kWh", "el kilovatio hora"}, {"noche", "por noche"},
                 {"persona", "por persona"}, {"unidad", "la unidad"}, {"ud.", "la unidad"}, {"km", "el kilómetro"}};
}

}  // namespace

LanguageGrammars spanish() {
  auto plain = [](int n) { return es_words(n); };
  auto masculine = [](int n) { return es_apocope(es_words(n)); };
  auto feminine = [](int n) { return es_feminine(es_words(n)); };
  auto thousands = [](int n) { return es_lead(n); };
  auto feminine_thousands = [](int n) { return es_feminine(es_lead(n)); };
  Rule cardinal = spanish_grouping(spanish_cardinal(plain, thousands));
  // "3,14" is "tres coma catorce", "42,195" "cuarenta y dos coma ciento noventa y cinco".
  Rule short_fraction = compose(seq({byte_range('1', '9'), opt(byte_range('0', '9')), opt(byte_range('0', '9'))}), cardinal);
  Language language{" ", es_words, cardinal, "menos", ",", "coma", alt({short_fraction, weighted(digit_words(es_words, " "), 0.2f)}), "un",
                    {{{"€", "EUR"}, "euro", "euros", "céntimo", "céntimos", "de euros"},
                     {{"$", "USD"}, "dólar", "dólares", "centavo", "centavos", "de dólares"}},
                    spanish_classes(cardinal)};
  language.before_masculine = spanish_grouping(spanish_cardinal(masculine, thousands));
  language.before_feminine = spanish_grouping(spanish_cardinal(feminine, feminine_thousands));
  language.counted = masculine;
  language.scale_words = {"millón", "millones", "billón", "billones"};

  // A number agrees with the noun it counts: "un año", "doscientas mujeres".
  const SpanishNouns nouns = spanish_nouns();
  language.classes.push_back(words_block(alt({seq({cross("1", "un"), sp(), singular_words(nouns.masculine)}),
                                              seq({cross("1", "una"), sp(), singular_words(nouns.feminine)}),
                                              seq({not_one(with_de(*language.before_masculine)), sp(), plural_words(nouns.masculine)}),
                                              seq({not_one(with_de(*language.before_feminine)), sp(), plural_words(nouns.feminine)})})));
  // Before a masculine noun in the singular "primero" and "tercero" lose their ending: "el 3.º piso"
  // el tercer piso, "su 1.º día".
  {
    Pairs before_noun;
    for (int n = 1; n < 100; ++n) {
      if (n % 10 == 1 || n % 10 == 3) before_noun.emplace_back(std::to_string(n), es_ordinal_before_noun(n));
    }
    language.classes.push_back(words_block(seq({string_map(before_noun), alt({del(".º"), del("º")}), sp(),
                                                singular_words(alt({nouns.masculine, any_of({"día", "mapa", "problema",
                                                                                               "programa", "sistema", "tema"})}))})));
  }
  // Half agrees too: "media taza", "medio kilo".
  Rule half = half_sign();
  language.classes.push_back(words_block(alt({seq({half, ins("medio"), sp(), nouns.masculine}), seq({half, ins("media"), sp(), nouns.feminine})})));
  language.classes.push_back(fraction_block({{"1/2", "un medio"}, {"½", "un medio"}, {"1/4", "un cuarto"}, {"¼", "un cuarto"},
                                             {"3/4", "tres cuartos"}, {"¾", "tres cuartos"}, {"1/3", "un tercio"},
                                             {"2/3", "dos tercios"}, {"1/8", "un octavo"}}));
  {
    // Measures are read below a million ("384.400 km"), which keeps the grammar small.
    Rule digit = byte_range('0', '9');
    Rule below_million = alt({seq({byte_range('1', '9'), opt(digit), opt(digit), opt(seq({opt(alt({acc("."), acc(" "), acc("\xC2\xA0"),
                                                                                              acc("\xE2\x80\xAF")})),
                                                                          digits(3)}))}),
                              acc("0")});
    Language measures = language;
    measures.cardinal = compose(below_million, language.cardinal);
    measures.before_masculine = compose(below_million, *language.before_masculine);
    measures.before_feminine = compose(below_million, *language.before_feminine);
    language.classes.push_back(measure_block(measures, spanish_units()));
    // "1/2 kg": medio kilogramo, "1/2 t": media tonelada.
    language.classes.push_back(half_unit_block(spanish_units(), [](const Unit& u) {
      return (u.feminine ? "media " : "medio ") + u.one.substr(u.one.find(' ') + 1);
    }));
    Rule apart = alt({acc("."), acc(" "), acc("\xC2\xA0"), acc("\xE2\x80\xAF")});
    language.classes.push_back(large_measure_block(language, spanish_units(), million_digits(apart), [](const std::string&) { return std::string("de "); }));
  }
  language.classes.push_back(telephone_block(es_words, "más", " ", national_number()));
  spanish_reading(language);
  return assemble(std::move(language), false);
}

}  // namespace text_processing::grammars
