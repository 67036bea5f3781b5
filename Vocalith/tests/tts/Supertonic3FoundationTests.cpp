// Supertonic-3 value types: errors, the latent sampler, tensors, configuration, vector-estimator
// choices, voices and voice-style files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include "coreml/MLMultiArray.hpp"
#include "Supertonic3TestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "tts/supertonic3/Supertonic3Config.hpp"
#include "tts/supertonic3/Supertonic3Constants.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3LatentSampler.hpp"
#include "tts/supertonic3/Supertonic3MultiArray.hpp"
#include "tts/supertonic3/Supertonic3VectorEstimator.hpp"
#include "tts/supertonic3/Supertonic3Voice.hpp"
#include "tts/supertonic3/Supertonic3VoiceStyle.hpp"

namespace {

using namespace vocalith;
namespace Sampler = Supertonic3LatentSampler;
using Case = Supertonic3Error::Case;

using supertonic3test::caught;

Sampler::Rng seeded(unsigned seed) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return static_cast<float>((*engine)() >> 8) * 0x1.0p-24f; };
}

float bits(std::uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

TEST(Supertonic3Error, DescriptionsOfEveryCase) {
    const std::pair<Supertonic3Error, std::string> table[] = {
        {Supertonic3Error::modelFileNotFound("Vocoder.mlmodelc"), "Supertonic3 model file not found: Vocoder.mlmodelc"},
        {Supertonic3Error::corruptedModel("a", "b"), "Supertonic3 model appears corrupted: a (b)"},
        {Supertonic3Error::downloadFailed("x"), "Supertonic3 download failed: x"},
        {Supertonic3Error::voiceStyleLoadFailed("/p", "u"), "Supertonic3 voice style load failed at /p: u"},
        {Supertonic3Error::voiceStyleShapeMismatch("style_ttl", {1, 50, 256}, {1, 50, 128}),
         "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]"},
        {Supertonic3Error::unicodeIndexerLoadFailed("d"), "Supertonic3 unicode_indexer.json load failed: d"},
        {Supertonic3Error::configLoadFailed("d"), "Supertonic3 tts.json load failed: d"},
        {Supertonic3Error::textTooLong(1234567, 70), "Supertonic3 input chunk has 1234567 chars; max chunk length is 70."},
        {Supertonic3Error::inferenceFailed("vocoder", "u"), "Supertonic3 vocoder inference failed: u"},
        {Supertonic3Error::invalidTensorShape("tensor", "e", "g"), "Supertonic3 tensor tensor shape mismatch: expected e, got g"},
        {Supertonic3Error::notInitialized(), "Supertonic3 manager has not been initialized. Call initialize() first."},
        {Supertonic3Error::emptyText(), "Supertonic3 received empty text after normalization."},
    };
    for (const auto& [error, text] : table) EXPECT_EQ(error.errorDescription(), text);
    const auto unsupported = Supertonic3Error::unsupportedLanguage("xx");
    EXPECT_EQ(unsupported.errorCase(), Case::unsupportedLanguage);
    const std::string d = unsupported.what();
    EXPECT_EQ(d.rfind("Supertonic3 unsupported language 'xx'. Available: en, ko, ja, ar, ", 0), 0u) << d;
    EXPECT_TRUE(d.ends_with(", vi, na")) << d;
    EXPECT_EQ(Supertonic3Constants::availableLanguages.size(), 32u);
}

TEST(Supertonic3LatentSampler, ShapesLengthsAndMaskedNoise) {
    const auto one = Sampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, seeded(1));
    EXPECT_EQ(one.dims.bsz, 1);
    EXPECT_EQ(one.dims.channels, 144);
    EXPECT_EQ(one.dims.length, 15);
    EXPECT_EQ(one.noisyLatent.size(), 2160u);
    EXPECT_EQ(one.latentMask, std::vector<float>(15, 1.0f));

    const auto two = Sampler::sampleNoisyLatent({1.0f, 0.5f}, 44100, 512, 6, 24, seeded(2));
    ASSERT_EQ(two.dims.length, 15);
    ASSERT_EQ(two.latentMask.size(), 30u);
    for (int f = 0; f < 15; ++f) EXPECT_EQ(two.latentMask[15 + f], f < 8 ? 1.0f : 0.0f) << f;
    int nonZeroInside = 0;
    for (int ch = 0; ch < 144; ++ch) {
        for (int f = 0; f < 15; ++f) {
            const float v = two.noisyLatent[static_cast<std::size_t>((144 + ch) * 15 + f)];
            if (f >= 8) EXPECT_EQ(v, 0.0f) << ch << "," << f;
            else if (v != 0.0f) ++nonZeroInside;
            EXPECT_LE(std::fabs(v), 4.2920f);
        }
    }
    EXPECT_GT(nonZeroInside, 1000);

    const auto none = Sampler::sampleNoisyLatent({}, 44100, 512, 6, 24, seeded(3));
    EXPECT_TRUE(none.noisyLatent.empty());
    EXPECT_TRUE(none.latentMask.empty());
    EXPECT_EQ(none.dims.bsz, 0);
    EXPECT_EQ(none.dims.channels, 144);
    EXPECT_EQ(none.dims.length, 0);

    // W of exactly 2 frames (6144 samples at rate 1), then one sample more.
    EXPECT_EQ(Sampler::sampleNoisyLatent({6144.0f}, 1, 512, 6, 24, seeded(4)).dims.length, 2);
    EXPECT_EQ(Sampler::sampleNoisyLatent({6145.0f}, 1, 512, 6, 24, seeded(4)).dims.length, 3);
}

