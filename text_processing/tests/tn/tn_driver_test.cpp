#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "text_processing.h"
#include "tn_driver.hpp"

namespace tp = text_processing;

namespace {

struct Freer {
  void operator()(char* s) const { tp_free_string(s); }
};

std::string text_of(char* raw) {
  std::unique_ptr<char, Freer> r(raw);
  return r ? std::string(r.get()) : std::string("(null)");
}

std::string sentence(const char* s) { return text_of(tp_tn_normalize_sentence(s)); }

}  // namespace

TEST(TnOneSpanDriver, ClassOrder) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"  42  ", "forty two"},
      {"", ""},
      {"hello world", "hello world"},
      {"Dr.", "doctor"},
      {"2+2=4", "two plus two equals four"},       // math before range
      {"2+3", "two plus three"},                   // range
      {"Chapter IV", "Chapter four"},              // roman
      {"$5-$10", "five dollars to ten dollars"},   // money declines, range reads both sides
      {"$5.50", "five dollars fifty cents"},
      {"5 km", "five kilometers"},
      {"1999", "nineteen ninety nine"},            // date before cardinal
      {"1900", "one thousand nine hundred"},       // not a year: cardinal
      {"10:30", "ten thirty"},
      {"3/4", "three quarters"},                   // fraction before range and electronic
      {"TCP/IP", "tcp slash ip"},
      {"1990-2000", "nineteen ninety to two thousand"},
      {"555-123-4567", "five five five, one two three, four five six seven"},  // range declines first
      {"555-1234", "five five five, one two three four"},  // a pair of cardinals to range, but a phone number
      {"5-10", "five to ten"},
      {"21st", "twenty first"},
      {"3.14", "three point one four"},
      {"12345", "one two three four five"},
      // Address, serial and word are read only inside sentences.
      {"123 Main St", "123 Main St"},
      {"ABC123", "ABC123"},
      {"AT&T", "AT&T"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(tp::tn_normalize(r.in), r.out) << r.in;
    EXPECT_EQ(text_of(tp_tn_normalize(r.in)), r.out) << r.in;
  }
}

TEST(TnSentenceDriver, ChainGivesClassPriorities) {
  struct Row {
    const char* span;
    std::uint8_t priority;
  };
  const Row rows[] = {
      {"Mr", 100},          {"a*b=c", 96},  {"Louis XIV", 94}, {"$5", 95},         {"5 km", 90},
      {"123 Main St", 89},  {"2020s", 88},  {"7pm", 85},       {"1/2", 81},        {"example.com", 82},
      {"5-10", 79},         {"(555) 123-4567", 78}, {"555-1234", 78}, {"2nd", 75}, {".5", 73},       {"1,000", 70},
      {"B-52", 65},         {"AT&T", 60},
  };
  for (const auto& r : rows) {
    auto got = tp::tn_parse_span(r.span);
    ASSERT_TRUE(got.has_value()) << r.span;
    EXPECT_EQ(got->second, r.priority) << r.span;
  }
  EXPECT_EQ(tp::tn_parse_span(""), std::nullopt);
  EXPECT_EQ(tp::tn_parse_span("hello"), std::nullopt);
}

TEST(TnSentenceDriver, MixedSentences) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"The ticket costs $5.50 and the show starts at 7:30 pm on Jan 5, 2020.",
       "The ticket costs five dollars fifty cents and the show starts at seven thirty PM on january fifth, "
       "twenty twenty."},
      {"Call (555) 123-4567 or 1-800-FLOWERS before 10:00 am EST.",
       "Call five five five, one two three, four five six seven or one, eight hundred, FLOWERS before ten AM "
       "EST."},
      {"Ship it to 123 N Main St, Springfield, IL 62704 by 12/25/2021.",
       "Ship it to one twenty three North Main Street, Springfield, Illinois six two seven zero four by december "
       "twenty fifth twenty twenty one."},
      {"Chapter IV covers Louis XIV and the 1990s; see pages 5-10.",
       "Chapter four covers Louis the fourteenth and the nineteen nineties; see pages five to ten."},
      {"Dr. Smith ran 5 km in 1990-2000 and paid $5-$10 for 3/4 of a pie.",
       "doctor Smith ran five kilometers in nineteen ninety to two thousand and paid five dollars to ten dollars "
       "for three quarters of a pie."},
      {"Email john.smith@example.com or visit https://example.com/index.html today!",
       "Email john dot smith at example dot com or visit HTTPS colon slash slash example dot com slash index dot "
       "HTML today!"},
      {"It was 10:00-11:00, about 2+2=4 people, and 21st place for AT&T.",
       "It was ten o'clock to eleven o'clock, about two plus two equals four people, and twenty first place for "
       "AT and T."},
      {"Send $1,000 to 1234 Elm St, Austin, TX 78701-1234 and call +1 555 123 4567.",
       "Send one thousand dollars to twelve thirty four Elm Street, Austin, Texas 78701-1234 and call plus one, "
       "five five five, one two three, four five six seven."},
      {"Henry VIII had 6 wives, and Part II covers 1509-1547.",
       "Henry the eighth had six wives, and Part two covers fifteen oh nine to fifteen forty seven."},
      {"Temperatures hit -5 \u00B0C on 2020-01-05, up 10% from the 1850s.",
       "Temperatures hit minus five degrees Celsius on january fifth twenty twenty, up ten percent from the "
       "eighteen fifties."},
      {"It was 1920x1080 at 60/s and 5 mg/kg of R2D2.",
       "It was one thousand nine hundred and twenty x one thousand eighty at sixty per second and five "
       "milligrams per kilogram of R two D two."},
      {"The 2nd and 3rd floors cost $1.5M/yr.", "The second and third floors cost one point five million dollars per year."},
      {"wow!great", "wow! great"},
      {"  I have   twenty   1  apples  ", "I have twenty one apples"},
      {"", ""},
      {" \t ", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}

