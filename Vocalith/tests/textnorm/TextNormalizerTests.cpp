#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "models/TextUtils.hpp"
#include "sentence_tables.hpp"
#include "textnorm/GrammarTextNormalizer.hpp"
#include "textnorm/TextNormalizer.hpp"

using platform::foundation::NLLexicalClass;
using vocalith::GrammarTextNormalizer;
using vocalith::TextNormalizer;

namespace {

// Answers by byte offset; every other offset is "other word". Records what it was asked.
struct FakeTagger final : platform::foundation::NLTagger {
    std::map<std::size_t, NLLexicalClass> answers;
    std::vector<std::size_t>* asked = nullptr;
    void setString(std::string) override {}
    std::optional<NLLexicalClass> lexicalClass(std::size_t offset) const override {
        if (asked) asked->push_back(offset);
        auto it = answers.find(offset);
        return it == answers.end() ? NLLexicalClass::otherWord : it->second;
    }
};

struct Fake {
    std::map<std::size_t, NLLexicalClass> answers;
    std::vector<std::size_t> asked;
    int made = 0;
    TextNormalizer normalizer() {
        return TextNormalizer([this] {
            ++made;
            auto t = std::make_unique<FakeTagger>();
            t->answers = answers;
            t->asked = &asked;
            return t;
        });
    }
};

const std::string kE000 = "\xEE\x80\x80";
const std::string kE001 = "\xEE\x80\x81";
const std::string kE002 = "\xEE\x80\x82";

}  // namespace

TEST(TextNormalizerMasking, MasksOrdinaryUsesOfPunctuationWords) {
    Fake fake;
    fake.answers[std::string("the class ").size()] = NLLexicalClass::noun;
    auto n = fake.normalizer();
    auto [masked, table] = n.maskAmbiguousWords("the class Period ended");
    EXPECT_EQ(masked, "the class " + kE000 + " ended");
    EXPECT_EQ(table, (TextNormalizer::MaskTable{{kE000, "Period"}}));
    EXPECT_EQ(TextNormalizer::restoreMaskedWords(masked, table), "the class Period ended");
    EXPECT_EQ(n.normalizeSentence("the class period ended"), "the class period ended");
}

TEST(TextNormalizerMasking, TableOfEdgeCases) {
    {
        Fake fake;  // one word: never masked, whatever the tagger says
        fake.answers[0] = NLLexicalClass::noun;
        auto [masked, table] = fake.normalizer().maskAmbiguousWords("period");
        EXPECT_EQ(masked, "period");
        EXPECT_TRUE(table.empty());
    }
    {
        Fake fake;  // a repeated word is asked at each of its places and takes the class of each
        fake.answers[2] = NLLexicalClass::noun;
        auto [masked, table] = fake.normalizer().maskAmbiguousWords("a dot b dot c dot");
        EXPECT_EQ(masked, "a " + kE000 + " b dot c dot");
        EXPECT_EQ(fake.asked, (std::vector<std::size_t>{2, 8, 14}));
        fake.answers.clear();
        fake.answers[14] = NLLexicalClass::noun;
        fake.asked.clear();
        std::tie(masked, table) = fake.normalizer().maskAmbiguousWords("a dot b dot c dot");
        EXPECT_EQ(masked, "a dot b dot c " + kE000);
        EXPECT_EQ(table, (TextNormalizer::MaskTable{{kE000, "dot"}}));
    }
    {
        Fake fake;  // runs of spaces go once an ambiguous word occurs, masked or not
        auto [masked, table] = fake.normalizer().maskAmbiguousWords("  a  dash   b ");
        EXPECT_EQ(masked, "a dash b");
        EXPECT_TRUE(table.empty());
    }
    {
        Fake fake;  // no ambiguous word: untouched, and no tagger is made
        auto [masked, table] = fake.normalizer().maskAmbiguousWords("  plain   text ");
        EXPECT_EQ(masked, "  plain   text ");
        EXPECT_EQ(fake.made, 0);
    }
    for (NLLexicalClass cls : {NLLexicalClass::verb, NLLexicalClass::adjective, NLLexicalClass::adverb}) {
        Fake fake;
        fake.answers[5] = cls;  // "dash"
        EXPECT_EQ(fake.normalizer().maskAmbiguousWords("I'll dash").first, "I'll " + kE000);
    }
    for (NLLexicalClass cls : {NLLexicalClass::otherWord, NLLexicalClass::determiner, NLLexicalClass::punctuation}) {
        Fake fake;
        fake.answers[5] = cls;  // "dash"
        EXPECT_EQ(fake.normalizer().maskAmbiguousWords("I'll dash").first, "I'll dash");
    }
}

