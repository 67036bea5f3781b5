#include <gtest/gtest.h>

#include <filesystem>

#include "../models/HubTestSupport.hpp"
#include "UnifiedTestSupport.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "streaming/StreamingUnifiedAsrManager.hpp"
#include "streaming/UnifiedAsrManager.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using unifiedtest::squareWave;

namespace {

constexpr const char* kRepo = "Zorvex/parakeet-unified-en-0.6b-coreml";
const fs::path standIns = fs::path(TAVRO_TEST_MODELS_DIR) / "parakeet-unified-en-0.6b";

class UnifiedHubTest : public hubtest::HubTest {
protected:
    void publishBundle(const std::string& name, bool garbage = false) {
        for (const char* file : {"model.onnx", "coremldata.bin"}) {
            const std::string content = garbage && std::string(file) == "model.onnx"
                                            ? hubtest::payload(512, 9)
                                            : hubtest::readAll(standIns / name / file);
            put(kRepo, "main", name + "/" + file, content);
        }
    }
    void publishSet(bool garbageInt8Encoder) {
        publishBundle("parakeet_unified_decoder.mlmodelc");
        publishBundle("parakeet_unified_joint_decision_single_step.mlmodelc");
        publishBundle("parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc", garbageInt8Encoder);
        publishBundle("parakeet_unified_encoder_int8.mlmodelc");
        put(kRepo, "main", "vocab.json", hubtest::readAll(standIns / "vocab.json"));
        put(kRepo, "main", "metadata.json", "{}");
    }
    fs::path repoFolder() const { return cacheDir() / "parakeet-unified-en-0.6b"; }
};

TEST_F(UnifiedHubTest, FetchingLoadsDownloadIntoTheModelsRoot) {
    publishSet(false);
    StreamingUnifiedAsrManager streaming(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms));
    streaming.loadModels(cacheDir(), std::nullopt, {});
    EXPECT_TRUE(fs::exists(repoFolder() / "parakeet_unified_encoder_streaming_70_13_13_int8.mlmodelc/model.onnx"));
    streaming.appendSamples(squareWave(33280));
    EXPECT_EQ(streaming.finish().substr(0, 8), "t1 t2 t3");

    UnifiedAsrManager offline;
    offline.loadModels(cacheDir(), std::nullopt, {});
    EXPECT_TRUE(fs::exists(repoFolder() / "parakeet_unified_encoder_int8.mlmodelc/model.onnx"));
    EXPECT_EQ(offline.transcribe(squareWave(1600)), "t1");
}

TEST_F(UnifiedHubTest, AnInt8EncoderThatCannotRunKeepsTheCache) {
    publishSet(true);
    StreamingUnifiedAsrManager streaming(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified2080ms));
    EXPECT_THROW(streaming.loadModels(cacheDir(), std::nullopt, {}), UnifiedEncoderPlanError);
    const auto requestsAfterFirst = server->requestCount();
    EXPECT_TRUE(log.contains("int8 unified encoder failed to load. On some A-series chips"));
    EXPECT_FALSE(log.contains("Deleting cache"));
    EXPECT_TRUE(fs::exists(repoFolder() / "parakeet_unified_decoder.mlmodelc/model.onnx"));

    // A second attempt finds the cache complete and downloads nothing.
    EXPECT_THROW(streaming.loadModels(cacheDir(), std::nullopt, {}), UnifiedEncoderPlanError);
    EXPECT_EQ(server->requestCount(), requestsAfterFirst);
}

}  // namespace
