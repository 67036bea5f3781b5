// Every damaged copy of the voice activity stand-ins: the detector's own error, or the right
// answer where the copy is still a valid export.
#include <gtest/gtest.h>

#include <set>

#include "../LogCapture.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/FsmnVadManager.hpp"
#include "recognizers/FsmnVadModels.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "vad/VadError.hpp"
#include "vad/VadManager.hpp"

using namespace vocalith;

namespace {

// FSMN audio: 10 ms frames of amplitude 0.9 in [100, 300) of 500 are speech.
std::vector<float> damagedFsmnAudio() {
    std::vector<float> a(500 * 160, 0.0f);
    for (int f = 100; f < 300; ++f) a[static_cast<std::size_t>(f) * 160 + 7] = 0.9f;
    return a;
}

// A renamed Silero output, met by the detector's own load of its models folder.
void expectSileroLoadRefusal(const tavro::testsupport::DamagedModel& damaged) {
    tavro::testsupport::EnvGuard env;
    env.set("REGISTRY_URL", "http://127.0.0.1:9");  // nothing listens there: nothing is fetched
    test::LogCapture log;
    tavro::testsupport::TempDir base;
    std::filesystem::create_directories(std::filesystem::path(base.path()) / "Models");
    std::filesystem::create_directory_symlink(damaged.path, std::filesystem::path(base.path()) / "Models" / "silero-vad");
    VadConfig config;
    config.computeUnits = platform::coreml::MLComputeUnits::cpuOnly;
    try {
        VadManager vad(config, std::filesystem::path(base.path()));
        ADD_FAILURE() << "a renamed output loaded";
    } catch (const VadError& e) {
        EXPECT_EQ(e.errorCase(), VadError::Case::modelLoadingFailed) << e.what();
        EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, log.all())) << log.all();
    }
}

}  // namespace

TEST(VadDamaged, EveryDamagedModelGivesTheDetectorErrorOrTheRightAnswer) {
    const auto variants = tavro::testsupport::damagedModels("vad");
    ASSERT_GE(variants.size(), 40u);
    // [1] and [128] are the same values as [1, 1] and [1, 128]: another valid export.
    const std::set<std::string> alsoValid{"silero-prob-one-less-dim", "silero-state-one-less-dim"};
    for (auto damaged : variants) {
        SCOPED_TRACE(damaged.name);
        damaged.validExport = damaged.validExport || alsoValid.count(damaged.name);
        if (damaged.entry.rfind("silero", 0) == 0) {
            if (tavro::testsupport::isRenamedOutput(damaged)) {
                expectSileroLoadRefusal(damaged);
                continue;
            }
            try {
                VadManager vad(VadConfig{}, platform::coreml::MLModel::load(damaged.path / "silero-vad-unified-256ms-v6.2.1.mlmodelc"));
                const auto first = vad.processChunk(std::vector<float>(4096, 0.25f));
                const auto second = vad.processChunk(std::vector<float>(4096, 0.5f), first.outputState);
                if (!(damaged.validExport)) {
                ADD_FAILURE() << "a damaged model gave a result";
                continue;
            }
                EXPECT_FLOAT_EQ(first.probability, 0.25f);
                EXPECT_FLOAT_EQ(second.probability, 0.5f);
                EXPECT_FLOAT_EQ(second.outputState.hiddenState[0], 2.0f);
            } catch (const VadError& e) {
                EXPECT_FALSE(damaged.validExport) << e.what();
                EXPECT_EQ(e.errorCase(), VadError::Case::modelProcessingFailed) << e.what();
            }
        } else {
            // The scorer's NaN and infinity mean "not speech" frame by frame: its damaged copies
            // decide on what they hold, the one poisoned frame (the last) changes nothing here.
            const bool scoresAreValues = damaged.entry == "fsmn-scores" &&
                                         (damaged.variant == "nan" || damaged.variant == "infinity");
            if (tavro::testsupport::isRenamedOutput(damaged)) {
                // Refused when the models load, naming the output.
                try {
                    FsmnVadModels::load(damaged.path);
                    ADD_FAILURE() << "a renamed output loaded";
                } catch (const ASRError& e) {
                    EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.payload())) << e.payload();
                }
                continue;
            }
            try {
                const auto segments = FsmnVadManager(FsmnVadModels::load(damaged.path)).detect(damagedFsmnAudio());
                if (!(damaged.validExport || scoresAreValues)) {
                ADD_FAILURE() << "a damaged model gave a result";
                continue;
            }
                EXPECT_EQ(segments, (std::vector<FsmnVadSegment>{{790, 3130}}));
            } catch (const ASRError& e) {
                EXPECT_FALSE(damaged.validExport || scoresAreValues) << e.what();
                EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
            }
        }
    }
}
