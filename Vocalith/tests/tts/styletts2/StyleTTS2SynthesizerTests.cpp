// The stage chain over the generated stand-ins: a token lasts max(1, id mod 4) frames when BERT saw
// a mask of exactly the real tokens, and every frame gives 300 samples before the 50-sample trim.
#include <gtest/gtest.h>

#include <limits>

#include "../../LogCapture.hpp"
#include "StyleTTS2TestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2ModelStore.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/styletts2/StyleTTS2Synthesizer.hpp"

namespace {

using namespace vocalith;
using platform::coreml::MLComputeUnits;
using Case = StyleTTS2Error::Case;
namespace fs = std::filesystem;
using Ids = std::vector<std::int32_t>;

std::int64_t framesFor(const Ids& ids) {
    std::int64_t frames = 0;
    for (auto id : ids) frames += std::max(1, id % 4);
    return frames;
}

Ids idsOf(int count, int offset = 0) {
    Ids ids{0};
    for (int i = 1; i < count; ++i) ids.push_back(static_cast<std::int32_t>(17 + (i * 7 + offset) % 150));
    return ids;
}

class StyleTTS2SynthesizerTest : public ::testing::Test {
protected:
    void SetUp() override { styletts2test::installRepo(dir.path()); }

    std::shared_ptr<StyleTTS2ModelStore> loadedStore() {
        auto store = std::make_shared<StyleTTS2ModelStore>(fs::path(dir.path()), MLComputeUnits::cpuOnly);
        store->loadIfNeeded();
        return store;
    }
    void useVariant(const std::string& variant, const std::string& bundle) {
        const fs::path target = fs::path(dir.path()) / "styletts2" / bundle;
        fs::remove_all(target);
        fs::copy(styletts2test::variant(variant) / bundle, target, fs::copy_options::recursive);
    }

    tavro::testsupport::TempDir dir;
    test::LogCapture log;
    const std::vector<float> mel = std::vector<float>(80 * 20, 0.25f);
};

TEST_F(StyleTTS2SynthesizerTest, ChainGivesOneHopPerAlignedFrameMinusTheTail) {
    auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    for (int count : {1, 10, 57}) {
        const Ids ids = idsOf(count);
        const auto audio = synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 42);
        EXPECT_EQ(static_cast<std::int64_t>(audio.size()), 300 * framesFor(ids) - 50) << count;
        EXPECT_TRUE(log.contains("[StyleTTS2Synthesizer] StyleTTS2 alignment: " + std::to_string(count) +
                                 " tokens \u2192 " + std::to_string(framesFor(ids)) + " frames"));
        for (float s : audio) ASSERT_TRUE(std::isfinite(s));
    }
    EXPECT_EQ(store->bert()->predictionCount(), 3u);
    EXPECT_EQ(store->fusedDiffusionSampler()->predictionCount(), 3u);
}

TEST_F(StyleTTS2SynthesizerTest, LongerSequencesUseTheirBucketAndTooLongFailsBeforeAnyModel) {
    auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    const std::pair<int, std::int64_t> rows[] = {{58, 64}, {64, 64}, {65, 128}, {256, 256}};
    for (const auto& [count, bucket] : rows) {
        const Ids ids = idsOf(count, 3);
        const auto audio = synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 9);
        EXPECT_EQ(static_cast<std::int64_t>(audio.size()), 300 * framesFor(ids) - 50) << count;
        EXPECT_EQ(store->bertModel(count)->bundlePath().filename(), "bert_fp16_t" + std::to_string(bucket) + ".mlmodelc");
    }
    EXPECT_EQ(store->bertModel(64)->predictionCount(), 2u);
    EXPECT_EQ(store->samplerModel(256)->predictionCount(), 1u);
    EXPECT_EQ(store->bert()->predictionCount(), 0u);

    const auto before = store->textEncoder()->predictionCount();
    try {
        synthesizer.synthesize(idsOf(257), mel, 20, 0.3f, 0.7f, 9);
        FAIL() << "257 tokens accepted";
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.errorCase(), Case::noBucketAvailable);
        EXPECT_STREQ(e.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");
    }
    EXPECT_EQ(store->textEncoder()->predictionCount(), before);
}

TEST_F(StyleTTS2SynthesizerTest, TheSeedDecidesTheAudio) {
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    const Ids ids = idsOf(12);
    const auto a = synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 5);
    EXPECT_EQ(synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 5), a);
    EXPECT_NE(synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 6), a);
    EXPECT_EQ(synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 0),
              synthesizer.synthesize(ids, mel, 20, 0.3f, 0.7f, 0xDEADBEEFCAFEBABEull));
    // The weights reach the chain too.
    EXPECT_NE(synthesizer.synthesize(ids, mel, 20, 0.9f, 0.1f, 5), a);
}

