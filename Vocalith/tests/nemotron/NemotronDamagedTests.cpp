// Every damaged copy of the Nemotron stand-ins: outputs from another export or a broken download,
// and metadata.json fields that disagree with the models. Each gives ASRError processingFailed (at
// load or on the chunk that reads the output), or, where the copy is still a valid export, the
// script's tokens. The process survives every one.
#include <gtest/gtest.h>

#include <set>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "models/HFClient.hpp"
#include "models/Repo.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "asr/Tokenizer.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;

namespace {

// The ids a folder's stand-ins decode from four quiet chunks, or none when the load or a chunk fails.
std::vector<int> multilingualIds(const std::filesystem::path& folder) {
    auto processor = std::make_shared<NemotronMultilingualChunkProcessor>(NemotronMultilingualChunkProcessor::Gate{});
    StreamingNemotronMultilingualAsrManager manager(std::nullopt, processor);
    try {
        manager.loadModels(folder);
    } catch (const ASRError&) {
        // A refused folder leaves nothing that decodes.
        EXPECT_THROW(manager.process(std::span<const float>(nemotrontest::zeros(nemotrontest::kChunk))), ASRError);
        throw;
    }
    manager.reset();
    manager.process(std::span<const float>(nemotrontest::zeros(4 * nemotrontest::kChunk)));
    return manager.state().decode.accumulatedTokenIds;
}

std::vector<int> englishIds(const std::filesystem::path& folder) {
    StreamingNemotronAsrManager manager;
    manager.loadModels(folder);
    manager.reset();
    manager.process(*eoutest::pcm(nemotrontest::zeros(4 * nemotrontest::kChunk)));
    return manager.accumulatedTokenIds();
}

}  // namespace

TEST(NemotronDamaged, EveryDamagedTokenIdOutputGivesProcessingFailedOrTheScript) {
    std::vector<tavro::testsupport::DamagedModel> variants;
    for (const auto& d : tavro::testsupport::damagedModels("recognizers"))
        if (d.entry == "nemotron-ids") variants.push_back(d);
    ASSERT_GE(variants.size(), 7u);
    // A float id holding a whole number is read as that id; [1] and [1, 1, 1, 1] hold the same one.
    const std::set<std::string> sameIds{"nemotron-ids-float32", "nemotron-ids-one-less-dim", "nemotron-ids-extra-dim",
                                        "nemotron-ids-extra-row"};
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        try {
            const auto ids = multilingualIds(damaged.path);
            if (!sameIds.count(damaged.name)) {
                ADD_FAILURE() << "a damaged model decoded " << ids.size() << " ids";
                continue;
            }
            EXPECT_EQ(ids, (std::vector<int>{20, 10, 11, 12}));
        } catch (const ASRError& e) {
            EXPECT_FALSE(sameIds.count(damaged.name)) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
        } catch (const TokenizerError& e) {
            // The vocabulary reader's own error, which the load passes on: only for a JSON file it refuses.
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
        }
    }
}

TEST(NemotronDamaged, EveryDamagedOutputAndMetadataFieldGivesProcessingFailedOrTheScript) {
    const auto variants = tavro::testsupport::damagedModels("nemotron");
    ASSERT_GE(variants.size(), 200u);
    const std::set<std::string> fedBack{"ml-cache-channel", "ml-cache-time", "ml-h", "en-cache-time", "en-cache-channel",
                                        "en-c"};
    std::set<std::string> entries;
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        entries.insert(damaged.entry);
        const bool english = damaged.entry.rfind("en-", 0) == 0;
        const std::vector<int> script = english ? std::vector<int>{10, 11, 12, 13} : std::vector<int>{20, 10, 11, 12};
        // Scores of another rank but the same count are the same scores.
        const bool sameScores = damaged.entry.find("logits") != std::string::npos &&
                                damaged.entry != "ml-batched-logits" &&
                                (damaged.variant == "extra-dim" || damaged.variant == "one-less-dim");
        try {
            const auto ids = english ? englishIds(damaged.path) : multilingualIds(damaged.path);
            EXPECT_TRUE(damaged.validExport || sameScores) << "a damaged model decoded " << ids.size() << " ids";
            EXPECT_EQ(ids, script);
        } catch (const ASRError& e) {
            EXPECT_FALSE(damaged.validExport || sameScores) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
            const std::string what = e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, what)) << what;
            }
            // A field of another type or range is named with its file by the load that refuses it,
            // and so is a tokenizer of another size; a renamed output is found at load.
            if (damaged.variant.rfind("typed-", 0) == 0) {
                const std::string field = damaged.variant.substr(damaged.variant.find('-', 6) + 1);
                EXPECT_NE(what.find("metadata.json: \"" + field.substr(0, field.find('.'))), std::string::npos) << what;
            }
            // A cache or recurrent state that goes back into the model is refused as it comes
            // out, named, before anything reads it.
            if (fedBack.count(damaged.entry) && damaged.variant != "missing") {
                EXPECT_NE(what.find("\"" + damaged.output + "\""), std::string::npos) << what;
            }
            if (damaged.variant.rfind("vocab-", 0) == 0) {
                EXPECT_NE(what.find("tokenizer.json"), std::string::npos) << what;
            }
            if (damaged.variant == "missing") {
                EXPECT_NE(what.find(": output \""), std::string::npos) << what;
                EXPECT_NE(what.find("\" is missing"), std::string::npos) << what;
                if (english) {
                    StreamingNemotronAsrManager fresh;
                    EXPECT_THROW(fresh.loadModels(damaged.path), ASRError);
                } else {
                    auto processor = std::make_shared<NemotronMultilingualChunkProcessor>(NemotronMultilingualChunkProcessor::Gate{});
                    StreamingNemotronMultilingualAsrManager fresh(std::nullopt, processor);
                    EXPECT_THROW(fresh.loadModels(damaged.path), ASRError);
                }
            }
            // A field that disagrees with the models is named by the load that refuses it.
            if (damaged.variant.rfind("metadata-", 0) == 0) {
                EXPECT_NE(std::string(e.what()).find(damaged.variant.substr(9)), std::string::npos) << e.what();
                // A shared set of the folder is refused the same way.
                if (!english) {
                    try {
                        StreamingNemotronMultilingualAsrManager::preloadShared(damaged.path);
                        ADD_FAILURE() << "a shared set loaded";
                    } catch (const ASRError& shared) {
                        EXPECT_NE(std::string(shared.what()).find(damaged.variant.substr(9)), std::string::npos)
                            << shared.what();
                    }
                }
            }
        } catch (const TokenizerError& e) {
            // The vocabulary reader's own error, which the load passes on: only for a JSON file it refuses.
            EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
        }
    }
    EXPECT_EQ(entries.size(), 22u);
}

