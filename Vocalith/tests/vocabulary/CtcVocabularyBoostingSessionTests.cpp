#include <gtest/gtest.h>

#include "../LogCapture.hpp"
#include "VocabTestSupport.hpp"
#include "vocabulary/CtcTokenizer.hpp"
#include "vocabulary/CtcVocabularyBoostingSession.hpp"

using namespace vocalith;
using vocalith::test::LogCapture;
namespace fs = std::filesystem;
using vocabtest::ctcModels;
using vocabtest::tok;
using vocabtest::vocab;

namespace {

// The tiny CTC models (tools/testmodels/gen_ctc_spotter.py): the sample at 1600 * t is the token
// of frame t (0.1 s a frame); ids 1 "▁zor", 2 "v", 3 "ex", 4 "▁tavro", blank 5.
const fs::path kModels = fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / "parakeet-ctc-110m-coreml";

// A model cache whose default CTC folder holds the models' tokenizer (or none).
struct Cache {
    tavro::testsupport::TempDir dir;
    vocabtest::ScopedEnv env{"XDG_DATA_HOME", dir.path()};
    explicit Cache(bool withTokenizer = true) {
        const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        fs::create_directories(folder);
        if (withTokenizer) fs::copy_file(kModels / "tokenizer.json", folder / "tokenizer.json");
    }
};

// Two seconds whose audio says "zorvex" at 1.0 to 1.3 s.
std::vector<float> zorvexAudio() {
    std::vector<float> samples(32000, 0.0f);
    samples[1600 * 10] = 1;
    samples[1600 * 11] = 2;
    samples[1600 * 12] = 3;
    return samples;
}

// "we use sorvex." in the segment's own time.
std::vector<TokenTiming> segmentTokens(double shift = 0) {
    return {tok(" we", 0.0 + shift, 0.3 + shift), tok(" use", 0.4 + shift, 0.7 + shift),
            tok(" sorvex", 1.0 + shift, 1.3 + shift), tok(".", 1.3 + shift, 1.35 + shift)};
}

}  // namespace

TEST(CtcVocabularyBoostingSession, EncodesTermsAndCorrectsTheSegment) {
    Cache cache;
    LogCapture logs;
    CtcVocabularyBoostingSession session(
        vocab({CustomVocabularyTerm("Zorvex"), CustomVocabularyTerm("tavro", std::nullopt, std::nullopt, std::nullopt,
                                                                    std::vector<std::int64_t>{})}),
        ctcModels());
    // Empty ids are encoded again.
    ASSERT_EQ(session.termCount(), 2u);
    EXPECT_EQ(session.vocabulary().terms[0].ctcTokenIds, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(session.vocabulary().terms[1].ctcTokenIds, (std::vector<std::int64_t>{4}));
    EXPECT_TRUE(logs.contains("Tokenized 2 vocabulary term(s) with the CTC tokenizer"));

    const auto out = session.rescore("we use sorvex.", segmentTokens(), zorvexAudio());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->text, "we use Zorvex.");
    EXPECT_TRUE(out->wasModified);
    ASSERT_EQ(out->replacements.size(), 1u);
    EXPECT_EQ(out->replacements[0].originalWord, "sorvex.");
    EXPECT_EQ(out->detectedTerms, (std::vector<std::string>{"Zorvex"}));

    // Nothing to work on: no result and no model run.
    EXPECT_FALSE(session.rescore("we use sorvex.", {}, zorvexAudio()));
    EXPECT_FALSE(session.rescore("we use sorvex.", segmentTokens(), {}));
    // Heard but no word like it: the text comes back as it was, with the heard term.
    const auto heard = session.rescore("we use it.", {tok(" we", 0.0, 0.3), tok(" use", 0.4, 0.7), tok(" it", 1.0, 1.3)},
                                       zorvexAudio());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->text, "we use it.");
    EXPECT_FALSE(heard->wasModified);
    EXPECT_EQ(heard->detectedTerms, (std::vector<std::string>{"Zorvex"}));
}

TEST(CtcVocabularyBoostingSession, TokenTimesAreInTheSegmentsTimeBase) {
    Cache cache;
    CtcVocabularyBoostingSession session(vocab({CustomVocabularyTerm("Zorvex")}), ctcModels(),
                                         CtcVocabularyBoostingSession::itnDefaultConfig());
    // Stream-time timings (the segment starting 20 s into the stream) point past the segment's frames:
    // the term is heard but no word lies under it, so the text stays.
    const auto streamTime = session.rescore("we use sorvex.", segmentTokens(20.0), zorvexAudio());
    ASSERT_TRUE(streamTime);
    EXPECT_EQ(streamTime->text, "we use sorvex.");
    EXPECT_FALSE(streamTime->wasModified);
    EXPECT_EQ(streamTime->detectedTerms, (std::vector<std::string>{"Zorvex"}));
    const auto segmentTime = session.rescore("we use sorvex.", segmentTokens(), zorvexAudio());
    ASSERT_TRUE(segmentTime);
    EXPECT_EQ(segmentTime->text, "we use Zorvex.");
}

TEST(CtcVocabularyBoostingSession, ConstructionNeedsTheTokenizerFolder) {
    Cache cache(false);
    // Even terms that carry their ids fail: the rescorer loads its own tokenizer.
    EXPECT_THROW(CtcVocabularyBoostingSession(vocab({CustomVocabularyTerm("Zorvex", std::nullopt, std::nullopt,
                                                                          std::nullopt, std::vector<std::int64_t>{1, 2, 3})}),
                                              ctcModels()),
                 CtcTokenizerError);
    Cache withTokenizer;
    LogCapture logs;
    CtcVocabularyBoostingSession empty(vocab({}), ctcModels());
    EXPECT_TRUE(logs.contains("Vocabulary boosting configured with no usable terms; rescoring will be a no-op"));
    EXPECT_FALSE(empty.rescore("we use sorvex.", segmentTokens(), zorvexAudio()));
}

TEST(CtcVocabularyBoostingSession, DefaultConfigurationFixesTheRescueFloors) {
    const auto& c = CtcVocabularyBoostingSession::itnDefaultConfig();
    EXPECT_TRUE(c.useAdaptiveThresholds);
    EXPECT_EQ(c.referenceTokenCount, 3);
    EXPECT_FLOAT_EQ(c.spotterRescueMinSimilarity, 0.3f);
    EXPECT_FLOAT_EQ(c.spotterRescueMultiWordMinSimilarity, 0.5f);
    EXPECT_EQ(&c, &CtcVocabularyBoostingSession::itnDefaultConfig());
}
