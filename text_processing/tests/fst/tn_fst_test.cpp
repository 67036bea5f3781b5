#include "text_processing.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fst/driver.hpp"
#include "fst/mod.hpp"

namespace {

std::string fst(const char* input, const char* lang) {
  std::unique_ptr<char, void (*)(char*)> r(tp_tn_fst(input, lang), tp_free_string);
  return r ? std::string(r.get()) : std::string("(null)");
}

struct Case {
  const char* input;
  const char* expected;
};

void expect_all(const char* lang, std::initializer_list<Case> cases) {
  for (const auto& c : cases) EXPECT_EQ(fst(c.input, lang), c.expected) << lang << ": " << c.input;
}

}  // namespace

TEST(TnFst, ArgumentsAreChecked) {
  for (const char* lang : {"EN", "eng", "e", "", "en ", "xx", "En"}) EXPECT_EQ(fst("5", lang), "(null)") << lang;
  EXPECT_EQ(tp_tn_fst(nullptr, "en"), nullptr);
  EXPECT_EQ(tp_tn_fst("5", nullptr), nullptr);
  EXPECT_EQ(tp_tn_fst("bad \xFF byte", "en"), nullptr);
  EXPECT_EQ(tp_tn_fst("5", "e\xC3"), nullptr);
}

TEST(TnFst, EnglishWorkedExamples) {
  expect_all("en", {
                       {"It costs $5.50 on Jan 5, 2024.", "It costs five dollars fifty cents on january fifth, twenty twenty four."},
                       {"Call me at 10:30 am, ok?", "Call me at ten thirty AM, ok?"},
                       {"I have 5 apples", "I have five apples"},
                   });
}

TEST(TnFst, EnglishClasses) {
  expect_all("en", {
                       // cardinals
                       {"0", "zero"},
                       {"21", "twenty one"},
                       {"-12 degrees", "minus twelve degrees"},
                       {"1,234,567", "one million two hundred thirty four thousand five hundred sixty seven"},
                       {"100000", "one hundred thousand"},
                       {"2000000001", "two billion one"},
                       // ordinals
                       {"the 1st and 22nd", "the first and twenty second"},
                       {"12th 100th", "twelfth one hundredth"},
                       // decimals
                       {"2.5", "two point five"},
                       {"pi is 3.14", "pi is three point one four"},
                       // dotted runs: versions and network addresses
                       {"Version 3.5.1 is out.", "Version three point five point one is out."},
                       {"10.15.02", "ten point fifteen point zero two"},
                       {"ping 192.168.0.1 now", "ping one nine two dot one six eight dot zero dot one now"},
                       // money
                       {"$1", "one dollar"},
                       {"$0.05", "five cents"},
                       {"$1.01", "one dollar one cent"},
                       {"$1,000.00", "one thousand dollars"},
                       {"\xE2\x82\xAC" "20", "twenty euros"},
                       {"\xC2\xA3" "3.50", "three pounds fifty pence"},
                       // measures
                       {"5 kg", "five kilograms"},
                       {"1 kg", "one kilogram"},
                       {"2.5km", "two point five kilometers"},
                       {"50%", "fifty percent"},
                       {"6 ft", "six feet"},
                       // dates
                       {"May 3", "may third"},
                       {"on 5 January 2024", "on the fifth of january twenty twenty four"},
                       {"12/25/2023", "december twenty fifth twenty twenty three"},
                       {"June 1905", "june nineteen oh five"},
                       {"Sept. 1, 2000", "september first, two thousand"},
                       {"March 2 1900", "march second nineteen hundred"},
                       // times
                       {"10:00", "ten o'clock"},
                       {"7:05 pm", "seven oh five PM"},
                       {"9 a.m.", "nine AM."},
                       {"12:45", "twelve forty five"},
                       // words and punctuation pass through
                       {"Hello, world!", "Hello, world!"},
                       {"(see 3)", "(see three)"},
                       {"a , b", "a , b"},
                       {"don't stop", "don't stop"},
                       {"naïve café", "naïve café"},
                   });
}

TEST(TnFst, TaggerRejectionReturnsInputUnchanged) {
  for (const char* lang : {"en", "de", "es", "fr", "hi", "ja", "zh"}) {
    EXPECT_EQ(fst("", lang), "") << lang;
    EXPECT_EQ(fst("  \t ", lang), "  \t ") << lang;
  }
}

