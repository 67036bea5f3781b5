#include <gtest/gtest.h>

#include <fstream>

#include "../models/HubTestSupport.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "diarization/nemotron3/Nemotron3Models.hpp"
#include "models/Repo.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t S = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims;

fs::path nemotronDir() { return fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "nemotron3"; }

Nemotron3Models loadPreset(const std::string& name) {
    return Nemotron3Models::load(*Nemotron3Config::preset(name), nemotronDir(), MLComputeUnits::cpuOnly);
}

std::string loadError(const Nemotron3Config& config, const fs::path& dir) {
    try {
        Nemotron3Models::load(config, dir, MLComputeUnits::cpuOnly);
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.errorCase(), Nemotron3Error::Case::modelLoadFailed);
        return e.message();
    }
    return "loaded";
}

void copyBundle(const std::string& bundle, const fs::path& to) {
    fs::create_directories(to);
    fs::copy(nemotronDir() / bundle, to / bundle, fs::copy_options::recursive);
}

void writeBytes(const fs::path& p, std::size_t n) {
    std::ofstream(p, std::ios::binary) << std::string(n, '\0');
}

}  // namespace

TEST(Nemotron3Models, FolderLoadChecksBundleThenAssets) {
    tavro::testsupport::TempDir tmp;
    const fs::path dir = tmp.path();
    const auto& fast = Nemotron3Config::fast();
    const auto split = *Nemotron3Config::preset("fast32-split");
    EXPECT_EQ(loadError(fast, dir), "Neither Nemotron3Diarizer_fast.mlmodelc nor its .mlpackage found at " + dir.string());
    copyBundle("Nemotron3Diarizer_fast.mlmodelc", dir);
    EXPECT_EQ(loadError(fast, dir), "Missing learnable_sil_emb.bin in " + dir.string());
    writeBytes(dir / "learnable_sil_emb.bin", 2044);
    EXPECT_EQ(loadError(fast, dir), "learnable_sil_emb.bin has 511 floats, expected 512");
    writeBytes(dir / "learnable_sil_emb.bin", 2048);
    // The monolithic form never looks for the projection.
    EXPECT_EQ(loadError(fast, dir), "loaded");

    copyBundle("Nemotron3Diarizer_s32_split.mlmodelc", dir);
    const std::string splitMessage = "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + dir.string();
    EXPECT_EQ(loadError(split, dir), splitMessage);
    writeBytes(dir / "pre_encode_proj_t.bin", 2097148);
    EXPECT_EQ(loadError(split, dir), splitMessage);
    writeBytes(dir / "pre_encode_proj_t.bin", 2097152);
    EXPECT_EQ(loadError(split, dir), "loaded");

    // A source package alone is compiled; nothing of the compilation is left behind (in a
    // temporary folder of this test's own, since the shared one changes under other processes).
    tavro::testsupport::TempDir scratch;
    std::optional<std::string> oldTmp;
    if (const char* t = std::getenv("TMPDIR")) oldTmp = t;
    setenv("TMPDIR", scratch.path().c_str(), 1);
    auto m = Nemotron3Models::load(fast, nemotronDir() / "package", MLComputeUnits::cpuOnly);
    if (oldTmp) setenv("TMPDIR", oldTmp->c_str(), 1);
    else unsetenv("TMPDIR");
    EXPECT_TRUE(m.model);
    EXPECT_TRUE(fs::is_empty(scratch.path()));
    EXPECT_EQ(m.silenceEmbedding.size(), static_cast<std::size_t>(D));
    EXPECT_FALSE(m.preEncodeProjection);
}

TEST(Nemotron3Models, MonolithicRunReadsAllOutputs) {
    auto m = loadPreset("fast");
    const auto& c = Nemotron3Config::fast();
    EXPECT_FALSE(m.packedArray);
    EXPECT_TRUE(m.embsBacking);
    Nemotron3StreamingState st(c);
    std::vector<float> chunk(static_cast<std::size_t>(c.chunkMelFrames() * 128), -16.0f);
    for (int f = 0; f < 8; ++f) chunk[f * 128 + 20] = 4.0f;  // bin 20: slot 1, encoder frame 0
    auto out = m.run(chunk, 97, st, c);
    EXPECT_EQ(out.predictions.size(), 2536u);
    EXPECT_EQ(out.highResPredictions.size(), 20288u);
    EXPECT_EQ(out.chunkEmbeddings.size(), 6656u);
    EXPECT_EQ(out.chunkLength, 13);
    EXPECT_NEAR(out.chunkEmbeddings[20], 4.0f, 1e-2);
    EXPECT_GT(out.predictions[0 * S + 1], 0.9f);
    EXPECT_LT(out.predictions[1 * S + 1], 0.1f);
    EXPECT_EQ(out.predictions[13 * S + 1], 0.0f);  // padding row
    EXPECT_GT(out.highResPredictions[7 * S + 1], 0.9f);
    try {
        m.runSplit(chunk, 97, st, c);
        FAIL();
    } catch (const Nemotron3Error& e) {
        EXPECT_EQ(e.errorCase(), Nemotron3Error::Case::invalidState);
        EXPECT_EQ(e.message(), "runSplit called on a non-split configuration");
    }
}

