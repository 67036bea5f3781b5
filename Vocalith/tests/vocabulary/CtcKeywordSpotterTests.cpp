#include <gtest/gtest.h>

#include <cmath>

#include "VocabTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrModels.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using vocabtest::ctcModels;

namespace {

// The tiny CTC models (tools/testmodels/gen_ctc_spotter.py): the sample at 1600 * t is the token
// of frame t; ids 1 "▁zor", 2 "v", 3 "ex", 4 "▁tavro", blank 5.
constexpr std::int64_t kSpotterBlank = 5;
constexpr std::size_t kHop = 1600;

std::vector<float> audio(std::size_t samples, const std::vector<std::pair<std::size_t, float>>& tokensAt) {
    std::vector<float> out(samples, 0.0f);
    for (const auto& [sample, token] : tokensAt) out[sample] = token;
    return out;
}

CustomVocabularyTerm term(const std::string& text, std::optional<std::vector<std::int64_t>> ctc,
                          std::optional<std::vector<std::int64_t>> ids = std::nullopt) {
    return {text, std::nullopt, std::nullopt, std::move(ids), std::move(ctc), std::nullopt};
}

CustomVocabularyContext vocabulary(std::vector<CustomVocabularyTerm> terms) {
    return {std::move(terms), 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

std::string processingMessage(const std::function<void()>& run) {
    try {
        run();
    } catch (const ASRError& e) {
        return e.what();
    }
    return "<no error>";
}

}  // namespace

TEST(CtcKeywordSpotter, FindsTermsInShortAudio) {
    const CtcKeywordSpotter spotter(ctcModels(), kSpotterBlank);
    EXPECT_EQ(spotter.blankId(), kSpotterBlank);
    const auto samples = audio(48000, {{10 * kHop, 1}, {11 * kHop, 2}, {12 * kHop, 3}, {20 * kHop, 4}});
    const auto vocab = vocabulary({term("Zorvex", std::vector<std::int64_t>{1, 2, 3}),
                                   term("Tavro", std::nullopt, std::vector<std::int64_t>{4}),
                                   term("TAVRO", std::vector<std::int64_t>{4}),
                                   term("ab", std::vector<std::int64_t>{1}),
                                   term("Empty", std::vector<std::int64_t>{}, std::vector<std::int64_t>{1}),
                                   term("None", std::nullopt)});
    const auto result = spotter.spotKeywordsWithLogProbs(samples, vocab, std::nullopt);
    EXPECT_EQ(result.totalFrames, 30);  // 3 s of the 15 s window
    EXPECT_EQ(result.logProbs.size(), 30u);
    EXPECT_DOUBLE_EQ(result.frameDuration, 0.1);
    ASSERT_EQ(result.detections.size(), 3u);
    const auto& zorvex = result.detections[0];
    EXPECT_EQ(zorvex.term.text, "Zorvex");
    EXPECT_EQ(zorvex.startFrame, 10);
    EXPECT_EQ(zorvex.endFrame, 13);
    EXPECT_NEAR(zorvex.startTime, 1.0, 1e-9);
    EXPECT_NEAR(zorvex.endTime, 1.3, 1e-9);
    EXPECT_EQ(zorvex.totalFrames, 30);
    EXPECT_GT(zorvex.score, -0.01f);
    EXPECT_EQ(result.detections[1].term.text, "Tavro");
    EXPECT_EQ(result.detections[2].term.text, "TAVRO");
    for (int i = 1; i < 3; ++i) {
        EXPECT_EQ(result.detections[i].startFrame, 20);
        EXPECT_EQ(result.detections[i].endFrame, 21);
    }
    // Every frame holds log-probabilities.
    for (const auto& frame : result.logProbs) {
        double sum = 0;
        for (float v : frame) sum += std::exp(v);
        EXPECT_NEAR(sum, 1.0, 1e-4);
    }

    // The same from the log-probabilities, and nothing for an empty vocabulary but the frames.
    const auto again = spotter.spotKeywordsFromLogProbs(result.logProbs, result.frameDuration, vocab, std::nullopt);
    EXPECT_EQ(again.detections.size(), 3u);
    const auto none = spotter.spotKeywordsWithLogProbs(samples, vocabulary({}), std::nullopt);
    EXPECT_TRUE(none.detections.empty());
    EXPECT_EQ(none.totalFrames, 30);

    // The other output layout gives the same frames.
    const CtcKeywordSpotter rank4(ctcModels("rank4"), kSpotterBlank);
    const auto layout = rank4.spotKeywordsWithLogProbs(samples, vocab, std::nullopt);
    ASSERT_EQ(layout.logProbs.size(), result.logProbs.size());
    for (std::size_t t = 0; t < layout.logProbs.size(); ++t)
        for (std::size_t v = 0; v < 6; ++v) EXPECT_NEAR(layout.logProbs[t][v], result.logProbs[t][v], 1e-5f);
}

TEST(CtcKeywordSpotter, TrimsToTheFramesThatCoverTheAudio) {
    const CtcKeywordSpotter spotter(ctcModels(), kSpotterBlank);
    const std::vector<std::pair<std::size_t, std::int64_t>> cases = {{1, 1}, {1600, 1}, {1601, 2}, {239999, 150}, {240000, 150}};
    for (const auto& [samples, frames] : cases) {
        const auto result = spotter.computeLogProbs(std::vector<float>(samples, 0.0f));
        EXPECT_EQ(result.totalFrames, frames) << samples;
        EXPECT_EQ(result.audioSamplesUsed, static_cast<std::int64_t>(samples));
        EXPECT_NEAR(result.frameDuration, static_cast<double>(samples) / static_cast<double>(frames) / 16000.0, 1e-12);
    }
}

TEST(CtcKeywordSpotter, LongAudioIsMergedFromOverlappingChunks) {
    const CtcKeywordSpotter spotter(ctcModels(), kSpotterBlank);
    const auto vocab = vocabulary({term("Tavro", std::vector<std::int64_t>{4}), term("Zorvex", std::vector<std::int64_t>{1, 2, 3})});

    // 240000 samples take one pass; one more sample takes a second chunk of 32001 samples, whose
    // first 20 frames are averaged into the overlap and whose last frame is appended.
    const auto single = spotter.spotKeywordsWithLogProbs(audio(240000, {{140 * kHop, 4}}), vocab, std::nullopt);
    EXPECT_EQ(single.totalFrames, 150);
    auto longer = audio(240001, {{140 * kHop, 4}, {240000, 1}});
    const auto chunked = spotter.spotKeywordsWithLogProbs(longer, vocab, std::nullopt);
    EXPECT_EQ(chunked.totalFrames, 151);
    EXPECT_DOUBLE_EQ(chunked.frameDuration, 0.1);
    ASSERT_EQ(chunked.detections.size(), 1u);  // "▁zor" alone is not the whole term
    EXPECT_EQ(chunked.detections[0].term.text, "Tavro");
    EXPECT_EQ(chunked.detections[0].startFrame, 140);
    // The overlap frame saw the same token in both chunks: its average is unchanged.
    for (std::size_t v = 0; v < 6; ++v) EXPECT_NEAR(chunked.logProbs[140][v], single.logProbs[140][v], 1e-5f);
    EXPECT_GT(chunked.logProbs[150][1], -0.01f);

    // Three chunks: [0, 240000), [208000, 448000), [416000, 480000).
    const auto three = spotter.spotKeywordsWithLogProbs(audio(480000, {{464000, 4}}), vocab, std::nullopt);
    EXPECT_EQ(three.totalFrames, 300);
    ASSERT_EQ(three.detections.size(), 1u);
    EXPECT_EQ(three.detections[0].startFrame, 290);
}

TEST(CtcKeywordSpotter, ScoreThresholdRelaxesForLongTerms) {
    const CtcKeywordSpotter spotter(ctcModels(), 7);
    // Frames where tokens 1..6 follow one another at -11.5 each.
    std::vector<std::vector<float>> lp(6, std::vector<float>(8, -100.0f));
    for (std::size_t t = 0; t < 6; ++t) lp[t][t + 1] = -11.5f;
    const auto vocab = vocabulary({term("long term", std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}),
                                   term("short", std::vector<std::int64_t>{1, 2, 3})});
    const auto relaxed = spotter.spotKeywordsFromLogProbs(lp, 0.08, vocab, -10.0f);
    ASSERT_EQ(relaxed.detections.size(), 1u);  // -11.5 passes -13 but not -10
    EXPECT_EQ(relaxed.detections[0].term.text, "long term");
    EXPECT_NEAR(relaxed.detections[0].endTime, 0.48, 1e-9);
    EXPECT_EQ(spotter.spotKeywordsFromLogProbs(lp, 0.08, vocab, std::nullopt).detections.size(), 2u);  // -15
    EXPECT_TRUE(spotter.spotKeywordsFromLogProbs({}, 0.08, vocab, std::nullopt).detections.empty());
}

TEST(CtcKeywordSpotter, ModelErrors) {
    const auto vocab = vocabulary({term("Zorvex", std::vector<std::int64_t>{1, 2, 3})});
    const auto samples = audio(16000, {});
    // Outputs renamed in the graphs are refused when the models load, naming them.
    for (const auto& [folder, message] :
         {std::pair{"no-head", "CTC AudioEncoder: output \"ctc_head_raw_output\" or \"ctc_head_output\" is missing"},
          std::pair{"no-features", "CTC MelSpectrogram: output \"melspectrogram_features\" is missing"}}) {
        try {
            ctcModels(folder);
            ADD_FAILURE() << folder << " loaded";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed);
            EXPECT_EQ(std::string(e.what()), "Failed to load ASR models: " + std::string(message));
        }
    }
    EXPECT_EQ(processingMessage([&] { CtcKeywordSpotter(ctcModels("rank2"), kSpotterBlank).spotKeywordsWithLogProbs(samples, vocab, {}); }),
              "ASR processing failed: Unexpected CTC output rank: [150, 6]");
    const CtcKeywordSpotter floor(ctcModels("floor-length"), kSpotterBlank);
    EXPECT_EQ(processingMessage([&] { floor.spotKeywordsWithLogProbs(audio(1000, {}), vocab, {}); }),
              "ASR processing failed: Invalid mel_length for CTC encoder input");
    EXPECT_EQ(floor.spotKeywordsWithLogProbs(audio(16000, {}), vocab, {}).totalFrames, 10);
    // A long clip fails with its first failing chunk.
    EXPECT_EQ(processingMessage([&] { CtcKeywordSpotter(ctcModels("rank2"), kSpotterBlank).spotKeywordsWithLogProbs(audio(300000, {}), vocab, {}); }),
              "ASR processing failed: Unexpected CTC output rank: [150, 6]");

