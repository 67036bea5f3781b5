// Canary keyword booster over the tiny CTC models: candidates per term, replacement by the most
// similar words, insertion near the spotted time, term preparation and loading.
#include <gtest/gtest.h>

#include "../vocabulary/VocabTestSupport.hpp"
#include "recognizers/CanaryKeywordBooster.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "vocabulary/CtcTokenizer.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {
// The CTC stand-ins (gen_ctc_spotter.py): the sample at 1600 * t is the token of 0.1 s frame t;
// 1 "▁zor", 2 "v", 3 "ex", 4 "▁tavro", blank 5.
const fs::path ctcFolder = fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / "parakeet-ctc-110m-coreml";

std::vector<float> audio(const std::vector<std::pair<int, int>>& tokenAtFrame, std::size_t samples = 48000) {
    std::vector<float> out(samples, 0.0f);
    for (const auto& [frame, token] : tokenAtFrame) out.at(static_cast<std::size_t>(frame) * 1600) = static_cast<float>(token);
    return out;
}

std::vector<float> zorvexAt(int frame) { return audio({{frame, 1}, {frame + 1, 2}, {frame + 2, 3}}); }

CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::int64_t>> ctc = std::nullopt) {
    return {text, std::nullopt, std::nullopt, std::nullopt, std::move(ctc)};
}

CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

CanaryKeywordBooster booster(bool insertOnMiss = false, float minSimilarity = 0.5f, float insertScoreFloor = -5.0f) {
    return {CtcKeywordSpotter(CtcModels::loadDirect(ctcFolder, CtcModelVariant::ctc110m), 5), CtcTokenizer::load(ctcFolder),
            -5.0f, minSimilarity, 0.97f, insertOnMiss, insertScoreFloor};
}
}  // namespace

TEST(CanaryKeywordBooster, ReplacesTheMostSimilarWords) {
    const auto b = booster();
    const auto zorvex = vocabulary({term("Zorvex")});
    struct Case {
        const char* name;
        std::string transcript;
        std::vector<float> samples;
        std::string text;
        std::vector<std::string> applied;
    };
    const std::vector<Case> cases{
        {"nothing spotted: text untouched", "  we  met there ", audio({{10, 4}}), "  we  met there ", {}},
        {"replaced", "we met zorvecks today", zorvexAt(10), "we met Zorvex today", {"Zorvex"}},
        {"first of equally similar windows", "zorvecks or zorvecks", zorvexAt(10), "Zorvex or zorvecks", {"Zorvex"}},
        {"too unlike", "we met someone", zorvexAt(10), "we met someone", {}},
        {"already there, inside a longer word", "the  ZORVEXIAN fleet", zorvexAt(10), "the ZORVEXIAN fleet", {}},
        {"near-identical window is left alone", "met zor-vex today", zorvexAt(10), "met zor-vex today", {}},
        {"empty transcript", "", zorvexAt(10), "", {}},
    };
    for (const auto& c : cases) {
        const auto r = b.boost(c.transcript, c.samples, zorvex);
        EXPECT_EQ(r.text, c.text) << c.name;
        EXPECT_EQ(r.applied, c.applied) << c.name;
        EXPECT_EQ(r.detected, c.name == cases[0].name ? std::vector<std::string>{} : std::vector<std::string>{"Zorvex"})
            << c.name;
    }
}

TEST(CanaryKeywordBooster, PunctuationCountsOnlyOnTheTermSide) {
    const auto strict = booster(false, 0.7f);
    // "zorveks." compares as "zorveks" (0.71), not with its period (0.63).
    EXPECT_EQ(strict.boost("met zorveks.", zorvexAt(3), vocabulary({term("Zorvex")})).text, "met Zorvex");
    // The term's own "!" stays in the comparison, so the plain word is not near-identical.
    const auto r = strict.boost("met zorvex", zorvexAt(3), vocabulary({term("Zorvex!", std::vector<std::int64_t>{1, 2, 3})}));
    EXPECT_EQ(r.text, "met Zorvex!");
    EXPECT_EQ(CanaryKeywordBooster::normalize("Zor-Vex, \u00abHi\u00bb! a$b"), "zorvex hi a$b");
}

