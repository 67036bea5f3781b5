// The recognizers fetch their stand-in models from a loopback hub into the models root and run them.
#include <gtest/gtest.h>

#include "../models/HubTestSupport.hpp"
#include "RecognizerTestSupport.hpp"
#include "models/Repo.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "recognizers/CanaryManager.hpp"
#include "recognizers/FsmnVadManager.hpp"
#include "recognizers/OptiselManager.hpp"
#include "recognizers/ParaformerManager.hpp"
#include "recognizers/SenseVoiceManager.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {
class RecognizerHub : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        env.set("XDG_DATA_HOME", cache.path());
    }
    fs::path modelsRoot() const { return fs::path(cache.path()) / "Vocalith" / "Models"; }
    // Every file of a local stand-in folder, under the same relative path in the repository.
    void putFolder(Repo repo, const fs::path& folder) {
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            if (!e.is_regular_file()) continue;
            put(std::string(remotePath(repo)), "main", fs::relative(e.path(), folder).generic_string(),
                hubtest::readAll(e.path()));
        }
    }
};

TEST_F(RecognizerHub, FsmnDownloadsOnceThenLoadsFromTheFolder) {
    putFolder(Repo::fsmnVad, recogtest::models("fsmn", "good"));
    auto vad = FsmnVadManager::load();
    EXPECT_TRUE(FsmnVadModels::modelsExist(modelsRoot() / "fsmn-vad"));
    std::vector<float> audio(300 * 160, 0.0f);
    for (int f = 0; f < 300; ++f) audio[static_cast<std::size_t>(f) * 160] = 0.9f;
    EXPECT_EQ(vad.detect(audio), (std::vector<FsmnVadSegment>{{0, 3000}}));
    EXPECT_TRUE(log.contains("[FsmnVadModels] Downloading FSMN-VAD models from HuggingFace..."));
    EXPECT_EQ(FsmnVadModels::download(), modelsRoot() / "fsmn-vad");
    EXPECT_TRUE(log.contains("[FsmnVadModels] FSMN-VAD models already present at: " + (modelsRoot() / "fsmn-vad").string()));
}

TEST_F(RecognizerHub, ParaformerAndSenseVoiceLoadWithRecovery) {
    putFolder(Repo::paraformerLargeZh, recogtest::models("paraformer", "good"));
    putFolder(Repo::senseVoiceSmall, recogtest::models("sensevoice", "good"));
    std::vector<float> audio(4 * 960, 0.0f);
    audio[960] = 1.0f;        // alpha of frame 1
    audio[960 + 1 + 9] = 1.0f;  // token 9 ("▁hello"), also SenseVoice's "▁world"
    auto paraformer = ParaformerManager::load(ParaformerPrecision::int8);
    EXPECT_EQ(paraformer.transcribe(audio), "hello");
    EXPECT_TRUE(ParaformerModels::modelsExist(modelsRoot() / "paraformer-large-zh", ParaformerPrecision::int8));
    auto senseVoice = SenseVoiceManager::load(SenseVoiceEncoderPrecision::fp32);
    EXPECT_EQ(senseVoice.transcribeDetailed(audio), (SenseVoiceTranscription{"world", "withitn", {"withitn"}}));
    EXPECT_TRUE(SenseVoiceModels::modelsExist(modelsRoot() / "sensevoice-small", SenseVoiceEncoderPrecision::fp32));
}

TEST_F(RecognizerHub, CanaryFetchesTheFilesOfItsPrecision) {
    putFolder(Repo::canary1bV2, recogtest::models("canary", "good"));
    auto canary = CanaryManager::load(CanaryPrecision::fp16);
    std::vector<float> audio(48000, 0.0f);
    audio[5] = 1.0f;            // step 0: "▁hello"
    audio[1024 + 6] = 1.0f;     // step 1: "▁world"
    EXPECT_EQ(canary.transcribe(audio), "hello world");
    const fs::path folder = modelsRoot() / "canary-1b-v2";
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::fp16));
    EXPECT_FALSE(fs::exists(folder / "EncoderInt4.mlmodelc"));
    EXPECT_TRUE(log.contains("[CanaryModels] Downloading Canary models (fp16) from HuggingFace...")) << log.all();
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::fp16), folder);
    EXPECT_TRUE(log.contains("[CanaryModels] Canary models already present at: " + folder.string()));
    // Forcing starts from an empty folder: the int8 files come, the fp16 ones are gone.
    EXPECT_EQ(CanaryModels::download(CanaryPrecision::int8, true), folder);
    EXPECT_TRUE(CanaryModels::modelsExist(folder, CanaryPrecision::int8));
    EXPECT_FALSE(fs::exists(folder / "Encoder.mlmodelc"));
}

TEST_F(RecognizerHub, OptiselLoadsThroughTheHub) {
    putFolder(Repo::optisel, recogtest::models("optisel", "good"));
    auto scorer = OptiselManager::load(fs::path(cache.path()) / "root", platform::coreml::MLComputeUnits::cpuOnly);
    EXPECT_EQ(scorer.score("pick", {"a", "b", "c"}).selectedOption, "c");
}

TEST(RecognizerFiles, AudioFilesAreConvertedTo16kHzMonoFirst) {
    tavro::testsupport::TempDir dir;
    // 32 kHz stereo, both channels alike: the converter halves the rate and keeps the levels.
    const auto stereo32k = [](const std::vector<float>& mono16k) {
        std::vector<float> out;
        for (float v : mono16k)
            for (int k = 0; k < 4; ++k) out.push_back(v);
        return out;
    };
    std::vector<float> speech(300 * 160, 0.9f);
    speech.resize(500 * 160, 0.0f);
    const std::string vadWav = dir.path() + "/vad.wav";
    tavro::testsupport::writeWav(vadWav, stereo32k(speech), 2, 32000, true);
    FsmnVadManager vad(FsmnVadModels::load(recogtest::models("fsmn", "good")));
    const auto segments = vad.detect(fs::path(vadWav));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].startMs, 0);
    EXPECT_NEAR(segments[0].endMs, 3130, 20);  // resampling blurs the edge by a frame or two

    EXPECT_ANY_THROW(ParaformerManager(ParaformerModels::load(recogtest::models("paraformer", "good")))
                         .transcribe(fs::path(dir.path() + "/missing.wav")));
}

}  // namespace
