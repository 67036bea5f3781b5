#include <gtest/gtest.h>

#include <string>

#include "GrammarFixtures.hpp"
#include "Tokens.hpp"
#include "fst/driver.hpp"

namespace g = text_processing::grammars;
namespace tf = text_processing::fst;
namespace d = text_processing::fst::driver;
using tf::testing::load;

namespace {

// Tagger: words as name tokens, "5" and "7" as cardinals, "@" as a token with three reorderable fields
// written in an order the verbalizer does not take first.
g::Rule tiny_tagger() {
  g::Rule cardinal = g::token(g::class_block(
      "cardinal", g::field("integer", g::alt({g::cross("5", "five"), g::cross("7", "seven")}))));
  g::Rule at = g::token(g::class_block(
      "sign", g::fields({g::field("c", g::cross("@", "three")), g::field("a", g::ins("one")),
                         g::field("b", g::ins("two"))})));
  // "#" is tagged, but no verbalizer reading exists for it.
  g::Rule hash = g::token(g::class_block("unknown", g::field("x", g::cross("#", "?"))));
  return g::whole_text_tagger(g::weighted(g::alt({cardinal, at, hash}), g::kClassWeight));
}

g::Rule tiny_verbalizer() {
  auto val = [](const char* name) { return g::seq({g::v_field(name, g::field_value()), g::ins(" ")}); };
  return g::optimize(g::alt({g::v_token_name(g::field_value()), g::v_token_class("cardinal", val("integer")),
                             g::v_token_class("sign", g::seq({val("a"), val("b"), val("c")}))}));
}

struct Grammars {
  std::unique_ptr<const tf::Grammar> tagger = load(tiny_tagger());
  std::unique_ptr<const tf::Grammar> verbalizer = load(tiny_verbalizer());
  std::unique_ptr<const tf::Grammar> identity = load(g::star(g::byte_range(1, 255)));
  std::unique_ptr<const tf::Grammar> shouting = load(g::star(g::alt({g::cross("e", "E"), g::any_byte_except("e")})));
  std::unique_ptr<const tf::Grammar> rejecting = load(g::acc("never"));
};

const Grammars& grammars() {
  static const Grammars gs;
  return gs;
}

std::string run(const tf::Grammar* post, const std::string& input, const std::string& sep = " ") {
  const auto& gs = grammars();
  return d::normalize(gs.tagger.get(), gs.verbalizer.get(), post, input, sep);
}

std::string names(const d::FieldList& list) {
  std::string out;
  for (const auto& f : list) out += f.name;
  return out;
}

}  // namespace

TEST(GrammarDriver, PipelineSpeaksTokensAndKeepsPunctuationSpacing) {
  const auto& gs = grammars();
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"I have 5 apples.", "I have five apples."},
      {"  I   have 7  ", "I have seven"},
      {"a , b", "a , b"},          // the comma pass removes the space, matching the input puts it back
      {"(5)", "(five)"},
      {"x @ y", "x one two three y"},  // the verbalizer's field order is found among the permutations
      {"a # b", "a b"},                // a token nobody can speak is dropped
  };
  for (const auto& c : cases) EXPECT_EQ(run(gs.identity.get(), c.input), c.expected) << c.input;
  EXPECT_EQ(run(nullptr, "I have 5 apples."), "I have five apples.");
  EXPECT_EQ(run(gs.shouting.get(), "see 5"), "sEE fivE");
  EXPECT_EQ(run(gs.rejecting.get(), "see 5"), "see five");  // a rejecting post-processor changes nothing
  EXPECT_EQ(run(nullptr, "I have 5", ""), "Ihavefive");
}

TEST(GrammarDriver, EveryRunOfSpacesThePostProcessorWritesBecomesOneWhereverItFalls) {
  // The post-processor writes a space for each "q" (two spaces where a "q" ends a word) and two for
  // each "e": runs of two and more spaces fall at every offset of the text, across the eight bytes
  // read at a time and in the bytes after the last eight.
  auto spacing = load(g::star(g::alt({g::cross("q", " "), g::cross("e", "  "), g::any_byte_except("qe")})));
  ASSERT_NE(spacing, nullptr);
  for (std::size_t n = 1; n < 20; ++n) {
    EXPECT_EQ(run(spacing.get(), std::string(n, 'x') + "q yyyyyyyyyy"), std::string(n, 'x') + " yyyyyyyyyy") << n;
    EXPECT_EQ(run(spacing.get(), std::string(n, 'x') + " see 5"), std::string(n, 'x') + " s fiv ") << n;
  }
}

