// German sentences as they are written in news, receipts, schedules, addresses, recipes and sports
// results, and what a careful reader says for them.
#include "Sentences.hpp"

TEST(GermanSentences, ReadAsACarefulReaderWould) {
  tp_test::expect_spoken("de", {
      // news
      {"Am 5. März beginnt die Messe.", "Am fünften März beginnt die Messe."},
      {"Die Stadt hat 1.250.000 Einwohner.", "Die Stadt hat eine Million zweihundertfünfzigtausend Einwohner."},
      {"Hamburg hat 1\u202F900\u202F000 Einwohner.", "Hamburg hat eine Million neunhunderttausend Einwohner."},
      {"Die Arbeitslosenquote sank auf 5,3 %.", "Die Arbeitslosenquote sank auf fünf Komma drei Prozent."},
      {"Der Bund investiert 2,5 Mio. € in Schulen.", "Der Bund investiert zwei Komma fünf Millionen Euro in Schulen."},
      {"Der Umsatz lag bei 3 Mrd. Euro.", "Der Umsatz lag bei drei Milliarden Euro."},
      {"Der Gewinner erhält 1.000.000 €.", "Der Gewinner erhält eine Million Euro."},
      {"Das Gebäude wurde 1999 eröffnet.", "Das Gebäude wurde neunzehnhundertneunundneunzig eröffnet."},
      {"Die Mauer fiel am 9. November 1989.", "Die Mauer fiel am neunten November neunzehnhundertneunundachtzig."},
      {"Im Jahr 2024 stieg die Zahl der Touristen.", "Im Jahr zweitausendvierundzwanzig stieg die Zahl der Touristen."},
      {"Seit 1990 lebt er in Leipzig.", "Seit neunzehnhundertneunzig lebt er in Leipzig."},
      {"In den 1990er Jahren war alles anders.", "In den neunzehnhundertneunziger Jahren war alles anders."},
      {"Die Temperatur sank auf -5 °C.", "Die Temperatur sank auf minus fünf Grad Celsius."},
      {"Der Vertrag läuft vom 1. Januar bis zum 31. Dezember.",
       "Der Vertrag läuft vom ersten Januar bis zum einunddreißigsten Dezember."},
      {"Er wohnt seit 21 Jahren hier.", "Er wohnt seit einundzwanzig Jahren hier."},
      {"Berlin, den 05.03.2024", "Berlin, den fünften März zweitausendvierundzwanzig"},
      // receipts and prices
      {"Summe: 45,90 €", "Summe: fünfundvierzig Euro neunzig Cent"},
      {"Brötchen 0,35 €, Kaffee 2,50 €.", "Brötchen fünfunddreißig Cent, Kaffee zwei Euro fünfzig Cent."},
      {"MwSt. 19 %: 7,60 €", "Mehrwertsteuer neunzehn Prozent: sieben Euro sechzig Cent"},
      {"Das Ticket kostet 1.000 Euro.", "Das Ticket kostet eintausend Euro."},
      {"Der Eintritt kostet 12,50 €.", "Der Eintritt kostet zwölf Euro fünfzig Cent."},
      {"Gutschrift: -5,00 €", "Gutschrift: minus fünf Euro"},
      // schedules
      {"Der Zug fährt um 8:15 Uhr ab.", "Der Zug fährt um acht Uhr fünfzehn ab."},
      {"Geöffnet von 10-18 Uhr.", "Geöffnet von zehn bis achtzehn Uhr."},
      {"Die Sitzung beginnt um 14:30 Uhr.", "Die Sitzung beginnt um vierzehn Uhr dreißig."},
      {"Der letzte Bus fährt um 23:45 Uhr.", "Der letzte Bus fährt um dreiundzwanzig Uhr fünfundvierzig."},
      {"Treffen um 1:00 Uhr.", "Treffen um ein Uhr."},
      {"Das dauert 1 Stunde.", "Das dauert eine Stunde."},
      {"Wir bleiben 1 Woche.", "Wir bleiben eine Woche."},
      {"Nach 1 Jahr war alles vorbei.", "Nach einem Jahr war alles vorbei."},
      {"Mit 1 Hand hielt er sich fest.", "Mit einer Hand hielt er sich fest."},
      {"Da liegt 1 Apfel.", "Da liegt ein Apfel."},
      {"Ich habe 1 Frage.", "Ich habe eine Frage."},
      // addresses and telephone numbers
      {"Rufen Sie uns an: 030 12345678", "Rufen Sie uns an: null drei null eins zwei drei vier fünf sechs sieben acht"},
      {"Telefon: +49 30 1234567", "Telefon: plus neunundvierzig drei null eins zwei drei vier fünf sechs sieben"},
      {"Er wohnt im 3. Stock.", "Er wohnt im dritten Stock."},
      {"Die Wohnung hat 85 m².", "Die Wohnung hat fünfundachtzig Quadratmeter."},
      // recipes
      {"Man braucht 500 g Mehl und 2 Eier.", "Man braucht fünfhundert Gramm Mehl und zwei Eier."},
      {"Die Milch 1/2 Stunde ziehen lassen.", "Die Milch eine halbe Stunde ziehen lassen."},
      {"Bei 180 °C 25 Min. backen.", "Bei einhundertachtzig Grad Celsius fünfundzwanzig Minuten backen."},
      {"Dazu 1/4 Liter Sahne geben.", "Dazu ein Viertel Liter Sahne geben."},
      {"250 ml Milch erwärmen.", "zweihundertfünfzig Milliliter Milch erwärmen."},
      {"Das Paket wiegt 3 kg.", "Das Paket wiegt drei Kilogramm."},
      // sports
      {"Das Spiel endete 2:1.", "Das Spiel endete zwei zu eins."},
      {"Bayern gewann 3:0 gegen Dortmund.", "Bayern gewann drei zu null gegen Dortmund."},
      {"In der 90. Minute fiel das Tor.", "In der neunzigsten Minute fiel das Tor."},
      {"Sie lief die 100 m in 10,85 Sekunden.", "Sie lief die einhundert Meter in zehn Komma acht fünf Sekunden."},
      {"Er belegte den 3. Platz.", "Er belegte den dritten Platz."},
      {"Der 2. Platz ging an Berlin.", "Der zweite Platz ging an Berlin."},
      {"Es war ein 2. Platz für das Team.", "Es war ein zweiter Platz für das Team."},
      {"Zum 3. Mal in Folge gewann sie.", "Zum dritten Mal in Folge gewann sie."},
      {"Der Marathon ist 42,195 km lang.", "Der Marathon ist zweiundvierzig Komma eins neun fünf Kilometer lang."},
      {"Das Auto fuhr 120 km/h.", "Das Auto fuhr einhundertzwanzig Kilometer pro Stunde."},
  });
}

