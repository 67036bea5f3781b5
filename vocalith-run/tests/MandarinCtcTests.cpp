// The Mandarin CTC recognizer over its tiny generated models (tools/testmodels/gen_mandarin_ctc.py):
// the sample at 1600 * t picks the token of frame t, anything at or below 0.5 is the blank.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CLIError.hpp"
#include "MandarinCtcManager.hpp"
#include "coreml/MLMultiArray.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using vocalith_run::CLIError;
using vocalith_run::MandarinCtcManager;
namespace fs = std::filesystem;

fs::path modelDir(const std::string& name = "mandarin-ctc") {
    return fs::path(TAVRO_TEST_MODELS_DIR) / "mandarin" / name;
}

std::vector<float> tokens(std::size_t samples, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(samples, 0.0f);
    for (const auto& [frame, id] : frameTokens) audio[static_cast<std::size_t>(frame) * 1600] = static_cast<float>(id);
    return audio;
}

MandarinCtcManager& manager() {
    static MandarinCtcManager m(modelDir());
    return m;
}

TEST(MandarinCtcTest, GreedyCollapseKeepsRepeatsAcrossABlank) {
    const std::map<int, std::string> vocab{{5, "a"}, {9, "b"}};
    EXPECT_EQ(MandarinCtcManager::collapse({5, 5, 7000, 5, 9, 9}, vocab), "aab");
    EXPECT_EQ(MandarinCtcManager::collapse({3, 5}, vocab), "a") << "an id without a piece adds nothing";
    EXPECT_EQ(MandarinCtcManager::finishText("\u2581hello\u2581world\n"), "hello world");
}

TEST(MandarinCtcTest, TranscribesTheTinyModel) {
    auto& m = manager();
    EXPECT_EQ(m.transcribe(tokens(32000, {{2, 1}, {3, 1}, {5, 2}, {6, 7000}, {7, 2}})), "\u4f60\u597d\u597d");
    EXPECT_EQ(m.transcribe({}), "") << "an empty input runs one silent window";
    EXPECT_EQ(m.transcribe(tokens(16000, {{1, 5}, {2, 6}})), "hello world") << "word marks become spaces, trimmed";
    EXPECT_EQ(m.transcribe(tokens(16000, {{1, 50}, {2, 3}})), "\u4e16") << "id 50 is not in the vocabulary";
}

TEST(MandarinCtcTest, LongAudioIsTranscribedWindowByWindow) {
    // 40 s: three windows; every window contributes its words.
    const auto audio = tokens(640000, {{10, 1}, {11, 2}, {200, 3}, {380, 4}, {399, 7}});
    EXPECT_EQ(manager().transcribe(audio), "\u4f60\u597d\u4e16\u754c\u3002");
    // A short tail past the first window is not dropped.
    EXPECT_EQ(manager().transcribe(tokens(243200, {{0, 1}, {151, 2}})), "\u4f60\u597d");
}

TEST(MandarinCtcTest, HalfPrecisionLogitsDecodeAlike) {
    MandarinCtcManager half(modelDir("mandarin-ctc-f16"));
    EXPECT_EQ(half.transcribe(tokens(32000, {{2, 3}, {4, 4}})), "\u4e16\u754c");
}

TEST(MandarinCtcTest, AMissingOutputIsRefusedWhenTheModelsLoad) {
    try {
        MandarinCtcManager broken(modelDir("mandarin-ctc-no-logits"));
        FAIL() << "expected a failure";
    } catch (const CLIError& e) {
        EXPECT_EQ(e.kind(), CLIError::Kind::daemonError);
        EXPECT_STREQ(e.what(), "Daemon error: Mandarin decoder: output \"ctc_logits\" is missing");
    }
}