TEST(TnSentenceDriver, PunctuationStaysWithTheSentence) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      // Commas and brackets after an amount or date are not swallowed by it.
      {"I paid $5, then left.", "I paid five dollars, then left."},
      {"We met on 5 Jan 2020, then in 3Q 2020.",
       "We met on the fifth of january twenty twenty, then in the third quarter of twenty twenty."},
      {"(see 21st)", "(see twenty first)"},
      {"Put it in your 401(k).", "Put it in your four oh one k."},
      // The closing full stop stays, except after an abbreviation that owns it.
      {"It costs $5.", "It costs five dollars."},
      {"He moved to the U.S.", "He moved to the US."},
      {"Bring pens, paper, etc.", "Bring pens, paper, et cetera"},
      {"Meet at 10:30 a.m. tomorrow.", "Meet at ten thirty AM tomorrow."},
      {"meet at 7 p.m.", "meet at seven PM."},
      {"It ends here .", "It ends here ."},
      // A full stop before initials or a number ends the sentence before them.
      {"We left. U.S. troops stayed.", "We left. US troops stayed."},
      {"It ended. 1990-2000 was calm.", "It ended. nineteen ninety to two thousand was calm."},
      {"...", "..."},
      {".", "."},
      // Prose after an address is read by its own classes, not copied into the address.
      {"Go to 5 Elm Rd, then pay $5", "Go to five Elm Road, then pay five dollars"},
      {"5 Elm Rd, il 62704", "five Elm Road, il six two seven zero four"},
  };
  for (const auto& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}

// Readings that the literal chain would give wrongly, mended by what stands around the span.
TEST(TnSentenceDriver, ReadingsDependOnTheirNeighbours) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      // A seven-digit local number is a phone number, not a range of two numbers.
      {"Call 555-1234 now.", "Call five five five, one two three four now."},
      {"Read pages 5-10 of 1990-2000.", "Read pages five to ten of nineteen ninety to two thousand."},
      {"Years 1234-5678 and 100-20000", "Years twelve thirty four to fifty six seventy eight and one hundred to two zero zero "
       "zero zero"},
      // A day-first date brings its own "the"; one already written is not doubled.
      {"The 5 January 2020 was cold.", "The fifth of january twenty twenty was cold."},
      {"THE 3Q 2020 report", "THE third quarter of twenty twenty report"},
      {"We met on the 5 January.", "We met on the fifth of january."},
      {"We met on 5 January.", "We met on the fifth of january."},
      // A function word capitalised at a sentence start is no name before a roman numeral.
      {"In DC the rents are high.", "In DC the rents are high."},
      {"Rents rose. On MD it fell! \"At CD prices?\" It did.", "Rents rose. On MD it fell! \"At CD prices?\" It did."},
      {"Louis XIV was king.", "Louis the fourteenth was king."},
      {"In Louis XIV we trust.", "In Louis the fourteenth we trust."},
      {"Part II is long. Chapter IV too.", "Part two is long. Chapter four too."},
      // A unit abbreviation is the unit only after a number, and then takes its full stop along.
      {"Come in.", "Come in."},
      {"Come in. Sit down.", "Come in. Sit down."},
      {"in. or out", "in. or out"},
      {"5 in.", "five inches"},
      {"He is 6 ft. tall", "He is six feet tall"},
      {"Add 1/2 lb. of flour", "Add one half pounds of flour"},
  };
  for (const auto& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}

