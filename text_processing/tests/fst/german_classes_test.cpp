// German sentences of the classes that are easy to misread: hyphens and dashes, grouped digits,
// abbreviations, roman numerals, case, gender and ordinals, and units and symbols, with what a
// careful reader says for them.
#include "Sentences.hpp"

TEST(GermanClasses, HyphensAndDashesJoinNamesAndRanges) {
  tp_test::expect_spoken("de",
                         {
                             {"Die Linie U-2 fährt alle 5 Minuten.", "Die Linie U zwei fährt alle fünf Minuten."},
                             {"Der Airbus A-380 landete.", "Der Airbus A dreihundertachtzig landete."},
                             {"Die G-7 trafen sich in Elmau.", "Die G sieben trafen sich in Elmau."},
                             {"Das Ergebnis war 4-2 für Leipzig.", "Das Ergebnis war vier zu zwei für Leipzig."},
                             {"Die Kinder sind 6-10 Jahre alt.", "Die Kinder sind sechs bis zehn Jahre alt."},
                             {"Am Morgen waren es -12 Grad.", "Am Morgen waren es minus zwölf Grad."},
                             {"Der Wert fiel um -0,5 Prozent.", "Der Wert fiel um minus null Komma fünf Prozent."},
                             {"Die Sars-CoV-2-Welle ebbte ab.", "Die Sars-CoV zwei Welle ebbte ab."},
                         });
}

TEST(GermanClasses, DigitGroupsAreOneNumber) {
  tp_test::expect_spoken(
      "de", {
                {"Die Stadt hat 250 000 Einwohner.", "Die Stadt hat zweihundertfünfzigtausend Einwohner."},
                {"Es kamen 12 500 Besucher.", "Es kamen zwölftausendfünfhundert Besucher."},
                {"Das Budget beträgt 3 400 000 Euro.", "Das Budget beträgt drei Millionen vierhunderttausend Euro."},
                {"Das Haus kostet 450.000 Euro.", "Das Haus kostet vierhundertfünfzigtausend Euro."},
                {"Insgesamt 7\u00A0800 Teilnehmer.", "Insgesamt siebentausendachthundert Teilnehmer."},
                {"Er lief 10\u202F000 Meter.", "Er lief zehntausend Meter."},
            });
}

TEST(GermanClasses, AbbreviationsAreReadOut) {
  tp_test::expect_spoken(
      "de",
      {
          {"Sehr geehrter Hr. Maier, danke.", "Sehr geehrter Herr Maier, danke."},
          {"Bitte zahlen Sie bzw. überweisen Sie bis Mo.",
           "Bitte zahlen Sie beziehungsweise überweisen Sie bis Montag."},
          {"Die Praxis von Dr. med. Braun ist geschlossen.", "Die Praxis von Doktor med Braun ist geschlossen."},
          {"Er wohnt in der Schillerstr. 23.", "Er wohnt in der Schillerstraße dreiundzwanzig."},
          {"Siehe S. 42 und Abs. 3.", "Siehe Seite zweiundvierzig und Absatz drei."},
          {"Das kostet ca. 30 Euro, d. h. nicht viel.", "Das kostet circa dreißig Euro, das heißt nicht viel."},
          {"Wir haben Äpfel, Birnen usw. gekauft.", "Wir haben Äpfel, Birnen und so weiter gekauft."},
          {"Preis: 100 € zzgl. MwSt. Danach mehr.", "Preis: einhundert Euro zuzüglich Mehrwertsteuer. Danach mehr."},
          {"Geöffnet Mo.–Fr. 9-18 Uhr.", "Geöffnet Montag bis Freitag neun bis achtzehn Uhr."},
          {"Das 19. Jh. brachte viel Neues.", "Das neunzehnte Jahrhundert brachte viel Neues."},
      });
}

TEST(GermanClasses, RomanNumeralsWhereAWriterMeansThem) {
  tp_test::expect_spoken(
      "de", {
                {"Kaiser Wilhelm II. dankte ab.", "Kaiser Wilhelm der Zweite dankte ab."},
                {"Der Film Rocky IV lief im Kino.", "Der Film Rocky vier lief im Kino."},
                {"Im XIX. Jahrhundert wuchs die Stadt.", "Im neunzehnten Jahrhundert wuchs die Stadt."},
                {"Nach dem I. Weltkrieg kam die Republik.", "Nach dem ersten Weltkrieg kam die Republik."},
                {"Papst Johannes Paul II. reiste viel.", "Papst Johannes Paul der Zweite reiste viel."},
                {"Die Krönung Friedrichs II. war prunkvoll.", "Die Krönung Friedrichs des Zweiten war prunkvoll."},
                {"Unter Karl V. war das Reich groß.", "Unter Karl dem Fünften war das Reich groß."},
                {"Kapitel XII beginnt hier.", "Kapitel zwölf beginnt hier."},
            });
}