TEST(Supertonic3LatentSampler, SeededDrawsAreReproducibleAndFollowTheFormula) {
    const auto a = Sampler::sampleNoisyLatent({0.3f}, 44100, 512, 6, 24, seeded(42));
    const auto b = Sampler::sampleNoisyLatent({0.3f}, 44100, 512, 6, 24, seeded(42));
    const auto c = Sampler::sampleNoisyLatent({0.3f}, 44100, 512, 6, 24, seeded(43));
    EXPECT_EQ(a.noisyLatent, b.noisyLatent);
    EXPECT_NE(a.noisyLatent, c.noisyLatent);

    // Draw order: u1 then u2 per value.
    std::vector<float> draws{0.25f, 0.5f, 0.75f, 0.125f};
    std::size_t next = 0;
    const auto scripted = Sampler::sampleNoisyLatent({1.0f / 44100.0f}, 44100, 1, 1, 2, [&] {
        return draws[next++ % draws.size()];
    });
    ASSERT_EQ(scripted.noisyLatent.size(), 2u);
    const float twoPi = bits(0x40C90FDA);
    EXPECT_FLOAT_EQ(scripted.noisyLatent[0], std::cos(0.5f * twoPi) * std::sqrt(-2.0f * std::log(0.25f)));
    EXPECT_FLOAT_EQ(scripted.noisyLatent[1], std::cos(0.125f * twoPi) * std::sqrt(-2.0f * std::log(0.75f)));

    // A zero draw is floored: every value inside the mask is sqrt(-2 ln 0.0001).
    const auto zeros = Sampler::sampleNoisyLatent({1.0f}, 44100, 512, 6, 24, [] { return 0.0f; });
    const float peak = std::sqrt(-2.0f * std::log(bits(0x38D1B717)));
    for (float v : zeros.noisyLatent) ASSERT_FLOAT_EQ(v, peak);
    EXPECT_NEAR(peak, 4.2919f, 1e-4);

    EXPECT_EQ(Sampler::mask({3, 0, 9}, 4), (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
}

TEST(Supertonic3MultiArray, BuildsAndRejectsCountsThatDoNotFitTheShape) {
    auto a = Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(a->shape(), (platform::coreml::Shape{2, 3}));
    EXPECT_EQ(a->dataType(), platform::coreml::MLMultiArrayDataType::float32);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*a), (std::vector<float>{1, 2, 3, 4, 5, 6}));
    auto i = Supertonic3MultiArray::makeInt32({7, -8}, {1, 2});
    EXPECT_EQ(i->dataType(), platform::coreml::MLMultiArrayDataType::int32);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*i), (std::vector<float>{7, -8}));
    EXPECT_EQ(Supertonic3MultiArray::makeFloat32({9}, {})->count(), 1);

    auto e = caught([] { Supertonic3MultiArray::makeFloat32({1, 2, 3, 4, 5, 6}, {2, 4}); });
    EXPECT_EQ(e.errorCase(), Case::invalidTensorShape);
    EXPECT_STREQ(e.what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 8 (shape [2, 4]), got 6");
    e = caught([] { Supertonic3MultiArray::makeFloat32({1, 2}, {}); });
    EXPECT_STREQ(e.what(), "Supertonic3 makeFloat32 tensor shape mismatch: expected 1 (shape []), got 2");
    e = caught([] { Supertonic3MultiArray::makeInt32({1}, {2}); });
    EXPECT_STREQ(e.what(), "Supertonic3 makeInt32 tensor shape mismatch: expected 2 (shape [2]), got 1");

    // Other element types are read as floats.
    auto half = platform::coreml::MLMultiArray::make({2}, platform::coreml::MLMultiArrayDataType::float16);
    half->setValue(0, 1.5);
    half->setValue(1, -2.0);
    EXPECT_EQ(Supertonic3MultiArray::extractFloats(*half), (std::vector<float>{1.5f, -2.0f}));
}