TEST(TnSentenceDriver, SignsNumeralsAndRanges) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      // A sign is read, never dropped with a phone reading of the digits.
      {"It was -7654321 degrees.", "It was minus seven million six hundred fifty four thousand three hundred and "
                                   "twenty one degrees."},
      {"The balance is -5 today.", "The balance is minus five today."},
      // A numeral is an ordinal only after a monarch's, pope's or heir's name.
      {"Henry VIII had six wives.", "Henry the eighth had six wives."},
      {"Pope Benedict XVI resigned.", "Pope Benedict the sixteenth resigned."},
      {"John Smith III spoke.", "John Smith the third spoke."},
      {"World War II ended in 1945.", "World War two ended in nineteen forty five."},
      {"Rocky III is a film.", "Rocky three is a film."},
      {"Read Chapter IV tonight.", "Read Chapter four tonight."},
      {"Super Bowl LV was in Tampa.", "Super Bowl fifty five was in Tampa."},
      {"Apollo XI landed.", "Apollo eleven landed."},
      {"Washington DC is big.", "Washington DC is big."},
      {"Take vitamin C daily.", "Take vitamin C daily."},
      // A range of numbers is read with "to".
      {"Read pages 10-20 tonight.", "Read pages ten to twenty tonight."},
      {"The score was 3-2.", "The score was three to two."},
  };
  for (const auto& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}

TEST(TnSentenceDriver, BackticksAndSpanLimit) {
  EXPECT_EQ(sentence("He said ``hello'' and left."), "He said \"hello'' and left.");
  EXPECT_EQ(sentence("``5``"), "\"five\"");
  // One token per span: no class sees "Jan 5, 2020" whole.
  EXPECT_EQ(tp::tn_normalize_sentence_with_max_span("on Jan 5, 2020", 1), "on Jan five, twenty twenty");
  EXPECT_EQ(tp::tn_normalize_sentence_with_max_span("on Jan 5, 2020", 0), "on Jan five, twenty twenty");
  EXPECT_EQ(tp::tn_normalize_sentence_with_max_span("on Jan 5, 2020", 16), "on january fifth, twenty twenty");
}

TEST(TnCApi, BadArgumentsGiveNull) {
  EXPECT_EQ(tp_tn_normalize(nullptr), nullptr);
  EXPECT_EQ(tp_tn_normalize_sentence(nullptr), nullptr);
  const char* invalid[] = {"$5 \xff", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const char* s : invalid) {
    EXPECT_EQ(tp_tn_normalize(s), nullptr);
    EXPECT_EQ(tp_tn_normalize_sentence(s), nullptr);
  }
  EXPECT_EQ(sentence("   "), "");
  EXPECT_EQ(text_of(tp_tn_normalize("")), "");
}

// Random texts from the characters the classes look at: every valid input gets a (valid UTF-8)
// result, so no class cuts a character in half or fails on a shape it half recognises.
TEST(TnCApi, EveryValidTextGetsAResult) {
  const char* const alphabet[] = {"0", "1", "5", "9", " ", ".", ",", "/", "-", ":", "@", "+", "x", "X",
                                  "$", "\u20AC", "\u00A3", "\u00B0", "\u00B3", "\u00E9", "a", "Q", "s", "St",
                                  "km", "th", "pm", "(", ")", "'", "`", "=", "*", "I", "V", "&", "#", "www.",
                                  "Jan", "US$", "\u2013", "\u00A0"};
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const auto len = rng() % 24;
    for (unsigned k = 0; k < len; ++k) s += alphabet[rng() % std::size(alphabet)];
    EXPECT_NE(text_of(tp_tn_normalize(s.c_str())), "(null)") << s;
    EXPECT_NE(sentence(s.c_str()), "(null)") << s;
  }
}

TEST(TnCApi, ConcurrentCallersAgree) {
  const std::vector<std::string> inputs = {
      "Call (555) 123-4567 on Jan 5, 2020.", "Dr. Smith paid $5.50 for 3/4 lb at 7pm.",
      "Visit www.example.com or 123 Main St, Springfield, IL 62704.", "Louis XIV reigned 1643-1715, AT&T says.",
  };
  std::vector<std::string> expected;
  for (const auto& s : inputs) expected.push_back(sentence(s.c_str()));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        std::size_t k = static_cast<std::size_t>(i + t) % inputs.size();
        if (sentence(inputs[k].c_str()) != expected[k]) ++mismatches[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(TnCApi, SharedLibraryExportsTheFunctions) {
  void* handle = dlopen(TP_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto tn = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "tp_tn_normalize"));
  auto tn_sentence = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "tp_tn_normalize_sentence"));
  auto release = reinterpret_cast<void (*)(char*)>(dlsym(handle, "tp_free_string"));
  ASSERT_TRUE(tn && tn_sentence && release);
  char* a = tn("$1");
  char* b = tn_sentence("pay $1 now");
  ASSERT_TRUE(a && b);
  EXPECT_STREQ(a, "one dollar");
  EXPECT_STREQ(b, "pay one dollar now");
  release(a);
  release(b);
  dlclose(handle);
}

