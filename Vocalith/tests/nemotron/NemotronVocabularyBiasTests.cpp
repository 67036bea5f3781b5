#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "../LogCapture.hpp"
#include "NemotronTestSupport.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/NemotronVocabularyBias.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "vocabulary/CustomVocabulary.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {

// The trace switch is read once per process: this binary runs with it on.
const bool kTraceOn = (::setenv("VOCALITH_BIAS_LOG", "yes", 1), true);

using Pieces = std::map<int, std::string>;
using Term = CustomVocabularyTerm;

std::map<int, float> asMap(const std::vector<NemotronVocabularyBias::Candidate>& list) {
    std::map<int, float> out;
    for (const auto& c : list) out[c.tokenId] = c.boost;
    return out;
}

std::map<int, float> asMap(const std::unordered_map<int, float>& m) { return {m.begin(), m.end()}; }

const Pieces kNewYork{{1, "\u2581ne"}, {2, "\u2581n"}, {3, "\u2581new"}, {4, "\u2581y"}, {5, "\u2581york"}, {6, "\u2581the"}};

using nemotrontest::folder;

}  // namespace

TEST(NemotronVocabularyBias, NewYorkFreshStartsAndContinuations) {
    auto bias = NemotronVocabularyBias::make({Term("New  York")}, kNewYork);
    ASSERT_TRUE(bias);
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("New  York"), U"\u2581new\u2581york");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("iOS app"), U"\u2581ios\u2581app");
    EXPECT_EQ(NemotronVocabularyBias::pieceForm("東京 tower"), U"東京tower");
    // "▁n" has a single letter: not a fresh start.
    EXPECT_EQ(asMap(bias->freshStartCandidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}}));
    EXPECT_EQ(asMap(bias->candidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}}));
    bias->observe(3);
    EXPECT_EQ(asMap(bias->candidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}, {4, 4.5f}, {5, 4.5f}}));
    // Ids without a piece (blank, tags, unknown) change neither tail nor cache.
    const auto tail = bias->tail();
    bias->observe(32);
    bias->observe(999);
    EXPECT_EQ(bias->tail(), tail);
    EXPECT_EQ(bias->candidates().size(), 4u);
    bias->resetMatchState();
    EXPECT_EQ(asMap(bias->candidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}}));
}

TEST(NemotronVocabularyBias, WeightsAndSurfaceGuards) {
    struct Row {
        Term term;
        std::size_t entries;
        float boost;
    };
    const std::vector<std::string> longAlias{"Artificial"};
    for (const Row& r : {Row{Term("Gotham", 10.0f), 1, 4.5f}, Row{Term("Gotham", 6.0f), 1, 6.0f},
                         Row{Term("Gotham"), 1, 4.5f}, Row{Term("Gotham", 0.0f), 0, 0},
                         Row{Term("Gotham", -1.0f), 0, 0}, Row{Term("AI"), 0, 0}, Row{Term("A I"), 0, 0},
                         Row{Term("東京"), 1, 4.5f}, Row{Term("AI", 2.0f, longAlias), 1, 2.0f}}) {
        SCOPED_TRACE(r.term.text + " " + std::to_string(r.term.weight.value_or(-99)));
        const Pieces pieces{{1, "\u2581got"}, {2, "東"}, {3, "\u2581art"}, {4, "<en>"}, {5, "\u2581"}};
        auto bias = NemotronVocabularyBias::make({r.term}, pieces);
        ASSERT_EQ(bias.has_value(), r.entries > 0);
        if (!bias) continue;
        EXPECT_EQ(bias->entryCount(), r.entries);
        const auto fresh = asMap(bias->freshStartCandidates());
        ASSERT_EQ(fresh.size(), 1u);
        EXPECT_EQ(fresh.begin()->second, r.boost);
    }
    // Tags and the lone word marker never become candidates, whatever the terms.
    auto bias = NemotronVocabularyBias::make({Term("<en> stuff"), Term("\u2581x y z")}, {{4, "<en>"}, {5, "\u2581"}});
    ASSERT_TRUE(bias);
    EXPECT_TRUE(bias->candidates().empty());
    bias->observe(5);
    EXPECT_TRUE(bias->candidates().empty());
    // Two entries on one token: the larger boost, whatever the order.
    for (const auto& terms : {std::vector<Term>{Term("Gotham", 3.0f), Term("Gotcha", 5.0f)},
                              std::vector<Term>{Term("Gotcha", 5.0f), Term("Gotham", 3.0f)}}) {
        auto b = NemotronVocabularyBias::make(terms, {{1, "\u2581got"}});
        EXPECT_EQ(asMap(b->candidates()), (std::map<int, float>{{1, 5.0f}}));
    }
}

