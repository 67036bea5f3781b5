// Sentences of German, Spanish, French, Hindi, Japanese and Chinese writing, in each language's own
// conventions, and what a careful reader of the language says for them.
#include "Sentences.hpp"

using tp_test::expect_spoken;

TEST(OtherSentences, German) {
  expect_spoken("de", {
                          {"Am 5. März beginnt die Messe.", "Am fünften März beginnt die Messe."},
                          {"Der 2. Platz ging an Berlin.", "Der zweite Platz ging an Berlin."},
                          {"In der 90. Minute fiel das Tor.", "In der neunzigsten Minute fiel das Tor."},
                          {"Wir sehen uns am 05.03.1999 wieder.",
                           "Wir sehen uns am fünften März neunzehnhundertneunundneunzig wieder."},
                          {"Sie ist 1999 geboren.", "Sie ist neunzehnhundertneunundneunzig geboren."},
                          {"Das Ticket kostet 1.000 Euro.", "Das Ticket kostet eintausend Euro."},
                          {"Die Stadt hat 1.250.000 Einwohner.",
                           "Die Stadt hat eine Million zweihundertfünfzigtausend Einwohner."},
                          {"Da liegt 1 Apfel.", "Da liegt ein Apfel."},
                          {"Das dauert 1 Stunde.", "Das dauert eine Stunde."},
                          {"Das Spiel endete 2:1.", "Das Spiel endete zwei zu eins."},
                          {"Die Preise stiegen um 2,5 %.", "Die Preise stiegen um zwei Komma fünf Prozent."},
                          {"Das Paket wiegt 3 kg.", "Das Paket wiegt drei Kilogramm."},
                          {"Geöffnet von 10-18 Uhr.", "Geöffnet von zehn bis achtzehn Uhr."},
                          {"Der Eintritt kostet 12,50 €.", "Der Eintritt kostet zwölf Euro fünfzig Cent."},
                      });
}

TEST(OtherSentences, Spanish) {
  expect_spoken("es",
                {
                    {"La ciudad tiene 21000 habitantes.", "La ciudad tiene veintiún mil habitantes."},
                    {"El autobús sale a las 21:05.", "El autobús sale a las veintiuna y cinco."},
                    {"Llegamos a la 1:05.", "Llegamos a la una y cinco."},
                    {"La entrada cuesta 12,50 €.", "La entrada cuesta doce euros cincuenta céntimos."},
                    {"Viven 21.000 personas allí.", "Viven veintiún mil personas allí."},
                    {"El 1 de mayo de 2024 es festivo.", "El primero de mayo de dos mil veinticuatro es festivo."},
                    {"El partido terminó 3-1.", "El partido terminó tres a uno."},
                });
}

TEST(OtherSentences, French) {
  expect_spoken("fr",
                {
                    {"La ville compte 1\u00A0250\u00A0000 habitants.",
                     "La ville compte un million deux cent cinquante mille habitants."},
                    {"Il a payé 1 000 euros.", "Il a payé mille euros."},
                    {"Le 1er mai 2024, tout est fermé.", "Le premier mai deux mille vingt-quatre, tout est fermé."},
                    {"Rendez-vous à 14h30.", "Rendez-vous à quatorze heures trente."},
                    {"Le match s'est terminé 3-1.", "Le match s'est terminé trois à un."},
                });
}

TEST(OtherSentences, Hindi) {
  expect_spoken("hi", {
                          {"शहर की आबादी 1,40,00,00,000 है।", "शहर की आबादी एक अरब चालीस करोड़ है।"},
                          {"15 अगस्त 1947 को भारत स्वतंत्र हुआ।", "पंद्रह अगस्त उन्नीस सौ सैंतालीस को भारत स्वतंत्र हुआ।"},
                          {"यह 1999 में हुआ।", "यह उन्नीस सौ निन्यानबे में हुआ।"},
                          {"कीमत ₹250 है।", "कीमत दो सौ पचास रुपये है।"},
                      });
}

TEST(OtherSentences, JapaneseAndChinese) {
  expect_spoken("ja", {
                          {"チケットは1,000円です。", "チケットは千円です。"},
                          {"試合は3:1で終わった。", "試合は三対一で終わった。"},
                      });
  expect_spoken("zh", {
                          {"我买了2个苹果。", "我买了两个苹果。"},
                          {"这个城市有1,250,000人。", "这个城市有一百二十五万人。"},
                          {"比赛3:1结束。", "比赛三比一结束。"},
                          {"我有12个苹果。", "我有十二个苹果。"},
                      });
}

// An amount with its hundredths and then its currency's word is money, as with the sign.
TEST(OtherSentences, AmountsBeforeTheirCurrencyWord) {
  expect_spoken("de", {{"Die Karte kostet 7,90 Euro.", "Die Karte kostet sieben Euro neunzig Cent."},
                       {"Er zahlte 0,45 Euro.", "Er zahlte fünfundvierzig Cent."},
                       {"Das macht 19,99 Franken.", "Das macht neunzehn Franken neunundneunzig Rappen."}});
  expect_spoken("es", {{"El libro cuesta 15,75 euros.", "El libro cuesta quince euros setenta y cinco céntimos."},
                       {"Pagó 1,05 dólares.", "Pagó un dólar cinco centavos."}});
  expect_spoken("fr", {{"Le pain coûte 1,20 euro.", "Le pain coûte un euro vingt centimes."},
                       {"Il a payé 8,99 dollars.", "Il a payé huit dollars quatre-vingt-dix-neuf cents."}});
  expect_spoken("zh", {{"一杯咖啡18.50元。", "一杯咖啡十八元五角。"}});
  expect_spoken("hi", {{"चाय 12.50 रुपये की है।", "चाय बारह रुपये पचास पैसे की है।"}});
  expect_spoken("ja", {{"ランチは12.50ドルです。", "ランチは十二ドル五十セントです。"}});
  // A whole amount before the word, and a decimal before another word, stay numbers.
  expect_spoken("de", {{"Das kostet 20 Euro.", "Das kostet zwanzig Euro."},
                       {"Er lief 2,50 Meter weit.", "Er lief zwei Komma fünf null Meter weit."}});
}