TEST(CanaryKeywordBooster, LongerTermsFirstAndOneCandidatePerTerm) {
    const auto b = booster();
    const auto samples = audio({{5, 4}, {6, 1}, {7, 2}, {8, 3}});
    const auto r = b.boost("the tavra zorvecks arrived", samples,
                           vocabulary({term("Tavro", std::vector<std::int64_t>{4}), term("TAVRO", std::vector<std::int64_t>{4}),
                                       term("Tavro Zorvex", std::vector<std::int64_t>{4, 1, 2, 3})}));
    EXPECT_EQ(r.text, "the Tavro Zorvex arrived");
    EXPECT_EQ(r.applied, (std::vector<std::string>{"Tavro Zorvex"}));  // then "tavro" is already there
    EXPECT_EQ(r.detected, (std::vector<std::string>{"Tavro", "Tavro Zorvex"}));
}

TEST(CanaryKeywordBooster, InsertsNearTheSpottedTimeOnAMiss) {
    const auto zorvex = vocabulary({term("Zorvex")});
    const std::string words = "hello there friend";
    struct Case {
        int frame;
        std::string text;
    };
    // 3 s of audio, three words: position = round(start / 3 s x 3), halves away from zero.
    for (const auto& c : std::vector<Case>{{0, "Zorvex hello there friend"},
                                           {15, "hello there Zorvex friend"},
                                           {27, "hello there friend Zorvex"}}) {
        const auto r = booster(true, 0.9f).boost(words, zorvexAt(c.frame), zorvex);
        EXPECT_EQ(r.text, c.text) << c.frame;
        EXPECT_EQ(r.applied, (std::vector<std::string>{"Zorvex"}));
    }
    EXPECT_EQ(booster(true, 0.9f, 1.0f).boost(words, zorvexAt(0), zorvex).applied, std::vector<std::string>{});
    EXPECT_EQ(booster(false, 0.9f).boost(words, zorvexAt(0), zorvex).text, words);
    EXPECT_EQ(booster(true).boost("", zorvexAt(0), zorvex).text, "");
    // A window already at the maximum similarity holds the term: it is not inserted a second time.
    const auto kept = booster(true).boost("met zor-vex  today", zorvexAt(0), zorvex);
    EXPECT_EQ(kept.text, "met zor-vex today");
    EXPECT_TRUE(kept.applied.empty());
}

TEST(CanaryKeywordBooster, TermsWithoutCtcIdsAreTokenized) {
    const auto b = booster();
    CustomVocabularyTerm given("Given", 2.0f, std::vector<std::string>{"gvn"}, std::vector<std::int64_t>{9},
                               std::vector<std::int64_t>{4}, 0.8f);
    CustomVocabularyTerm empty("Zorvex", 1.5f, std::vector<std::string>{"zv"}, std::vector<std::int64_t>{7},
                               std::vector<std::int64_t>{}, 0.9f);
    const auto prepared = b.tokenized(vocabulary({given, empty, term("Tavro")}));
    ASSERT_EQ(prepared.terms.size(), 3u);
    EXPECT_EQ(prepared.terms[0], given);
    EXPECT_EQ(prepared.terms[1].ctcTokenIds, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(prepared.terms[1].weight, 1.5f);
    EXPECT_EQ(prepared.terms[1].aliases, (std::vector<std::string>{"zv"}));
    EXPECT_EQ(prepared.terms[1].tokenIds, (std::vector<std::int64_t>{7}));
    EXPECT_FALSE(prepared.terms[1].minSimilarity);
    EXPECT_EQ(prepared.terms[1].textLowercased, "zorvex");
    EXPECT_EQ(prepared.terms[2].ctcTokenIds, (std::vector<std::int64_t>{4}));
    EXPECT_EQ(prepared.minCtcScore, -12.0f);
}

TEST(CanaryKeywordBooster, LoadsTheCtcModelsFromTheCache) {
    tavro::testsupport::TempDir dir;
    const fs::path cached = fs::path(dir.path()) / "Vocalith" / "Models" / "parakeet-ctc-110m-coreml";
    fs::create_directories(cached.parent_path());
    fs::copy(ctcFolder, cached, fs::copy_options::recursive);
    vocabtest::ScopedEnv data("XDG_DATA_HOME", dir.path());
    const auto b = CanaryKeywordBooster::load(-4.0f, 0.6f, true, -2.0f);
    EXPECT_EQ(b.spotter.blankId(), 1024);
    EXPECT_EQ(b.maxSimilarity, 0.97f);
    EXPECT_EQ(b.minScore, -4.0f);
    EXPECT_EQ(b.minSimilarity, 0.6f);
    EXPECT_TRUE(b.insertOnMiss);
    EXPECT_EQ(b.insertScoreFloor, -2.0f);
    EXPECT_EQ(b.tokenizer->bpeTokenizer().encode("Tavro", false, true), (std::vector<std::int64_t>{4}));
}