TEST(NemotronVocabularyBias, TailKeepsOnlyTheLongestEntry) {
    auto bias = NemotronVocabularyBias::make({Term("New York")}, kNewYork);
    EXPECT_EQ(bias->tailCap(), 9u);
    for (int i = 0; i < 5; ++i) bias->observe(6);  // "▁the" x 5
    bias->observe(3);
    EXPECT_EQ(bias->tail().size(), 9u);
    EXPECT_EQ(bias->tail(), U"e\u2581the\u2581new");
    EXPECT_TRUE(asMap(bias->candidates()).count(5));  // "▁new" still matches at the tail's end
}

TEST(NemotronVocabularyBias, ATermOfAMillionLettersIsBuiltAndFreed) {
    // The trie is as deep as the term; building it looks up no slice longer than a piece.
    const std::string letters(1'000'000, 'n');
    {
        auto bias = NemotronVocabularyBias::make({Term(letters), Term("New York")}, kNewYork);
        ASSERT_TRUE(bias);
        EXPECT_EQ(bias->tailCap(), letters.size() + 1);
        EXPECT_EQ(asMap(bias->freshStartCandidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}}));
        bias->observe(2);  // "▁n" goes on with either term
        EXPECT_EQ(asMap(bias->candidates()), (std::map<int, float>{{1, 4.5f}, {3, 4.5f}}));
    }
}

TEST(NemotronVocabularyBias, SelectTokenRuleAndTrace) {
    NemotronMultilingualStreamState s;
    s.config.blankIdx = 7;
    std::vector<float> logits{0.0f, 1.0f, 0.5f, 0.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 7);  // no bias: argmax
    s.vocabularyBias = NemotronVocabularyBias::make({Term("New York", 1.5f)}, kNewYork);
    // "▁ne" (1) scores 2.5 against the blank's 2.0; "▁new" (3) scores 1.5.
    testing::internal::CaptureStderr();
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 1);
    const std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_EQ(trace, "bias-flip: '<blank>'(2) -> '?'(1)\n");
    // Equal boosted scores: the one met first (the plain token, then ascending ids) stays.
    logits = {0.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.0f, 2.0f};
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 7);
    logits = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f};
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 1);
    // Candidates beyond the logits are ignored.
    logits = {0.0f, 1.0f, 0.0f};  // "▁new" (3) lies beyond
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 1);
    logits = {0.0f, -2.0f, 3.0f};
    EXPECT_EQ(StreamingNemotronMultilingualAsrManager::selectToken(s, logits), 2);
}

TEST(NemotronVocabularyBias, TraceSwitchValues) {
    for (const char* off : {"", "0", "false", "FALSE", "False"})
        EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(off)) << off;
    EXPECT_FALSE(StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(nullptr));
    for (const char* on : {"1", "yes", "true", "no"})
        EXPECT_TRUE(StreamingNemotronMultilingualAsrManager::parseBiasLogEnabled(on)) << on;
}

TEST(NemotronVocabularyBias, ManagerBuildsTheBiasAtLoadAndChangesTokens) {
    ASSERT_TRUE(kTraceOn);
    std::vector<float> silence(4 * 2560, 0.0f);
    auto transcript = [&](const std::string& name, const std::vector<Term>& terms, bool setBeforeLoad,
                          std::string* trace = nullptr) {
        StreamingNemotronMultilingualAsrManager m;
        if (setBeforeLoad) {
            m.setCustomVocabulary(terms);
            EXPECT_FALSE(m.vocabularyBiasActive());  // nothing to build on before the tokenizer exists
        }
        m.loadModels(folder(name));
        if (!setBeforeLoad) m.setCustomVocabulary(terms);
        m.reset();
        testing::internal::CaptureStderr();
        m.process(std::span<const float>(silence));
        const std::string text = m.finish();
        const std::string err = testing::internal::GetCapturedStderr();
        if (trace) *trace = err;
        return std::make_pair(text, m.vocabularyBiasActive());
    };
    const auto plain = transcript("bare", {}, false);
    EXPECT_EQ(plain.first, "hallo welt bonjour");
    EXPECT_FALSE(plain.second);
    // A boost below the one-hot margin never flips; a larger one turns blank frames into the term.
    EXPECT_EQ(transcript("bare", {Term("Bonjour", 0.5f)}, true), std::make_pair(plain.first, true));
    std::string trace;
    const auto biased = transcript("bare", {Term("Bonjour", 2.0f)}, true, &trace);
    EXPECT_TRUE(biased.second);
    EXPECT_NE(biased.first, plain.first);
    EXPECT_EQ(biased.first.rfind("bonjour", 0), 0u) << biased.first;
    EXPECT_NE(trace.find("bias-flip: '<blank>'(1) -> '\u2581bonjour'(0)\n"), std::string::npos) << trace;
    // The speculative windows apply the same rule and trace their flips too.
    std::string specTrace;
    EXPECT_NE(transcript("bare_batched", {Term("Bonjour", 2.0f)}, false, &specTrace).first, plain.first);
    EXPECT_NE(specTrace.find("bias-flip: '<blank>'(1) -> '\u2581bonjour'(0)\n"), std::string::npos) << specTrace;
    // The same on the merged decoder; and an empty vocabulary removes the bias.
    EXPECT_NE(transcript("merged_only", {Term("Bonjour", 2.0f)}, false).first, plain.first);
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(folder("bare"));
    m.setCustomVocabulary({Term("Bonjour")});
    EXPECT_TRUE(m.vocabularyBiasActive());
    m.setCustomVocabulary({});
    EXPECT_FALSE(m.vocabularyBiasActive());
}