// A number with a point is an ordinal after an article, before a noun that names a place in a row
// and in a date with or without its year; before the full stop of a sentence it stays a number.
TEST(GermanSentences, OrdinalsOnlyWhereTheWriterMeansOne) {
  tp_test::expect_spoken("de", {
      {"Wir wohnen in der Lindenallee 7. Das Haus ist alt.", "Wir wohnen in der Lindenallee sieben. Das Haus ist alt."},
      {"Sie hat Zimmer 214. Ihr Mann wartet unten.", "Sie hat Zimmer zweihundertvierzehn. Ihr Mann wartet unten."},
      {"Der Zug hält an Gleis 4. Bitte einsteigen.", "Der Zug hält an Gleis vier. Bitte einsteigen."},
      {"Das Lehrbuch liegt in 5. Auflage vor.", "Das Lehrbuch liegt in fünfter Auflage vor."},
      {"Er spielt in der 2. Bundesliga.", "Er spielt in der zweiten Bundesliga."},
      {"Die 4. Klasse fährt ins Museum.", "Die vierte Klasse fährt ins Museum."},
      {"Das Büro ist im 5. Obergeschoss.", "Das Büro ist im fünften Obergeschoss."},
      {"Er landete als 3. auf dem Podest.", "Er landete als Dritter auf dem Podest."},
      {"Der Laden ist bis zum 6.1. geschlossen.", "Der Laden ist bis zum sechsten Januar geschlossen."},
      {"Abgabe ist am 15.7.", "Abgabe ist am fünfzehnten Juli."},
      {"Urlaub vom 2.9. bis 20.9. eingetragen.", "Urlaub vom zweiten September bis zwanzigsten September eingetragen."},
      {"Silvester ist der 31.12.", "Silvester ist der einunddreißigste Dezember."},
      {"Die Brezel kostet 1,00 €.", "Die Brezel kostet ein Euro."},
      {"Ein Brötchen kostet 0,40 €.", "Ein Brötchen kostet vierzig Cent."},
      {"Wir zahlen 21,00 € pro Monat.", "Wir zahlen einundzwanzig Euro pro Monat."},
      {"Die Fahrt kostet 3,05 €.", "Die Fahrt kostet drei Euro fünf Cent."},
  });
}

// Sentences of everyday writing whose numbers are read by their shape: telephone numbers, the
// emergency numbers where a call is meant, models, flights and two-year seasons.
TEST(GermanSentences, TelephoneNumbersModelsAndSeasonsByTheirShape) {
  tp_test::expect_spoken("de", {
      {"Rufen Sie uns unter 040 123456 an.", "Rufen Sie uns unter null vier null eins zwei drei vier fünf sechs an."},
      {"Den Rettungsdienst erreichen Sie unter 112.", "Den Rettungsdienst erreichen Sie unter eins eins zwei."},
      {"Bei Gefahr sofort 110 wählen.", "Bei Gefahr sofort eins eins null wählen."},
      {"Mobil: 0151 23456789", "Mobil: null eins fünf eins zwei drei vier fünf sechs sieben acht neun"},
      {"Die Lufthansa setzt eine Boeing 747-400 ein.", "Die Lufthansa setzt eine Boeing siebenhundertsiebenundvierzig vierhundert ein."},
      {"Der A321 ist voll besetzt.", "Der A dreihunderteinundzwanzig ist voll besetzt."},
      {"Flug LH400 startet um 13:05 Uhr.", "Flug LH vierhundert startet um dreizehn Uhr fünf."},
      {"In der Saison 2019/20 fiel vieles aus.", "In der Saison zweitausendneunzehn zwanzig fiel vieles aus."},
      {"Das Wintersemester 2024/25 beginnt im Oktober.", "Das Wintersemester zweitausendvierundzwanzig fünfundzwanzig beginnt im Oktober."},
  });
}
