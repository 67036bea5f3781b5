#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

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
        Fake fake;  // a repeated word takes the class of its first occurrence
        fake.answers[2] = NLLexicalClass::noun;
        auto [masked, table] = fake.normalizer().maskAmbiguousWords("a dot b dot");
        EXPECT_EQ(masked, "a " + kE000 + " b " + kE001);
        EXPECT_EQ(fake.asked, (std::vector<std::size_t>{2, 2}));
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
    for (const char* raw : {"EN", "eng", "", "zh-CN"}) EXPECT_EQ(GrammarTextNormalizer::fromRawValue(raw), std::nullopt);
    EXPECT_TRUE(GrammarTextNormalizer::isAvailable);
    EXPECT_EQ(GrammarTextNormalizer::normalize("我有25个苹果", L::mandarin), "我有二十五个苹果");  // sent as "zh"
    EXPECT_EQ(GrammarTextNormalizer::normalize("I have 5 apples", L::english), "I have five apples");
    const std::string bad = "5 \xFF";
    EXPECT_EQ(GrammarTextNormalizer::normalize(bad, L::english), bad);
}
