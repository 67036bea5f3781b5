#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "InflectTestSupport.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "tts/inflect/InflectModelStore.hpp"
#include "tts/inflect/InflectResourceDownloader.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using inflecttest::expectInflectError;
using C = InflectError::Case;
using platform::coreml::MLComputeUnits;

namespace {

class InflectStoreTest : public hubtest::HubTest {
protected:
    // The hub holds the micro stand-ins under "micro/".
    void publishMicro() { inflecttest::publishMicro(fixtures.path()); }
    fs::path repoDir() const { return cacheDir() / "inflect-v2-coreml" / "micro"; }
};

TEST_F(InflectStoreTest, ACompleteFolderIsUsedWithoutTheNetwork) {
    inflecttest::installRepo(cacheDir());
    EXPECT_EQ(InflectResourceDownloader::ensureModels(InflectVariant::micro, cacheDir()), repoDir());
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(log.count("[InflectResourceDownloader] Inflect micro models found in cache at " + repoDir().string()), 1);
}

TEST_F(InflectStoreTest, OneMissingBucketDownloadsTheRepository) {
    publishMicro();
    inflecttest::installRepo(cacheDir());
    fs::remove_all(repoDir() / "synthesizer_f2048.mlmodelc");
    InflectResourceDownloader::ensureModels(InflectVariant::micro, cacheDir());
    EXPECT_GT(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("Downloading Inflect micro CoreML models from HuggingFace\u2026"));
    EXPECT_TRUE(fs::exists(repoDir() / "synthesizer_f2048.mlmodelc" / "model.onnx"));
    // The downloaded bundles load.
    InflectModelStore store(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_EQ(store.synthesizer(2048).bucket, 2048);
}

TEST_F(InflectStoreTest, DownloadFailuresBecomeDownloadFailed) {
    try {
        InflectResourceDownloader::ensureModels(InflectVariant::nano, cacheDir());
        ADD_FAILURE() << "an empty hub gave no error";
    } catch (const InflectError& e) {
        EXPECT_EQ(e.errorCase(), C::downloadFailed);
        EXPECT_EQ(std::string(e.what()).rfind("Inflect model download failed: ", 0), 0u) << e.what();
    }
    publishMicro();
    HFClient::setOfflineMode(true);
    const auto before = server->requestCount();
    expectInflectError([&] { InflectResourceDownloader::ensureModels(InflectVariant::micro, cacheDir()); },
                       C::downloadFailed, "Inflect model download failed: " + [&] {
                           try {
                               ModelHub::download(Repo::inflectMicro, cacheDir());
                           } catch (const std::exception& e) {
                               return std::string(e.what());
                           }
                           return std::string("(no error)");
                       }());
    EXPECT_EQ(server->requestCount(), before);
}

TEST_F(InflectStoreTest, LoadsTheEncoderFirstAndEachBucketOnce) {
    inflecttest::installRepo(cacheDir());
    InflectModelStore store(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
    expectInflectError([&] { store.encoder(); }, C::notInitialized,
                       "Inflect backend is not initialized; call initialize() first.");
    expectInflectError([&] { store.synthesizer(300); }, C::notInitialized,
                       "Inflect backend is not initialized; call initialize() first.");
    store.loadIfNeeded();
    store.loadIfNeeded();
    EXPECT_EQ(log.count("encoder loaded from"), 1);
    EXPECT_NE(store.encoder(), nullptr);
    const auto first = store.synthesizer(300);
    EXPECT_EQ(first.bucket, 384);
    EXPECT_EQ(log.count("[InflectModelStore] Inflect micro synthesizer bucket f384 loaded"), 1);
    const auto second = store.synthesizer(380);
    EXPECT_EQ(second.model, first.model);
    EXPECT_EQ(log.count("bucket f384 loaded"), 1);
    EXPECT_EQ(store.synthesizer(0).bucket, 256);
    EXPECT_EQ(store.synthesizer(1025).bucket, 2048);
    expectInflectError([&] { store.synthesizer(2049); }, C::durationOverflow,
                       "Predicted duration 2049 frames exceeds the largest bucket (2048); shorten the input chunk.");
    store.unload();
    EXPECT_THROW(store.encoder(), InflectError);
    // The repository folder stays known: a bucket loads again without initialization.
    EXPECT_EQ(store.synthesizer(300).bucket, 384);
    EXPECT_EQ(log.count("bucket f384 loaded"), 2);
}

TEST_F(InflectStoreTest, MissingAndBrokenModelsAreToldApart) {
    const fs::path repo = inflecttest::installRepo(cacheDir());
    // Present but not a model: corrupted, and a later call tries again.
    hubtest::writeFile(repo / "encoder.mlmodelc" / "model.onnx", "not a model");
    InflectModelStore store(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "a broken encoder loaded";
    } catch (const InflectError& e) {
        EXPECT_EQ(e.errorCase(), C::corruptedModel);
        EXPECT_EQ(e.payload(), "encoder.mlmodelc");
    }
    inflecttest::installRepo(cacheDir());
    store.loadIfNeeded();
    fs::remove_all(repo / "synthesizer_f640.mlmodelc");
    expectInflectError([&] { store.synthesizer(600); }, C::modelFileNotFound,
                       "Inflect model file not found: synthesizer_f640.mlmodelc");
}

TEST_F(InflectStoreTest, AGivenRootLeavesTheHomeCacheAlone) {
    tavro::testsupport::TempDir home;
    env.set("HOME", home.path().c_str());
    inflecttest::installRepo(cacheDir());
    InflectModelStore store(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
    store.loadIfNeeded();
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".cache"));
    // Without a root, the synthesis cache's "Models" folder is made and searched.
    inflecttest::installRepo(fs::path(home.path()) / ".cache" / "vocalith" / "Models", "nano");
    EXPECT_EQ(InflectResourceDownloader::ensureModels(InflectVariant::nano),
              fs::path(home.path()) / ".cache" / "vocalith" / "Models" / "inflect-v2-coreml" / "nano");
    EXPECT_EQ(server->requestCount(), 0u);
}

}  // namespace