TEST(Nemotron3Models, SplitRunPacksCacheFifoAndProjectedChunk) {
    auto m = loadPreset("fast32-split");
    const auto c = *Nemotron3Config::preset("fast32-split");
    ASSERT_EQ(c.packedFrames(), 340);
    std::vector<float> chunk(static_cast<std::size_t>(c.chunkMelFrames() * 128), 1.0f);
    Nemotron3StreamingState st(c);
    auto out = m.runSplit(chunk, 288, st, c);
    EXPECT_EQ(out.chunkLength, 36);
    EXPECT_EQ(out.chunkEmbeddings.size(), 36u * D);
    EXPECT_NEAR(out.chunkEmbeddings[5], 1.0f, 1e-5);  // mean of eight ones
    EXPECT_EQ(out.chunkEmbeddings[200], 0.0f);
    const float* bias = m.attnBiasArray->data<float>();
    const float* mask = m.outputMaskArray->data<float>();
    const float* packed = m.packedArray->data<float>();
    for (int i = 0; i < 340; ++i) {
        ASSERT_EQ(bias[i], i < 36 ? 0.0f : -30000.0f) << i;
        ASSERT_EQ(mask[i], i < 36 ? 1.0f : 0.0f) << i;
    }
    EXPECT_NEAR(packed[35 * D], 1.0f, 1e-5);
    EXPECT_EQ(packed[36 * D], 0.0f);

    st.spkcacheLength = 100;
    st.fifoLength = 40;
    for (int r = 0; r < 100; ++r) st.spkcache[r * D] = 7.0f;
    for (int r = 0; r < 40; ++r) st.fifo[r * D] = 9.0f;
    out = m.runSplit(chunk, 97, st, c);
    EXPECT_EQ(out.chunkLength, 13);
    EXPECT_EQ(packed[99 * D], 7.0f);
    EXPECT_EQ(packed[100 * D], 9.0f);
    EXPECT_EQ(packed[139 * D], 9.0f);
    EXPECT_NEAR(packed[152 * D], 1.0f, 1e-5);
    for (int i = 153; i < 340; ++i) ASSERT_EQ(packed[i * D], 0.0f) << i;
    EXPECT_EQ(mask[152], 1.0f);
    EXPECT_EQ(mask[153], 0.0f);
    EXPECT_EQ(bias[153], -30000.0f);
    EXPECT_EQ(out.predictions.size(), 340u * S);
}

TEST(Nemotron3Models, FloatsFromHalfAndStridedArrays) {
    auto half = MLMultiArray::make({1, 317, 8}, MLMultiArrayDataType::float16);
    for (std::int64_t i = 0; i < half->count(); ++i) half->setValue(i, static_cast<double>(i % 97) * 0.25);
    auto v = Nemotron3Models::floats(*half);
    ASSERT_EQ(v.size(), 2536u);
    for (std::int64_t i = 0; i < half->count(); ++i) ASSERT_EQ(v[i], static_cast<float>(half->value(i)));
    // Padded rows (row stride 16 over 8 columns) and a non-unit innermost stride.
    std::vector<std::uint16_t> padded(3 * 16, platform::coreml::floatToHalf(-1.0f));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 8; ++c) padded[r * 16 + c] = platform::coreml::floatToHalf(static_cast<float>(r * 8 + c));
    MLMultiArray rows(padded.data(), {1, 3, 8}, MLMultiArrayDataType::float16, {48, 16, 1});
    MLMultiArray strided(padded.data(), {1, 3, 8}, MLMultiArrayDataType::float16, {48, 16, 2});
    const auto a = Nemotron3Models::floats(rows);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(a[i], static_cast<float>(i));
    const auto b = Nemotron3Models::floats(strided);
    ASSERT_EQ(b.size(), 24u);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(b[i], static_cast<float>(strided.value(i)));
}

namespace {

class Nemotron3CacheTest : public hubtest::HubTest {
protected:
    const std::string repo = "Zorvex/nemotron-3-diarization-coreml";
    const std::string bundle = "monolithic/Nemotron3Diarizer_fast.mlmodelc";

    void SetUp() override {
        HubTest::SetUp();
        for (const char* f : {"coremldata.bin", "model.onnx"})
            put(repo, "main", bundle + "/" + f, hubtest::readAll(nemotronDir() / "Nemotron3Diarizer_fast.mlmodelc" / f));
        put(repo, "main", "learnable_sil_emb.bin", hubtest::readAll(nemotronDir() / "learnable_sil_emb.bin"));
        put(repo, "main", "pre_encode_proj_t.bin", hubtest::readAll(nemotronDir() / "pre_encode_proj_t.bin"));
    }
    fs::path repoFolder() const { return cacheDir() / "nemotron-3-diarization"; }
    Nemotron3Models loadFast() {
        return Nemotron3Models::loadFromHuggingFace(Nemotron3Config::fast(), cacheDir(), MLComputeUnits::cpuOnly);
    }
    std::size_t fetches(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.find("/resolve/") != std::string::npos && r.path.ends_with(name)) ++n;
        return n;
    }
};

