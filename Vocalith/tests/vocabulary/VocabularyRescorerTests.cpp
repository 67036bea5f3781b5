#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "VocabTestSupport.hpp"
#include "vocabulary/BKTree.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcTokenizer.hpp"
#include "vocabulary/VocabularyRescorer.hpp"

using namespace vocalith;
using R = VocabularyRescorer;
namespace fs = std::filesystem;
using vocabtest::tok;
using vocabtest::vocab;

namespace {

// A character tokenizer: id 0 "<unk>", 1 "▁", 2.. the letters a-z then A-Z; the blank is the last id.
constexpr std::int64_t kVocabSize = 54;
constexpr std::int64_t kRescorerBlank = kVocabSize;
constexpr double kFrame = 0.08;

std::int64_t idOf(char32_t c) {
    if (c == U'\u2581') return 1;
    if (c >= U'a' && c <= U'z') return 2 + (c - U'a');
    if (c >= U'A' && c <= U'Z') return 28 + (c - U'A');
    return 0;
}

fs::path writeCharacterTokenizer(const tavro::testsupport::TempDir& dir) {
    nlohmann::json vocab = {{"<unk>", 0}, {"\u2581", 1}};
    for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = 2 + (c - 'a');
    for (char c = 'A'; c <= 'Z'; ++c) vocab[std::string(1, c)] = 28 + (c - 'A');
    const nlohmann::json tokenizer = {
        {"version", "1.0"},
        {"added_tokens", {{{"id", 0}, {"content", "<unk>"}, {"special", true}}}},
        {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", nlohmann::json::array()}, {"unk_token", "<unk>"}}}};
    vocabtest::writeFile(dir, "ctc/tokenizer.json", tokenizer.dump());
    return dir.file("ctc");
}

std::shared_ptr<const CtcKeywordSpotter> spotter() {
    return std::make_shared<CtcKeywordSpotter>(
        CtcModels::loadDirect(fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / "parakeet-ctc-110m-coreml",
                              CtcModelVariant::ctc110m),
        kRescorerBlank);
}

// Log-probabilities of `frames` frames, blank everywhere except the given token ids from a frame on
// (a blank frame between two equal ids, as CTC needs).
R::LogProbs scripted(std::size_t frames, std::size_t from, const std::vector<std::int64_t>& ids) {
    std::vector<std::int64_t> path(frames, kRescorerBlank);
    std::size_t t = from;
    for (std::size_t i = 0; i < ids.size() && t < frames; ++i) {
        if (i > 0 && ids[i] == ids[i - 1]) ++t;
        if (t < frames) path[t++] = ids[i];
    }
    R::LogProbs lp(frames, std::vector<float>(kVocabSize + 1, -12.0f));
    for (std::size_t f = 0; f < frames; ++f) lp[f][static_cast<std::size_t>(path[f])] = -0.01f;
    return lp;
}

std::vector<std::int64_t> ids(const std::u32string& pieces) {
    std::vector<std::int64_t> out;
    for (char32_t c : pieces) out.push_back(idOf(c));
    return out;
}

// "we deployed it on cooper netties." with its words laid out over 2 s.
std::vector<TokenTiming> deployedTokens() {
    return {tok(" we", 0.0, 0.3),     tok(" deployed", 0.3, 0.8), tok(" it", 0.8, 1.0),
            tok(" on", 1.0, 1.15),     tok(" cooper", 1.2, 1.6),   tok(" netties", 1.6, 1.9), tok(".", 1.9, 2.0)};
}

}  // namespace

TEST(VocabularyRescorer, AdaptiveContextBiasingWeight) {
    R::Config c;  // pivot 1: no taper
    EXPECT_FLOAT_EQ(c.adaptiveCbw(3.0f, 1), 3.0f);
    EXPECT_FLOAT_EQ(c.adaptiveCbw(3.0f, 3), 3.0f);
    EXPECT_NEAR(c.adaptiveCbw(3.0f, 6), 3.9f, 1e-5);
    EXPECT_NEAR(c.adaptiveCbw(3.0f, 12), 4.8f, 1e-5);
    EXPECT_NEAR(c.adaptiveCbw(4.5f, 24), 8.55f, 1e-5);
    c.shortTermCbwTaperPivot = 3;
    EXPECT_NEAR(c.adaptiveCbw(3.0f, 1), 1.0f / 3, 1e-5);
    EXPECT_NEAR(c.adaptiveCbw(3.0f, 0), 1.0f / 3, 1e-5);
    EXPECT_NEAR(c.adaptiveCbw(3.0f, 2), 4.0f / 3, 1e-5);
    EXPECT_FLOAT_EQ(c.adaptiveCbw(3.0f, 3), 3.0f);
    c.shortTermCbwTaperPivot = 4;
    c.shortTermCbwTaperExponent = 1.0f;
    EXPECT_NEAR(c.adaptiveCbw(4.5f, 2), 2.25f, 1e-5);
    c.useAdaptiveThresholds = false;
    EXPECT_FLOAT_EQ(c.adaptiveCbw(4.5f, 24), 4.5f);
}

TEST(VocabularyRescorer, RawValuesAreExact) {
    EXPECT_EQ(R::candidateOrigin("termCentricMultiWord"), R::CandidateOrigin::termCentricMultiWord);
    EXPECT_FALSE(R::candidateOrigin("TermCentricMultiWord"));
    EXPECT_EQ(R::rawValue(R::LegacyApplicationOutcome::supersededByOverlap), "supersededByOverlap");
    EXPECT_EQ(R::legacyApplicationOutcome("applied"), R::LegacyApplicationOutcome::applied);
}

TEST(VocabularyRescorer, CreateFailsWithTheTokenizerError) {
    tavro::testsupport::TempDir dir;
    EXPECT_THROW(R::create(nullptr, vocab({}), R::Config{}, dir.path()), CtcTokenizerError);
}

TEST(VocabularyRescorer, FrameWindowIsRangeChecked) {
    EXPECT_EQ(R::frameWindow(1.20, 1.85, 0.08, 0.5, 100), (IndexRange{9, 29}));
    EXPECT_EQ(R::frameWindow(1.20, 1.85, 0.08, 0.5, 20), (IndexRange{9, 20}));
    EXPECT_EQ(R::frameWindow(0.1, 0.5, 0.08, 0.5, 100), (IndexRange{0, 12}));
    // Times no frame index can hold are clamped or refused, never converted out of range.
    EXPECT_EQ(R::frameWindow(0.0, 1e300, 0.08, 0.5, 100), (IndexRange{0, 100}));
    EXPECT_EQ(R::frameWindow(1e300, 2e300, 0.08, 0.5, 100), (IndexRange{100, 100}));
    EXPECT_FALSE(R::frameWindow(std::nan(""), 1.0, 0.08, 0.5, 100));
    EXPECT_FALSE(R::frameWindow(0.0, std::numeric_limits<double>::infinity(), 0.08, 0.5, 100));
    EXPECT_FALSE(R::frameWindow(0.0, 1.0, 0.0, 0.5, 100));
}

TEST(VocabularyRescorer, GatesOfShortWordsAndStopwords) {
    const R r(nullptr, vocab({}), R::Config{});
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("api", "apiary", 0.7f, 0.6f), 0.8f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("api", "apiary", 0.7f, 0.85f), 0.85f);
    EXPECT_FLOAT_EQ(r.checkLengthRatioRules("apixy", "apiaryxxxxxx", 0.7f, 0.6f), 0.6f);
    EXPECT_EQ(r.checkStopwordRules("the", 1, {}, "Thea", 0.5f), (std::pair<bool, float>{true, 0.5f}));
    EXPECT_EQ(r.checkStopwordRules("will", 2, {"will", "be"}, "Wilbe", 0.5f), (std::pair<bool, float>{false, 0.85f}));
    EXPECT_EQ(r.checkStopwordRules("went", 1, {}, "Wendt", 0.5f).first, true);
    EXPECT_EQ(r.checkStopwordRules("went", 2, {"went", "ale"}, "Wentale", 0.5f), (std::pair<bool, float>{false, 0.5f}));
    EXPECT_EQ(R::stopwords().size(), 122u);
    EXPECT_EQ(R::multiWordStopwords().size(), 83u);
}

TEST(VocabularyRescorer, ArbitrationOrdersBySimilarityBucketThenSpan) {
    auto pending = [](std::int64_t id, float sim, std::vector<std::int64_t> span) {
        R::PendingReplacement p;
        p.candidateID = id;
        p.similarity = sim;
        p.candidate.spanLength = static_cast<std::int64_t>(span.size());
        p.candidate.spanIndices = std::move(span);
        return p;
    };
    auto acceptedIds = [](const R::ReplacementArbitration& a) {
        std::vector<std::int64_t> out;
        for (const auto& p : a.accepted) out.push_back(*p.candidateID);
        return out;
    };
    using Ids = std::vector<std::int64_t>;
    EXPECT_EQ(acceptedIds(R::arbitratePendingReplacements({pending(0, 0.86f, {2}), pending(1, 0.874f, {2})}, {})),
              Ids{1});
    EXPECT_EQ(acceptedIds(R::arbitratePendingReplacements({pending(0, 0.76f, {2, 3}), pending(1, 0.74f, {2})}, {})),
              Ids{1});
    EXPECT_EQ(acceptedIds(R::arbitratePendingReplacements({pending(0, 0.76f, {2, 3}), pending(1, 0.70f, {2})}, {})),
              Ids{0});
    EXPECT_EQ(acceptedIds(R::arbitratePendingReplacements({pending(0, 0.9f, {2})}, {2})), Ids{});
    EXPECT_EQ(acceptedIds(R::arbitratePendingReplacements({pending(0, 0.6f, {1}), pending(1, 0.9f, {4})}, {})),
              (Ids{1, 0}));

    // Evidence: word ranges of runs only, and outcomes reconciled with what was applied.
    R::CandidateEvidenceCollector collector;
    R::CTCMatchCandidate c;
    R::CTCMatchResult won;
    won.comparisonWasPerformed = won.shouldReplace = true;
    c.spanIndices = {4, 5, 6};
    EXPECT_EQ(R::recordCandidateEvidence(c, won, &collector), 0);
    c.spanIndices = {4, 6};
    EXPECT_EQ(R::recordCandidateEvidence(c, won, &collector), 1);
    EXPECT_FALSE(R::recordCandidateEvidence(c, won, nullptr));
    EXPECT_EQ(collector.candidates[0].wordRange, (IndexRange{4, 7}));
    EXPECT_EQ(collector.candidates[1].wordRange, (IndexRange{0, 0}));
    R::reconcileLegacyOutcomes(collector.candidates, {0});
    EXPECT_EQ(collector.candidates[0].legacyOutcome, R::LegacyApplicationOutcome::applied);
    EXPECT_EQ(collector.candidates[1].legacyOutcome, R::LegacyApplicationOutcome::supersededByOverlap);
}

TEST(VocabularyRescorer, CorrectsAMisheardTermInPlaceKeepingPunctuation) {
    tavro::testsupport::TempDir dir;
    const auto folder = writeCharacterTokenizer(dir);
    const CustomVocabularyTerm kubernetes("Kubernetes", std::nullopt, std::nullopt, std::nullopt, ids(U"\u2581Kubernetes"));
    const auto rescorer = R::create(spotter(), vocab({kubernetes}), R::Config{}, folder.string());
    // The audio spells the term over the time of "cooper netties" (frames 15 to 25).
    const auto lp = scripted(30, 15, ids(U"\u2581Kubernetes"));
    const std::string text = "we deployed it on cooper netties.";
    const auto out = rescorer.ctcTokenRescore(text, deployedTokens(), lp, kFrame, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(out.text, "we deployed it on Kubernetes.");
    ASSERT_EQ(out.replacements.size(), 1u);
    EXPECT_TRUE(out.wasModified);
    EXPECT_EQ(out.replacements[0].originalWord, "cooper netties.");
    EXPECT_EQ(out.replacements[0].replacementWord, "Kubernetes");
    EXPECT_EQ(out.replacements[0].reason.rfind("CTC-vs-CTC (multi-word): 'Kubernetes'=", 0), 0u);

    // What the audio does not support stays: here it spells the words as they were heard.
    const auto other = rescorer.ctcTokenRescore(text, deployedTokens(), scripted(40, 10, ids(U"\u2581on\u2581cooper\u2581netties.")),
                                                kFrame, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(other.text, text) << other.replacements[0].reason;
    EXPECT_FALSE(other.wasModified);

    // What the tokens do not cover survives the edit (the quotes, the spacing, the punctuation).
    const std::string quoted = "\u201cwe deployed it on  cooper netties\u201d?!";
    auto tokens = deployedTokens();
    tokens.pop_back();
    const auto kept = rescorer.ctcTokenRescore(quoted, tokens, lp, kFrame, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(kept.text, "\u201cwe deployed it on  Kubernetes\u201d?!");

    // Evidence lists every examined candidate, numbered in order, with the byte range of its words.
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(text, deployedTokens(), lp, kFrame, 4.5f, 0.5, 0.52f);
    ASSERT_FALSE(evidence.candidates.empty());
    bool applied = false;
    for (std::size_t i = 0; i < evidence.candidates.size(); ++i) {
        const auto& e = evidence.candidates[i];
        EXPECT_EQ(e.candidateID, static_cast<std::int64_t>(i));
        EXPECT_FALSE(e.comparisonPassed && e.legacyOutcome != R::LegacyApplicationOutcome::applied &&
                     e.legacyOutcome != R::LegacyApplicationOutcome::supersededByOverlap);
        if (e.legacyOutcome == R::LegacyApplicationOutcome::applied) {
            applied = true;
            EXPECT_EQ(e.baseTextUTF8Range, (IndexRange{18, 32}));
        }
    }
    EXPECT_TRUE(applied);
}

TEST(VocabularyRescorer, NoTimingsOrFramesLeaveTheTextAlone) {
    tavro::testsupport::TempDir dir;
    const auto rescorer = R::create(spotter(), vocab({CustomVocabularyTerm("Kubernetes", std::nullopt, std::nullopt,
                                                                           std::nullopt, ids(U"\u2581Kubernetes"))}),
                                    R::Config{}, writeCharacterTokenizer(dir).string());
    const std::string text = "we deployed it on cooper netties.";
    EXPECT_EQ(rescorer.ctcTokenRescore(text, {}, scripted(30, 15, {}), kFrame, 4.5f, 0.5, 0.52f).text, text);
    const auto none = rescorer.ctcTokenEvaluateCandidates(text, deployedTokens(), {}, kFrame, 4.5f, 0.5, 0.52f);
    EXPECT_TRUE(none.candidates.empty());
}

TEST(VocabularyRescorer, ATieKeepsTheOriginalWords) {
    tavro::testsupport::TempDir dir;
    const R rescorer = R::create(spotter(), vocab({}), R::Config{}, writeCharacterTokenizer(dir).string());
    R::CTCMatchCandidate c;
    c.originalPhrase = "Cell";
    c.vocabTerm = "kelvora";
    c.vocabTokens = ids(U"\u2581cell");  // the same tokens as the original words: equal scores
    c.spanLength = 1;
    c.spanIndices = {0};
    c.spanStartTime = 0.0;
    c.spanEndTime = 0.4;
    const auto lp = scripted(10, 0, ids(U"\u2581Cell"));
    const auto r = rescorer.evaluateCTCMatch(c, lp, kFrame, 0.0f, 0.5);
    EXPECT_TRUE(r.comparisonWasPerformed);
    EXPECT_FALSE(r.shouldReplace);
    const auto boosted = rescorer.evaluateCTCMatch(c, lp, kFrame, 1.0f, 0.5);
    EXPECT_TRUE(boosted.shouldReplace);
    EXPECT_EQ(boosted.replacement, "Kelvora");  // capitalised like the word it replaces

    // Without a tokenizer no comparison is made.
    const R bare(spotter(), vocab({}), R::Config{});
    const auto unavailable = bare.evaluateCTCMatch(c, lp, kFrame, 1.0f, 0.5);
    EXPECT_FALSE(unavailable.comparisonWasPerformed);
    EXPECT_EQ(unavailable.reason, "No tokenizer available");
}

TEST(VocabularyRescorer, CandidateSearchForAWord) {
    auto term = [](const std::string& text, std::optional<float> min = std::nullopt) {
        return CustomVocabularyTerm(text, std::nullopt, std::nullopt, std::nullopt, std::nullopt, min);
    };
    R linear(nullptr, vocab({term("Sundial"), term("Kelvora"), term("New York"), term("Zorvex", 0.9f)}), R::Config{});
    auto found = [&](const R& r, const std::string& w, std::vector<std::string> adj, float min) {
        std::vector<std::pair<std::string, std::int64_t>> out;
        for (const auto& m : r.findCandidateTermsForWord(w, adj, min, std::nullopt)) out.emplace_back(m.term.text, m.spanLength);
        return out;
    };
    using Found = std::vector<std::pair<std::string, std::int64_t>>;
    EXPECT_TRUE(linear.findCandidateTermsForWord("", {"dial"}, 0.5f, std::nullopt).empty());
    const auto sun = linear.findCandidateTermsForWord("sun", {"dial"}, 0.5f, std::nullopt);
    ASSERT_FALSE(sun.empty());
    EXPECT_EQ(sun[0].term.text, "Sundial");
    EXPECT_EQ(sun[0].spanLength, 2);
    EXPECT_FLOAT_EQ(sun[0].similarity, 1.0f);
    EXPECT_EQ(found(linear, "new", {"yor"}, 0.5f), (Found{{"New York", 2}}));
    EXPECT_EQ(found(linear, "zorvax", {}, 0.5f), Found{});  // 0.83 is below the term's own 0.9
    // Glued text of 8 characters against a 6-character term: the square-root penalty applies.
    R zor(nullptr, vocab({term("zorvex")}), R::Config{});
    const auto glued = zor.findCandidateTermsForWord("zorv", {"exab"}, 0.5f, std::nullopt);
    ASSERT_EQ(glued.size(), 2u);  // the word alone (4 of 6) and glued (6 of 8, penalised)
    EXPECT_EQ(glued[0].spanLength, 1);
    EXPECT_NEAR(glued[0].similarity, 4.0 / 6, 1e-5);
    EXPECT_EQ(glued[1].spanLength, 2);
    EXPECT_NEAR(glued[1].similarity, (1 - 2.0 / 8) * std::sqrt(6.0 / 8), 1e-5);

    // The BK-tree path finds the same terms.
    R tree(nullptr, vocab({term("Sundial"), term("Kelvora")}), R::Config{});
    tree.useBKTree = true;
    tree.bkTree = std::make_shared<BKTree>(std::vector<CustomVocabularyTerm>{term("Sundial"), term("Kelvora")});
    const auto viaTree = tree.findCandidateTermsForWord("sun", {"dial"}, 0.5f, std::nullopt);
    ASSERT_FALSE(viaTree.empty());
    EXPECT_EQ(viaTree[0].term.text, "Sundial");
    EXPECT_EQ(viaTree[0].spanLength, 2);
    EXPECT_TRUE(tree.findCandidateTermsForWord("xyzzyq", {}, 0.5f, std::nullopt).empty());
}

TEST(VocabularyRescorer, WordCentricPassCorrectsTheWords) {
    tavro::testsupport::TempDir dir;
    const CustomVocabularyTerm kubernetes("Kubernetes", std::nullopt, std::nullopt, std::nullopt, ids(U"\u2581Kubernetes"));
    auto rescorer = R::create(spotter(), vocab({kubernetes}), R::Config{}, writeCharacterTokenizer(dir).string());
    rescorer.useBKTree = true;
    rescorer.bkTree = std::make_shared<BKTree>(std::vector<CustomVocabularyTerm>{kubernetes});
    const std::string text = "we deployed it on kubernetis.";
    const std::vector<TokenTiming> tokens = {tok(" we", 0.0, 0.3), tok(" deployed", 0.3, 0.8), tok(" it", 0.8, 1.0),
                                             tok(" on", 1.0, 1.15), tok(" kubernetis", 1.2, 1.9), tok(".", 1.9, 2.0)};
    const auto out = rescorer.ctcTokenRescore(text, tokens, scripted(30, 15, ids(U"\u2581Kubernetes")), kFrame, 4.5f,
                                              0.5, 0.52f);
    EXPECT_EQ(out.text, "we deployed it on Kubernetes.");
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(text, tokens, scripted(30, 15, ids(U"\u2581Kubernetes")),
                                                              kFrame, 4.5f, 0.5, 0.52f);
    ASSERT_FALSE(evidence.candidates.empty());
    EXPECT_EQ(evidence.candidates[0].origin, R::CandidateOrigin::wordCentric);
}

TEST(VocabularyRescorer, ReasonsOfComparisonsAndEvidence) {
    EXPECT_EQ(R::ctcComparisonReason("CTC-vs-CTC", "Kelvora", -2.41f, "cell vora", -3.87f, true),
              "CTC-vs-CTC: 'Kelvora'=-2.41 > 'cell vora'=-3.87");
    EXPECT_EQ(R::ctcComparisonReason("CTC-vs-CTC", "Kelvora", -2.41f, "cell vora", -2.41f, false),
              "CTC-vs-CTC: 'Kelvora'=-2.41 <= 'cell vora'=-2.41");
    R::CTCMatchCandidate c;
    c.originalPhrase = "cell vora";
    c.vocabTerm = "Kelvora";
    c.spanIndices = {1, 2};
    c.spanStartTime = std::numeric_limits<double>::infinity();
    R::CTCMatchResult r;
    r.comparisonWasPerformed = r.shouldReplace = true;
    r.rawVocabularyCTCScore = -2.0f;
    r.effectiveBoost = 3.0f;
    r.reason = R::ctcComparisonReason("CTC-vs-CTC", "Kelvora", 1.0f, "cell vora", -1e30f, true);
    auto e = R::makeCandidateEvidence(0, c, r, {1, 3}, std::nullopt);
    EXPECT_EQ(e.reason, "CTC comparison passed: one or more finite diagnostic scores were unavailable");
    EXPECT_TRUE(e.comparisonPassed);
    EXPECT_EQ(e.legacyOutcome, R::LegacyApplicationOutcome::applied);
    EXPECT_FALSE(e.startTime);
    r.comparisonWasPerformed = false;
    r.reason = "No tokenizer available";
    e = R::makeCandidateEvidence(0, c, r, {1, 3}, std::nullopt);
    EXPECT_EQ(e.reason, "No tokenizer available");
    EXPECT_EQ(e.legacyOutcome, R::LegacyApplicationOutcome::unavailableEvidence);
}