// The sentence driver skips the classes whose screens show they would decline; on random mixes of
// what the classes read it must give what asking every class gives.
TEST(TnSentenceDriver, ScreensChangeNothing) {
  const char* pieces[] = {
      "5",     "21",   "2nd",  "1,000", "-7",   "3.5",  "$5",    "US$3", "\u20AC4", "\u00A35", "5%",   "10:30",
      "pm",    "p.m.", "EST",  "3/4",   "1/2",  "km",   "5km",   "kg",   "ft.",     "in.",    "lb",   "mph",
      "x",     "5x10", "2+3",  "2+2=4", "x=y",  "=",    "-",     "5-10", "1990s",   "'80s",   "mid-1990s",
      "Jan",   "Jan.", "January", "5th", "the", "of",   "2020",  "BC",   "AD",      "Q3",     "Dr.",  "Mr",
      "St",    "AT&T", "etc.", "A.B.", "Louis", "Henry", "John", "Smith", "XIV",    "II",     "IV",   "Chapter",
      "War",   "DC",   "V",    "@",     "john@example.com", "www.example.com", "https://a.b/c", "a/b", "and/or",
      "192.168.0.1", "(555)", "123-4567", "1-800-FLOWERS", "+1", "555", "ABC123", "R2D2", "#1", "60/s",
      "123 Main St", "Springfield,", "IL", "62704", "N", "Ave", "I",  "it",  "was", "on", "in", "at", ",",
      ".",     "!",    "?",    "\"",    "(",    ")",    "``",    "\u00B0C", "-5",  "\u00BD", "Rs", "K",
      "5 pm",  "10:30 am EST", "7 p.m", "Jan 5, 2020", "5th of January", "500 B.C.", "Q3 2020", "2020-01-05",
      "01/05/2020", "5-10 km", "$5-$10", "10:00-11:00", "1980s-1990s", "1990-2000", "5 million", "3.5 K",
      "5 x 10 m", "5 mg/kg", "3 1/2", "1.5-inch", "2x", "5X10", "M", "mid-", "-$5", "5 B", "12:00:01",
      // What the sentence driver reads by its shape and its neighbours.
      "call", "dial", "911", "000", "112", "operator", "or", "Boeing", "737-800", "A350-900", "F-150",
      "Flight", "BA", "117", "2019-20", "2024/25", "2022\u201323", "1990\u20132000", "6'2\"", "5' 4\"", "p.",
      "pp.", "No.", "40-45", "1/15", "7/4", "24/7", "10/10", "555 0123", "020 7946 0958", "2020 4500",
  };
  std::mt19937 rng(11);
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      if (k > 0 && rng() % 5 != 0) s += ' ';
      s += pieces[rng() % std::size(pieces)];
    }
    EXPECT_EQ(tp::tn_normalize_sentence_with_max_span(s, 16), tp::tn_normalize_sentence_unscreened(s, 16)) << s;
  }
}

// What stands between the pieces the driver reads stays as written: a comma or a semicolon after a
// word is no part of the date that follows it.
TEST(TnSentenceDriver, KeepsTheWordsAndMarksBetweenPieces) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"Friday, March 8. We met.", "Friday, march eighth. We met."},
      {"On Monday, June 3, we met at 5 p.m.", "On Monday, june third, we met at five PM."},
      {"Tuesday; April 2 was rainy.", "Tuesday; april second was rainy."},
      {"Meet me at 42 Main St. in the morning.", "Meet me at forty two Main Street in the morning."},
      {"He lives at 12 Oak St. Then he moved.", "He lives at twelve Oak Street. Then he moved."},
  };
  for (const Row& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}

// "in" after a number is the unit only where a measure goes before it or a word of size after it;
// elsewhere it is the preposition.
TEST(TnSentenceDriver, InIsAUnitOnlyAfterAMeasure) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"3 in 10 adults agree.", "three in ten adults agree."},
      {"1 in 5 people said no.", "one in five people said no."},
      {"It opened 5 in 2019.", "It opened five in twenty nineteen."},
      {"She scored 2 in the first half.", "She scored two in the first half."},
      {"Add 3 in Boston.", "Add three in Boston."},
      {"They won 4 in a row.", "They won four in a row."},
      {"The board is 12 in wide.", "The board is twelve inches wide."},
      {"He is 4 ft 2 in tall.", "He is four feet two inches tall."},
      {"We got 2 in. of rain.", "We got two inches of rain."},
  };
  for (const Row& r : rows) EXPECT_EQ(sentence(r.in), r.out) << r.in;
}
