#include "sentence.hpp"

#include <gtest/gtest.h>

#include <random>

#include "itn_driver.hpp"
#include "itn_words.hpp"
#include "tables/sentence_tables.hpp"
#include "text.hpp"

namespace tp = text_processing;

namespace {

// Tokens joined with bars; a space before a token shows as an underscore.
std::string show_tokens(std::string_view input) {
  std::string out;
  for (const auto& t : tp::sentence::pretokenize(input)) {
    if (!out.empty()) out += " | ";
    if (!t.space_before.empty()) out += "_";
    out += t.text;
  }
  return out;
}

std::string sentence(std::string_view s, std::uint32_t limit = 16, bool aviation = false, bool keep_second = false) {
  return tp::normalize_sentence_inner(s, limit, aviation, keep_second);
}

}  // namespace

TEST(Tokenizer, SplitsEdgesAndMarks) {
  EXPECT_EQ(show_tokens("(Hello), don't"), "( | Hello | ) | , | _don | ' | t");
  EXPECT_EQ(show_tokens("wow!great..."), "wow | ! | great | . | . | .");
  EXPECT_EQ(show_tokens("1990\u20132000"), "1990 | \u2013 | 2000");
  EXPECT_EQ(show_tokens("..."), ". | . | .");
  EXPECT_EQ(show_tokens("a  \t b\u00a0c"), "a | _b | _c");
  EXPECT_EQ(show_tokens("\u00a7 5"), "\u00a7 | _5");
}

TEST(Tokenizer, DetokenizerSpacesAfterClosingMarks) {
  auto run = [](std::string_view s) {
    std::string out;
    for (const auto& t : tp::sentence::pretokenize(s)) tp::sentence::push_detokenized(out, t.space_before, t.text);
    return out;
  };
  EXPECT_EQ(run("wow!great"), "wow! great");
  EXPECT_EQ(run("(a)b"), "(a) b");
  EXPECT_EQ(run("don't"), "don't");
  EXPECT_EQ(run("a.b"), "a.b");
  EXPECT_EQ(run("x\u20135"), "x\u2013 5");
}

TEST(SentenceDriver, Sentences) {
  for (const auto& [in, out] : tp_test::kSentenceDriver) EXPECT_EQ(sentence(in), out) << in;
}

TEST(SentenceDriver, CardinalSeesAtMostFourWords) {
  // Five number words are never read as one cardinal: the decimal class reads them, with its
  // quantity word, which a thousand is not in prose.
  EXPECT_EQ(sentence("one hundred twenty three thousand"), "123000");
  EXPECT_EQ(sentence("count seventy"), "count 70");
}

TEST(SentenceDriver, KeepSecondOption) {
  EXPECT_EQ(sentence("wait a second", 16, false, true), "wait a second");
  EXPECT_EQ(sentence("wait a Second", 16, false, true), "wait a Second");
  EXPECT_EQ(sentence("I came second", 16, false, true), "I came second");
  EXPECT_EQ(sentence("I came second", 16, false, false), "I came second");
  // Inside a longer span the ordinal class is still tried.
  EXPECT_EQ(sentence("the twenty second day", 16, false, true), "the 22nd day");
}

TEST(SentenceDriver, AviationOption) {
  EXPECT_EQ(sentence("climb to one twenty", 16, true), "climb to 120");
  // Without it, "one twenty" is neither one number nor, after "to", a clock time.
  EXPECT_EQ(sentence("climb to one twenty", 16, false), "climb to one twenty");
  // The aviation reading comes before dates: "twenty twenty" is 2020, not a year or 40.
  EXPECT_EQ(sentence("heading twenty twenty", 16, true), "heading 2020");
  // With the option on, the plain cardinal reading is never tried (no word limit either).
  EXPECT_EQ(sentence("one two three four five six", 16, true), "123456");
}

TEST(SentenceDriver, SpanLimit) {
  // A number is read from its whole run of words or not at all.
  EXPECT_EQ(sentence("I have twenty one apples", 1), "I have twenty one apples");
  EXPECT_EQ(sentence("I have twenty one apples", 0), "I have twenty one apples");
  EXPECT_EQ(sentence("I have twenty one apples", 2), "I have 21 apples");
}

TEST(OneSpanDriver, ClassOrder) {
  struct Row {
    const char* in;
    const char* out;
  };
  const Row rows[] = {
      {"twenty one", "21"},
      {"  twenty one  ", "21"},
      {"", ""},
      {"one third", "1/3"},  // fractions before ordinals
      {"third", "3rd"},
      {"b twelve", "b12"},  // the word class is only in the one-span driver
      {"five.", "5 ."},
      {"five five five one two three four", "555-1234"},  // so is the telephone class
      // Pairs are no digit string: a year, or words.
      {"ten ten", "ten ten"},
      {"ten ninety four", "ten ninety four"},
      {"nineteen ninety four", "1994"},
      {"seven thirty", "07:30"},
      {"doctor smith", "dr. smith"},
      {"question mark", "?"},
      {"hello world", "hello world"},
      {"Twelve", "Twelve"},
  };
  for (const auto& r : rows) EXPECT_EQ(tp::normalize_inner(r.in), r.out) << r.in;
}

// The lower case of a run of tokens is that of its text lowered whole, whatever the letters: some
// lower-case into more or fewer bytes, a capital sigma by the letters around it (which reach across
// an apostrophe or a period), and bytes that are no UTF-8 stay as they are.
TEST(SentenceWords, ARunOfTokensLowerCasesAsItsTextDoes) {
  const char* pieces[] = {"\u03a3", "\u0391", "\u03b1", "'",      ".",      ":",      "(",      " ",
                          "\u0301", "\u00ad", "A",      "a",      "\u2019", "\u0130", "\u212a", "!",
                          "\u00a7", "\u2013", "-",      "\u03c2", "\u0345", "\u1f88", "\u00df", "1",
                          "\u02bc", "\u00b7", "\xff",   "\xce",   "TWENTY"};
  std::mt19937 rng(3);
  for (int i = 0; i < 20000; ++i) {
    std::string s;
    for (int k = 1 + static_cast<int>(rng() % 10); k > 0; --k) s += pieces[rng() % std::size(pieces)];
    const std::string_view t = tp::text::trim(s);
    if (t.empty()) continue;
    const tp::sentence::Tokens tokens = tp::sentence::tokenize(t);
    const tp::itn_words::SentenceWords words(tokens);
    for (std::size_t a = 0; a < tokens.list.size(); ++a)
      for (std::size_t b = a + 1; b <= tokens.list.size(); ++b) {
        std::string holder;
        const auto typed =
            std::string_view(tokens.joined).substr(tokens.at[a].first, tokens.at[b - 1].second - tokens.at[a].first);
        ASSERT_EQ(words.span_lower(a, b, holder), tp::text::to_lower(typed)) << t << " tokens " << a << " to " << b;
      }
  }
}
