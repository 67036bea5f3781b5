// Constants, errors and the arithmetic between the StyleTTS2 stage models.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>

#include "coreml/MLMultiArray.hpp"
#include "tts/styletts2/StyleTTS2Constants.hpp"
#include "tts/styletts2/StyleTTS2DiffusionSchedule.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2GlueOps.hpp"
#include "tts/styletts2/StyleTTS2MelExtractor.hpp"
#include "tts/styletts2/StyleTTS2MultiArray.hpp"
#include "tts/styletts2/StyleTTS2NoiseSource.hpp"

namespace {

using namespace vocalith;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using Case = StyleTTS2Error::Case;

TEST(StyleTTS2Constants, ChunkLimitLeavesRoomForThePadInTheLargestBucket) {
    EXPECT_EQ(StyleTTS2Constants::maxPhonemeChunkChars, 255);
    EXPECT_EQ(StyleTTS2Constants::largestBucket(), 256);
    EXPECT_EQ(StyleTTS2Constants::defaultBertTokens, 57);
}

TEST(StyleTTS2Error, CasesCarryTheirFixedMessages) {
    struct Row {
        StyleTTS2Error error;
        Case expectedCase;
        const char* message;
    };
    const Row rows[] = {
        {StyleTTS2Error::modelFileNotFound("bert_fp16.mlmodelc"), Case::modelFileNotFound,
         "StyleTTS2 model file not found: bert_fp16.mlmodelc"},
        {StyleTTS2Error::corruptedModel("a.mlmodelc", "bad header"), Case::corruptedModel,
         "StyleTTS2 model appears corrupted: a.mlmodelc (bad header)"},
        {StyleTTS2Error::downloadFailed("offline"), Case::downloadFailed, "StyleTTS2 download failed: offline"},
        {StyleTTS2Error::unsupportedReferenceAudio("x"), Case::unsupportedReferenceAudio,
         "StyleTTS2 reference audio could not be loaded: x"},
        {StyleTTS2Error::textTooLong(300, 256), Case::textTooLong,
         "Text produced 300 tokens; StyleTTS2 max bucket holds 256."},
        {StyleTTS2Error::noBucketAvailable(300), Case::noBucketAvailable,
         "No StyleTTS2 token-axis bucket fits 300 tokens (max bucket = 256)."},
        {StyleTTS2Error::phonemizationFailed("none"), Case::phonemizationFailed,
         "StyleTTS2 phonemization failed: none"},
        {StyleTTS2Error::inferenceFailed("bert", "boom"), Case::inferenceFailed, "StyleTTS2 bert inference failed: boom"},
        {StyleTTS2Error::invalidTensorShape("duration_logits", "[1, T, C]", "[1, 5]"), Case::invalidTensorShape,
         "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 5]"},
        {StyleTTS2Error::notInitialized(), Case::notInitialized,
         "StyleTTS2 manager has not been initialized. Call initialize() first."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.errorCase(), row.expectedCase);
        EXPECT_EQ(row.error.errorDescription(), row.message);
    }
}

TEST(StyleTTS2NoiseSource, SequenceIsFixedBitForBitAndSeedZeroIsReplaced) {
    // Worked out independently (SplitMix64, Box-Muller in double, rounded to float).
    StyleTTS2NoiseSource a(42);
    EXPECT_EQ(a.nextGaussianArray(4), (std::vector<float>{0.41471976041793823f, -0.8918862342834473f,
                                                          1.72959303855896f, 0.5456204414367676f}));
    StyleTTS2NoiseSource b(1);
    EXPECT_EQ(b.nextGaussian(), -0.028249746188521385f);
    EXPECT_EQ(b.nextGaussian(), -0.22791951894760132f);

    StyleTTS2NoiseSource zero(0), replacement(0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.state, 0xDEADBEEFCAFEBABEull);
    EXPECT_EQ(zero.nextGaussianArray(64), replacement.nextGaussianArray(64));

    // An array equals single draws, and leaves the state where they would; copies are independent.
    StyleTTS2NoiseSource singles(7), batch(7);
    StyleTTS2NoiseSource copy = singles;
    std::vector<float> drawn;
    for (int i = 0; i < 4; ++i) drawn.push_back(singles.nextGaussian());
    EXPECT_EQ(batch.nextGaussianArray(4), drawn);
    EXPECT_EQ(batch.state, singles.state);
    EXPECT_EQ(copy.nextGaussian(), drawn[0]);
    EXPECT_TRUE(batch.nextGaussianArray(0).empty());
}

TEST(StyleTTS2DiffusionSchedule, KarrasSigmasFallFromMaxToMinThenZero) {
    const auto sigmas = StyleTTS2DiffusionSchedule::karrasSigmas(5, 0.0001, 3.0, 9.0);
    const double expected[] = {3.0, 0.557915, 0.0703622, 0.00475782, 0.0001};
    ASSERT_EQ(sigmas.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(sigmas[i] / expected[i], 1.0, 1e-5) << i;
    EXPECT_EQ(sigmas[5], 0.0);
    EXPECT_THROW(StyleTTS2DiffusionSchedule::karrasSigmas(1, 0.0001, 3.0, 9.0), std::invalid_argument);
}

// A [1, T, C] logits array whose sigmoid sums per token are the given values (C = 1 or 2 logits).
platform::coreml::MLMultiArrayPtr logitsFor(const std::vector<std::vector<float>>& rows) {
    const auto t = static_cast<std::int64_t>(rows.size());
    const auto c = static_cast<std::int64_t>(rows.front().size());
    std::vector<float> flat;
    for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
    return StyleTTS2MultiArray::makeFloat32(flat, {1, t, c});
}

TEST(StyleTTS2GlueOps, DurationsRoundSigmoidSumsHalfAwayFromZeroAndAtLeastOne) {
    const float big = 30.0f;  // sigmoid 1 to float precision
    // Sums: 1 + 1 + 0.5 = 2.5 -> 3; sigmoid(-1.386) = 0.2 -> 1; 0 + 0 + 0 -> 1 (never 0); 1.4 -> 1.
    const float logit02 = std::log(0.2f / 0.8f);
    const float logit04 = std::log(0.4f / 0.6f);
    const auto durations = StyleTTS2GlueOps::roundDurations(
        logitsFor({{big, big, 0.0f}, {logit02, -big, -big}, {-big, -big, -big}, {big, logit04, -big}}));
    EXPECT_EQ(durations, (std::vector<std::int64_t>{3, 1, 1, 1}));
    EXPECT_TRUE(StyleTTS2GlueOps::roundDurations(MLMultiArray::make({1, 0, 4}, MLMultiArrayDataType::float32)).empty());

    try {
        StyleTTS2GlueOps::roundDurations(MLMultiArray::make({1, 5}, MLMultiArrayDataType::float32));
        FAIL() << "two-dimensional logits accepted";
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.errorCase(), Case::invalidTensorShape);
        EXPECT_STREQ(e.what(), "StyleTTS2 duration_logits tensor shape mismatch: expected [1, T, C], got [1, 5]");
    }
}

// Logits of another export or a damaged model: no batch, two batches, values that are not finite,
// or so many classes that the frames could not be held. Each is refused, nothing is read past.
TEST(StyleTTS2GlueOps, DamagedDurationLogitsAreRefused) {
    struct StyleDamagedLogits {
        const char* what;
        platform::coreml::Shape shape;
        float value;
    };
    const StyleDamagedLogits rows[] = {
        {"zero batch", {0, 3, 4}, 1.0f},
        {"two batches", {2, 3, 4}, 1.0f},
        {"NaN", {1, 3, 4}, std::nanf("")},
        {"infinity", {1, 3, 4}, INFINITY},
        {"too many classes", {1, 2, 1 << 20}, 30.0f},
    };
    for (const auto& row : rows) {
        auto logits = MLMultiArray::make(row.shape, MLMultiArrayDataType::float32);
        for (std::int64_t i = 0; i < logits->count(); ++i) logits->setValue(i, row.value);
        try {
            StyleTTS2GlueOps::roundDurations(logits);
            ADD_FAILURE() << row.what << " accepted";
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.errorCase(), Case::invalidTensorShape) << row.what;
            EXPECT_NE(std::string(e.what()).find("duration_logits"), std::string::npos) << e.what();
        }
    }
}

