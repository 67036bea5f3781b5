#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <random>
#include <unistd.h>

#include "CohereFrontend.hpp"
#include "CohereLoadError.hpp"
#include "SileroVAD.hpp"
#include "mlx/Ops.hpp"
#include "mlx/Safetensors.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace wordloom;
namespace mx = platform::mlx;
namespace fs = std::filesystem;

namespace {

mx::Array randomArray(const mx::Shape& s, unsigned seed, float scale = 1.0f, float offset = 0.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::size_t n = 1;
    for (int x : s) n *= static_cast<std::size_t>(x);
    std::vector<float> v(n);
    for (auto& x : v) x = offset + scale * d(rng);
    return mx::Array::fromFloats(v, s);
}

std::vector<float> signal(std::size_t n, unsigned seed) { return randomArray({static_cast<int>(n)}, seed, 0.5f).toFloats(); }

CohereFrontend makeFrontend() {
    return CohereFrontend(randomArray({4, 257}, 1, 0.5f, 0.5f), randomArray({400}, 2, 0.5f, 0.5f));
}

}  // namespace

TEST(CohereFrontend, WindowIsCentredAndTheFilterbankSqueezed) {
    const CohereFrontend a(randomArray({1, 3, 257}, 3), mx::full({400}, 1.0f));
    EXPECT_EQ(a.filterbank().shape(), (mx::Shape{3, 257}));
    const auto w = a.window().toFloats();
    ASSERT_EQ(w.size(), 512u);
    EXPECT_EQ(w[55], 0.0f);
    EXPECT_EQ(w[56], 1.0f);
    EXPECT_EQ(w[455], 1.0f);
    EXPECT_EQ(w[456], 0.0f);
    const auto odd = CohereFrontend(randomArray({3, 257}, 3), mx::full({401}, 1.0f)).window().toFloats();
    EXPECT_EQ(odd[54], 0.0f);
    EXPECT_EQ(odd[55], 1.0f);
    EXPECT_EQ(odd[455], 1.0f);
    EXPECT_EQ(odd[456], 0.0f);
    EXPECT_THROW(CohereFrontend(randomArray({3, 257}, 3), mx::full({513}, 1.0f)), CohereLoadError);
    EXPECT_THROW(CohereFrontend(randomArray({3, 256}, 3), mx::full({512}, 1.0f)), CohereLoadError);
}

TEST(CohereFrontend, FrameCountsValidFramesAndTheZeroTail) {
    const CohereFrontend f = makeFrontend();
    for (const int n : {0, 159, 160, 319, 320, 1000}) {
        const auto x = signal(static_cast<std::size_t>(n), 4);
        const auto [feat, valid] = f.features(x);
        EXPECT_EQ(valid, n / 160) << n;
        ASSERT_EQ(feat.shape(), (mx::Shape{1, 4, n / 160 + 1})) << n;
        EXPECT_EQ(feat.dtype(), mx::Dtype::float32);
        const auto v = feat.toFloats();
        const int frames = n / 160 + 1;
        for (int m = 0; m < 4; ++m)
            for (int t = valid; t < frames; ++t) EXPECT_EQ(v[static_cast<std::size_t>(m * frames + t)], 0.0f) << n;
    }
}

// Without normalisation (n < 320) a valid frame is log(mel(|DFT(window · frame)|²) + 2^-24).
TEST(CohereFrontend, UnnormalisedFrameMatchesTheDirectFormula) {
    const CohereFrontend f = makeFrontend();
    const auto x = signal(319, 5);
    const auto [feat, valid] = f.features(x);
    ASSERT_EQ(valid, 1);
    std::vector<double> padded(319 + 512, 0.0);
    for (int i = 0; i < 319; ++i) padded[256 + i] = i == 0 ? x[0] : x[i] - 0.97f * x[i - 1];
    const auto win = f.window().toFloats(), fb = f.filterbank().toFloats();
    std::vector<double> power(257);
    for (int k = 0; k < 257; ++k) {
        std::complex<double> s = 0;
        for (int t = 0; t < 512; ++t) s += padded[t] * win[t] * std::polar(1.0, -2.0 * M_PI * k * t / 512);
        power[k] = std::norm(s);
    }
    const auto v = feat.toFloats();
    for (int m = 0; m < 4; ++m) {
        double mel = 0;
        for (int k = 0; k < 257; ++k) mel += power[k] * fb[m * 257 + k];
        EXPECT_NEAR(v[m * 2], std::log(mel + 5.9604645e-08), 1e-3) << m;
    }
}

TEST(CohereFrontend, NormalisationUsesOnlyTheValidRows) {
    const CohereFrontend f = makeFrontend();
    for (const int n : {320, 4000}) {
        const auto [feat, valid] = f.features(signal(static_cast<std::size_t>(n), 6));
        const int frames = valid + 1;
        const auto v = feat.toFloats();
        for (int m = 0; m < 4; ++m) {
            double mean = 0, ss = 0;
            for (int t = 0; t < valid; ++t) mean += v[m * frames + t] / valid;
            for (int t = 0; t < valid; ++t) ss += std::pow(v[m * frames + t] - mean, 2);
            EXPECT_NEAR(mean, 0.0, 1e-4) << n;
            EXPECT_NEAR(std::sqrt(ss / (valid - 1)), 1.0, 1e-3) << n;
            EXPECT_EQ(v[m * frames + valid], 0.0f);
        }
    }
}

