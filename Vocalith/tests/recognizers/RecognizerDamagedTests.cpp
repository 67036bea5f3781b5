// Every damaged copy of the SenseVoice, Paraformer and Canary stand-ins: ASRError.processingFailed, or
// the scripted text where the copy is still a valid export.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "asr/ASRConfig.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "asr/TdtDecoderState.hpp"
#include "recognizers/CanaryConfig.hpp"
#include "recognizers/CanaryManager.hpp"
#include "recognizers/CanaryModels.hpp"
#include "recognizers/CanaryPrecision.hpp"
#include "recognizers/ParaformerManager.hpp"
#include "recognizers/ParaformerModels.hpp"
#include "recognizers/SenseVoiceManager.hpp"
#include "recognizers/SenseVoiceModels.hpp"
#include "../asr/AsrTestSupport.hpp"
#include "RecognizerTestSupport.hpp"
#include "asr/Tokenizer.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

namespace {

// SenseVoice stand-in: one 60 ms frame per id, sample 1 + id set; ids 8 "hello", 9 "world".
std::vector<float> damagedSenseVoiceAudio() {
    std::vector<float> a(4 * 960, 0.0f);
    a[0 * 960 + 1 + 8] = 1.0f;
    a[2 * 960 + 1 + 9] = 1.0f;
    return a;
}

// Paraformer stand-in: sample 0 of a frame is its alpha, sample 1 + id votes for id.
std::vector<float> damagedParaformerAudio() {
    std::vector<float> a(8 * 960, 0.0f);
    for (auto [frame, alpha, id] : {std::tuple{2, 1.0f, 9}, {4, 0.5f, 7}, {5, 0.5f, 7}}) {
        a[static_cast<std::size_t>(frame) * 960] = alpha;
        a[static_cast<std::size_t>(frame) * 960 + 1 + static_cast<std::size_t>(id)] = 1.0f;
    }
    return a;
}

// Canary stand-in: sample 1024 * t + id makes id step t's token; ids 5 "hello", 6 "world".
std::vector<float> damagedCanaryAudio() {
    std::vector<float> a(48000, 0.0f);
    a[5] = 1.0f;
    a[1024 + 6] = 1.0f;
    return a;
}

// Loads the damaged folder's models as the entry's recognizer does, and nothing more.
void loadDamagedRecognizer(const tavro::testsupport::DamagedModel& damaged) {
    if (damaged.entry.rfind("sensevoice", 0) == 0) SenseVoiceModels::load(damaged.path);
    else if (damaged.entry.rfind("canary", 0) == 0) CanaryModels::load(damaged.path, CanaryPrecision::fp16);
    else if (damaged.entry.rfind("parakeet", 0) == 0) AsrModels::loadLocal(damaged.path, AsrModelVersion::v2);
    else ParaformerModels::load(damaged.path);
}

std::string damagedRecognizerText(const tavro::testsupport::DamagedModel& damaged) {
    if (damaged.entry.rfind("sensevoice", 0) == 0)
        return SenseVoiceManager(SenseVoiceModels::load(damaged.path)).transcribe(damagedSenseVoiceAudio());
    if (damaged.entry.rfind("canary", 0) == 0) {
        const auto& prompt = CanaryConfig::promptEnTranscribePnc;
        return CanaryManager(CanaryModels::load(damaged.path, CanaryPrecision::fp16), {prompt.begin(), prompt.end()})
            .transcribe(damagedCanaryAudio());
    }
    if (damaged.entry.rfind("parakeet", 0) == 0) {
        AsrManager manager(ASRConfig::defaultConfig(), AsrModels::loadLocal(damaged.path, AsrModelVersion::v2));
        TdtDecoderState state(2);
        using asrtest::tok;
        return manager
            .transcribe(asrtest::scriptedAudio(100000, {{10, tok(10, 2, 0.9f)}, {12, tok(11, 1, 0.8f)}, {20, tok(12, 1, 0.7f)}}),
                        state)
            .text;
    }
    return ParaformerManager(ParaformerModels::load(damaged.path)).transcribe(damagedParaformerAudio());
}

}  // namespace