TEST(TnFst, OtherLanguagesPassWordsThroughAndReadCardinals) {
  expect_all("fr", {{"Il a 21 ans.", "Il a vingt et un ans."}, {"80 et 71", "quatre-vingts et soixante et onze"},
                    {"2000 euros", "deux mille euros"}});
  expect_all("zh", {{"我有25个苹果", "我有二十五个苹果"}, {"105", "一百零五"}, {"10", "十"}});
  expect_all("ja", {{"今日は3月5日です", "今日は三月五日です"}, {"1500", "千五百"}});
  // Words of Latin script keep the spaces between them.
  expect_all("ja", {{"Version 3.5 is out", "Version 三点五 is out"}, {"  東京 2  ", "東京 二"}});
  expect_all("zh", {{"iPhone 15 Pro Max", "iPhone 十五 Pro Max"}, {"我有  25个", "我有 二十五个"}});
  expect_all("de", {{"Ich habe 21 Äpfel.", "Ich habe einundzwanzig Äpfel."}, {"1001", "eintausendeins"}});
  expect_all("es", {{"Tengo 31000 euros.", "Tengo treinta y un mil euros."}, {"21000", "veintiún mil"}, {"100", "cien"}, {"115", "ciento quince"}});
  expect_all("hi", {{"मेरे पास 25 सेब हैं।", "मेरे पास पच्चीस सेब हैं।"}, {"1200", "एक हज़ार दो सौ"}});
}

TEST(TnFst, OtherLanguagesReadLargeAndNegativeCardinals) {
  expect_all("de", {{"21", "einundzwanzig"}, {"-7", "minus sieben"}, {"1000000", "eine Million"},
                    {"2000001", "zwei Millionen eins"}, {"101000000", "einhunderteine Millionen"},
                    {"301000000000", "dreihunderteine Milliarden"}, {"21000000", "einundzwanzig Millionen"}, {"3400500", "drei Millionen vierhunderttausendfünfhundert"},
                    {"1000000000000", "eine Billion"}, {"999999999999", "neunhundertneunundneunzig Milliarden neunhundertneunundneunzig Millionen neunhundertneunundneunzigtausendneunhundertneunundneunzig"}});
  expect_all("es", {{"1999", "mil novecientos noventa y nueve"}, {"-3", "menos tres"}, {"1000000", "un millón"},
                    {"21000000", "veintiún millones"}, {"1000000000", "mil millones"},
                    {"2500000000", "dos mil quinientos millones"}, {"1000000000000", "un billón"},
                    {"1001000001", "mil un millones uno"}});
  expect_all("fr", {{"-21", "moins vingt et un"}, {"200000", "deux cent mille"}, {"1000000", "un million"},
                    {"280000000", "deux cent quatre-vingts millions"}, {"3000000001", "trois milliards un"},
                    {"1000000000000", "un billion"}});
  expect_all("hi", {{"25", "पच्चीस"}, {"-5", "ऋण पाँच"}, {"100000", "एक लाख"}, {"12345678", "एक करोड़ तेईस लाख पैंतालीस हज़ार छह सौ अठहत्तर"},
                    {"1000000000000", "दस खरब"}});
  expect_all("zh", {{"-5", "负五"}, {"10005", "一万零五"}, {"100010", "十万零一十"}, {"123456789", "一亿二千三百四十五万六千七百八十九"},
                    {"1000000000000", "一兆"},
                    {"100005000", "一亿零五千"}, {"100000005", "一亿零五"}, {"100000000", "一亿"},
                    {"1000100000000", "一兆零一亿"}, {"1000010000000", "一兆零一千万"}, {"1000000001000", "一兆零一千"}, {"10001000", "一千万一千"},
                    {"¥100005000", "一亿零五千元"}});
  expect_all("ja", {{"10000", "一万"}, {"-5", "マイナス五"}, {"300000000", "三億"}, {"1000000000000", "一兆"},
                    {"20030", "二万三十"}});
}

