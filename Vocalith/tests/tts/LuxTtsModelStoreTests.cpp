// The LuxTTS model store against a loopback hub: what it downloads for a variant, what it loads,
// on which compute units, and what it keeps after unloading.
#include <gtest/gtest.h>

#include "../models/HubTestSupport.hpp"
#include "LuxTtsTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "models/ModelHub.hpp"
#include "tts/luxtts/LuxTtsModelStore.hpp"
#include "tts/luxtts/LuxTtsResourceDownloader.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using Case = LuxTtsError::Case;

namespace {

class LuxTtsStore : public hubtest::HubTest {
protected:
    // The stand-in repository on the hub, every file under its own path.
    void publishRepo() {
        for (const auto& e : fs::recursive_directory_iterator(luxtts_test::standInRepo())) {
            if (!e.is_regular_file()) continue;
            put("Zorvex/luxtts-coreml", "main", fs::relative(e.path(), luxtts_test::standInRepo()).generic_string(),
                hubtest::readAll(e.path()));
        }
    }
    fs::path repoDir() const { return cacheDir() / "luxtts"; }
};

TEST_F(LuxTtsStore, DownloadsOnlyTheVariantThenServesFromTheCache) {
    publishRepo();
    LuxTtsModelStore store(cacheDir(), "gpu", std::nullopt);
    store.loadIfNeeded();
    EXPECT_TRUE(log.contains("[LuxTtsResourceDownloader] Downloading LuxTTS CoreML assets (gpu/) from HuggingFace\u2026"));
    for (const auto& file : ModelNames::LuxTts::requiredFiles("gpu")) EXPECT_TRUE(fs::exists(repoDir() / file)) << file;
    EXPECT_FALSE(fs::exists(repoDir() / "ane"));
    EXPECT_EQ(store.repoDirectory(), repoDir());
    EXPECT_EQ(store.textEncoder()->bundlePath(), repoDir() / "gpu/TextEncoder.mlmodelc");
    EXPECT_EQ(store.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(store.tokenizer().padId(), 0);
    EXPECT_TRUE(log.contains("[LuxTtsModelStore] Loaded gpu/FmDecoder.mlmodelc"));
    EXPECT_TRUE(log.contains("[LuxTtsModelStore] LuxTTS models loaded in "));

    // A second store finds everything and makes no request.
    server->clearRequests();
    log.clear();
    LuxTtsModelStore again(cacheDir(), "gpu", std::nullopt);
    again.loadIfNeeded();
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("[LuxTtsResourceDownloader] LuxTTS assets found in cache at " + repoDir().string()));
    EXPECT_TRUE(log.contains("[LuxTtsModelStore] Loading LuxTTS CoreML models (gpu/) from " + repoDir().string() +
                             "\u2026"));
    // Loaded once: a later call returns at once.
    log.clear();
    again.loadIfNeeded();
    EXPECT_FALSE(log.contains("Loaded"));
}

TEST_F(LuxTtsStore, OneMissingFileFetchesTheVariantAgain) {
    publishRepo();
    luxtts_test::copyRepo(cacheDir());
    fs::remove_all(repoDir() / "vocoder/Vocoder555.mlmodelc");
    EXPECT_EQ(LuxTtsResourceDownloader::ensureModels(cacheDir(), "ane"), repoDir());
    EXPECT_TRUE(log.contains("Downloading LuxTTS CoreML assets (ane/) from HuggingFace\u2026"));
    EXPECT_GT(server->requestCount(), 0u);
    EXPECT_TRUE(fs::exists(repoDir() / "vocoder/Vocoder555.mlmodelc/model.onnx"));
}

TEST_F(LuxTtsStore, DownloadFailuresBecomeDownloadFailed) {
    ModelHub::setOfflineMode(true);
    try {
        LuxTtsModelStore(cacheDir(), "gpu", std::nullopt).loadIfNeeded();
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), Case::downloadFailed);
        EXPECT_EQ(std::string(e.what()).rfind("LuxTTS model download failed: ", 0), 0u) << e.what();
    }
    ModelHub::setOfflineMode(false);
    // Nothing published: the hub has no such repository.
    try {
        LuxTtsResourceDownloader::ensureModels(cacheDir(), "gpu");
        ADD_FAILURE();
    } catch (const LuxTtsError& e) {
        EXPECT_EQ(e.errorCase(), Case::downloadFailed) << e.what();
    }
}