TEST(StyleTTS2GlueOps, AlignmentProductTransposeShiftAndBlend) {
    const auto a = StyleTTS2GlueOps::buildAlignmentMatrix({2, 1});
    EXPECT_EQ(a.totalFrames, 3);
    EXPECT_EQ(a.matrix, (std::vector<float>{1, 1, 0, 0, 0, 1}));
    const auto empty = StyleTTS2GlueOps::buildAlignmentMatrix({});
    EXPECT_EQ(empty.totalFrames, 0);
    EXPECT_TRUE(empty.matrix.empty());
    EXPECT_THROW(StyleTTS2GlueOps::buildAlignmentMatrix({1, -1}), std::invalid_argument);

    // Two channels over two tokens, stretched to the three frames: token columns repeat.
    const std::vector<float> features{1, 2, 3, 4};
    EXPECT_EQ(StyleTTS2GlueOps::matmulAligned(features, 2, 2, a.matrix, 3), (std::vector<float>{1, 1, 2, 3, 3, 4}));
    EXPECT_THROW(StyleTTS2GlueOps::matmulAligned(features, 3, 2, a.matrix, 3), std::invalid_argument);

    EXPECT_EQ(StyleTTS2GlueOps::transposeLast2D({1, 2, 3, 4, 5, 6}, 2, 3), (std::vector<float>{1, 4, 2, 5, 3, 6}));
    EXPECT_THROW(StyleTTS2GlueOps::transposeLast2D({1, 2, 3}, 2, 2), std::invalid_argument);

    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({1, 2, 3, 7, 8, 9}, 2, 3), (std::vector<float>{1, 1, 2, 7, 7, 8}));
    EXPECT_EQ(StyleTTS2GlueOps::hifiganShift({5, 6}, 2, 1), (std::vector<float>{5, 6}));
    EXPECT_TRUE(StyleTTS2GlueOps::hifiganShift({}, 0, 0).empty());

    std::vector<float> predicted(256), reference(256);
    for (int i = 0; i < 256; ++i) {
        predicted[i] = static_cast<float>(i);
        reference[i] = static_cast<float>(-i);
    }
    const auto all = StyleTTS2GlueOps::blendStyle(predicted, reference, 1.0f, 1.0f);
    EXPECT_EQ(all.ref128, std::vector<float>(predicted.begin(), predicted.begin() + 128));
    EXPECT_EQ(all.s128, std::vector<float>(predicted.begin() + 128, predicted.end()));
    const auto none = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.0f, 0.0f);
    EXPECT_EQ(none.ref128, std::vector<float>(reference.begin(), reference.begin() + 128));
    EXPECT_EQ(none.s128, std::vector<float>(reference.begin() + 128, reference.end()));
    const auto mixed = StyleTTS2GlueOps::blendStyle(predicted, reference, 0.3f, 0.7f);
    EXPECT_FLOAT_EQ(mixed.ref128[10], 0.3f * 10 + 0.7f * -10);
    EXPECT_FLOAT_EQ(mixed.s128[10], 0.7f * 138 + 0.3f * -138);
    EXPECT_THROW(StyleTTS2GlueOps::blendStyle({1, 2}, reference, 0.3f, 0.7f), std::invalid_argument);
}