TEST_F(Nemotron3CacheTest, FetchesBundleAndAssetsAndWritesTheMarker) {
    auto m = loadFast();
    EXPECT_TRUE(m.model);
    EXPECT_TRUE(fs::exists(repoFolder() / bundle / "model.onnx"));
    EXPECT_EQ(hubtest::readAll(repoFolder() / ".vocalith-nemotron3-weights"), "ga-2026-09-23\n");
    EXPECT_TRUE(log.contains("Downloading " + bundle + " from Zorvex/nemotron-3-diarization-coreml..."));
    // The monolithic preset needs no projection.
    EXPECT_FALSE(fs::exists(repoFolder() / "pre_encode_proj_t.bin"));
    // A second load uses the cache as it is.
    const auto before = server->requests().size();
    loadFast();
    EXPECT_EQ(server->requests().size(), before);
}

TEST_F(Nemotron3CacheTest, StaleMarkersDiscardTheCache) {
    struct Case {
        std::optional<std::string> marker;
        bool kept;
        std::string named;
    };
    const Case cases[] = {{"ga-2026-09-23\n  ", true, ""},
                          {"ga-2025-01-01\n", false, "ga-2025-01-01"},
                          {"", false, ""},
                          {std::nullopt, false, "an earlier release"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker.value_or("(none)"));
        fs::remove_all(repoFolder());
        loadFast();
        fs::remove(repoFolder() / ".vocalith-nemotron3-weights");
        if (c.marker) hubtest::writeFile(repoFolder() / ".vocalith-nemotron3-weights", *c.marker);
        hubtest::writeFile(repoFolder() / "sentinel", "x");
        log.clear();
        loadFast();
        EXPECT_EQ(fs::exists(repoFolder() / "sentinel"), c.kept);
        if (!c.kept) {
            EXPECT_TRUE(log.contains("Cached Nemotron 3 models are from " + c.named + "; replacing with ga-2026-09-23."));
        }
        // Every cache load rewrites the marker.
        EXPECT_EQ(hubtest::readAll(repoFolder() / ".vocalith-nemotron3-weights"), "ga-2026-09-23\n");
    }
}

TEST_F(Nemotron3CacheTest, PartlyDownloadedBundleIsFetchedAgain) {
    loadFast();
    // Only the marker file of the bundle survived: it must not count as a complete bundle.
    fs::remove(repoFolder() / bundle / "model.onnx");
    const auto before = fetches("model.onnx");
    auto m = loadFast();
    EXPECT_TRUE(m.model);
    EXPECT_EQ(fetches("model.onnx"), before + 1);
    EXPECT_TRUE(fs::exists(repoFolder() / bundle / "model.onnx"));
    // A download cut short leaves its record in the bundle; that too is fetched again.
    hubtest::writeFile(repoFolder() / bundle / ".vocalith-downloading", "");
    loadFast();
    EXPECT_FALSE(fs::exists(repoFolder() / bundle / ".vocalith-downloading"));
}

TEST_F(Nemotron3CacheTest, MissingAssetAloneIsFetched) {
    loadFast();
    fs::remove(repoFolder() / "learnable_sil_emb.bin");
    const auto bundleFetches = fetches("model.onnx");
    auto m = loadFast();
    EXPECT_EQ(m.silenceEmbedding.size(), static_cast<std::size_t>(D));
    EXPECT_EQ(fetches("model.onnx"), bundleFetches);
    EXPECT_EQ(fetches("pre_encode_proj_t.bin"), 0u);
    EXPECT_EQ(fetches("learnable_sil_emb.bin"), 2u);

    // A split preset needs the projection as well and its bundle from "split".
    put(repo, "main", "split/Nemotron3Diarizer_s32_split.mlmodelc/coremldata.bin",
        hubtest::readAll(nemotronDir() / "Nemotron3Diarizer_s32_split.mlmodelc" / "coremldata.bin"));
    put(repo, "main", "split/Nemotron3Diarizer_s32_split.mlmodelc/model.onnx",
        hubtest::readAll(nemotronDir() / "Nemotron3Diarizer_s32_split.mlmodelc" / "model.onnx"));
    auto s = Nemotron3Models::loadFromHuggingFace(*Nemotron3Config::preset("fast32-split"), cacheDir(),
                                                  MLComputeUnits::cpuOnly);
    EXPECT_TRUE(s.preEncodeProjection);
    EXPECT_EQ(fetches("pre_encode_proj_t.bin"), 1u);
    EXPECT_TRUE(fs::exists(repoFolder() / "split" / "Nemotron3Diarizer_s32_split.mlmodelc" / "model.onnx"));
}

}  // namespace
