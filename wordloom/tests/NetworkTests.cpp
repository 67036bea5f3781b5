#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "CohereEncoder.hpp"
#include "CohereEngine.hpp"
#include "ConformerLayer.hpp"
#include "TransformerDecoder.hpp"
#include "mlx/Ops.hpp"

using namespace wordloom;
namespace mx = platform::mlx;

namespace {

mx::Array randomArray(const mx::Shape& s, std::mt19937& rng, float scale = 0.3f) {
    std::normal_distribution<float> d(0.0f, scale);
    std::size_t n = 1;
    for (int x : s) n *= static_cast<std::size_t>(x);
    std::vector<float> v(n);
    for (auto& x : v) x = d(rng);
    return mx::Array::fromFloats(v, s);
}

void randomize(mx::nn::Module& m, unsigned seed) {
    std::mt19937 rng(seed);
    mx::ArrayMap w;
    for (const auto& [key, slot] : m.namedParameters()) {
        mx::Array a = randomArray(slot->shape(), rng);
        if (key.ends_with("running_var")) a = mx::abs(a) + 0.5f;
        w[key] = a;
    }
    m.loadWeights(w);
}

void expectNear(const mx::Array& got, const mx::Array& want, float tol) {
    ASSERT_EQ(got.shape(), want.shape());
    const auto g = got.toFloats(), w = want.toFloats();
    for (std::size_t i = 0; i < g.size(); ++i) ASSERT_NEAR(g[i], w[i], tol) << "element " << i;
}

CohereTranscribeAudioEncoderConfig encoderConfig() {
    CohereTranscribeAudioEncoderConfig c;
    c.dModel = 8, c.ffExpansionFactor = 2, c.nHeads = 2, c.convKernelSize = 3, c.nLayers = 2, c.posEmbMaxLen = 10;
    c.subsamplingConvChannels = 2, c.subsamplingFactor = 8, c.featIn = 16;
    return c;
}

}  // namespace

TEST(ConformerLayer, RelativeShiftPicksTheRowOfEachDistance) {
    // T = 2, P = 3: rows [a0 a1 a2] and [b0 b1 b2] become [a1 a2] and [b0 b1] after the cut.
    const mx::Array s = mx::Array::fromFloats({10, 11, 12, 20, 21, 22}, {1, 1, 2, 3});
    const mx::Array shifted = mx::slice(RelPositionMultiHeadAttention::relativeShift(s), 3, 0, 2);
    EXPECT_EQ(shifted.toFloats(), (std::vector<float>{11, 12, 20, 21}));
    // T = 3, P = 5: query i against key j reads position row T - 1 - i + j.
    std::vector<float> v(15);
    for (int i = 0; i < 3; ++i)
        for (int p = 0; p < 5; ++p) v[static_cast<std::size_t>(i * 5 + p)] = static_cast<float>(10 * i + p);
    const auto r = mx::slice(RelPositionMultiHeadAttention::relativeShift(mx::Array::fromFloats(v, {1, 1, 3, 5})), 3, 0, 3).toFloats();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(r[static_cast<std::size_t>(i * 3 + j)], static_cast<float>(10 * i + (2 - i + j)));
}

TEST(ConformerLayer, AttentionWithoutPositionTermsIsPlainScaledDotProduct) {
    RelPositionMultiHeadAttention attn(2, 8);
    randomize(attn, 1);
    mx::ArrayMap w;
    for (const auto& [key, slot] : attn.namedParameters()) w[key] = *slot;
    w["pos_bias_u"] = mx::zeros({2, 4});
    w["pos_bias_v"] = mx::zeros({2, 4});
    attn.loadWeights(w);
    std::mt19937 rng(2);
    const mx::Array x = randomArray({1, 5, 8}, rng);
    const mx::Array got = attn.forward(x, mx::zeros({1, 9, 8}), std::nullopt);
    const mx::Array qkv = mx::linear(x, w.at("qkv_proj.weight"), w.at("qkv_proj.bias"));
    const auto heads = [](const mx::Array& a) { return mx::transpose(a.reshape({1, 5, 2, 4}), {0, 2, 1, 3}); };
    const mx::Array o = mx::scaledDotProductAttention(heads(mx::slice(qkv, 2, 0, 8)), heads(mx::slice(qkv, 2, 8, 16)),
                                                      heads(mx::slice(qkv, 2, 16, 24)), 0.5f, std::nullopt);
    const mx::Array want = mx::linear(mx::transpose(o, {0, 2, 1, 3}).reshape({1, 5, 8}), w.at("out_proj.weight"), w.at("out_proj.bias"));
    expectNear(got, want, 1e-5f);

    // A padding frame gets an all-zero attention row: its output is the out-projection's bias.
    const mx::Array valid = mx::Array::fromFloats({1, 1, 1, 1, 0}, {1, 5});
    const mx::Array mask = mx::logicalNot(mx::logicalAnd(valid.reshape({1, 1, 5}), valid.reshape({1, 5, 1})));
    const auto masked = attn.forward(x, mx::zeros({1, 9, 8}), mask).toFloats();
    const auto bias = w.at("out_proj.bias").toFloats();
    for (int c = 0; c < 8; ++c) EXPECT_NEAR(masked[static_cast<std::size_t>(4 * 8 + c)], bias[static_cast<std::size_t>(c)], 1e-6f);
}