TEST(StyleTTS2MultiArray, BuildsAndReadsEveryStorageType) {
    const auto f = StyleTTS2MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {1, 2, 3});
    EXPECT_EQ(StyleTTS2MultiArray::shape(*f), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*f), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    const auto i = StyleTTS2MultiArray::makeInt32({7, -8}, {2});
    EXPECT_EQ(i->dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*i), (std::vector<float>{7, -8}));
    EXPECT_EQ(StyleTTS2MultiArray::makeFloat32({2.5f}, {})->count(), 1);
    EXPECT_THROW(StyleTTS2MultiArray::makeFloat32({1, 2, 3}, {2, 2}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32({1, 2}, {}), std::invalid_argument);
    EXPECT_THROW(StyleTTS2MultiArray::makeInt32({}, {}), std::invalid_argument);

    auto d = MLMultiArray::make({2}, MLMultiArrayDataType::float64);
    d->mutableData<double>()[0] = 0.1;
    d->mutableData<double>()[1] = -3.0;
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*d), (std::vector<float>{0.1f, -3.0f}));
    auto h = MLMultiArray::make({1}, MLMultiArrayDataType::float16);
    h->setValue(0, 1.5);
    EXPECT_EQ(StyleTTS2MultiArray::extractFloats(*h), (std::vector<float>{1.5f}));
}