TEST(GrammarDriver, WhatTheTaggerRejectsComesBackByteForByte) {
  const auto& gs = grammars();
  for (const std::string& input : {std::string(""), std::string("  spaced  out \t"), std::string("\n")}) {
    EXPECT_EQ(d::normalize(gs.rejecting.get(), gs.verbalizer.get(), nullptr, input, " "), input);
  }
  EXPECT_EQ(run(nullptr, " \t "), " \t ");  // the tiny tagger needs one token
  EXPECT_EQ(d::normalize(nullptr, gs.verbalizer.get(), nullptr, " 5 ", " "), " 5 ");  // absent grammar
}

TEST(GrammarDriver, TagParserReadsFieldsValuesAndMarkers) {
  d::FieldList tokens = d::TagParser(
                            "tokens { name: \"I\" } tokens { money { integer_part: \"five\" currency_maj: "
                            "\"dollars\" preserve_order: true } } tokens { name: \"\"\" } tokens { name: \"say \"hi\"\" }")
                            .fields();
  ASSERT_EQ(tokens.size(), 4u);
  EXPECT_EQ(tokens[0].value.list.at(0).value.text, "I");
  const auto& money = tokens[1].value.list.at(0);
  EXPECT_EQ(money.name, "money");
  EXPECT_EQ(names(money.value.list), "integer_partcurrency_majpreserve_order");
  EXPECT_EQ(money.value.list[2].value.kind, d::Val::Kind::order);
  EXPECT_EQ(tokens[2].value.list.at(0).value.text, "\"");
  EXPECT_EQ(tokens[3].value.list.at(0).value.text, "say \"hi\"");

  // Malformed text: parsing stops where no name can be read; what came before is kept.
  d::FieldList partial = d::TagParser("tokens { name: \"a\" } ??? tokens { name: \"b\" }").fields();
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].value.list.at(0).value.text, "a");
  EXPECT_TRUE(d::TagParser("").fields().empty());
  EXPECT_EQ(d::TagParser("tokens { name: \"open").fields().at(0).value.list.at(0).value.text, "open");
}

TEST(GrammarDriver, TagParserDepthIsBounded) {
  std::string deep = "tokens { name: \"kept\" } ";
  for (int k = 0; k < 100000; ++k) deep += "a { ";
  deep += "b: \"x\"";
  d::FieldList tokens = d::TagParser(deep).fields();  // must not exhaust the stack
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].value.list.at(0).value.text, "kept");

  std::string fine = "t ";
  for (std::size_t k = 1; k < d::kMaxTagDepth; ++k) fine += "a { ";
  fine += "b: \"x\"";
  EXPECT_EQ(d::TagParser(fine).fields().size(), 1u);  // nesting up to the limit is read in full
}

TEST(GrammarDriver, FirstSerializationIsWrittenStraightFromTheTag) {
  // Whatever the tag's spacing, quotes, markers, nesting or flaws: the text offered first, built
  // from the fields.
  std::string fine = "t { ";
  for (std::size_t k = 2; k < d::kMaxTagDepth; ++k) fine += "a { ";
  fine += "b: \"x\"";
  const std::vector<std::string> tags{
      "tokens { money { integer_part: \"one\"  fractional_part:\"56\" currency: \"$\" } }",
      "tokens { name: \"say \"hi\"\" } tokens { name: \"\"\" }",
      "tokens { date { day: \"5\" preserve_order: true month: \"May\" } }",
      "x { } y { p: \"1\" q { r: \"2\" } } z: \"3\"",
      "tokens { name: \"a\" } ??? tokens { name: \"b\" }",
      "tokens { name: \"open",
      "",
      fine,
  };
  for (const std::string& tag : tags) {
    std::string first;
    ASSERT_TRUE(d::TagParser(tag).first_serialization(first)) << tag;
    EXPECT_EQ(first, d::permute(d::TagParser(tag).fields()).front()) << tag;
  }
  std::string deep = "tokens { ";
  for (int k = 0; k < 100; ++k) deep += "a { ";
  std::string unused;
  EXPECT_FALSE(d::TagParser(deep).first_serialization(unused));  // too deep: the fields decide
}