TEST(TextNormalizerMasking, PlaceholdersNeverClashWithCharactersOfTheText) {
    Fake fake;
    const std::string text = "keep " + kE000 + kE001 + " the period";
    fake.answers[text.find("period")] = NLLexicalClass::noun;
    auto n = fake.normalizer();
    auto [masked, table] = n.maskAmbiguousWords(text);
    EXPECT_EQ(masked, "keep " + kE000 + kE001 + " the " + kE002);
    EXPECT_EQ(TextNormalizer::restoreMaskedWords(masked, table), text);
    EXPECT_EQ(n.normalizeSentence(text), text);  // the text's own U+E000 is not turned into "period"
}

// On random mixes of the words the masking looks at, every masked word comes back where it was and
// no placeholder is left in what the library gives.
TEST(TextNormalizerMasking, EveryMaskedWordComesBack) {
    const char* pieces[] = {
        "dot",  "Dot",     "DOT",         "period", "dash",     "colon",   "pipe", "slash", "plus",
        "hash", "percent", "percentage",  "dot.",   "the",      "a",       "at",   "to",    "we",
        "is",   "of",      "five",        "twenty", "anna",     "example", "com",  "tag",   "question mark",
        ",",    ".",       kE000.c_str(), "  ",     "h t t p s"};
    std::mt19937 rng(11);
    const auto& n = TextNormalizer::shared();
    int maskedTexts = 0;
    for (int i = 0; i < 1500; ++i) {
        std::string text;
        const int count = 1 + static_cast<int>(rng() % 12);
        for (int k = 0; k < count; ++k) {
            if (k > 0) text += ' ';
            text += pieces[rng() % std::size(pieces)];
        }
        const auto [masked, table] = n.maskAmbiguousWords(text);
        if (table.empty()) continue;
        ++maskedTexts;
        std::string single;  // the text's words between single spaces
        for (const auto& w : vocalith::text::splitDroppingEmpty(text, ' ')) single += (single.empty() ? "" : " ") + w;
        EXPECT_EQ(TextNormalizer::restoreMaskedWords(masked, table), single) << text;
        const std::string out = n.normalizeSentence(text);
        for (const auto& entry : table) {
            if (text.find(entry.first) == std::string::npos) {
                EXPECT_EQ(out.find(entry.first), std::string::npos) << text;
            }
        }
    }
    EXPECT_GT(maskedTexts, 300);
}