TEST(TnFst, OtherLanguagesReadDatesAndTimes) {
  expect_all("de", {{"am 5. März 2024", "am fünften März zweitausendvierundzwanzig"},
                    {"05.03.1999", "fünfter März neunzehnhundertneunundneunzig"},
                    {"um 14:30 Uhr", "um vierzehn Uhr dreißig"}, {"1:00", "ein Uhr"}});
  expect_all("es", {{"el 1 de mayo de 2024", "el primero de mayo de dos mil veinticuatro"},
                    {"05/03/2024", "cinco de marzo de dos mil veinticuatro"},
                    {"a las 14:30", "a las catorce y treinta"}, {"1:05", "una y cinco"}, {"21:05", "veintiuna y cinco"}, {"9:00", "nueve"}});
  expect_all("fr", {{"le 1er mai 2024", "le premier mai deux mille vingt-quatre"},
                    {"05/03/2024", "cinq mars deux mille vingt-quatre"},
                    {"à 14h30", "à quatorze heures trente"}, {"1:00", "une heure"}, {"21h", "vingt et une heures"}});
  expect_all("hi", {{"5 मार्च 2024", "पाँच मार्च दो हज़ार चौबीस"}, {"05/03/2024", "पाँच मार्च दो हज़ार चौबीस"},
                    {"10:30", "दस बजकर तीस मिनट"}, {"10:00", "दस बजे"}});
  expect_all("zh", {{"2024年3月5日", "二零二四年三月五日"}, {"2024/3/5", "二零二四年三月五日"},
                    {"10:30", "十点三十分"}, {"10:05", "十点零五分"}, {"8:00", "八点"}});
  expect_all("ja", {{"今日は3月5日です", "今日は三月五日です"}, {"2024/3/5", "二千二十四年三月五日"},
                    {"10:30", "十時三十分"}, {"8:00", "八時"}});
}

TEST(TnFst, OtherLanguagesReadMoneyDecimalsAndOrdinals) {
  expect_all("de", {{"5 €", "fünf Euro"}, {"1€", "ein Euro"}, {"3,50 €", "drei Euro fünfzig Cent"},
                    {"$20", "zwanzig Dollar"}, {"3,14", "drei Komma eins vier"}, {"-0,5", "minus null Komma fünf"}});
  expect_all("es", {{"1 €", "un euro"}, {"5,05 €", "cinco euros cinco céntimos"}, {"$3", "tres dólares"},
                    {"3,14", "tres coma catorce"}, {"0,05", "cero coma cero cinco"},
                    {"el 1º", "el primero"}, {"la 3ª", "la tercera"}, {"el 1er", "el primer"}, {"21º", "vigésimo primero"}});
  expect_all("fr", {{"2000 euros", "deux mille euros"}, {"5 €", "cinq euros"}, {"1,20 €", "un euro vingt centimes"},
                    {"3,5", "trois virgule cinq"}, {"le 2e", "le deuxième"}, {"la 1re", "la première"},
                    {"21e", "vingt et unième"}, {"9e", "neuvième"}, {"80e", "quatre-vingtième"}});
  expect_all("hi", {{"₹5", "पाँच रुपये"}, {"₹1", "एक रुपया"}, {"₹2.50", "दो रुपये पचास पैसे"}, {"3.5", "तीन दशमलव पाँच"}});
  expect_all("zh", {{"¥25", "二十五元"}, {"$5", "五美元"}, {"3.14", "三点一四"}, {"第3名", "第三名"}});
  expect_all("ja", {{"¥500", "五百円"}, {"$5", "五ドル"}, {"3.5", "三点五"}});
}

TEST(TnFst, ConcurrentCallersShareTheGrammars) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(6);
  for (std::size_t k = 0; k < results.size(); ++k) {
    threads.emplace_back([&, k] { results[k] = fst("Call me at 10:30 am, ok?", k % 2 ? "en" : "fr"); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < results.size(); ++k) {
    EXPECT_EQ(results[k], k % 2 ? "Call me at ten thirty AM, ok?" : "Call me at dix heures trente am, ok?");
  }
}

TEST(TnFst, ABundledGrammarThatFailsToLoadGivesTheInputBack) {
  static const std::uint8_t kJunk[] = {0x1f, 0x8b, 0x08, 0x00, 0x01, 0x02};
  const text_processing::fst::LazyGrammar broken{[] { return std::span<const std::uint8_t>(kJunk); }};
  EXPECT_EQ(broken.get(), nullptr);
  EXPECT_EQ(broken.get(), nullptr);  // tried once, stays absent
  const auto* verbalizer = text_processing::fst::en::VERBALIZE.get();
  ASSERT_NE(verbalizer, nullptr);
  EXPECT_EQ(text_processing::fst::driver::normalize(broken.get(), verbalizer, nullptr, " It costs $5 ", " "),
            " It costs $5 ");
}
