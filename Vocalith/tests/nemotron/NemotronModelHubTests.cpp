#include <gtest/gtest.h>

#include <filesystem>

#include "../models/HubTestSupport.hpp"
#include "../streaming/EouTestSupport.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"

namespace fs = std::filesystem;
using namespace vocalith;

namespace {

constexpr const char* kEnglishRepo = "Zorvex/nemotron-speech-streaming-en-0.6b-coreml";

class NemotronHubTest : public hubtest::HubTest {
protected:
    // The stand-in English set, published under the chunk size's sub-folder of the repository with
    // the catalogue's other files (a preprocessor bundle the recognizer does not use).
    void publish(const std::string& subFolder) {
        putBundle(kEnglishRepo, "main", subFolder + "/preprocessor.mlmodelc");
        const fs::path root = fs::path(TAVRO_TEST_MODELS_DIR) / "nemotron_en" / "script_fused";
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            put(kEnglishRepo, "main", subFolder + "/" + fs::relative(entry.path(), root).string(),
                hubtest::readAll(entry.path()));
        }
    }
};

TEST_F(NemotronHubTest, TheRequestedChunkSizeChoosesTheRepository) {
    publish(subdirectory(NemotronChunkSize::ms560));  // the hub keeps each size in its own folder
    StreamingNemotronAsrManager m(std::nullopt, NemotronChunkSize::ms560);
    m.loadModels(cacheDir(), std::nullopt, {});
    EXPECT_TRUE(fs::exists(cacheDir() / "nemotron-streaming/560ms/encoder/encoder_int8.mlmodelc/model.onnx"));
    EXPECT_FALSE(fs::exists(cacheDir() / "nemotron-streaming/2240ms"));
    m.reset();
    m.process(*eoutest::pcm(eoutest::silence(2560)));
    EXPECT_EQ(m.getPartialTranscript(), "hello");

    // Without a size the 2240 ms repository is asked for, which the hub does not have.
    StreamingNemotronAsrManager other;
    EXPECT_ANY_THROW(other.loadModels(cacheDir(), std::nullopt, {}));
}

}  // namespace
