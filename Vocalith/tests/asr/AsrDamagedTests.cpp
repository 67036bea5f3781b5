// Every damaged copy of the batch TDT and end-of-utterance stand-ins: the recognizer's own error, or
// the undamaged transcript where the copy is still a valid export.
#include <gtest/gtest.h>

#include <set>

#include "../streaming/EouTestSupport.hpp"
#include "AsrTestSupport.hpp"
#include "asr/ASRConfig.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "asr/TdtDecoderState.hpp"
#include "streaming/RnntDecoder.hpp"
#include "asr/Tokenizer.hpp"
#include "models/HFClient.hpp"
#include "models/Repo.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

namespace {

// Local-only from the folder itself, or through the hub loader from a repository folder holding
// a copy (offline, so the copy as it stands is what loads).
AsrModels batchModels(const std::filesystem::path& folder, bool fromCache) {
    if (!fromCache) return AsrModels::loadLocal(folder, AsrModelVersion::v2);
    namespace fs = std::filesystem;
    tavro::testsupport::TempDir base;
    const fs::path cached = fs::path(base.path()) / std::string(folderName(Repo::parakeetV2));
    fs::copy(folder, cached, fs::copy_options::recursive);
    HFClient::setOfflineMode(true);
    try {
        AsrModels models = AsrModels::load(cached, std::nullopt, AsrModelVersion::v2);
        HFClient::setOfflineMode(false);
        return models;
    } catch (...) {
        HFClient::setOfflineMode(false);
        throw;
    }
}

std::string batchText(const std::filesystem::path& folder, bool fromCache = false) {
    AsrManager manager(ASRConfig::defaultConfig(), batchModels(folder, fromCache));
    TdtDecoderState state(2);
    using asrtest::tok;
    return manager
        .transcribe(asrtest::scriptedAudio(100000, {{10, tok(10, 2, 0.9f)}, {12, tok(11, 1, 0.8f)}, {20, tok(12, 1, 0.7f)}}),
                    state)
        .text;
}

// A tone burst through the energy-driven stand-in, 100 ms at a time; the finished transcript.
// The folder is named, or reached as the package cache would hold it (offline, so the cache as it
// stands is what loads).
std::string streamText(const std::filesystem::path& folder, bool fromCache = false) {
    StreamingEouAsrManager manager(platform::coreml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280);
    if (fromCache) {
        namespace fs = std::filesystem;
        tavro::testsupport::TempDir base;
        const fs::path cached = fs::path(base.path()) / std::string(folderName(Repo::parakeetEou160));
        fs::create_directories(cached.parent_path());
        fs::copy(folder, cached, fs::copy_options::recursive);
        HFClient::setOfflineMode(true);
        try {
            manager.loadModels(fs::path(base.path()), std::nullopt, {});
        } catch (...) {
            HFClient::setOfflineMode(false);
            throw;
        }
        HFClient::setOfflineMode(false);
    } else {
        manager.loadModels(folder);
    }
    std::vector<float> samples = eoutest::silence(8000);
    for (float s : eoutest::tone(16000)) samples.push_back(s);
    samples.resize(samples.size() + 32000, 0.0f);
    for (std::size_t at = 0; at < samples.size(); at += 1600) {
        const std::size_t n = std::min<std::size_t>(1600, samples.size() - at);
        manager.process(*eoutest::pcm(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                                         samples.begin() + static_cast<std::ptrdiff_t>(at + n))));
    }
    return manager.finish();
}

bool isStream(const tavro::testsupport::DamagedModel& damaged) { return damaged.entry.rfind("eou", 0) == 0; }

}  // namespace

TEST(AsrDamaged, EveryDamagedModelGivesTheRecognizersErrorOrTheUndamagedText) {
    const auto variants = tavro::testsupport::damagedModels("asr");
    ASSERT_GE(variants.size(), 50u);
    const std::string batchReference = batchText(asrtest::v2Dir());
    const std::string streamReference = streamText(eoutest::energyFolder(StreamingChunkSize::ms160));
    ASSERT_EQ(batchReference, "hello world.");
    ASSERT_FALSE(streamReference.empty());

    // The batch encoder output and the decoder projection are read as Float32 only, so their other
    // float exports are refused; the stream reads any float export. A token id of shape [1, 1] or
    // [1, 1, 1, 1], or exported as float, is still the one whole number.
    const std::set<std::string> refused{"tdt-encoder-float16", "tdt-encoder-float64", "tdt-decoder-float16",
                                        "tdt-decoder-float64"};
    const std::set<std::string> alsoValid{"eou-token-extra-dim", "eou-token-one-less-dim", "eou-token-float32"};
    for (auto damaged : variants) {
        SCOPED_TRACE(damaged.name);
        if (damaged.entry == "tdt-v3-vocab") continue;  // the v3 set's every load path: AsrModelsHubTests
        damaged.validExport = (damaged.validExport && !refused.count(damaged.name)) || alsoValid.count(damaged.name);
        if (tavro::testsupport::isRenamedOutput(damaged)) {
            // An output a window or step reads, renamed in the graph: refused when the models load.
            try {
                if (isStream(damaged)) {
                    StreamingEouAsrManager manager(platform::coreml::MLModelConfiguration{}, StreamingChunkSize::ms160, 1280);
                    manager.loadModels(damaged.path);
                } else {
                    AsrModels::loadLocal(damaged.path, AsrModelVersion::v2);
                }
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const ASRError& e) {
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            } catch (const AsrModelsError& e) {
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            const std::string text = isStream(damaged) ? streamText(damaged.path) : batchText(damaged.path);
            if (!damaged.validExport) {
                ADD_FAILURE() << "a damaged model gave \"" << text << "\"";
                continue;
            }
            EXPECT_EQ(text, isStream(damaged) ? streamReference : batchReference);
            // The package cache's copy of the folder loads as the named folder does.
            EXPECT_EQ(isStream(damaged) ? streamText(damaged.path, true) : batchText(damaged.path, true),
                      isStream(damaged) ? streamReference : batchReference);
        } catch (const ASRError& e) {
            EXPECT_FALSE(damaged.validExport) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
            // Whichever way the stream's folder arrives, the same refusal.
            if (isStream(damaged)) {
                try {
                    (void)streamText(damaged.path, true);
                    ADD_FAILURE() << "the package cache's copy gave a transcript";
                } catch (const ASRError& cached) {
                    EXPECT_STREQ(cached.what(), e.what());
                }
            }
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            // A vocabulary of another size is refused naming its file.
            if (damaged.name.find("-vocab-") != std::string::npos) {
                EXPECT_NE(std::string(e.what()).find("vocab.json"), std::string::npos) << e.what();
            }
        } catch (const AsrModelsError& e) {
            // A model that declares another shape than the decode reads is refused at load, by the
            // hub loader's path too.
            EXPECT_FALSE(damaged.validExport) << e.what();
            EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
            try {
                (void)batchText(damaged.path, true);
                ADD_FAILURE() << "the repository folder's copy gave a transcript";
            } catch (const AsrModelsError& cached) {
                EXPECT_STREQ(cached.what(), e.what());
            }
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
        } catch (const RnntDecoderError& e) {
            // A joint that hands back no token at all.
            EXPECT_FALSE(damaged.validExport) << e.what();
            EXPECT_EQ(damaged.entry, "eou-token") << e.what();
            EXPECT_EQ(damaged.variant.rfind("zero-", 0), 0u) << e.what();
        } catch (const TokenizerError& e) {
            // The vocabulary reader's own error, which the load passes on: only for a JSON file it refuses.
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
        }
    }
}
