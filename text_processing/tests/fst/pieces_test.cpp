#include "fst/pieces.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "text_processing.h"

namespace p = text_processing::fst::pieces;

namespace {

std::string marked(std::string_view s, bool by_character = false) {
  std::string m = p::mark_boundaries(s, by_character);
  for (char& c : m) {
    if (c == p::kBoundary) c = '|';
    if (c == p::kJoin) c = '~';
  }
  return m;
}

std::string fst(const std::string& input, const char* lang) {
  std::unique_ptr<char, void (*)(char*)> r(tp_tn_fst(input.c_str(), lang), tp_free_string);
  return r ? std::string(r.get()) : std::string("(null)");
}

}  // namespace

TEST(GrammarPieces, TokensMayStartOnlyBesidePunctuationAndNeverInsideANumber) {
  const std::pair<const char*, const char*> spaced[] = {
      {"(see 3)", "(|see 3|)"},       {"wow!great", "wow|!|great"}, {"x-5", "x~-5"},
      {"-5", "-|5"},                  {"$5.50,", "$5.50|,"},       {"1.000,50", "1.000,50"},
      {"10:30", "10:30"},             {"3-1", "3-1"},               {"1990\u20132000", "1990\u20132000"},
      {"don't", "don't"},             {"5kg", "5kg"},               {"\u00AB oui \u00BB", "\u00AB oui \u00BB"},
      {"\u00BFQu\u00E9?", "\u00BF|Qu\u00E9|?"}, {"1 000", "1 000"},
      // A hyphen after a letter or digit is never a sign: inside a word it stays there, between a
      // number and a word it joins them; a point after one starts no number.
      {"Aix-en-Provence", "Aix-en-Provence"}, {"COVID-19", "COVID~-19"}, {"2-for-1", "2~-for~-1"},
      {"5-$10", "5~-$10"},           {"(-5)", "(|-|5|)"},         {"at .5", "at .|5"},
      {"file.5", "file.|5"},          {"well- and", "well|- and"},
      // A currency sign and its amount are one token; two amounts glued are two.
      {"$1$1", "$1|$1"},              {"US$5", "US|$5"},            {"(€5)", "(|€5|)"},
  };
  for (const auto& [in, out] : spaced) EXPECT_EQ(marked(in), out) << in;
  // Where words are not spaced every character may start a token, but not inside a number or a Latin word.
  EXPECT_EQ(marked("\u7B2C3\u540D", true), "\u7B2C|3|\u540D");
  EXPECT_EQ(marked("1,000\u5186", true), "1,000|\u5186");
  EXPECT_EQ(marked("iPhone 15", true), "iPhone 15");
  EXPECT_EQ(marked("COVID-19\u75C5", true), "COVID~-19|\u75C5");
  EXPECT_EQ(marked("\u81F3-5", true), "\u81F3|-|5");
}

TEST(GrammarPieces, CutsOnlyWhereNoRuleReachesAcrossAndBoundsEveryPiece) {
  std::string text;
  const std::string sentence = "It costs $5.50 on Jan 5, 2024 at 10:30 am and nothing else happened that day. ";
  while (text.size() < 50 * 1024) text += sentence;
  const auto parts = p::cut(text, false);
  ASSERT_GT(parts.size(), 100u);
  for (const auto& part : parts) {
    EXPECT_LE(part.end - part.begin, p::kLongestBytes);
    const std::string_view piece(text.data() + part.begin, part.end - part.begin);
    // Every cut falls among the plain words, three words or more from an amount, a date or a time.
    const std::string first(piece.substr(0, piece.find(' ')));
    EXPECT_TRUE(first == "else" || first == "happened" || first == "that" || first == "day." || first == "It")
        << first;
  }
  // A dense run of numbers is still cut, but never between the groups of one number.
  std::string numbers;
  while (numbers.size() < 8 * 1024) numbers += "1 000 ";
  for (const auto& part : p::cut(numbers, false)) {
    EXPECT_LE(part.end - part.begin, p::kLongestBytes);
    EXPECT_EQ(numbers.substr(part.begin, 1), "1");
  }
  // Line breaks always cut; a word longer than any rule reads is copied whole.
  const std::string lines = "a 5\nb 6";
  EXPECT_EQ(p::cut(lines, false).size(), 2u);
  const std::string huge(3000, '7');
  const auto h = p::cut("x " + huge + " y", false);
  ASSERT_EQ(h.size(), 3u);
  EXPECT_TRUE(h[1].verbatim);
}

TEST(GrammarPieces, ARunOfGluedAmountsLongerThanAnyRuleReadsIsReadTokenByToken) {
  // Cut before the signs of amounts, each piece bounded and marked as glued to the one before; read
  // as the short run is read, with the spoken tokens spaced and none lost at a cut.
  struct Case {
    const char* lang;
    const char* unit;
  };
  for (const Case& c : {Case{"en", "$1"}, Case{"en", "$5."}, Case{"de", "\u20AC7,"}, Case{"fr", "$12;"}, Case{"hi", "$3"}}) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.unit);
    std::string run;
    while (run.size() < 50 * 1024) run += c.unit;
    const auto parts = p::cut(run, false);
    ASSERT_GT(parts.size(), 40u);
    for (std::size_t k = 0; k < parts.size(); ++k) {
      EXPECT_LE(parts[k].end - parts[k].begin, p::kLongestBytes);
      EXPECT_FALSE(parts[k].verbatim);
      EXPECT_EQ(parts[k].glued, k > 0);
      EXPECT_EQ(parts[k].begin, k == 0 ? 0 : parts[k - 1].end);
    }
    // Each token after the second adds what the third adds to the reading of two.
    const std::string two = fst(std::string(c.unit) + c.unit, c.lang);
    const std::string three = fst(std::string(c.unit) + c.unit + c.unit, c.lang);
    ASSERT_EQ(three.substr(0, two.size()), two);
    ASSERT_EQ(two.find('$'), std::string::npos);
    const std::string step = three.substr(two.size());
    std::string expected = two;
    for (std::size_t k = 2; k < run.size() / std::string(c.unit).size(); ++k) expected += step;
    const std::string whole = fst(run, c.lang);
    EXPECT_EQ(whole, expected);
  }
}

TEST(GrammarPieces, ALongTextReadsAsItsSentencesDo) {
  const char* sentences[] = {"It costs $5.50 on Jan 5, 2024.", "Call me at 10:30 am, ok?", "I have 5 apples.",
                             "Nothing about this one is unusual at all, really."};
  std::string text, expected;
  for (int k = 0; k < 200; ++k) {
    const char* s = sentences[k % 4];
    text += (k ? (k % 7 == 0 ? "\n" : " ") : "") + std::string(s);
    expected += (k ? (k % 7 == 0 ? "\n" : " ") : "") + fst(s, "en");
  }
  EXPECT_EQ(fst(text, "en"), expected);
  // Japanese pieces join without a space.
  const std::string ja = "\u4ECA\u65E5\u306F3\u67085\u65E5\u3067\u3059\u3002";
  std::string ja_text, ja_expected;
  for (int k = 0; k < 100; ++k) {
    ja_text += ja;
    ja_expected += fst(ja, "ja");
  }
  EXPECT_EQ(fst(ja_text, "ja"), ja_expected);
}
