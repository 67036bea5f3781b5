#include <gtest/gtest.h>

#include <set>

#include <filesystem>
#include <fstream>

#include "asr/ASRError.hpp"
#include "asr/AsrModels.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"
#include "vocabulary/CtcKeywordSpotter.hpp"
#include "vocabulary/CtcModels.hpp"

using namespace vocalith;

namespace {

CustomVocabularyContext damagedSpotterVocabulary() {
    CustomVocabularyTerm zorvex{"Zorvex", std::nullopt, std::nullopt, std::nullopt, std::vector<std::int64_t>{1, 2, 3},
                                std::nullopt};
    return {{zorvex}, 0.5f, -12.0f, 0.52f, 0.54f, 3};
}

// Tokens 1 2 3 at frames 10..12 of 3 s of audio: one "Zorvex" detection at frames 10-13.
std::vector<float> damagedSpotterAudio() {
    std::vector<float> out(48000, 0.0f);
    out[10 * 1600] = 1;
    out[11 * 1600] = 2;
    out[12 * 1600] = 3;
    return out;
}

}  // namespace

TEST(CtcKeywordSpotterDamaged, EveryDamagedModelGivesTheEngineErrorOrTheRightResult) {
    const auto variants = tavro::testsupport::damagedModels("vocabulary");
    ASSERT_GE(variants.size(), 20u);
    // A length output exported as float is a valid export too: it is read as a checked count. The
    // length is optional: without it every frame of the features counts.
    const std::set<std::string> alsoValid{"mel-float32", "mel-missing"};
    std::set<std::string> entries;
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        entries.insert(damaged.entry);
        const bool valid = damaged.validExport || alsoValid.count(damaged.name);
        if (tavro::testsupport::isRenamedOutput(damaged) && !valid) {
            // Refused when the models load, naming the output.
            try {
                CtcModels::loadDirect(damaged.path, CtcModelVariant::ctc110m);
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const AsrModelsError& e) {
                EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            const CtcKeywordSpotter spotter(CtcModels::loadDirect(damaged.path, CtcModelVariant::ctc110m), 5);
            const auto result = spotter.spotKeywordsWithLogProbs(damagedSpotterAudio(), damagedSpotterVocabulary(), {});
            if (!valid) {
                ADD_FAILURE() << "a damaged model gave a result";
                continue;
            }
            EXPECT_EQ(result.totalFrames, 30);
            ASSERT_EQ(result.detections.size(), 1u);
            EXPECT_EQ(result.detections[0].startFrame, 10);
            EXPECT_EQ(result.detections[0].endFrame, 13);
        } catch (const ASRError& e) {
            EXPECT_FALSE(valid) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
        } catch (const AsrModelsError& e) {
            // A head whose declared width disagrees with vocab.json is refused when it loads.
            EXPECT_FALSE(valid) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            if (damaged.name.find("-vocab-") != std::string::npos) {
                EXPECT_NE(std::string(e.what()).find("vocab.json"), std::string::npos) << e.what();
            }
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
        }
    }
    EXPECT_EQ(entries, (std::set<std::string>{"ctc", "ctc4", "mel"}));
}

// vocab.json of another export: one token more than the head's 6 classes hold besides the blank.
TEST(CtcKeywordSpotterDamaged, AVocabularyOfAnotherSizeIsALoadError) {
    namespace fs = std::filesystem;
    for (const char* stand_in : {"parakeet-ctc-110m-coreml", "rank4"}) {
        SCOPED_TRACE(stand_in);
        tavro::testsupport::TempDir dir;
        const fs::path copy = fs::path(dir.path()) / "ctc";
        fs::copy(fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / stand_in, copy, fs::copy_options::recursive);
        std::ofstream(copy / "vocab.json", std::ios::trunc)
            << R"({"0": "<unk>", "1": "a", "2": "b", "3": "c", "4": "d", "5": "e"})";
        try {
            CtcModels::loadDirect(copy, CtcModelVariant::ctc110m);
            ADD_FAILURE() << "a vocabulary of 6 tokens loaded beside a head of 6 classes";
        } catch (const AsrModelsError& e) {
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
            EXPECT_NE(std::string(e.what()).find("has 6 classes but vocab.json gives 6 tokens and the blank"),
                      std::string::npos)
                << e.what();
        }
    }
}