StyleTTS2MelExtractor makeExtractor() {
    return StyleTTS2MelExtractor(2048, 1200, 300, 80, 16000, -4.0f, 4.0f, 1e-5f);
}

TEST(StyleTTS2MelExtractor, WindowFramesAndSilence) {
    const auto mel = makeExtractor();
    ASSERT_EQ(mel.window.size(), 2048u);
    EXPECT_EQ(mel.nFreqBins, 1025);
    for (int i = 0; i < 424; ++i) {
        EXPECT_EQ(mel.window[i], 0.0f);
        EXPECT_EQ(mel.window[2047 - i], 0.0f);
    }
    EXPECT_EQ(mel.window[424], 0.0f);  // periodic Hann starts at 0
    EXPECT_FLOAT_EQ(mel.window[424 + 600], 1.0f);
    EXPECT_GT(mel.window[425], 0.0f);

    // Silence: every band is (ln(eps) - mean) / std.
    const auto silent = mel.compute({});
    ASSERT_EQ(silent.frames, 1);
    ASSERT_EQ(silent.mel.size(), 80u);
    for (float v : silent.mel) EXPECT_FLOAT_EQ(v, (std::log(1e-5f) + 4.0f) / 4.0f);
    EXPECT_EQ(mel.compute(std::vector<float>(24000, 0.0f)).frames, 81);
    EXPECT_EQ(mel.compute(std::vector<float>(299, 0.0f)).frames, 1);
    EXPECT_EQ(mel.compute(std::vector<float>(300, 0.0f)).frames, 2);
}

TEST(StyleTTS2MelExtractor, ReflectPaddingMirrorsWithoutTheEdgeSample) {
    using M = StyleTTS2MelExtractor;
    EXPECT_EQ(M::reflectPad({1, 2, 3, 4}, 0), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(M::reflectPad({}, 2), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(M::reflectPad({1, 2, 3, 4}, 2), (std::vector<float>{3, 2, 1, 2, 3, 4, 3, 2}));
    // Shorter than the pad: indices clamp.
    EXPECT_EQ(M::reflectPad({1, 2}, 3), (std::vector<float>{2, 2, 2, 1, 2, 1, 1, 1}));
}

// One frame worked out with a plain DFT and the HTK filter bank written out here.
TEST(StyleTTS2MelExtractor, MatchesADirectComputation) {
    const auto extractor = makeExtractor();
    std::vector<float> audio(600);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * static_cast<float>(i) / 24000.0f) +
                   0.1f * std::cos(0.37f * static_cast<float>(i));
    const auto result = extractor.compute(audio);
    ASSERT_EQ(result.frames, 3);

    const auto padded = StyleTTS2MelExtractor::reflectPad(audio, 1024);
    const int frame = 1;
    std::vector<double> power(1025);
    for (int k = 0; k < 1025; ++k) {
        std::complex<double> sum = 0;
        for (int n = 0; n < 2048; ++n) {
            const double x = static_cast<double>(padded[frame * 300 + n]) * extractor.window[n];
            sum += x * std::polar(1.0, -2.0 * std::numbers::pi * k * n / 2048.0);
        }
        power[k] = std::norm(sum);
    }
    const auto toMel = [](double hz) { return 2595.0 * std::log10(1.0 + hz / 700.0); };
    const auto toHz = [](double m) { return 700.0 * (std::pow(10.0, m / 2595.0) - 1.0); };
    for (int m : {0, 5, 20, 79}) {
        const double left = toHz(toMel(8000.0) * m / 81.0), centre = toHz(toMel(8000.0) * (m + 1) / 81.0),
                     right = toHz(toMel(8000.0) * (m + 2) / 81.0);
        double energy = 0;
        for (int k = 0; k < 1025; ++k) {
            const double f = k * 16000.0 / 2048.0;
            double w = 0;
            if (f >= left && f <= centre) w = (f - left) / (centre - left);
            else if (f > centre && f <= right) w = (right - f) / (right - centre);
            energy += w * power[k];
        }
        const double expected = (std::log(1e-5 + energy) + 4.0) / 4.0;
        EXPECT_NEAR(result.mel[m * 3 + frame], expected, 1e-3) << "band " << m;
    }
}

}  // namespace
