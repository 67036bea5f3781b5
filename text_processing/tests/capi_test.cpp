#include "text_processing.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "capi_support.hpp"
#include "text.hpp"

namespace {

struct Freer {
  void operator()(char* s) const { tp_free_string(s); }
};
using Result = std::unique_ptr<char, Freer>;

// The result as text, or "(null)".
std::string text_of(char* raw) {
  Result r(raw);
  return r ? std::string(r.get()) : std::string("(null)");
}

class CApi : public ::testing::Test {
 protected:
  void SetUp() override { tp_clear_rules(); }
  void TearDown() override { tp_clear_rules(); }
};

}  // namespace

TEST_F(CApi, NormalizeFunctions) {
  EXPECT_EQ(text_of(tp_normalize("twenty one")), "21");
  EXPECT_EQ(text_of(tp_normalize("")), "");
  EXPECT_EQ(text_of(tp_normalize("  hello  ")), "hello");
  EXPECT_EQ(text_of(tp_normalize_sentence("I have twenty one apples.")), "I have 21 apples.");
  EXPECT_EQ(text_of(tp_normalize_sentence("   ")), "");
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options("climb to one twenty", 1, 0, 0)), "climb to 120");
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options("wait a second", 0, 0, 1)), "wait a second");
  // One token per span: "twenty one" cannot be read whole, so it is left as spoken.
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options("I have twenty one apples", 0, 1, 0)),
            "I have twenty one apples");
  EXPECT_STREQ(tp_version(), "0.3.0");
}

TEST_F(CApi, BadArgumentsGiveNull) {
  EXPECT_EQ(tp_normalize(nullptr), nullptr);
  EXPECT_EQ(tp_normalize_sentence(nullptr), nullptr);
  EXPECT_EQ(tp_normalize_sentence_with_options(nullptr, 1, 4, 1), nullptr);
  const char* invalid[] = {"twenty \xff one", "\xc3", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"};
  for (const char* s : invalid) {
    EXPECT_EQ(tp_normalize(s), nullptr);
    EXPECT_EQ(tp_normalize_sentence(s), nullptr);
    EXPECT_EQ(tp_normalize_sentence_with_options(s, 0, 0, 0), nullptr);
  }
  tp_add_rule(nullptr, "x");
  tp_add_rule("x", nullptr);
  tp_add_rule("\xff", "x");
  tp_add_rule("x", "\xff");
  EXPECT_EQ(tp_rule_count(), 0u);
  EXPECT_EQ(tp_remove_rule(nullptr), 0);
  EXPECT_EQ(tp_remove_rule("\xff"), 0);
  tp_free_string(nullptr);
}

TEST_F(CApi, ResultsWithNulOrBadBytesAreNotReturned) {
  using text_processing::capi::to_c_string;
  EXPECT_EQ(to_c_string(std::string("a\0b", 3)), nullptr);
  EXPECT_EQ(to_c_string("a\xff"), nullptr);
  Result ok(to_c_string("caf\xc3\xa9"));
  ASSERT_NE(ok, nullptr);
  EXPECT_STREQ(ok.get(), "caf\xc3\xa9");
}

TEST_F(CApi, CustomRules) {
  tp_add_rule("Ten K", "10K");
  EXPECT_EQ(tp_rule_count(), 1u);
  EXPECT_EQ(text_of(tp_normalize("ten k")), "10K");
  EXPECT_EQ(text_of(tp_normalize_sentence("we ran ten k today")), "we ran 10K today");
  // Same key in another case replaces the written text in place.
  tp_add_rule("gee pee tee", "GPT");
  tp_add_rule("TEN K", "10k");
  EXPECT_EQ(tp_rule_count(), 2u);
  EXPECT_EQ(text_of(tp_normalize("Ten K")), "10k");
  // Rules come before every class.
  tp_add_rule("twenty one", "twenty-one");
  EXPECT_EQ(text_of(tp_normalize_sentence("I am twenty one")), "I am twenty-one");
  EXPECT_EQ(tp_remove_rule("not there"), 0);
  EXPECT_EQ(tp_rule_count(), 3u);
  EXPECT_EQ(tp_remove_rule("TWENTY ONE"), 1);
  EXPECT_EQ(text_of(tp_normalize_sentence("I am twenty one")), "I am 21");
  // A key with a trailing space is counted but can never match a trimmed span.
  tp_add_rule("hey ", "HEY");
  EXPECT_EQ(tp_rule_count(), 3u);
  EXPECT_EQ(text_of(tp_normalize("hey")), "hey");
  EXPECT_EQ(text_of(tp_normalize("gee pee tee")), "GPT");
  tp_clear_rules();
  EXPECT_EQ(tp_rule_count(), 0u);
  EXPECT_EQ(text_of(tp_normalize("gee pee tee")), "gee pee tee");
}

TEST_F(CApi, RuleAnswerThatOnlyAddsSpaceIsNoCandidate) {
  // The rule answers first, its trimmed answer equals the span, and no later class is tried on
  // that span (the cardinal class would give 21); the shorter spans are each part of a longer
  // number and are left as spoken.
  tp_add_rule("twenty one", "  twenty one ");
  EXPECT_EQ(text_of(tp_normalize_sentence("twenty one")), "twenty one");
}

TEST_F(CApi, SpanLimitIsCapped) {
  auto words = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " la" : "la");
    return s;
  };
  tp_add_rule(words(64).c_str(), "SONG");
  tp_add_rule(words(65).c_str(), "LONG SONG");
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options(words(64).c_str(), 0, 1000, 0)), "SONG");
  // A 65-token span is never tried, whatever limit the caller passes.
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options(words(65).c_str(), 0, 0xFFFFFFFFu, 0)), "SONG la");
  EXPECT_EQ(text_of(tp_normalize_sentence_with_options(words(64).c_str(), 0, 0, 0)), words(64));
}

