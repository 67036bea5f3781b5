#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <future>

#include "../models/HubTestSupport.hpp"
#include "OnlineTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/online/CampPlusEmbedder.hpp"
#include "diarization/online/DiarizerModels.hpp"
#include "runtime/AudioWAV.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {

const char* kCampRepo = "Zorvex/campplus-coreml";
const char* kDiarizerRepo = "Zorvex/speaker-diarization-coreml";
const char* kDiarizerRevision = "df2625ac79a7ac6b65ad868fee6d80f320da4232";

class CampPlusHubTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        env.set("XDG_DATA_HOME", data.path());
    }
    // The hub holds the stand-in bundles of `folder` under the repository's names.
    void publish(const std::string& repo, const std::string& revision, const fs::path& folder,
                 const std::vector<std::string>& bundles) {
        for (const auto& b : bundles)
            for (const char* file : {"model.onnx", "coremldata.bin"})
                put(repo, revision, b + "/" + file, hubtest::readAll(folder / b / file));
    }
    fs::path campFolder() const { return fs::path(data.path()) / "Vocalith" / "Models" / "campplus"; }
    void seed(const std::vector<std::string>& bundles) {
        for (const auto& b : bundles) fs::copy(onlinetest::campDir() / b, campFolder() / b, fs::copy_options::recursive);
    }

    tavro::testsupport::TempDir data;
};

const std::vector<std::string> kCampBundles{"CamPlusPreprocessor.mlmodelc", "CamPlusPlus.mlmodelc"};