TEST_F(LuxTtsStore, ComputeUnitsFollowTheVariantUnlessOverridden) {
    luxtts_test::copyRepo(cacheDir());
    LuxTtsModelStore ane(cacheDir(), "ane", std::nullopt);
    ane.loadIfNeeded();
    EXPECT_EQ(ane.textEncoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ane.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_EQ(ane.vocoder(282)->configuration().computeUnits, MLComputeUnits::cpuAndGPU);
    EXPECT_EQ(ane.textEncoder()->bundlePath(), repoDir() / "ane/TextEncoder.mlmodelc");

    LuxTtsModelStore pinned(cacheDir(), "ane", MLComputeUnits::cpuOnly);
    pinned.loadIfNeeded();
    EXPECT_EQ(pinned.fmDecoder()->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(pinned.vocoder(555)->configuration().computeUnits, MLComputeUnits::cpuOnly);
}

TEST_F(LuxTtsStore, VocodersLoadOnceAndAgainAfterUnload) {
    luxtts_test::copyRepo(cacheDir());
    LuxTtsModelStore store(cacheDir(), "gpu", std::nullopt);
    luxtts_test::expectLuxError([&] { store.vocoder(282); }, Case::notInitialized,
                                "LuxTTS is not initialized. Call initialize() first.");
    luxtts_test::expectLuxError([&] { store.textEncoder(); }, Case::notInitialized,
                                "LuxTTS is not initialized. Call initialize() first.");
    store.loadIfNeeded();
    const auto first = store.vocoder(282);
    EXPECT_EQ(store.vocoder(282), first);
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder282.mlmodelc"), 1);
    EXPECT_EQ(store.vocoder(555)->bundlePath(), repoDir() / "vocoder/Vocoder555.mlmodelc");
    EXPECT_EQ(store.vocoder(300)->bundlePath(), repoDir() / "vocoder/Vocoder555.mlmodelc");

    store.unload();
    for (const auto& access : std::vector<std::function<void()>>{[&] { store.textEncoder(); }, [&] { store.fmDecoder(); },
                                                                  [&] { store.tokenizer(); }})
        luxtts_test::expectLuxError(access, Case::notInitialized, "LuxTTS is not initialized. Call initialize() first.");
    log.clear();
    EXPECT_NE(store.vocoder(555), nullptr);
    EXPECT_EQ(log.count("Loaded vocoder/Vocoder555.mlmodelc"), 1);
}

TEST_F(LuxTtsStore, MissingAndBrokenFilesAreNamed) {
    const fs::path repo = luxtts_test::copyRepo(cacheDir());
    fs::remove(repo / "gpu/FmDecoder.mlmodelc/model.onnx");
    {
        LuxTtsModelStore store(cacheDir(), "gpu", std::nullopt);
        try {
            store.loadIfNeeded();
            ADD_FAILURE();
        } catch (const LuxTtsError& e) {
            EXPECT_EQ(e.errorCase(), Case::corruptedModel);
            EXPECT_EQ(e.payload(), "gpu/FmDecoder.mlmodelc");
            EXPECT_EQ(std::string(e.what()).rfind("LuxTTS model gpu/FmDecoder.mlmodelc failed to load: ", 0), 0u);
        }
        // What loaded before the failure stays; the store counts as loaded from then on.
        EXPECT_NE(store.textEncoder(), nullptr);
        luxtts_test::expectLuxError([&] { store.fmDecoder(); }, Case::notInitialized,
                                    "LuxTTS is not initialized. Call initialize() first.");
        store.loadIfNeeded();
        fs::remove_all(repo / "vocoder/Vocoder282.mlmodelc");
        luxtts_test::expectLuxError([&] { store.vocoder(282); }, Case::modelFileNotFound,
                                    "LuxTTS model file not found: vocoder/Vocoder282.mlmodelc");
    }
    luxtts_test::copyRepo(cacheDir() / "second");
    hubtest::writeFile(cacheDir() / "second/luxtts/tokens.txt", "a\t1\n");
    luxtts_test::expectLuxError([&] { LuxTtsModelStore(cacheDir() / "second", "gpu", std::nullopt).loadIfNeeded(); },
                                Case::tokenizerFailed, "LuxTTS tokenizer failure: tokens.txt has no pad token '_'");
}

}  // namespace
