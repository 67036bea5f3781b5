// Every damaged copy of the tiny checkpoint: loading and decoding give wordloom's own error (or
// the right words for a copy that is still a valid export), and the daemon reports a model that
// cannot run as a failed load instead of ending on a signal.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "CohereEngine.hpp"
#include "CohereLoadError.hpp"
#include "CohereTranscribeConfig.hpp"
#include "mlx/Array.hpp"
#include "tavro/JsonFields.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace wordloom;

namespace {

std::vector<float> damagedWordloomTone(std::size_t n) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    return v;
}

// The decoded text, or the error's text prefixed by "error: ".
std::string damagedWordloomDecode(const std::string& folder) {
    try {
        const auto engine = CohereEngine::load(folder);
        EncodedAudio audio = engine->encode(damagedWordloomTone(16000));
        const auto language = engine->detectLanguage(audio, {}, {});
        return engine->tokenizer().decode(engine->greedyDecode(audio, language.language, true));
    } catch (const CohereLoadError& e) {
        return std::string("error: ") + e.what();
    } catch (const ConfigDecodingError& e) {
        return std::string("error: ") + e.what();
    } catch (const platform::mlx::Error& e) {
        return std::string("error: ") + e.what();
    } catch (const tavro::JsonFileError& e) {  // vocab.json's reader's own error, unchanged
        return std::string("error: ") + e.what();
    }
}

}  // namespace

TEST(WordloomDamaged, EveryDamagedCheckpointGivesTheEngineErrorOrTheRightWords) {
    const auto variants = tavro::testsupport::damagedModels("wordloom");
    ASSERT_GE(variants.size(), 20u);
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const std::string got = damagedWordloomDecode(damaged.path.string());
        if (damaged.validExport) {
            EXPECT_EQ(got, "hello world");
        } else {
            EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
        }
        if (damaged.variant == "nan" || damaged.variant == "infinity") {
            EXPECT_EQ(got, "error: the model gave logits that are not finite");
        }
        // A configuration that disagrees with its checkpoint, or asks the encoder for more than it
        // takes, is refused by the field's name.
        if (damaged.variant.rfind("metadata-", 0) == 0) {
            const std::string field = damaged.variant.substr(9);
            EXPECT_TRUE(got.find(" " + field + " ") != std::string::npos ||
                        got.find("\"" + field + "\"") != std::string::npos)
                << got;
        }
        // A field of another type or range names the file and the field; a vocabulary of another
        // size names its file.
        if (damaged.variant.rfind("typed-", 0) == 0) {
            const std::string field = damaged.variant.substr(damaged.variant.find('-', 6) + 1);
            EXPECT_NE(got.find("config.json: \"" + field + "\""), std::string::npos) << got;
        }
        if (damaged.variant.rfind("vocab-", 0) == 0) {
            EXPECT_NE(got.find("vocab.json"), std::string::npos) << got;
        }
        // A JSON file nested too deep or giving a key twice is refused naming it.
        if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, got)) << got;
        }
    }
}

TEST(WordloomDamaged, TheDaemonReportsACheckpointThatCannotRunAsAFailedLoad) {
    for (const char* name : {"lmhead-nan", "bias-infinity"}) {
        SCOPED_TRACE(name);
        tavro::testsupport::ProcessOptions options;
        options.args = {"daemon", "--model", (std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "damaged/wordloom" / name).string()};
        tavro::testsupport::ProcessDriver p(tavro::testsupport::binPath("wordloom"), options);
        const auto line = nlohmann::json::parse(p.readLine(std::chrono::seconds(60)).value_or("null"));
        ASSERT_TRUE(line.is_object()) << line;
        EXPECT_EQ(line["type"], "error");
        EXPECT_EQ(line["fatal"], true);
        EXPECT_EQ(line["message"], "load failed: the model gave logits that are not finite");
        EXPECT_EQ(p.wait(), 2);
    }
}

TEST(WordloomDamaged, TheProgramRefusesAConfigOrVocabularyNestedTooDeepOrWithAKeyTwiceNamingTheFile) {
    namespace fs = std::filesystem;
    tavro::testsupport::TempDir dir;
    const std::string wav = dir.file("tone.wav");
    tavro::testsupport::writeWav(wav, damagedWordloomTone(16000), 1, 16000);
    int seen = 0;
    for (const auto& damaged : tavro::testsupport::damagedModels("wordloom")) {
        if (tavro::testsupport::damagedJsonFile(damaged).empty()) continue;
        SCOPED_TRACE(damaged.name);
        ++seen;
        {
            tavro::testsupport::ProcessOptions options;
            options.args = {"transcribe", "--model", damaged.path.string(), "--audio", wav};
            tavro::testsupport::ProcessDriver p(tavro::testsupport::binPath("wordloom"), options);
            EXPECT_EQ(p.readAll(std::chrono::seconds(60)), "");
            EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, p.stderrText())) << p.stderrText();
        }
        tavro::testsupport::ProcessOptions options;
        options.args = {"daemon", "--model", damaged.path.string()};
        tavro::testsupport::ProcessDriver p(tavro::testsupport::binPath("wordloom"), options);
        const auto line = nlohmann::json::parse(p.readLine(std::chrono::seconds(60)).value_or("null"));
        ASSERT_TRUE(line.is_object()) << line << p.stderrText();
        EXPECT_EQ(line["type"], "error");
        EXPECT_EQ(line["fatal"], true);
        EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, line.value("message", ""))) << line;
        EXPECT_EQ(p.wait(), 2);
    }
    EXPECT_EQ(seen, 3);  // config.json deep and with a key twice; vocab.json (an array) deep
}