TEST(Supertonic3Config, DecodesEncodesAndValidates) {
    const auto defaults = Supertonic3Config::defaults();
    EXPECT_EQ(defaults.ae.sampleRate, 44100);
    EXPECT_EQ(defaults.samplesPerFrame(), 3072);
    EXPECT_EQ(defaults.latentChannels(), 144);
    EXPECT_EQ(defaults.encode(),
              R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})");
    EXPECT_EQ(Supertonic3Config::decode(defaults.encode()), defaults);

    const auto extra = Supertonic3Config::decode(
        R"({"ae":{"sample_rate":24000,"base_chunk_size":256,"x":1},"ttl":{"chunk_compress_factor":4,"latent_dim":8},"dp":{}})");
    EXPECT_EQ(extra.ae.sampleRate, 24000);
    EXPECT_EQ(extra.ae.baseChunkSize, 256);
    EXPECT_EQ(extra.ttl.chunkCompressFactor, 4);
    EXPECT_EQ(extra.ttl.latentDim, 8);

    // Malformed, incomplete, wrongly typed, and values that would break the sampler's arithmetic.
    const char* rejected[] = {
        "not json",
        "[]",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6}})",
        R"({"ae":{"sample_rate":"44100","base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100.5,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":[],"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":0,"latent_dim":24}})",
        R"({"ae":{"sample_rate":0,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":-24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":9223372036854775807},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":18446744073709551615},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
    };
    for (const char* text : rejected) {
        const auto e = caught([&] { Supertonic3Config::decode(text); });
        EXPECT_EQ(e.errorCase(), Case::configLoadFailed) << text;
    }
    Supertonic3Config zero;
    zero.ae.baseChunkSize = 0;
    ASSERT_TRUE(zero.validate());
    EXPECT_NE(zero.validate()->find("base_chunk_size"), std::string::npos);
    EXPECT_FALSE(defaults.validate());
}

TEST(Supertonic3Choices, VectorEstimatorsQuantizationsAndVoices) {
    using VE = Supertonic3VectorEstimator;
    using Q = Supertonic3Quantization;
    EXPECT_EQ(VE::aneBucketed(Q::int6).downloadVariant(), "ane-int6");
    EXPECT_EQ(VE::dynamic(Q::int8).downloadVariant(), "dyn-int8");
    EXPECT_EQ(VE::fp16Dynamic().downloadVariant(), std::nullopt);
    EXPECT_EQ(VE::defaultChoice(), VE::aneBucketed(Q::int4));
    EXPECT_FALSE(VE::dynamic(Q::int8) == VE::aneBucketed(Q::int8));
    EXPECT_FALSE(VE::dynamic(Q::int8) == VE::dynamic(Q::int4));
    EXPECT_EQ((VE{VE::Kind::fp16Dynamic, Q::int8}), VE::fp16Dynamic());
    EXPECT_EQ(fromRawValue<Q>("int4"), Q::int4);
    EXPECT_EQ(fromRawValue<Q>("INT4"), std::nullopt);
    EXPECT_EQ(allCases<Q>.size(), 3u);

    EXPECT_EQ(supertonic3VoiceFromName("m3"), Supertonic3Voice::m3);
    EXPECT_EQ(fromRawValue<Supertonic3Voice>("m3"), std::nullopt);
    EXPECT_EQ(fromRawValue<Supertonic3Voice>("M3"), Supertonic3Voice::m3);
    EXPECT_EQ(supertonic3VoiceFromName("x1"), std::nullopt);
    EXPECT_EQ(defaultSupertonic3Voice, Supertonic3Voice::m1);
    EXPECT_EQ(fileName(Supertonic3Voice::f5), "voice_styles/F5.json");
    ASSERT_EQ(allCases<Supertonic3Voice>.size(), 10u);
    EXPECT_EQ(rawValue(allCases<Supertonic3Voice>[5]), "M1");
}