TEST(MandarinCtcTest, EveryDamagedLogitsOutputFailsOrDecodesAlike) {
    const auto variants = tavro::testsupport::damagedModels("mandarin");
    ASSERT_GE(variants.size(), 10u);
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        if (tavro::testsupport::isRenamedOutput(damaged)) {
            // Refused when the models load, naming the output.
            try {
                MandarinCtcManager m(damaged.path);
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const CLIError& e) {
                EXPECT_EQ(e.kind(), CLIError::Kind::daemonError) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            MandarinCtcManager m(damaged.path);
            const std::string text = m.transcribe(tokens(32000, {{2, 3}, {4, 4}}));
            EXPECT_TRUE(damaged.validExport) << "a damaged model gave \"" << text << "\"";
            EXPECT_EQ(text, "\u4e16\u754c");
        } catch (const CLIError& e) {
            EXPECT_FALSE(damaged.validExport) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            // Refused at load (the scores cannot hold the blank) or by the window that read them.
            EXPECT_TRUE(e.kind() == CLIError::Kind::daemonError || e.kind() == CLIError::Kind::transcriptionFailed)
                << e.what();
            if (damaged.name.find("-vocab-") != std::string::npos) {
                EXPECT_EQ(e.kind(), CLIError::Kind::daemonError) << e.what();  // at load
                EXPECT_NE(std::string(e.what()).find("vocab.json"), std::string::npos) << e.what();
            }
        }
    }
}

TEST(MandarinCtcTest, CreationChecksFilesInOrder) {
    tavro::testsupport::TempDir dir;
    const fs::path d(dir.path());
    for (const char* name : {"Preprocessor.mlmodelc", "Encoder-v2-int8.mlmodelc"}) {
        fs::create_directory_symlink(modelDir() / name, d / name);
    }
    // Decoder missing: its path is named and the vocabulary is not looked for.
    try {
        MandarinCtcManager m(d);
        FAIL();
    } catch (const CLIError& e) {
        EXPECT_EQ(std::string(e.what()), "Daemon error: Mandarin model file missing: " + (d / "Decoder.mlmodelc").string());
    }
    fs::create_directory_symlink(modelDir() / "Decoder.mlmodelc", d / "Decoder.mlmodelc");
    try {
        MandarinCtcManager m(d);
        FAIL();
    } catch (const CLIError& e) {
        EXPECT_EQ(std::string(e.what()), "Daemon error: Mandarin model file missing: " + (d / "vocab.json").string());
    }
}

TEST(MandarinCtcTest, VocabularyShapes) {
    tavro::testsupport::TempDir dir;
    const auto write = [&](const std::string& text) {
        std::ofstream(dir.file("vocab.json")) << text;
        return fs::path(dir.file("vocab.json"));
    };
    EXPECT_EQ(MandarinCtcManager::loadVocabulary(write(R"(["a","b"])")), (std::map<int, std::string>{{0, "a"}, {1, "b"}}));
    EXPECT_EQ(MandarinCtcManager::loadVocabulary(write(R"({"3":"c","x":"skip"})")), (std::map<int, std::string>{{3, "c"}}));
    for (const char* bad : {"42", R"(["a", 1])", R"({"1": 2})", "null"}) {
        try {
            MandarinCtcManager::loadVocabulary(write(bad));
            ADD_FAILURE() << bad;
        } catch (const CLIError& e) {
            EXPECT_STREQ(e.what(), "Daemon error: Unrecognised Mandarin vocab.json format") << bad;
        }
    }
    for (const auto& [text, message] : {std::pair<const char*, const char*>{"{broken", "vocab.json: not valid JSON: "},
                                        {"", "vocab.json: the file is empty"}}) {
        try {
            MandarinCtcManager::loadVocabulary(write(text));
            ADD_FAILURE() << text;
        } catch (const CLIError& e) {
            EXPECT_EQ(e.kind(), CLIError::Kind::daemonError);
            EXPECT_EQ(std::string(e.what()).rfind(std::string("Daemon error: ") + message, 0), 0u) << e.what();
        }
    }
}

TEST(MandarinCtcTest, ArgmaxTakesTheLowestIndexOnTies) {
    using platform::coreml::MLMultiArray;
    using platform::coreml::MLMultiArrayDataType;
    for (auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64}) {
        auto logits = MLMultiArray::make({1, 2, 3}, type);
        const double values[] = {1, 3, 3, -2, -1, -5};
        for (int i = 0; i < 6; ++i) logits->setValue(i, values[i]);
        EXPECT_EQ(MandarinCtcManager::argmaxPerFrame(logits), (std::vector<int>{1, 1}));
    }
}

}  // namespace
