// Every damaged copy of the Nemotron stand-ins: outputs from another export or a broken download,
// and metadata.json fields that disagree with the models. Each gives ASRError processingFailed (at
// load or on the chunk that reads the output), or, where the copy is still a valid export, the
// script's tokens. The process survives every one.
#include <gtest/gtest.h>

#include <set>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "testsupport/DamagedModels.hpp"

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
        }
    }
    EXPECT_EQ(entries.size(), 20u);
}