TEST(GrammarDriver, PermsAndPermuteFollowTheGivenOrderAndAreCapped) {
  auto text = [](const char* n, const char* v) { return d::Field{n, d::Val::of_text(v)}; };
  const d::FieldList abc{text("a", "1"), text("b", "2"), text("c", "3")};
  std::vector<std::string> orders;
  for (const auto& p : d::perms(abc)) orders.push_back(names(p));
  EXPECT_EQ(orders, (std::vector<std::string>{"abc", "acb", "bac", "bca", "cab", "cba"}));
  EXPECT_EQ(d::perms({text("x", "1")}).size(), 1u);

  const d::FieldList token{{"tokens", d::Val::of_list({{"cardinal", d::Val::of_list({text("integer", "five")})}})}};
  EXPECT_EQ(d::permute(token), std::vector<std::string>{" tokens {  cardinal { integer: \"five\"  }  } "});

  d::FieldList kept = abc;
  kept.push_back({"preserve_order", d::Val::order()});
  EXPECT_EQ(d::permute(kept), std::vector<std::string>{"a: \"1\" b: \"2\" c: \"3\" preserve_order: true "});

  // Twelve fields would be 479001600 orderings; nested lists multiply. Both stay bounded.
  d::FieldList many;
  for (int k = 0; k < 12; ++k) many.push_back(text(std::string(1, static_cast<char>('a' + k)).c_str(), "v"));
  EXPECT_EQ(d::perms(many).size(), d::kMaxOrderings);
  EXPECT_EQ(names(d::perms(many).front()), "abcdefghijkl");
  const d::FieldList nested{{"x", d::Val::of_list(many)}, {"y", d::Val::of_list(many)}, text("z", "1")};
  const auto sers = d::permute(nested);
  EXPECT_LE(sers.size(), d::kMaxSerializations);
  EXPECT_FALSE(sers.empty());
}

TEST(GrammarDriver, SerializationsAreOfferedInPermutesOrderUntilOneIsTaken) {
  auto text = [](const char* n, const char* v) { return d::Field{n, d::Val::of_text(v)}; };
  const d::FieldList inner{text("p", "1"), text("q", "2")};
  const d::FieldList kept{text("r", "3"), {"preserve_order", d::Val::order()}};
  const std::vector<d::FieldList> lists{
      {{"tokens", d::Val::of_list({{"money", d::Val::of_list({text("a", "1"), text("b", "2"), text("c", "3")})}})}},
      {{"x", d::Val::of_list(inner)}, {"y", d::Val::of_list(kept)}, text("z", "4")},
  };
  for (const d::FieldList& list : lists) {
    const std::vector<std::string> all = d::permute(list);
    std::vector<std::string> offered;
    EXPECT_FALSE(d::first_taken(list, [&](const std::string& s) {
      offered.push_back(s);
      return false;
    }));
    EXPECT_EQ(offered, all);
    // Taking the third stops there.
    offered.clear();
    EXPECT_TRUE(d::first_taken(list, [&](const std::string& s) {
      offered.push_back(s);
      return offered.size() == 3;
    }));
    EXPECT_EQ(offered, std::vector<std::string>(all.begin(), all.begin() + 3));
  }
  // Past the limits the same serializations as permute's are offered.
  d::FieldList many;
  for (int k = 0; k < 8; ++k) many.push_back(text(std::string(1, static_cast<char>('a' + k)).c_str(), "v"));
  std::size_t offered = 0;
  d::first_taken(many, [&](const std::string&) { return ++offered, false; });
  EXPECT_EQ(offered, d::permute(many).size());
}

TEST(GrammarDriver, SpokenTokensKeepTheSpacingOfTheInput) {
  const auto& gs = grammars();
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"a , b", "a , b"},
      {"a, b", "a, b"},
      {"(x)", "(x)"},
      {"wait...what", "wait...what"},
      {"no marks", "no marks"},
      {"(5)", "(five)"},
      {"x,5", "x,five"},               // glued in the input, glued in the output
      {"[ 5 ]", "[ five ]"},
      {"``hi'' he said", "``hi'' he said"},
      // A hyphen inside a word is part of it; one between a number and a word joins them.
      {"Aix-en-Provence", "Aix-en-Provence"},
      {"x-5 and 5-x", "x five and five x"},
      {"-5", "-five"},                 // the tiny grammars read no sign: the mark stays where it was
      {"a #(b", "a (b"},               // a dropped token leaves the space before it
      {"a( # b", "a( b"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(gs.identity.get(), c.input), c.expected) << c.input;
  // However two texts meet, each reads as it does alone.
  EXPECT_EQ(run(gs.identity.get(), "quatre-vingts. 5"), "quatre-vingts. five");
}