TEST_F(CApi, HugeInputIsHandled) {
  std::string huge;
  while (huge.size() < (1u << 20)) huge += "nineteen hundred ";
  std::string expected = huge.substr(0, huge.size() - 1);
  EXPECT_EQ(text_of(tp_normalize(huge.c_str())), expected);
  std::string words;
  while (words.size() < (1u << 16)) words += "twenty one dollars and five cents at dot com ";
  std::string out = text_of(tp_normalize_sentence(words.c_str()));
  EXPECT_NE(out.find("$21.05 at dot com $21.05"), std::string::npos);
}

TEST_F(CApi, RandomTextGivesValidText) {
  // Random mixes of number words, marks and non-ASCII characters: always a result, always UTF-8.
  const char* pieces[] = {"twenty", "one", "hundred", "point", "dot", "at", "dollars", "cents", "the",
                          "of", "march", "p", "m", "oh", "double", "ssn", "minus", "quarter", "to",
                          "Ä°", "âª", "Ã", "â", "!", "(", ")", ",",
                          "'", "Â ", "  ", "	", "mister", "saint", "e s t", "x", "b"};
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::string s;
    int n = static_cast<int>(rng() % 24);
    for (int k = 0; k < n; ++k) {
      s += pieces[rng() % std::size(pieces)];
      if (rng() % 3 != 0) s += ' ';
    }
    for (auto* fn : {tp_normalize, tp_normalize_sentence}) {
      char* out = fn(s.c_str());
      ASSERT_NE(out, nullptr) << s;
      EXPECT_TRUE(text_processing::text::is_valid_utf8(out)) << s;
      tp_free_string(out);
    }
  }
}

TEST_F(CApi, ConcurrentCallersAndRuleChanges) {
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 300; ++i) {
        if (t % 3 == 0) {
          std::string key = "rule " + std::to_string(t) + " " + std::to_string(i % 10);
          tp_add_rule(key.c_str(), "R");
          if (i % 4 == 0) tp_remove_rule(key.c_str());
          (void)tp_rule_count();
        } else {
          if (text_of(tp_normalize_sentence("I have twenty one apples.")) != "I have 21 apples.") wrong = true;
          std::string rule = text_of(tp_normalize("rule 0 1"));
          if (rule != "R" && rule != "rule 0 1") wrong = true;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(wrong.load());
}

TEST(SharedLibrary, ExportsTheCInterface) {
  void* handle = dlopen(TP_SHARED_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  auto version = reinterpret_cast<const char* (*)()>(dlsym(handle, "tp_version"));
  auto normalize = reinterpret_cast<char* (*)(const char*)>(dlsym(handle, "tp_normalize_sentence"));
  auto release = reinterpret_cast<void (*)(char*)>(dlsym(handle, "tp_free_string"));
  ASSERT_TRUE(version && normalize && release);
  EXPECT_STREQ(version(), "0.3.0");
  char* out = normalize("twenty one apples");
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out, "21 apples");
  release(out);
  // Internal C++ symbols stay hidden.
  EXPECT_EQ(dlsym(handle, "_ZN15text_processing15normalize_innerB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"),
            nullptr);
  dlclose(handle);
}
