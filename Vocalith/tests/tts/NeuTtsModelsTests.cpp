// Finding and fetching the NeuTTS bundle through the loopback hub, and the manager over it.
#include <gtest/gtest.h>

#include "../models/HubTestSupport.hpp"
#include "NeuTtsTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelError.hpp"
#include "models/AssetDownloader.hpp"
#include "models/DownloadError.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsManager.hpp"
#include "tts/neutts/NeuTtsModels.hpp"
#include "tts/neutts/NeuTtsPromptError.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRepo = "Zorvex/neutts-2e-coreml";

class NeuTtsModelsTest : public hubtest::HubTest {
protected:
    // The stand-in bundle, file for file, on the hub (minus `skip`, a path prefix).
    void publish(const std::string& variant = "standard", const std::string& skip = "") {
        const fs::path source = neuttstest::variant(variant);
        for (const auto& entry : fs::recursive_directory_iterator(source)) {
            if (!entry.is_regular_file()) continue;
            const std::string relative = fs::relative(entry.path(), source).string();
            if (!skip.empty() && relative.rfind(skip, 0) == 0) continue;
            put(kRepo, "main", relative, hubtest::readAll(entry.path()));
        }
    }
    fs::path repoDir() const { return cacheDir() / "neutts-2e"; }
    std::size_t speakerFetches(const std::string& speaker) const {
        return server->requestsTo("/" + std::string(kRepo) + "/resolve/main/samples/" + speaker + ".json").size();
    }
};

