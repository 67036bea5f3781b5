#include <gtest/gtest.h>

#include "VocabTestSupport.hpp"
#include "vocabulary/ContextBiasingConstants.hpp"

using vocalith::ContextBiasingConstants;
using vocabtest::ScopedEnv;

TEST(ContextBiasingConstants, TaperPivotAcceptsOnlyPlainIntegers) {
    const std::vector<std::pair<std::optional<std::string>, std::int64_t>> cases = {
        {"+2", 2}, {"-1", -1}, {" 2", 1}, {"2.0", 1}, {"", 1}, {"2 ", 1}, {std::nullopt, 1},
        {"99999999999999999999", 1}, {"-9223372036854775808", INT64_MIN}, {"+", 1}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("VOCA_CBW_TAPER_PIVOT", value);
        EXPECT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperPivot(), expected) << value.value_or("<unset>");
    }
}

TEST(ContextBiasingConstants, FloatTunablesNeedTheWholeValueToParse) {
    const std::vector<std::pair<std::string, float>> cases = {
        {"1.5", 1.5f}, {" 1.5", 2.0f}, {"1.5 ", 2.0f}, {"fast", 2.0f}, {"", 2.0f}, {"-3e-1", -0.3f}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("VOCA_CBW_TAPER_EXP", value);
        EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultShortTermCbwTaperExponent(), expected) << value;
    }
    ScopedEnv sim("VOCA_SPOTTER_MIN_SIM", "0.4");
    ScopedEnv multi("VOCA_SPOTTER_MIN_SIM_MULTI", "x");
    EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMinSimilarity(), 0.4f);
    EXPECT_FLOAT_EQ(ContextBiasingConstants::defaultSpotterRescueMultiWordMinSimilarity(), 0.0f);
}

TEST(ContextBiasingConstants, RescueSwitchReadsBooleanWordsInAnyCase) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"OFF", false}, {"No", false}, {"0", false}, {"FaLsE", false}, {"YES", true}, {"on", true},
        {"maybe", true}, {"", true}, {std::nullopt, true}};
    for (const auto& [value, expected] : cases) {
        ScopedEnv env("VOCA_SPOTTER_RESCUE", value);
        EXPECT_EQ(ContextBiasingConstants::defaultSpotterRescueEnabled(), expected) << value.value_or("<unset>");
    }
}

TEST(ContextBiasingConstants, RescorerConfigBySize) {
    const std::vector<std::pair<std::int64_t, float>> cases = {{-3, 0.5f}, {0, 0.5f},    {10, 0.5f},
                                                               {11, 0.55f}, {100, 0.55f}, {101, 0.6f}};
    for (const auto& [size, similarity] : cases) {
        const auto config = ContextBiasingConstants::rescorerConfig(size);
        EXPECT_FLOAT_EQ(config.minSimilarity, similarity) << size;
        EXPECT_FLOAT_EQ(config.cbw, 4.5f);
    }
}