class Supertonic3VoiceStyleFile : public ::testing::Test {
protected:
    static Supertonic3VoiceStyleData::Component component(std::vector<std::int64_t> dims, std::size_t rows,
                                                          std::size_t cols, float value) {
        Supertonic3VoiceStyleData::Component c;
        c.data.assign(1, std::vector<std::vector<float>>(rows, std::vector<float>(cols, value)));
        c.dims = std::move(dims);
        c.type = "float32";
        return c;
    }
    std::filesystem::path write(const std::string& name, const std::string& text) {
        const auto p = std::filesystem::path(dir.path()) / name;
        std::ofstream(p) << text;
        return p;
    }
    std::string good(float ttl = 0.5f) {
        Supertonic3VoiceStyleData d{component({1, 50, 256}, 50, 256, ttl), component({1, 8, 16}, 8, 16, 0.25f)};
        return d.encode();
    }
    tavro::testsupport::TempDir dir;
};

TEST_F(Supertonic3VoiceStyleFile, LoadsFlattensAndNamesAfterTheFile) {
    Supertonic3VoiceStyleData d{component({1, 50, 256}, 50, 256, 0.5f), component({1, 8, 16}, 8, 16, 0.25f)};
    d.styleTtl.data[0][49][255] = 7.0f;
    EXPECT_EQ(Supertonic3VoiceStyleData::decode(d.encode()), d);
    const auto style = Supertonic3VoiceStyle::load(write("calm.voice.json", d.encode()));
    EXPECT_EQ(style.name, "calm.voice");
    ASSERT_EQ(style.ttlValues.size(), 12800u);
    EXPECT_EQ(style.ttlValues.back(), 7.0f);
    EXPECT_EQ(style.ttlValues.front(), 0.5f);
    EXPECT_EQ(style.ttlDims, (std::vector<std::int64_t>{1, 50, 256}));
    EXPECT_EQ(style.dpValues, std::vector<float>(128, 0.25f));

    // The right dims with fewer values still load; synthesis rejects them later.
    Supertonic3VoiceStyleData shortTtl{component({1, 50, 256}, 10, 256, 0.5f), component({1, 8, 16}, 8, 16, 0.25f)};
    EXPECT_EQ(Supertonic3VoiceStyle::load(write("short.json", shortTtl.encode())).ttlValues.size(), 2560u);
}

TEST_F(Supertonic3VoiceStyleFile, RejectsUnreadableMalformedAndMisshapenFiles) {
    const auto missing = std::filesystem::path(dir.path()) / "none.json";
    auto e = caught([&] { Supertonic3VoiceStyle::load(missing); });
    EXPECT_EQ(e.errorCase(), Case::voiceStyleLoadFailed);
    EXPECT_EQ(std::string(e.what()).rfind("Supertonic3 voice style load failed at " + missing.string() + ": ", 0), 0u);

    std::string noType = good();
    noType.replace(noType.find(R"("type":"float32")"), 16, R"("kind":"float32")");
    e = caught([&] { Supertonic3VoiceStyle::load(write("notype.json", noType)); });
    EXPECT_EQ(e.errorCase(), Case::voiceStyleLoadFailed);
    EXPECT_NE(std::string(e.what()).find(": decode: "), std::string::npos) << e.what();

    e = caught([&] { Supertonic3VoiceStyle::load(write("bad.json", "{\"style_ttl\": [")); });
    EXPECT_EQ(e.errorCase(), Case::voiceStyleLoadFailed);
    // A number no float holds is malformed, not infinity.
    std::string huge = good();
    huge.replace(huge.find("0.5"), 3, "1e39");
    e = caught([&] { Supertonic3VoiceStyle::load(write("huge.json", huge)); });
    EXPECT_EQ(e.errorCase(), Case::voiceStyleLoadFailed);
    EXPECT_NE(std::string(e.what()).find("beyond float range"), std::string::npos) << e.what();

    // Both dims wrong: the ttl component is checked first.
    Supertonic3VoiceStyleData wrong{component({1, 50, 128}, 50, 128, 0.5f), component({1, 8, 8}, 8, 8, 0.25f)};
    e = caught([&] { Supertonic3VoiceStyle::load(write("wrong.json", wrong.encode())); });
    EXPECT_EQ(e.errorCase(), Case::voiceStyleShapeMismatch);
    EXPECT_STREQ(e.what(), "Supertonic3 voice style style_ttl shape mismatch: expected [1, 50, 256], got [1, 50, 128]");
    wrong.styleTtl = component({1, 50, 256}, 50, 256, 0.5f);
    e = caught([&] { Supertonic3VoiceStyle::load(write("wrong.json", wrong.encode())); });
    EXPECT_STREQ(e.what(), "Supertonic3 voice style style_dp shape mismatch: expected [1, 8, 16], got [1, 8, 8]");
}

}  // namespace