namespace {

using tavro::testsupport::TempDir;

mx::ArrayMap vadWeights(const std::string& prefix) {
    const std::vector<std::pair<std::string, mx::Shape>> shapes = {
        {"stft_conv.weight", {258, 256, 1}}, {"conv1.weight", {128, 3, 129}}, {"conv1.bias", {128}},
        {"conv2.weight", {64, 3, 128}},      {"conv2.bias", {64}},            {"conv3.weight", {64, 3, 64}},
        {"conv3.bias", {64}},                {"conv4.weight", {128, 3, 64}},  {"conv4.bias", {128}},
        {"lstm.Wx", {512, 128}},             {"lstm.Wh", {512, 128}},         {"lstm.bias", {512}},
        {"final_conv.weight", {1, 1, 128}},  {"final_conv.bias", {1}}};
    mx::ArrayMap m;
    unsigned seed = 10;
    for (const auto& [k, s] : shapes) m[prefix + k] = randomArray(s, seed++, 0.15f);
    return m;
}

std::unique_ptr<SileroVAD> loadVad(const TempDir& dir, const mx::ArrayMap& weights) {
    mx::saveSafetensors(dir.file("model.safetensors"), weights);
    return SileroVAD::load(dir.path());
}

}  // namespace

TEST(SileroVAD, StreamChunkingAndOneShotAgree) {
    TempDir dir;
    mx::ArrayMap w = vadWeights("vad_16k.");
    for (auto& [k, v] : vadWeights("vad_8k.")) w[k] = v;  // the 8 kHz branch is dropped
    const auto vad = loadVad(dir, w);
    const auto audio = signal(4096, 7);

    SileroVAD::Stream s(*vad);
    EXPECT_TRUE(s.process(std::span(audio).first(511)).empty());
    EXPECT_EQ(s.pendingCount(), 511u);
    const auto one = s.process(std::span(audio).subspan(511, 1));
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(s.pendingCount(), 0u);

    SileroVAD::Stream t(*vad);
    EXPECT_EQ(t.process(std::span(audio).first(1200)).size(), 2u);
    EXPECT_EQ(t.pendingCount(), 176u);

    // The first chunk sees 64 zero samples of context.
    std::vector<float> first(576, 0.0f);
    std::copy(audio.begin(), audio.begin() + 512, first.begin() + 64);
    const auto [p0, state] = vad->step(mx::Array::fromFloats(first, {1, 576}), std::nullopt);
    EXPECT_NEAR(one[0], p0.item(), 1e-6f);
    EXPECT_EQ(state.shape(), (mx::Shape{2, 1, 128}));

    // Pieces of any size give the one-shot probabilities, which depend on the earlier audio.
    const auto whole = vad->speechProbabilities(audio);
    ASSERT_EQ(whole.size(), 8u);
    SileroVAD::Stream u(*vad);
    std::vector<float> streamed;
    for (std::size_t at = 0; at < audio.size(); at += 700) {
        const auto part = u.process(std::span(audio).subspan(at, std::min<std::size_t>(700, audio.size() - at)));
        streamed.insert(streamed.end(), part.begin(), part.end());
    }
    ASSERT_EQ(streamed.size(), whole.size());
    for (std::size_t i = 0; i < whole.size(); ++i) {
        EXPECT_NEAR(streamed[i], whole[i], 1e-6f);
        EXPECT_GT(whole[i], 0.0f);
        EXPECT_LT(whole[i], 1.0f);
    }
    EXPECT_NE(whole[0], whole[1]);
    EXPECT_EQ(vad->speechProbabilities(std::span(audio).first(1000)).size(), 2u);
    EXPECT_TRUE(vad->speechProbabilities({}).empty());
}

TEST(SileroVAD, LoadRemapsKeysAndIsStrict) {
    TempDir dir;
    EXPECT_NO_THROW(loadVad(dir, vadWeights("")));  // unprefixed keys are used as they are
    EXPECT_THROW(loadVad(dir, vadWeights("vad_8k.")), mx::Error);
    mx::ArrayMap extra = vadWeights("vad_16k.");
    extra["vad_16k.conv5.weight"] = mx::zeros({1});
    EXPECT_THROW(loadVad(dir, extra), mx::Error);
    mx::ArrayMap misshapen = vadWeights("");
    misshapen["lstm.Wh"] = mx::zeros({512, 64});
    EXPECT_THROW(loadVad(dir, misshapen), mx::Error);
    fs::remove(dir.file("model.safetensors"));
    EXPECT_THROW(SileroVAD::load(dir.path()), mx::Error);
}