TEST(RecognizerDamaged, EveryDamagedModelGivesProcessingFailedOrTheScriptedText) {
    const auto variants = tavro::testsupport::damagedModels("recognizers");
    ASSERT_GE(variants.size(), 40u);
    // Ids and lengths exported as float are read as checked whole numbers, and a length of [1, 1]
    // or a scalar is the same one value: other valid exports. The joint decision's outputs land in
    // one-element float32 backings that the layer fills by conversion, so an int32 probability
    // reaches the decoder as a float like any other. Canary's encoder length is optional: without it
    // every encoder frame is valid.
    const std::set<std::string> alsoValid{"canary-length-float32",        "canary-enclength-float32",
                                          "canary-enclength-missing",
                                          "parakeet-token-float32",
                                          "parakeet-duration-float32",    "parakeet-length-float32",
                                          "parakeet-length-extra-dim",    "parakeet-length-one-less-dim",
                                          "parakeet-prob-int32"};
    for (auto damaged : variants) {
        if (damaged.entry.rfind("nemotron", 0) == 0) continue;  // NemotronDamaged runs these
        SCOPED_TRACE(damaged.name);
        damaged.validExport = damaged.validExport || alsoValid.count(damaged.name);
        if (tavro::testsupport::isRenamedOutput(damaged) && !damaged.validExport) {
            // An output the recognizer reads, renamed in the graph: refused when the models load.
            try {
                loadDamagedRecognizer(damaged);
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const ASRError& e) {
                EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.payload())) << e.payload();
            } catch (const AsrModelsError& e) {
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            const std::string text = damagedRecognizerText(damaged);
            if (!(damaged.validExport)) {
                ADD_FAILURE() << "a damaged model gave \"" << text << "\"";
                continue;
            }
            EXPECT_EQ(text, damaged.entry.rfind("parakeet", 0) == 0 ? "hello world." : "hello world");
        } catch (const ASRError& e) {
            EXPECT_FALSE(damaged.validExport) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            if (damaged.name.find("-vocab-") != std::string::npos) {
                EXPECT_NE(e.payload().find("vocab.json"), std::string::npos) << e.payload();
            }
        } catch (const AsrModelsError& e) {  // the TDT loader's own refusal of its files
            EXPECT_FALSE(damaged.validExport) << e.what();
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
            EXPECT_NE(std::string(e.what()).find("parakeet_vocab.json"), std::string::npos) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
        } catch (const TokenizerError& e) {
            // The vocabulary reader's own error, which the load passes on: only for a JSON file it refuses.
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
        }
    }
}

// vocab.json with an id past the logits' scores: a vocabulary of another export, refused when the
// models load, naming the file.
TEST(RecognizerDamaged, AVocabularyOfAnotherSizeIsALoadError) {
    namespace fs = std::filesystem;
    struct Case {
        const char* family;
        std::string vocab;  // 17 pieces for the 16-score stand-ins, 33 for Canary's 32
        std::function<void(const fs::path&)> load;
        std::string message;
    };
    std::string array = "[", object = "{";
    for (int id = 0; id < 33; ++id) {
        if (id < 17) array += std::string(id ? ", " : "") + "\"p" + std::to_string(id) + "\"";
        object += std::string(id ? ", " : "") + "\"" + std::to_string(id) + "\": \"p\"";
    }
    std::string object17 = "{";
    for (int id = 0; id < 17; ++id) object17 += std::string(id ? ", " : "") + "\"" + std::to_string(id) + "\": \"p\"";
    const std::vector<Case> cases{
        {"paraformer", array + "]", [](const fs::path& f) { ParaformerModels::load(f); },
         "Paraformer decoder: vocab.json has ids up to 16 but output \"logits\" has shape [1, 128, 16]"},
        {"sensevoice", object17 + "}", [](const fs::path& f) { SenseVoiceModels::load(f); },
         "SenseVoice encoder: vocab.json has ids up to 16 but output \"ctc_logits\""},
        {"canary", object + "}", [](const fs::path& f) { CanaryModels::load(f, CanaryPrecision::fp16); },
         "Canary projection: vocab.json has ids up to 32 but output \"logits\" has shape [1, 32]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        tavro::testsupport::TempDir dir;
        const fs::path copy = fs::path(dir.path()) / "models";
        fs::copy(recogtest::models(c.family, "good"), copy, fs::copy_options::recursive);
        std::ofstream(copy / "vocab.json", std::ios::trunc) << c.vocab;
        recogtest::expectProcessingFailed([&] { c.load(copy); }, c.message);
    }
}
