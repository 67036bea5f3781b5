#include <gtest/gtest.h>

#include <cmath>

#include "VocabTestSupport.hpp"
#include "coreml/MLMultiArray.hpp"
#include "vocabulary/ARPALanguageModel.hpp"
#include "vocabulary/CtcDecoding.hpp"

using namespace vocalith;
using vocabtest::M;
using vocabtest::negInf;

namespace {

// One frame with `id` at -0.01 and everything else at -9.
std::vector<float> peak(std::size_t vocab, std::size_t id) {
    std::vector<float> frame(vocab, -9.0f);
    frame[id] = -0.01f;
    return frame;
}
}  // namespace

TEST(CtcDecoding, LogAddExp) {
    EXPECT_EQ(logAddExp(negInf, 1.5f), 1.5f);
    EXPECT_EQ(logAddExp(-2.0f, negInf), -2.0f);
    EXPECT_NEAR(logAddExp(0.3f, 0.3f), 0.3f + std::log(2.0f), 1e-6f);
    EXPECT_NEAR(logAddExp(std::log(0.25f), std::log(0.5f)), std::log(0.75f), 1e-6f);
}

TEST(CtcDecoding, TokenIdsToText) {
    const CtcVocabulary vocab = {{0, M + "hello"}, {1, M}, {2, "wor"}, {3, "ld"}, {4, "\t"}};
    EXPECT_EQ(decodeCtcTokenIds({0, 1, 2, 99, 3, 1}, vocab), "hello world");
    EXPECT_EQ(decodeCtcTokenIds({1, 0, 1, 1, 2}, vocab), "hello  wor");
    EXPECT_EQ(decodeCtcTokenIds({4, 0, 4}, vocab), "hello");
    EXPECT_EQ(decodeCtcTokenIds({}, vocab), "");
}

TEST(CtcDecoding, GreedyMergesRepeatsUnlessABlankSeparates) {
    const CtcVocabulary vocab = {{0, M + "a"}, {1, "b"}};
    const std::vector<std::vector<float>> frames = {peak(3, 0), peak(3, 0), peak(3, 2), {}, peak(3, 0), peak(3, 1),
                                                    peak(3, 1)};
    EXPECT_EQ(ctcGreedyDecode(frames, vocab, 2), "a ab");
    // On a tie the first id wins.
    EXPECT_EQ(ctcGreedyDecode({{-1.0f, -1.0f, -5.0f}}, vocab, 2), "a");

    auto array = platform::coreml::MLMultiArray::make({1, 6, 3}, platform::coreml::MLMultiArrayDataType::float32);
    std::size_t t = 0;
    for (const auto& frame : frames) {
        if (frame.empty()) continue;
        for (std::size_t v = 0; v < 3; ++v) array->mutableData<float>()[t * 3 + v] = frame[v];
        ++t;
    }
    EXPECT_EQ(ctcGreedyDecode(*array, vocab, 2), "a ab");
    EXPECT_EQ(ctcBeamSearch(*array, vocab, nullptr, 4, 0.0f, 0.0f, 2, 3), "a ab");
}

TEST(CtcDecoding, BeamSearchWithoutModel) {
    const CtcVocabulary vocab = {{0, M + "a"}, {1, "b"}};
    const std::vector<std::vector<float>> frames = {peak(3, 0), peak(3, 2), peak(3, 0), peak(3, 1)};
    EXPECT_EQ(ctcBeamSearch(frames, vocab, nullptr, 8, 1.0f, 0.0f, 2, 2), "a ab");
    EXPECT_EQ(ctcBeamSearch(frames, vocab, nullptr, 1, 1.0f, 0.0f, 2, 2), "a ab");
    EXPECT_EQ(ctcBeamSearch(frames, vocab, nullptr, 0, 1.0f, 0.0f, 2, 2), "");
    EXPECT_EQ(ctcBeamSearch(frames, vocab, nullptr, 8, 1.0f, 0.0f, 2, 0), "");
    EXPECT_EQ(ctcBeamSearch({}, vocab, nullptr, 8, 1.0f, 0.0f, 2, 2), "");
    EXPECT_EQ(ctcBeamSearch({{}}, vocab, nullptr, 8, 1.0f, 0.0f, 2, 2), "");

    // The sum over alignments beats the single best path: two frames that each lean to blank but
    // together put more mass on "b" than on the empty text.
    const std::vector<std::vector<float>> split = {{std::log(0.4f), std::log(0.6f)}, {std::log(0.4f), std::log(0.6f)}};
    const CtcVocabulary bOnly = {{0, "b"}};
    EXPECT_EQ(ctcGreedyDecode(split, bOnly, 1), "");
    EXPECT_EQ(ctcBeamSearch(split, bOnly, nullptr, 4, 0.0f, 0.0f, 1, 1), "b");
}

TEST(CtcDecoding, LanguageModelChoosesTheLikelyWords) {
    const CtcVocabulary vocab = {{0, M + "cat"}, {1, M + "cap"}, {2, M + "sat"}};
    const std::vector<std::vector<float>> frames = {{-0.8f, -0.6f, -9.0f, -3.0f}, {-9.0f, -9.0f, -0.01f, -5.0f}};
    EXPECT_EQ(ctcBeamSearch(frames, vocab, nullptr, 8, 1.0f, 0.0f, 3, 3), "cap sat");
    {
        // A word the model never saw pays the unknown-word score: stopping after one word is cheaper.
        ARPALanguageModel sparse;
        sparse.unigrams["cat"] = {-0.1f, 0.0f};
        sparse.unigrams["cap"] = {-5.0f, 0.0f};
        EXPECT_EQ(ctcBeamSearch(frames, vocab, &sparse, 8, 1.0f, 0.0f, 3, 3), "cat");
        // Every completed word earns the bonus, the last one included: a large bonus buys words.
        EXPECT_EQ(ctcBeamSearch(frames, vocab, &sparse, 8, 1.0f, 30.0f, 3, 3), "cap cat");
    }

    ARPALanguageModel lm;
    lm.unigrams["cat"] = {-0.1f, 0.0f};
    lm.unigrams["cap"] = {-5.0f, 0.0f};
    lm.unigrams["sat"] = {-0.1f, 0.0f};
    EXPECT_EQ(ctcBeamSearch(frames, vocab, &lm, 8, 1.0f, 0.0f, 3, 3), "cat sat");
    EXPECT_EQ(ctcBeamSearch(frames, vocab, &lm, 8, 0.0f, 0.0f, 3, 3), "cap sat");

    // The last word is scored by the final step: a bigram makes "cap" win again.
    lm.bigrams["cap"]["sat"] = {30.0f, 0.0f};
    EXPECT_EQ(ctcBeamSearch(frames, vocab, &lm, 8, 1.0f, 0.0f, 3, 3), "cap sat");
}