TEST(NemotronVocabularyBias, RebuildMessages) {
    test::LogCapture log;
    {
        // Only the fused arg-max decoder: biasing cannot work.
        StreamingNemotronMultilingualAsrManager m;
        m.setCustomVocabulary({Term("Bonjour")});
        m.loadModels(folder("argmax_only"));
        EXPECT_FALSE(m.vocabularyBiasActive());
        EXPECT_TRUE(log.contains("Custom vocabulary requires a logits-producing step decoder"));
        EXPECT_TRUE(log.contains("Vocabulary biasing is DISABLED."));
    }
    {
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(folder("bare"));
        m.setCustomVocabulary({Term("AI"), Term("x")});
        EXPECT_FALSE(m.vocabularyBiasActive());
        EXPECT_TRUE(log.contains("Custom vocabulary: no usable terms after length/weight guards"));
        m.setCustomVocabulary({Term("Bonjour", 10.0f), Term("Welt", 12.0f), Term("Hallo", 6.0f)});
        EXPECT_TRUE(log.contains("Custom vocabulary: 2 term(s) with weight > 6.0 use the 4.5 default instead (a "
                                 "weight that large is a CTC rescoring value, not a per-token logit bonus)"));
    }
    {
        // Arg-max beside the bare pair: the bias is built and the logits path preferred.
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(folder("all_fused"));
        m.setCustomVocabulary({Term("Bonjour")});
        EXPECT_TRUE(m.vocabularyBiasActive());
        EXPECT_TRUE(log.contains("Custom vocabulary active: preferring the logits-producing step decoder"));
    }
    {
        // Arg-max with decoder_joint left in the folder: the vocabulary loads it, and keeps it
        // when the terms are cleared.
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(folder("argmax_merged"));
        EXPECT_FALSE(m.state().models.decoderJoint);
        m.setCustomVocabulary({Term("Bonjour")});
        EXPECT_TRUE(m.vocabularyBiasActive());
        EXPECT_TRUE(log.contains("Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes "
                                 "no logits, so biased decoding uses B1"));
        m.setCustomVocabulary({});
        EXPECT_TRUE(m.state().models.decoderJoint);
    }
}

TEST(NemotronVocabularyBias, AFailedReDecodePutsTheMatchStateBack) {
    auto processor = std::make_shared<NemotronMultilingualChunkProcessor>(NemotronMultilingualChunkProcessor::Gate{});
    StreamingNemotronMultilingualAsrManager m(std::nullopt, processor);
    m.loadModels(folder("bare_loudfail"));
    m.setCustomVocabulary({Term("Hallo Welt", 0.5f)});  // under the one-hot margin: no flips
    m.reset();
    ASSERT_TRUE(m.state().vocabularyBias);
    // Loud audio: the re-decode finds the tag and "hallo", then its model fails.
    std::vector<float> audio(2 * 1280);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.9f * std::sin(float(i) * 1.17f);
    audio.insert(audio.end(), 2 * 1280, 0.0f);
    EXPECT_ANY_THROW(processor->updateRescueSpans(m, audio, 0));
    EXPECT_TRUE(m.state().decode.accumulatedTokenIds.empty());
    EXPECT_TRUE(m.state().vocabularyBias->tail().empty()) << "the failed block's tokens no longer feed the bias";
    // A clean chunk then advances it as usual.
    const std::vector<float> quiet(2560, 0.0f);
    m.process(std::span<const float>(quiet));
    EXPECT_EQ(m.state().vocabularyBias->tail(), U"\u2581hallo\u2581welt");
}