TEST(GermanClasses, CaseGenderAndOrdinalsFollowTheGoverningWord) {
  tp_test::expect_spoken(
      "de", {
                {"Am 1. und 2. Juni ist Markt.", "Am ersten und zweiten Juni ist Markt."},
                {"Vom 24. bis 26. Dezember sind Feiertage.",
                 "Vom vierundzwanzigsten bis sechsundzwanzigsten Dezember sind Feiertage."},
                {"Die Ferien gehen vom 3.–14. August.", "Die Ferien gehen vom dritten bis vierzehnten August."},
                {"Wir sehen uns am 5. um acht.", "Wir sehen uns am fünften um acht."},
                {"Der 1. FSV Mainz spielt heute.", "Der Erste FSV Mainz spielt heute."},
                {"Die Nachrichten beginnen um 19.30 Uhr.", "Die Nachrichten beginnen um neunzehn Uhr dreißig."},
                {"Er wohnt in 50667 Köln.", "Er wohnt in fünf null sechs sechs sieben Köln."},
                {"Im Notfall wählen Sie 112.", "Im Notfall wählen Sie eins eins zwei."},
                {"Der Krieg dauerte von 1939 bis 1945.",
                 "Der Krieg dauerte von neunzehnhundertneununddreißig bis neunzehnhundertfünfundvierzig."},
                {"Die Jahre 1618–1648 waren schlimm.",
                 "Die Jahre sechzehnhundertachtzehn bis sechzehnhundertachtundvierzig waren schlimm."},
                {"Der Film kam 1985.", "Der Film kam neunzehnhundertfünfundachtzig."},
                {"Ich trinke 1 Kaffee und esse 1 Brötchen.", "Ich trinke einen Kaffee und esse ein Brötchen."},
                {"Er gab mir 1 Euro für 1 Tasse.", "Er gab mir einen Euro für eine Tasse."},
                {"Sie hat 1 Hund, 1 Kater und 1 Pferd.", "Sie hat einen Hund, einen Kater und ein Pferd."},
                {"Nach 1 Stunde und 1 Tag war es vorbei.", "Nach einer Stunde und einem Tag war es vorbei."},
                {"Mit 1 großen Hund und 1 kleinen Katze.", "Mit einem großen Hund und einer kleinen Katze."},
                {"Ich kaufe 1 neues Rad.", "Ich kaufe ein neues Rad."},
                {"1 großer alter Baum fiel um.", "ein großer alter Baum fiel um."},
                {"Er gewann die 2. Runde und ein 3. Spiel.", "Er gewann die zweite Runde und ein drittes Spiel."},
                {"Sie belegte den 7. Rang.", "Sie belegte den siebten Rang."},
            });
}

TEST(GermanClasses, CaseComesFromTheWholePhrase) {
  tp_test::expect_spoken(
      "de", {
                // possessives and "kein" decline the ordinal as "ein" does
                {"Er feierte seinen 40. Geburtstag.", "Er feierte seinen vierzigsten Geburtstag."},
                {"Zu unserem 10. Jahrestag kamen alle.", "Zu unserem zehnten Jahrestag kamen alle."},
                {"Das ist meine 3. Reise.", "Das ist meine dritte Reise."},
                {"Sie bringt ihr 4. Album heraus.", "Sie bringt ihr viertes Album heraus."},
                {"Ohne euren 2. Platz wäre es nichts.", "Ohne euren zweiten Platz wäre es nichts."},
                // two-way prepositions: where the phrase leads somewhere, and where something stands
                {"Wir hoffen auf 1 Lösung.", "Wir hoffen auf eine Lösung."},
                {"Es dauerte über 1 Woche.", "Es dauerte über eine Woche."},
                {"Die Katze sitzt auf 1 Stuhl.", "Die Katze sitzt auf einem Stuhl."},
                {"In 1 Jahr ist es fertig.", "In einem Jahr ist es fertig."},
                // the noun after "als", and a place as the predicate
                {"Sie kam als 1. Läuferin an.", "Sie kam als erste Läuferin an."},
                {"Er ging als 3. Mann ins Rennen.", "Er ging als dritter Mann ins Rennen."},
                {"Er wurde 5. im Slalom.", "Er wurde Fünfter im Slalom."},
                {"Sie ist 2. geworden.", "Sie ist Zweite geworden."},
                {"Ich wurde 4.", "Ich wurde Vierter."},
                {"Der Wert war 7. Dann fiel er.", "Der Wert war sieben. Dann fiel er."},
                // numbered lists, and dates written with spaces
                {"1. Zwiebeln schneiden 2. Öl erhitzen 3. braten",
                 "erstens Zwiebeln schneiden zweitens Öl erhitzen drittens braten"},
                {"Er kam am 3. 10. 1990 an.", "Er kam am dritten Oktober neunzehnhundertneunzig an."},
                // queens and kings, large amounts after a dative preposition, streets and distances
                {"Katharina II. regierte lange.", "Katharina die Zweite regierte lange."},
                {"Die Krönung Viktorias I. war prächtig.", "Die Krönung Viktorias der Ersten war prächtig."},
                {"Er kam mit 1.500.000 Stimmen durch.", "Er kam mit einer Million fünfhunderttausend Stimmen durch."},
                {"Sie wohnt in der Kölner Str. 8.", "Sie wohnt in der Kölner Straße acht."},
                {"Der Stau beginnt bei km 112.", "Der Stau beginnt bei Kilometer einhundertzwölf."},
            });
}