TEST_F(CampPlusHubTest, ModelsLiveInTheUserDataFolderAndAreFetchedWhenIncomplete) {
    EXPECT_EQ(CampPlusModels::modelFolder(), campFolder());
    publish(kCampRepo, "main", onlinetest::campDir(), kCampBundles);
    fs::create_directories(campFolder());
    seed({"CamPlusPreprocessor.mlmodelc"});
    EXPECT_FALSE(CampPlusModels::modelsExist(campFolder()));
    EXPECT_EQ(CampPlusModels::download(), campFolder());
    EXPECT_TRUE(log.contains("Downloading CAM++ models from HuggingFace..."));
    EXPECT_TRUE(CampPlusModels::modelsExist(campFolder()));
    const auto sent = server->requestCount();

    // Present: no request.
    EXPECT_EQ(CampPlusModels::download(), campFolder());
    EXPECT_EQ(server->requestCount(), sent);
    EXPECT_TRUE(log.contains("CAM++ models already present at: " + campFolder().string()));

    // Forced: the folder goes and comes back from the hub.
    hubtest::writeFile(campFolder() / "stale.bin", "old");
    CampPlusModels::download(true);
    EXPECT_FALSE(fs::exists(campFolder() / "stale.bin"));
    EXPECT_TRUE(CampPlusModels::modelsExist(campFolder()));
    fs::remove_all(campFolder());
    CampPlusModels::download(true);
    EXPECT_TRUE(CampPlusModels::modelsExist(campFolder()));
    auto embedder = CampPlusEmbedder::load();
    EXPECT_EQ(embedder.models.model->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(embedder.models.preprocessor->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuOnly);
}

TEST_F(CampPlusHubTest, WithoutXdgDataHomeTheModelsGoBelowHomeNeverTheTemporaryFolder) {
    env.unset("XDG_DATA_HOME");
    env.set("HOME", data.path());
    EXPECT_EQ(CampPlusModels::modelsRoot(), fs::path(data.path()) / ".local" / "share" / "Vocalith" / "Models");
    env.set("XDG_DATA_HOME", "relative/folder");  // not absolute: ignored
    EXPECT_EQ(CampPlusModels::modelsRoot(), fs::path(data.path()) / ".local" / "share" / "Vocalith" / "Models");
}

TEST_F(CampPlusHubTest, ChunkedDiarizerBundlesComeFromTheRepositoryFolderBesideTheGivenOne) {
    publish(kDiarizerRepo, kDiarizerRevision, onlinetest::modelsDir(),
            {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"});
    const fs::path given = fs::path(data.path()) / "Models" / "anything";
    auto models = DiarizerModels::download(given);
    ASSERT_TRUE(models.segmentationModel);
    EXPECT_TRUE(fs::exists(fs::path(data.path()) / "Models" / "speaker-diarization" / "wespeaker_v2.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(fs::exists(given));
    EXPECT_TRUE(log.contains("Checking for diarizer models..."));
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), fs::path(data.path()) / "Vocalith" / "Models" / "speaker-diarization");

    env.set("CI", "");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    env.unset("CI");
    EXPECT_EQ(DiarizerModels::defaultConfiguration().computeUnits, platform::coreml::MLComputeUnits::all);
    EXPECT_TRUE(DiarizerModels::defaultConfiguration().allowLowPrecisionAccumulationOnGPU);
}

TEST(CampPlusModels, LoadingFindsCompiledOrSourceBundles) {
    tavro::testsupport::TempDir dir;
    const fs::path folder = dir.path();
    try {
        CampPlusModels::load(folder);
        FAIL() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()), "ASR processing failed: CAM++ model not found: CamPlusPreprocessor");
    }
    // A source bundle is compiled into the model folder itself.
    fs::copy(onlinetest::campDir("campplus-source"), folder, fs::copy_options::recursive);
    auto models = CampPlusModels::load(folder);
    EXPECT_TRUE(fs::exists(folder / "CamPlusPreprocessor.mlmodelc"));
    EXPECT_EQ(models.preprocessor->bundlePath(), folder / "CamPlusPreprocessor.mlmodelc");
}

TEST(CampPlusEmbedder, EmbeddingsAreUnitLengthFromSixteenBitScaledSamples) {
    CampPlusEmbedder embedder(CampPlusModels::load(onlinetest::campDir()));
    // A DC level of 0.25 reads 8192 on the 16-bit scale: mean, RMS and the network's 8192 agree.
    const std::vector<float> level(16000, 0.25f);
    const auto e = embedder.embed(level);
    ASSERT_EQ(e.size(), 192u);
    const float third = 1.0f / std::sqrt(3.0f);
    EXPECT_NEAR(e[0], third, 1e-5f);
    EXPECT_NEAR(e[1], third, 1e-5f);
    EXPECT_NEAR(e[2], third, 1e-5f);
    EXPECT_NEAR(CampPlusEmbedder::cosine(e, e), 1.0f, 1e-5f);

    // The same audio through a file.
    tavro::testsupport::TempDir dir;
    const fs::path wav = fs::path(dir.path()) / "level.wav";
    const auto bytes = AudioWAV::data(level, 16000, false);
    std::ofstream(wav, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const auto fromFile = embedder.embed(wav);
    EXPECT_GT(CampPlusEmbedder::cosine(fromFile, e), 0.9999f);

    // Silence through a network without bias: a vector without a direction, which no speaker has.
    CampPlusEmbedder zero(CampPlusModels::load(onlinetest::campDir("campplus-nobias")));
    try {
        zero.embed(std::vector<float>(16000, 0.0f));
        ADD_FAILURE() << "an embedding of silence";
    } catch (const ASRError& e) {
        EXPECT_NE(std::string(e.what()).find("no direction"), std::string::npos) << e.what();
    }

    // Calls on two embedders run side by side.
    auto other = std::async(std::launch::async, [&] { return zero.embed(level); });
    const auto mine = embedder.embed(level);
    EXPECT_NEAR(CampPlusEmbedder::cosine(other.get(), {1, 1, 0}), 2.0f / std::sqrt(2.0f), 1e-4f);
    EXPECT_EQ(mine, e);
}

TEST(CampPlusEmbedder, MissingOutputsAndCosine) {
    const auto good = CampPlusModels::load(onlinetest::campDir());
    // Models whose outputs come under other names are refused when they load, naming the output.
    try {
        CampPlusModels::load(onlinetest::campDir("campplus-nooutputs"));
        ADD_FAILURE() << "models without their outputs loaded";
    } catch (const ASRError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "ASR processing failed: CamPlusPreprocessor: output \"features\" is missing");
    }
    // Handed in already loaded, they still fail the call that reads them.
    const auto bad = [](const char* bundle) {
        return platform::coreml::MLModel::load(onlinetest::campDir("campplus-nooutputs") / bundle);
    };
    const std::vector<float> audio(1600, 0.1f);
    const std::pair<CampPlusModels, const char*> cases[] = {
        {CampPlusModels(bad("CamPlusPreprocessor.mlmodelc"), good.model),
         "ASR processing failed: CAM++ preprocessor produced no `features`"},
        {CampPlusModels(good.preprocessor, bad("CamPlusPlus.mlmodelc")), "ASR processing failed: CAM++ produced no `embedding`"},
    };
    for (const auto& [models, message] : cases) {
        CampPlusEmbedder embedder(models);
        try {
            embedder.embed(audio);
            ADD_FAILURE() << message;
        } catch (const ASRError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
    EXPECT_EQ(CampPlusEmbedder::cosine({}, {1, 2}), 0.0f);
    EXPECT_EQ(CampPlusEmbedder::cosine({1, 2, 3}, {4, 5}), 14.0f);
}

}  // namespace
