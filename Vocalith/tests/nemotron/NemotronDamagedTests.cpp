// Every damaged copy of the fused arg-max decoder of the multilingual Nemotron stand-ins: the
// token ids it gives index the vocabulary only once checked.
#include <gtest/gtest.h>

#include <set>

#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "nemotron/NemotronMultilingualChunkProcessor.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "testsupport/DamagedModels.hpp"

using namespace vocalith;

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
        auto processor = std::make_shared<NemotronMultilingualChunkProcessor>(NemotronMultilingualChunkProcessor::Gate{});
        StreamingNemotronMultilingualAsrManager manager(std::nullopt, processor);
        try {
            manager.loadModels(damaged.path);
            manager.reset();
            manager.process(std::span<const float>(nemotrontest::zeros(4 * nemotrontest::kChunk)));
            if (!sameIds.count(damaged.name)) {
                ADD_FAILURE() << "a damaged model decoded " << manager.state().decode.accumulatedTokenIds.size() << " ids";
                continue;
            }
            EXPECT_EQ(manager.state().decode.accumulatedTokenIds, (std::vector<int>{20, 10, 11, 12}));
        } catch (const ASRError& e) {
            EXPECT_FALSE(sameIds.count(damaged.name)) << e.what();
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed) << e.what();
        }
    }
}