TEST(GermanClasses, UnitsAndSymbols) {
  tp_test::expect_spoken(
      "de",
      {
          {"Wind mit 15 m/s.", "Wind mit fünfzehn Meter pro Sekunde."},
          {"Äpfel für 2,99 €/kg.", "Äpfel für zwei Euro neunundneunzig Cent pro Kilogramm."},
          {"Die Wohnung kostet 850 €/Monat.", "Die Wohnung kostet achthundertfünfzig Euro pro Monat."},
          {"Rund um die Uhr: 24/7 geöffnet.", "Rund um die Uhr: vierundzwanzig sieben geöffnet."},
          {"Die Zahlen für Q2 2023 sind gut.", "Die Zahlen für Q zwei zweitausenddreiundzwanzig sind gut."},
          {"Wir sind die #1 im Land.", "Wir sind die Nummer eins im Land."},
          {"Nimm 1/2 Liter Milch und 1 1/2 Tassen Mehl.", "Nimm einen halben Liter Milch und eineinhalb Tassen Mehl."},
          {"Wir brauchen 2 ½ Stunden.", "Wir brauchen zweieinhalb Stunden."},
          {"Nimm 1/2 l Milch und 1/2 kg Mehl.", "Nimm einen halben Liter Milch und ein halbes Kilogramm Mehl."},
          {"Mit ½ l Wasser und nach ½ h.", "Mit einem halben Liter Wasser und nach einer halben Stunde."},
      });
}

// A model's number by its shape: four digits after its letters in two pairs, but for a year's
// digits and a second pair that begins with a zero; three digits and fewer as the cardinal.
TEST(GermanClasses, ModelNumbersReadByTheirShape) {
  tp_test::expect_spoken("de", {
                                   {"Die RTX 4090 ist schnell.", "Die RTX vierzig neunzig ist schnell."},
                                   {"Seine GTX 1080 läuft noch.", "Seine GTX zehn achtzig läuft noch."},
                                   {"Das Modell RTX4090 ist da.", "Das Modell RTX vierzig neunzig ist da."},
                                   {"Eine Boeing 747 landete.", "Eine Boeing siebenhundertsiebenundvierzig landete."},
                                   {"Der Ford F-150 fährt.", "Der Ford F einhundertfünfzig fährt."},
                                   {"Das iPhone 15 ist neu.", "Das iPhone fünfzehn ist neu."},
                                   {"Der Airbus A320 fliegt.", "Der Airbus A dreihundertzwanzig fliegt."},
                                   {"Die Norm ISO 9001 gilt.", "Die Norm ISO neuntausendeins gilt."},
                                   {"Die WM 2014 war toll.", "Die WM zweitausendvierzehn war toll."},
                               });
}

// The units of data, energy, charge, power, voltage and frequency, with each prefix of their scale.
TEST(GermanClasses, UnitsTakeThePrefixesOfTheirScale) {
  tp_test::expect_spoken("de", {
                                   {"Der Akku hat 5000 mAh.", "Der Akku hat fünftausend Milliamperestunden."},
                                   {"Das Kraftwerk liefert 1,5 GW.", "Das Kraftwerk liefert eins Komma fünf Gigawatt."},
                                   {"Das sind 1 Wh.", "Das sind eine Wattstunde."},
                                   {"Die Datei hat 12 kB.", "Die Datei hat zwölf Kilobyte."},
                                   {"Der Chip taktet mit 3,2 GHz.", "Der Chip taktet mit drei Komma zwei Gigahertz."},
                                   {"Die Leitung führt 230 V.", "Die Leitung führt zweihundertdreißig Volt."},
                               });
}