TEST(ConformerEncoder, MasksLengthsAndPositionTable) {
    ConformerEncoder enc(encoderConfig());
    randomize(enc, 3);
    std::mt19937 rng(4);
    const mx::Array feats = randomArray({1, 16, 97}, rng);
    const auto [out, lens] = enc.forward(feats, mx::Array::fromInts({96}, {1}));
    EXPECT_EQ(out.shape(), (mx::Shape{1, 13, 8}));
    EXPECT_EQ(lens.toInts(), std::vector<std::int32_t>{12});
    // Three stages of (L - 1) / 2 + 1 keep fractions: 48.5, 24.75, then 12.875 truncated to 12.
    const mx::Array l1 = ConvSubsampling::subsampledLengths(mx::Array::fromInts({96}, {1}));
    EXPECT_FLOAT_EQ(l1.item(), 48.5f);
    EXPECT_FLOAT_EQ(ConvSubsampling::subsampledLengths(l1).item(), 24.75f);
    const auto [padding, attention] = ConformerEncoder::encoderMasks(lens, 13);
    EXPECT_EQ(padding.toFloats().back(), 1.0f);
    EXPECT_EQ(padding.toFloats()[11], 0.0f);
    EXPECT_EQ(attention.shape(), (mx::Shape{1, 13, 13}));
    // The padded state does not reach the valid ones: changing the 97th frame changes nothing there.
    std::vector<float> f = feats.toFloats();
    for (int m = 0; m < 16; ++m) f[static_cast<std::size_t>(m * 97 + 96)] += 5.0f;
    const auto [out2, lens2] = enc.forward(mx::Array::fromFloats(f, {1, 16, 97}), mx::Array::fromInts({96}, {1}));
    expectNear(mx::slice(out2, 1, 0, 12), mx::slice(out, 1, 0, 12), 1e-5f);

    // Without lengths every frame is valid.
    const auto [full, fullLens] = enc.forward(feats, std::nullopt);
    EXPECT_EQ(fullLens.toInts(), std::vector<std::int32_t>{13});

    // Position table: built for max(T', posEmbMaxLen), rebuilt when longer or of another type.
    RelPositionalEncoding pe(8, 10);
    const mx::Array slice1 = pe.forward(mx::zeros({1, 1, 8}));
    EXPECT_EQ(slice1.shape(), (mx::Shape{1, 1, 8}));
    EXPECT_EQ(pe.table()->shape(1), 19);
    const auto mid = slice1.toFloats();
    EXPECT_EQ(mid[0], 0.0f);
    EXPECT_EQ(mid[1], 1.0f);
    const mx::Array slice2 = pe.forward(mx::zeros({1, 12, 8}));
    EXPECT_EQ(pe.table()->shape(1), 23);
    EXPECT_EQ(slice2.shape(), (mx::Shape{1, 23, 8}));
    EXPECT_EQ(slice2.toFloats()[11 * 8 + 1], 1.0f);  // the middle row is position 0
    EXPECT_NEAR(slice2.toFloats()[0], std::sin(11.0f), 1e-6f);  // the first row is position T' - 1
    pe.forward(mx::zeros({1, 3, 8}, mx::Dtype::bfloat16));
    EXPECT_EQ(pe.table()->dtype(), mx::Dtype::bfloat16);
}

namespace {

CohereTranscribeConfig decoderConfig() {
    CohereTranscribeConfig c;
    c.vocabSize = 12;
    c.decoder.configDict = {8, 16, 2, 2, 20};
    return c;
}

}  // namespace

