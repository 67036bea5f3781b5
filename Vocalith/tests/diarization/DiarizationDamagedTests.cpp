// Every damaged copy of the offline Sortformer stand-in: SortformerError, or the scripted turns
// where the copy is still a valid export.
#include <gtest/gtest.h>

#include <vector>

#include "SortformerTestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/SortformerError.hpp"
#include "diarization/offline/OfflineSortformer.hpp"
#include "testsupport/DamagedModels.hpp"

using namespace vocalith;

TEST(DiarizationDamaged, EveryDamagedModelGivesTheDiarizerErrorOrTheScriptedTurns) {
    std::vector<tavro::testsupport::DamagedModel> variants;
    for (auto& damaged : tavro::testsupport::damagedModels("diarization"))
        if (damaged.entry == "sortformer-preds") variants.push_back(std::move(damaged));
    ASSERT_GE(variants.size(), 10u);
    const auto audio = sortformertest::script({{2.0, 0}, {1.0, -1}, {2.0, 1}, {2.0, 3}});
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const bool valid = damaged.validExport;
        try {
            OfflineSortformerDiarizer diarizer;
            diarizer.initialize(damaged.path / "SortformerOffline_v2.1.mlmodelc", platform::coreml::MLComputeUnits::cpuOnly);
            const auto got = sortformertest::turns(*diarizer.processComplete(audio));
            if (!valid) {
                ADD_FAILURE() << "a damaged model gave " << got.size() << " turns";
                continue;
            }
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].slot, 0);
            EXPECT_EQ(got[1].slot, 1);
            EXPECT_EQ(got[2].slot, 3);
        } catch (const SortformerError& e) {
            EXPECT_FALSE(valid) << e.what();
            EXPECT_EQ(e.errorCase(), SortformerError::Case::inferenceFailed) << e.what();
        }
    }
}