// Numbers that a label or their shape names: emergency numbers, postcodes, models and dates.
TEST(OtherSentences, NumbersNamedByTheirShapeOrLabel) {
  expect_spoken("de", {{"Feuerwehr: 112", "Feuerwehr: eins eins zwei"}, {"PLZ 80331", "PLZ acht null drei drei eins"}});
  expect_spoken("es", {{"El 061 atendió la llamada.", "El cero seis uno atendió la llamada."},
                       {"Urgencias: 112", "Urgencias: uno uno dos"},
                       {"El 112 por ciento", "El ciento doce por ciento"}});
  expect_spoken("fr", {{"Envoyez-le au 69001 Lyon.", "Envoyez-le au soixante-neuf zéro zéro un Lyon."},
                       {"Code postal : 33000", "Code postal : trente-trois zéro zéro zéro"},
                       {"Il y a 20000 Parisiens.", "Il y a vingt mille Parisiens."}});
  expect_spoken("zh", {{"119是火警电话。", "幺幺九是火警电话。"},
                       {"邮编：310000", "邮编：三幺零零零零"},
                       {"GTX 1080显卡很好", "GTX 一零八零显卡很好"},
                       {"737型飞机", "七三七型飞机"},
                       {"买了747个", "买了七百四十七个"}});
  expect_spoken("ja", {{"〒060-0001 札幌", "郵便番号〇六〇の〇〇〇一 札幌"},
                       {"エアバス321は", "エアバス三二一は"},
                       {"GTX 1080が", "GTX 一〇八〇が"},
                       {"レベル100に", "レベル百に"},
                       {"コーヒー300円", "コーヒー三百円"}});
  expect_spoken("en", {{"The F-250 is a truck.", "The F two fifty is a truck."},
                       {"Austin, TX 73301", "Austin, TX seven three three zero one"},
                       {"We gave Jones 257 dollars.", "We gave Jones two hundred fifty seven dollars."},
                       {"Take the SR 520 bridge.", "Take the SR five twenty bridge."},
                       {"AT 41% of them", "AT forty one percent of them"}});
}

// Two titles of one name, joined by the language's "and".
TEST(OtherSentences, TwoTitlesOfOneName) {
  expect_spoken("fr", {{"Mme et M. Leroy sont venus.", "madame et monsieur Leroy sont venus."}});
  expect_spoken("de", {{"Hr. und Fr. Becker", "Herr und Frau Becker"}});
  expect_spoken("es", {{"Sr. y Sra. López", "señor y señora López"}});
  expect_spoken("en", {{"Dr. and Mrs. Lee", "doctor and missus Lee"}});
}

// Ranges of hours and pages, units and signs in each language's way, the minus sign of typeset text
// and the Spanish ordinals that lose their ending before a noun.
TEST(OtherSentences, RangesAndUnits) {
  expect_spoken("ja", {{"営業は10時-20時です。", "営業は十時から二十時です。"},
                       {"8時～17時", "八時から十七時"},
                       {"3-5時に", "三から五時に"},
                       {"20-25ページを読む", "二十から二十五ページを読む"},
                       {"容量は512GB。", "容量は五百十二ギガバイト。"},
                       {"部屋は30㎡です。", "部屋は三十平方メートルです。"},
                       {"Ⅲ期", "三期"},
                       {"りんごは1kg800円です。", "りんごは一キロ八百円です。"},
                       {"1ユーロ＝160円になった", "一ユーロ百六十円になった"},
                       {"打率0.298を記録", "打率二割九分八厘を記録"}});
  expect_spoken("zh", {{"内存16GB", "内存十六吉字节"},
                       {"请发邮件到abc123@qq.com。", "请发邮件到abc幺二三@qq.com。"},
                       {"我有163个", "我有一百六十三个"}});
  expect_spoken("hi", {{"उसकी लंबाई 6'1\" है", "उसकी लंबाई छह फ़ुट एक इंच है"},
                       {"तापमान 98°F था", "तापमान अट्ठानबे डिग्री फ़ारेनहाइट था"},
                       {"₹1,200 करोड़ का बजट", "एक हज़ार दो सौ करोड़ रुपये का बजट"}});
  expect_spoken("de", {{"Der Akku hat 4500 mAh.", "Der Akku hat viertausendfünfhundert Milliamperestunden."},
                       {"Es sind −12 °C.", "Es sind minus zwölf Grad Celsius."},
                       {"Die Karte hat 64 GB.", "Die Karte hat vierundsechzig Gigabyte."}});
  expect_spoken("es", {{"Vive en el 5.º piso.", "Vive en el quinto piso."},
                       {"Es su 21.º año.", "Es su vigésimo primer año."},
                       {"Ocupa 1,5 GB.", "Ocupa uno coma cinco gigabytes."},
                       {"la 3.ª planta", "la tercera planta"},
                       {"el 3.º de la lista", "el tercero de la lista"}});
  expect_spoken("fr", {{"Il fait −3 °C.", "Il fait moins trois degrés Celsius."}});
  expect_spoken("en", {{"The flight took 3 h 5 min.", "The flight took three hours five minutes."}});
}