TEST(TextNormalizer, CallsTheLibraryAndFallsBack) {
    auto& n = TextNormalizer::shared();
    EXPECT_TRUE(n.isNativeAvailable);
    EXPECT_TRUE(n.isTnAvailable());
    EXPECT_EQ(n.version(), "0.3.0");
    EXPECT_EQ(n.normalize("twenty one"), "21");
    EXPECT_EQ(n.tnNormalize("21"), "twenty one");
    EXPECT_EQ(n.normalizeSentence("I have twenty one apples"), "I have 21 apples");
    EXPECT_EQ(n.normalizeSentence("I have twenty one apples", 0), n.normalizeSentence("I have twenty one apples", 16));
    EXPECT_EQ(n.normalizeSentence("I have twenty one apples", 1).find("21"), std::string::npos);  // one token per span
    EXPECT_FALSE(n.tnNormalizeSentence("I have 21 apples").empty());
    const std::string bad = "bad \xFF byte";
    EXPECT_EQ(n.normalize(bad), bad);  // the library's NULL falls back to the caller's text
    EXPECT_EQ(n.normalizeSentence(bad), bad);

    n.clearRules();
    n.addRule("Ten K", "10K");
    EXPECT_EQ(n.ruleCount(), 1);
    EXPECT_EQ(n.normalize("ten k"), "10K");
    EXPECT_TRUE(n.removeRule("TEN K"));
    EXPECT_FALSE(n.removeRule("ten k"));
    EXPECT_EQ(n.ruleCount(), 0);
}

TEST(TextNormalizer, NormalizesRecognitionResults) {
    vocalith::ASRResult r;
    r.text = "nothing to change";
    r.confidence = 0.5f;
    r.duration = 2;
    r.performanceMetrics = vocalith::ASRPerformanceMetrics{};
    r.ctcDetectedTerms = std::vector<std::string>{"x"};
    const auto same = TextNormalizer::shared().normalize(r);
    EXPECT_EQ(same.text, r.text);
    EXPECT_TRUE(same.performanceMetrics.has_value());

    r.text = "twenty one apples";
    const auto changed = TextNormalizer::shared().normalize(r);
    EXPECT_EQ(changed.text, "21 apples");
    EXPECT_FALSE(changed.performanceMetrics.has_value());
    EXPECT_EQ(changed.confidence, 0.5f);
    EXPECT_EQ(changed.duration, 2);
    EXPECT_EQ(changed.ctcDetectedTerms, r.ctcDetectedTerms);
}

TEST(GrammarTextNormalizer, LanguagesAndCalls) {
    using L = GrammarTextNormalizer::Language;
    const std::pair<L, const char*> table[] = {{L::english, "en"}, {L::mandarin, "zh"}, {L::japanese, "ja"},
                                               {L::french, "fr"},  {L::spanish, "es"},  {L::german, "de"},
                                               {L::hindi, "hi"}};
    for (const auto& [lang, raw] : table) {
        EXPECT_EQ(GrammarTextNormalizer::rawValue(lang), raw);
        EXPECT_EQ(GrammarTextNormalizer::fromRawValue(raw), lang);
    }
    for (const char* raw : {"EN", "eng", "", "zh-CN"})
        EXPECT_EQ(GrammarTextNormalizer::fromRawValue(raw), std::nullopt);
    EXPECT_TRUE(GrammarTextNormalizer::isAvailable);
    EXPECT_EQ(GrammarTextNormalizer::normalize("我有25个苹果", L::mandarin), "我有二十五个苹果");  // sent as "zh"
    EXPECT_EQ(GrammarTextNormalizer::normalize("I have 5 apples", L::english), "I have five apples");
    const std::string bad = "5 \xFF";
    EXPECT_EQ(GrammarTextNormalizer::normalize(bad, L::english), bad);
    EXPECT_EQ(GrammarTextNormalizer::read("I have 5 apples", L::english), "I have five apples");
    EXPECT_EQ(GrammarTextNormalizer::read(bad, L::english), std::nullopt);
}