TEST_F(NeuTtsModelsTest, CompleteCacheLoadsWithoutTheNetwork) {
    neuttstest::install("standard", cacheDir());
    int progressCalls = 0;
    const NeuTtsModels models = NeuTtsModels::load(cacheDir(), [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(log.contains("[NeuTtsModels] NeuTTS-2E assets found in cache at " + repoDir().string()));
    EXPECT_EQ(models.repoDir, repoDir());
    EXPECT_EQ(models.prefill->configuration().computeUnits, platform::coreml::MLComputeUnits::all);
    EXPECT_EQ(models.decode->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(models.codec->configuration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(models.tokenizer->addedTokens().at("<|speech_0|>"), neuttstest::s0);
}

TEST_F(NeuTtsModelsTest, EmptyRootIsDownloadedThenSpeakerFilesFetchedOneByOne) {
    publish();
    int progressCalls = 0;
    const NeuTtsModels models = NeuTtsModels::load(cacheDir(), [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_TRUE(log.contains("[NeuTtsModels] Downloading NeuTTS-2E CoreML assets from HuggingFace\u2026"));
    EXPECT_GT(progressCalls, 0);
    for (const auto speaker : NeuTtsConstants::speakers) {
        const std::string name(speaker);
        EXPECT_EQ(speakerFetches(name), 1u) << name;
        EXPECT_EQ(hubtest::readAll(NeuTtsModels::speakerFile(repoDir(), name)),
                  hubtest::readAll(neuttstest::variant("standard") / "samples" / (name + ".json")));
    }
    EXPECT_TRUE(fs::exists(repoDir() / "tokenizer.json"));
    EXPECT_EQ(models.repoDir, repoDir());
}

TEST_F(NeuTtsModelsTest, OneMissingSpeakerTakesTheWholeDownloadPathButKeepsExistingFiles) {
    publish();
    neuttstest::install("standard", cacheDir());
    fs::remove(repoDir() / "samples" / "paul.json");
    neuttstest::writeText(repoDir() / "samples" / "emily.json", R"({"codes": [9], "text": "mine"})");
    NeuTtsModels::load(cacheDir());
    EXPECT_TRUE(log.contains("Downloading NeuTTS-2E CoreML assets from HuggingFace"));
    EXPECT_GT(server->requestsTo("/api/models/" + std::string(kRepo) + "/tree/main").size() +
                  server->requestsTo("/api/models/" + std::string(kRepo) + "/tree/main/").size(),
              0u);
    EXPECT_EQ(speakerFetches("paul"), 1u);
    EXPECT_EQ(speakerFetches("emily"), 0u);
    EXPECT_EQ(hubtest::readAll(repoDir() / "samples" / "emily.json"), R"({"codes": [9], "text": "mine"})");
}

TEST_F(NeuTtsModelsTest, FailuresPassThrough) {
    // A speaker file the hub does not have: the fetch's error, and the files before it stay.
    publish("standard", "samples/sophie.json");
    EXPECT_THROW(NeuTtsModels::load(cacheDir()), AssetDownloader::Error);
    EXPECT_TRUE(fs::exists(repoDir() / "samples" / "paul.json"));
    EXPECT_FALSE(fs::exists(repoDir() / "samples" / "sophie.json"));

    // Offline: no download at all.
    HFClient::setOfflineMode(true);
    EXPECT_THROW(NeuTtsModels::load(cacheDir()), DownloadError);
    HFClient::setOfflineMode(false);

    // A file still missing after the download surfaces as the error of its load.
    tavro::testsupport::TempDir other;
    fs::remove_all(fs::path(fixtures.path()) / kRepo);
    publish("standard", "tokenizer.json");
    try {
        NeuTtsModels::load(fs::path(other.path()));
        ADD_FAILURE() << "loaded without tokenizer.json";
    } catch (const NeuTtsBpeTokenizer::TokenizerError& e) {
        EXPECT_NE(std::string(e.what()).find("tokenizer.json: cannot open"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::exists(fs::path(other.path()) / "neutts-2e" / "samples" / "steven.json"));
    EXPECT_TRUE(fs::exists(fs::path(other.path()) / "neutts-2e" / "NeuCodec-Decoder-fp16.mlmodelc"));

    // A required model the hub lacks: the hub download's own error.
    tavro::testsupport::TempDir third;
    fs::remove_all(fs::path(fixtures.path()) / kRepo);
    publish("standard", "NeuCodec-Decoder-fp16.mlmodelc");
    EXPECT_THROW(NeuTtsModels::load(fs::path(third.path())), DownloadError);

    // A bundle that is there but broken fails its model load.
    tavro::testsupport::TempDir fourth;
    neuttstest::install("standard", fs::path(fourth.path()));
    fs::remove(fs::path(fourth.path()) / "neutts-2e" / "LM-Decode-M2048-fp16-stateful.mlmodelc" / "model.onnx");
    EXPECT_THROW(NeuTtsModels::load(fs::path(fourth.path())), platform::coreml::MLModelError);
}

TEST_F(NeuTtsModelsTest, ManagerLoadsOnceAndSpeaksAt24kHz) {
    tavro::testsupport::TempDir home;
    env.set("HOME", home.path());
    neuttstest::install("endless", fs::path(home.path()) / ".cache" / "vocalith" / "Models");

    NeuTtsManager manager;
    EXPECT_FALSE(manager.isLoaded());
    const auto audio = manager.synthesize("hi", "emily", "neutral", 1.0f, 1, 0);
    EXPECT_EQ(audio.sampleRate, NeuTtsConstants::sampleRate);
    EXPECT_EQ(audio.samples.size(), 2000u * neuttstest::hop);
    EXPECT_EQ(log.count("[NeuTtsManager] NeuTTS-2E models ready"), 1);
    EXPECT_TRUE(log.contains("[NeuTtsManager] Synthesized 0.33s (2000 codes): prefill "));
    EXPECT_TRUE(log.contains("ms/token, codec "));
    EXPECT_TRUE(log.contains("[NeuTtsManager] Dropped "));

    int progressCalls = 0;
    manager.initialize([&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(progressCalls, 0);
    EXPECT_EQ(log.count("[NeuTtsManager] NeuTTS-2E models ready"), 1);
    EXPECT_EQ(log.count("NeuTTS-2E assets found in cache"), 1);
    EXPECT_EQ(server->requestCount(), 0u);

    try {
        manager.synthesize("hi", "emily", "calm", 1.0f, 1, 0);
        FAIL();
    } catch (const NeuTtsPromptError& e) {
        EXPECT_EQ(e.errorCase(), NeuTtsPromptError::Case::unknownEmotion);
    }
}

TEST_F(NeuTtsModelsTest, ManagerStaysUnloadedAfterAFailedLoad) {
    tavro::testsupport::TempDir home;
    env.set("HOME", home.path());
    NeuTtsManager manager;
    HFClient::setOfflineMode(true);
    EXPECT_THROW(manager.initialize(), DownloadError);
    EXPECT_FALSE(manager.isLoaded());
    HFClient::setOfflineMode(false);
    publish();
    const auto audio = manager.synthesize("hi", "steven", "sad", 1.0f, 1, 0);
    EXPECT_TRUE(manager.isLoaded());
    EXPECT_FALSE(audio.samples.empty());
    EXPECT_TRUE(fs::exists(fs::path(home.path()) / ".cache" / "vocalith" / "Models" / "neutts-2e" / "tokenizer.json"));
}

}  // namespace