TEST(TransformerDecoder, IncrementalDecodingEqualsOneFullCall) {
    TransformerDecoderWrapper dec(decoderConfig());
    randomize(dec, 5);
    std::mt19937 rng(6);
    const mx::Array enc = randomArray({1, 7, 8}, rng);
    const std::vector<std::int32_t> tokens = {3, 1, 4, 1, 5};
    const auto [full, fullCaches, fullLen] =
        dec.forward(mx::Array::fromInts(tokens, {1, 5}), mx::Array::fromInts({0, 1, 2, 3, 4}, {1, 5}), enc,
                    mx::additiveCausalMask(5), std::nullopt, std::nullopt, 0);
    EXPECT_EQ(fullLen, 5);
    // Three prompt tokens, then one token per call against the caches.
    auto [h, caches, len] = dec.forward(mx::Array::fromInts({3, 1, 4}, {1, 3}), mx::Array::fromInts({0, 1, 2}, {1, 3}), enc,
                                        mx::additiveCausalMask(3), std::nullopt, std::nullopt, 0);
    EXPECT_EQ(len, 3);
    expectNear(h, mx::slice(full, 1, 0, 3), 1e-4f);
    const mx::Array otherEncoder = randomArray({1, 7, 8}, rng);  // ignored once the cross cache is set
    for (int i = 3; i < 5; ++i) {
        auto [hi, ci, li] = dec.forward(mx::Array::fromInts({tokens[static_cast<std::size_t>(i)]}, {1, 1}), mx::Array::fromInts({i}, {1, 1}),
                                        otherEncoder, std::nullopt, std::nullopt, caches, len);
        EXPECT_EQ(li, i + 1);
        expectNear(hi, mx::slice(full, 1, i, i + 1), 1e-4f);
        caches = ci;
        len = li;
    }
    EXPECT_THROW(dec.forward(mx::Array::fromInts({1}, {1, 1}), mx::Array::fromInts({20}, {1, 1}), enc, std::nullopt, std::nullopt,
                             std::nullopt, 0),
                 mx::Error);
}

TEST(TransformerDecoder, PositionTableAndActivations) {
    const FixedPositionalEncoding pe(8, 20);
    const auto t = pe.table().toFloats();
    for (int p : {0, 1, 7, 19}) {
        EXPECT_NEAR(t[static_cast<std::size_t>(p * 8)], std::sin(static_cast<float>(p)) / std::sqrt(8.0f), 1e-6f);
        EXPECT_NEAR(t[static_cast<std::size_t>(p * 8 + 1)], std::cos(static_cast<float>(p)) / std::sqrt(8.0f), 1e-6f);
    }
    EXPECT_EQ(DecoderFeedForward(4, 4, "Swish").activation(), "silu");
    const mx::Array x = mx::Array::fromFloats({-1.0f, 2.0f, 0.5f, -3.0f}, {1, 4});
    DecoderFeedForward tanhFf(4, 4, "tanh"), reluFf(4, 4, "relu");
    randomize(tanhFf, 7);
    randomize(reluFf, 7);
    expectNear(tanhFf.forward(x), reluFf.forward(x), 0.0f);  // unknown names select ReLU
}

TEST(CohereEngine, RepetitionCutTable) {
    const auto rep = [](std::vector<std::int32_t> block, int copies, std::vector<std::int32_t> head = {}) {
        for (int i = 0; i < copies; ++i) head.insert(head.end(), block.begin(), block.end());
        return head;
    };
    std::vector<std::int32_t> ten(10), twentyFive(25);
    for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i)] = 100 + i;
    for (int i = 0; i < 25; ++i) twentyFive[static_cast<std::size_t>(i)] = 200 + i;
    EXPECT_FALSE(CohereEngine::repetitionCut(rep({7}, 15, {1, 2})));
    EXPECT_EQ(CohereEngine::repetitionCut(rep({7}, 16, {1, 2})), 3u);
    EXPECT_EQ(CohereEngine::repetitionCut(rep({5, 6, 7}, 6, {1})), 4u);
    EXPECT_FALSE(CohereEngine::repetitionCut(rep({5, 6, 7}, 5, {1})));
    EXPECT_EQ(CohereEngine::repetitionCut(rep(ten, 4)), 10u);
    EXPECT_FALSE(CohereEngine::repetitionCut(rep(ten, 3)));
    EXPECT_FALSE(CohereEngine::repetitionCut(rep(twentyFive, 8)));
    EXPECT_FALSE(CohereEngine::repetitionCut({}));
}

// The confidence is that of the language chosen after the prior, never another language's.
TEST(CohereEngine, LanguagePriorChoosesAndReportsTheWinnersOwnProbability) {
    const auto d = CohereEngine::chooseLanguage({"en", "fr"}, {0.6f, 0.4f}, {{"en", 0.5}});
    EXPECT_EQ(d.language, "fr");  // ln 0.4 beats ln 0.6 + ln 0.5
    EXPECT_NEAR(d.confidence, 0.4, 1e-6);
    const auto plain = CohereEngine::chooseLanguage({"en", "fr"}, {0.6f, 0.4f}, {});
    EXPECT_EQ(plain.language, "en");
    EXPECT_NEAR(plain.confidence, 0.6, 1e-6);
    const auto tie = CohereEngine::chooseLanguage({"en", "fr"}, {0.5f, 0.5f}, {});
    EXPECT_EQ(tie.language, "en");
    const auto floor = CohereEngine::chooseLanguage({"en", "fr"}, {0.9f, 0.1f}, {{"en", 0.0}, {"fr", 1.0}});
    EXPECT_EQ(floor.language, "fr");  // a zero weight is floored at 1e-6, not minus infinity
    EXPECT_EQ(CohereEngine::chooseLanguage({}, {}, {}).language, "en");
}