// The library's own sentence tables through the bridge: its masking must keep every dictated mark
// the library writes and every ordinary word the library leaves.
TEST(TextNormalizerBridge, LibraryTablesComeOutAsTheLibraryWritesThem) {
    const auto& n = TextNormalizer::shared();
    std::size_t changes = 0, changesPassed = 0, stays = 0, staysPassed = 0;
    auto check = [&](const char* spoken, const char* written) {
        const std::string got = n.normalizeSentence(spoken);
        EXPECT_EQ(got, written) << spoken;
        if (std::string_view(spoken) == written) {
            ++stays;
            staysPassed += got == written;
        } else {
            ++changes;
            changesPassed += got == written;
        }
    };
    for (const auto* c : tp_test::kProseClasses) {
        for (const char* s : c->stays) check(s, s);
        for (const auto& [spoken, written] : c->changes) check(spoken, written);
    }
    for (const char* s : tp_test::kProseUnchanged) check(s, s);
    for (const auto& [spoken, written] : tp_test::kProseChanged) check(spoken, written);
    for (const auto* rows : tp_test::kDictation) {
        for (const auto& [spoken, written] : *rows) check(spoken, written);
    }
    for (const auto& [spoken, written] : tp_test::kSentenceDriver) check(spoken, written);
    std::printf("through the bridge: %zu of %zu dictated sentences change, %zu of %zu prose sentences stay\n",
                changesPassed, changes, staysPassed, stays);
}

// Fresh sentences of the same kinds: a word that names a mark where it is dictated reaches the
// library unmasked and is written; the same word used as a word is masked and comes back as it was,
// also where the library alone would write a mark.
TEST(TextNormalizerBridge, MarksInDictationAndOrdinaryWords) {
    const auto& n = TextNormalizer::shared();
    const std::pair<const char*, const char*> marks[] = {
        {"Send the slides to maria dot garcia at contoso dot com", "Send the slides to maria.garcia@contoso.com"},
        {"Reach me at dev dash team at example dot org", "Reach me at dev-team@example.org"},
        {"visit my site at anna dot dev", "visit my site at anna.dev"},
        {"Open h t t p s colon slash slash news dot example dot com today", "Open https://news.example.com today"},
        {"Ping ten dot one dot two dot three before lunch", "Ping 10.1.2.3 before lunch"},
        {"Upgrade to version four dot two dot one", "Upgrade to version 4.2.1"},
        {"the path is home slash anna slash notes", "the path is home/anna/notes"},
        {"the file is in home slash docs", "the file is in home/docs"},
        {"Type cat notes pipe sort", "Type cat notes | sort"},
        {"Turnout was sixty five percent", "Turnout was 65%"},
        {"The percentage rose to fifty percent", "The percentage rose to 50%"},  // not the word's piece of "percentage"
        {"Call me on plus four four two zero seven nine four six zero nine five eight", "Call me on +44 207-946-0958"},
        {"Our support line is plus one eight hundred five five five zero one nine nine",
         "Our support line is +1 800-555-0199"},
        {"The score was ten plus seven", "The score was 10 + 7"},
        {"I will call you back period", "I will call you back."},
        {"That settles it period", "That settles it."},
        {"The meeting is over period", "The meeting is over."},
        {"Note colon the office is closed", "Note: the office is closed"},
    };
    for (const auto& [spoken, written] : marks) {
        EXPECT_TRUE(n.maskAmbiguousWords(spoken).second.empty()) << spoken;
        EXPECT_EQ(n.normalizeSentence(spoken), written) << spoken;
    }
    const char* ordinary[] = {
        // The library alone would write a mark in each of these.
        "We dash home after school",
        "They dash off to work every day",
        "She will dash off a note",
        "She wore a polka dot dress",
        "They slash prices every spring",
        "We must slash costs",
        "They pipe music into the lobby",
        "They will pipe the gas to the city",
        "He was in a dark period",
        "It was a long period",
        // And these it leaves as they are.
        "Put a dot on the map",
        "That is a plus for us",
        "I bought a plus one ticket",
        "His percent of the vote was low",
        "The colon is part of the gut",
        "Hash browns taste great",
        "A dash of pepper helps",
        "The period of the pendulum is two seconds",
        "Every period ends with a test",
    };
    for (const char* s : ordinary) {
        EXPECT_FALSE(n.maskAmbiguousWords(s).second.empty()) << s;
        EXPECT_EQ(n.normalizeSentence(s), s);
    }
}