TEST_F(StyleTTS2SynthesizerTest, TailTrimOfShortWaveforms) {
    for (const auto& [variant, expected] : {std::pair{"upsample_50", 0u}, std::pair{"upsample_51", 1u}}) {
        useVariant(variant, "decoder_upsample_fp16.mlmodelc");
        const StyleTTS2Synthesizer synthesizer(loadedStore());
        EXPECT_EQ(synthesizer.synthesize(idsOf(5), mel, 20, 0.3f, 0.7f, 1).size(), expected) << variant;
    }
}

// Every damaged copy of the stage outputs the chain reads: the engine's own error, or (a valid
// export) the undamaged waveform. The chain takes outputs by position, not by name, so a renamed
// output that keeps its place is still the same export and must speak the same waveform.
TEST_F(StyleTTS2SynthesizerTest, DamagedModelsGiveTheEnginesErrorOrTheRightWaveform) {
    const auto reference = StyleTTS2Synthesizer(loadedStore()).synthesize(idsOf(6), mel, 20, 0.3f, 0.7f, 3);
    const auto speak = [&](const fs::path& folder) {
        const fs::path repo = fs::path(dir.path()) / "styletts2";
        fs::remove_all(repo);
        fs::create_directory_symlink(folder, repo);
        return StyleTTS2Synthesizer(loadedStore()).synthesize(idsOf(6), mel, 20, 0.3f, 0.7f, 3);
    };
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_styletts2");
    ASSERT_GE(damaged.size(), 80u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        try {
            const auto waveform = speak(d.path);
            ASSERT_EQ(waveform.size(), reference.size());
            const float tolerance = d.validExport ? 1e-2f : 0.0f;
            for (std::size_t i = 0; i < waveform.size(); ++i) ASSERT_NEAR(waveform[i], reference[i], tolerance) << i;
        } catch (const StyleTTS2Error& e) {
            EXPECT_FALSE(d.validExport) << e.what();
        }
    }
}

// The caller's reference frame count must describe the mel it hands over; one whose product with
// the mel bands overflows is refused the same way.
TEST_F(StyleTTS2SynthesizerTest, ReferenceFrameCountsThatDisagreeWithTheMelAreRefused) {
    const StyleTTS2Synthesizer synthesizer(loadedStore());
    for (std::int64_t frames : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{21},
                                std::numeric_limits<std::int64_t>::max() / 40}) {
        try {
            synthesizer.synthesize(idsOf(6), mel, frames, 0.3f, 0.7f, 3);
            ADD_FAILURE() << "no error for " << frames;
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.errorCase(), Case::invalidTensorShape) << frames;
            EXPECT_NE(std::string(e.what()).find("ref_encoder.mel"), std::string::npos) << e.what();
        }
    }
}

TEST_F(StyleTTS2SynthesizerTest, MalformedOutputsAndMissingModelsAreReported) {
    struct Row {
        const char* variant;
        Case expectedCase;
        const char* message;
    };
    // A stage of another number of outputs than the chain takes is refused when the models load.
    styletts2test::installRepo(dir.path());
    useVariant("bert_three_outputs", "bert_fp16.mlmodelc");
    try {
        loadedStore();
        ADD_FAILURE() << "a BERT of three outputs loaded";
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.errorCase(), Case::corruptedModel);
        EXPECT_STREQ(e.what(), "StyleTTS2 model appears corrupted: bert_fp16.mlmodelc (expected 2 outputs, got 3)");
    }
    const Row rows[] = {
        {"bert_wide", Case::invalidTensorShape,
         "StyleTTS2 bert.d_en tensor shape mismatch: expected [1, C, 57], got [1, 768, 64]"},
    };
    for (const auto& row : rows) {
        styletts2test::installRepo(dir.path());
        useVariant(row.variant, "bert_fp16.mlmodelc");
        const StyleTTS2Synthesizer synthesizer(loadedStore());
        try {
            synthesizer.synthesize(idsOf(10), mel, 20, 0.3f, 0.7f, 1);
            ADD_FAILURE() << row.variant;
        } catch (const StyleTTS2Error& e) {
            EXPECT_EQ(e.errorCase(), row.expectedCase);
            EXPECT_STREQ(e.what(), row.message);
        }
    }

    styletts2test::installRepo(dir.path());
    auto store = loadedStore();
    const StyleTTS2Synthesizer synthesizer(store);
    // A mel that does not hold 80 bands of the stated frames, and an empty id list.
    EXPECT_THROW(synthesizer.synthesize(idsOf(4), std::vector<float>(79), 1, 0.3f, 0.7f, 1), StyleTTS2Error);
    EXPECT_THROW(synthesizer.synthesize({}, mel, 20, 0.3f, 0.7f, 1), StyleTTS2Error);
    store->unload();
    try {
        synthesizer.synthesize(idsOf(4), mel, 20, 0.3f, 0.7f, 1);
        FAIL() << "unloaded store used";
    } catch (const StyleTTS2Error& e) {
        EXPECT_EQ(e.errorCase(), Case::notInitialized);
    }
}

}  // namespace