namespace {

// The ways a folder reaches each recognizer, with the error each gives (none: the load and four
// chunks went through). English: the folder named; the folder after a good model was loaded and
// cleaned up on the same recognizer; the package cache (offline, so the cache as it stands is what
// loads). Multilingual: the folder named; a shared set.
std::vector<std::pair<std::string, std::optional<std::string>>> loadPaths(const std::filesystem::path& folder,
                                                                         bool english) {
    namespace fs = std::filesystem;
    const auto attempt = [](const std::function<void()>& load) -> std::optional<std::string> {
        try {
            load();
            return std::nullopt;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
            return e.what();
        }
    };
    const auto fourChunks = [](StreamingNemotronAsrManager& m) {
        m.reset();
        m.process(*eoutest::pcm(nemotrontest::zeros(4 * nemotrontest::kChunk)));
    };
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    if (english) {
        out.emplace_back("folder", attempt([&] { (void)englishIds(folder); }));
        out.emplace_back("reload", attempt([&] {
                             StreamingNemotronAsrManager m;
                             m.loadModels(std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "nemotron_en" / "script");
                             m.cleanup();
                             m.loadModels(folder);
                             fourChunks(m);
                         }));
        tavro::testsupport::TempDir cache;
        const fs::path repoFolder = fs::path(cache.path()) / std::string(folderName(Repo::nemotronStreaming2240));
        fs::create_directories(repoFolder.parent_path());
        fs::copy(folder, repoFolder, fs::copy_options::recursive);
        HFClient::setOfflineMode(true);
        out.emplace_back("cache", attempt([&] {
                             StreamingNemotronAsrManager m(std::nullopt, NemotronChunkSize::ms2240);
                             m.loadModels(fs::path(cache.path()), std::nullopt, {});
                             fourChunks(m);
                         }));
        HFClient::setOfflineMode(false);
    } else {
        out.emplace_back("folder", attempt([&] { (void)multilingualIds(folder); }));
        out.emplace_back("shared", attempt([&] {
                             const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder);
                             auto processor = std::make_shared<NemotronMultilingualChunkProcessor>(
                                 NemotronMultilingualChunkProcessor::Gate{});
                             StreamingNemotronMultilingualAsrManager m(std::nullopt, processor);
                             m.loadFromShared(set);
                             m.reset();
                             m.process(std::span<const float>(nemotrontest::zeros(4 * nemotrontest::kChunk)));
                         }));
    }
    return out;
}

}  // namespace

// Geometry that only the graph contradicts: a field left to its default (or the whole file), and a
// chunk length where the graph leaves the encoder's frames open. Whichever way the folder arrives,
// the recognizer refuses it naming the field, at load or at the first chunk.
TEST(NemotronDamaged, GeometryTheGraphContradictsIsRefusedOnEveryLoadPath) {
    std::size_t rows = 0;
    for (const auto& damaged : tavro::testsupport::damagedModels("nemotron")) {
        if (damaged.entry != "en-geometry" && damaged.entry != "ml-geometry") continue;
        SCOPED_TRACE(damaged.name);
        ++rows;
        const bool english = damaged.entry == "en-geometry";
        std::string field = "chunk_mel_frames";
        if (damaged.variant.rfind("defaulted-", 0) == 0) field = damaged.variant.substr(10);
        // Without the file the English recognizer takes the defaults, which the graph belies.
        if (field == "file") field = english ? "metadata.json disagrees with" : "metadata.json not found";
        for (const auto& [path, error] : loadPaths(damaged.path, english)) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(error) << "the folder loaded and decoded";
            EXPECT_NE(error->find(field), std::string::npos) << *error;
        }
    }
    EXPECT_EQ(rows, 22u);
}