    // The blank id picks a column of the model's 6 classes.
    for (const std::int64_t blank : {-1, 6})
        EXPECT_EQ(processingMessage([&] { CtcKeywordSpotter(ctcModels(), blank).spotKeywordsWithLogProbs(samples, vocab, {}); }),
                  "ASR processing failed: CTC blank id " + std::to_string(blank) +
                      " is outside the 6 classes of ctc_head_raw_output");

    // No samples: no model runs, so even broken models give an empty result.
    const auto empty = CtcKeywordSpotter(ctcModels("rank2"), kSpotterBlank).spotKeywordsWithLogProbs({}, vocab, {});
    EXPECT_TRUE(empty.detections.empty());
    EXPECT_TRUE(empty.logProbs.empty());
    EXPECT_EQ(empty.totalFrames, 0);
    EXPECT_EQ(empty.frameDuration, 0.0);
}

TEST(CtcKeywordSpotter, LogSoftmaxWithTemperatureAndBlankBias) {
    const std::vector<std::vector<float>> raw = {{1.0f, 2.0f, 3.0f}, {}, {0.0f, 0.0f}};
    const auto plain = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 1.0f, 0.0f);
    const float lse = std::log(std::exp(1.0f) + std::exp(2.0f) + std::exp(3.0f));
    EXPECT_NEAR(plain[0][0], 1.0f - lse, 1e-6f);
    EXPECT_TRUE(plain[1].empty());
    EXPECT_NEAR(plain[2][1], -std::log(2.0f), 1e-6f);
    const auto tempered = CtcKeywordSpotter::applyLogSoftmax(raw, 2, 2.0f, 0.5f);
    const float lse2 = std::log(std::exp(0.5f) + std::exp(1.0f) + std::exp(1.5f));
    EXPECT_NEAR(tempered[0][2], 1.5f - lse2 - 0.5f, 1e-6f);
    EXPECT_NEAR(tempered[0][0], 0.5f - lse2, 1e-6f);
    EXPECT_NEAR(tempered[2][0], -std::log(2.0f), 1e-6f);  // blank id past the frame: no bias
    // Log-probabilities pass through unchanged.
    const auto twice = CtcKeywordSpotter::applyLogSoftmax(plain, 2, 1.0f, 0.0f);
    EXPECT_NEAR(twice[0][1], plain[0][1], 1e-6f);
}
