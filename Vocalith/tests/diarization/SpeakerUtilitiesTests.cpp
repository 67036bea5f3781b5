#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "../LogCapture.hpp"
#include "SpeakerTestSupport.hpp"
#include "diarization/online/SpeakerUtilities.hpp"

using namespace vocalith;
using speakertest::at;
using speakertest::axis;
using speakertest::raw;
using U = SpeakerUtilities;

TEST(SpeakerUtilities, CosineDistance) {
    test::LogCapture log;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v{0.3f, -1.2f, 2.0f};
    std::vector<float> minus{-0.3f, 1.2f, -2.0f};
    std::vector<float> scaled{3.0f, -12.0f, 20.0f};
    EXPECT_NEAR(U::cosineDistance(v, v), 0.0f, 1e-6);
    EXPECT_NEAR(U::cosineDistance(v, scaled), 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(U::cosineDistance(v, minus), 2.0f);
    EXPECT_NEAR(U::cosineDistance(axis(0), axis(1)), 1.0f, 1e-6);
    // Unit vectors: 1 - dot, no division.
    EXPECT_NEAR(U::cosineDistance(speakertest::atDistance(0.3f), axis(0)), 0.3f, 1e-5);
    EXPECT_EQ(U::cosineDistance(axis(0), axis(0, 192)), inf);
    EXPECT_TRUE(log.contains("[SpeakerUtilities] Invalid embeddings: a.count=256, b.count=192"));
    EXPECT_EQ(U::cosineDistance({}, {}), inf);
    EXPECT_EQ(U::cosineDistance(std::vector<float>(4, 0.0f), {1, 0, 0, 0}), inf);
    EXPECT_TRUE(log.contains("Zero magnitude embedding detected"));
}

TEST(SpeakerUtilities, ValidateEmbedding) {
    test::LogCapture log;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(U::validateEmbedding({3, 4}, 0.1f));
    EXPECT_FALSE(U::validateEmbedding({0.1f}, 0.1f));  // equal to the minimum fails
    EXPECT_FALSE(U::validateEmbedding({}, 0.1f));
    EXPECT_TRUE(log.contains("Empty embedding"));
    EXPECT_FALSE(U::validateEmbedding({1, inf}, 0.1f));
    EXPECT_TRUE(log.contains("Embedding contains NaN or Inf"));
    log.clear();
    EXPECT_FALSE(U::validateEmbedding({1, nan}, 0.1f));
    EXPECT_TRUE(log.contains("Low magnitude embedding: nan"));
}

TEST(SpeakerUtilities, AssignmentDecisions) {
    struct Row {
        float distance, duration;
        bool assign, update;
        const char* reason;
    };
    const Row rows[] = {
        {0.1f, 0.5f, true, false, "Very high confidence match"},
        {0.1f, 5.0f, true, true, "Very high confidence match"},
        {0.5f, 5.0f, true, false, "Sufficient confidence and duration"},
        {0.4f, 4.0f, true, true, "Sufficient confidence and duration"},
        {0.5f, 0.5f, false, false, "Duration too short"},
        {0.7f, 9.0f, false, false, "Distance too far"},
        {1.5f, 9.0f, false, false, "Distance too far"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.distance);
        const auto d = U::shouldAssignSpeaker(r.distance, r.duration, U::AssignmentConfig::current);
        EXPECT_EQ(d.shouldAssign, r.assign);
        EXPECT_EQ(d.shouldUpdate, r.update);
        EXPECT_EQ(d.reason, r.reason);
        EXPECT_FLOAT_EQ(d.confidence, 1 - r.distance);
    }
    EXPECT_FLOAT_EQ(U::AssignmentConfig::iOS.maxDistanceForAssignment, 0.55f);
    EXPECT_FLOAT_EQ(U::AssignmentConfig::current.maxDistanceForAssignment,
                    U::AssignmentConfig::macOS.maxDistanceForAssignment);
}

TEST(SpeakerUtilities, ClosestSpeakerAndCreation) {
    test::LogCapture log;
    std::vector<Speaker> candidates{Speaker("a", "A", axis(1)), Speaker("b", "B", axis(1))};
    auto closest = U::findClosestSpeaker(axis(1), candidates);
    ASSERT_TRUE(closest.speaker);
    EXPECT_EQ(closest.speaker->id(), "a");  // ties go to the first
    EXPECT_FALSE(U::findClosestSpeaker(axis(1), {}).speaker);

    auto tooShort = U::validateSpeakerCreation("9", std::nullopt, 3.9f, axis(0), U::AssignmentConfig::current);
    ASSERT_TRUE(std::holds_alternative<U::SpeakerCreationFailure>(tooShort));
    EXPECT_EQ(std::get<U::SpeakerCreationFailure>(tooShort).reason, "Duration 3.9 < minimum 4.0");
    auto ok = U::validateSpeakerCreation("9", std::nullopt, 4.0f, {0, 2}, U::AssignmentConfig::current);
    ASSERT_TRUE(std::holds_alternative<U::SpeakerCreationParams>(ok));
    EXPECT_EQ(std::get<U::SpeakerCreationParams>(ok).name, "Speaker 9");
    EXPECT_FLOAT_EQ(std::get<U::SpeakerCreationParams>(ok).embedding[1], 1.0f);
    EXPECT_FALSE(U::createSpeaker("9", std::nullopt, 5.0f, {0.01f}, U::AssignmentConfig::current));
    EXPECT_TRUE(log.contains("Failed to create speaker: Invalid embedding: failed quality checks"));
    auto made = U::createSpeaker("9", std::string("Nine"), 5.0f, {0, 2}, U::AssignmentConfig::current);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->name, "Nine");
    EXPECT_FALSE(made->isPermanent);
}

TEST(SpeakerUtilities, EmbeddingUpdatesAndHistories) {
    auto blended = U::updateEmbedding(axis(0), axis(1), 0.5f);
    ASSERT_TRUE(blended);
    EXPECT_NEAR((*blended)[0], std::sqrt(0.5f), 1e-6);
    EXPECT_FALSE(U::updateEmbedding({}, axis(1), 0.5f));
    EXPECT_FALSE(U::updateEmbedding(axis(0), axis(0, 8), 0.5f));

    auto first = U::addRawEmbedding({}, UUID::random(), axis(2), at(0), 50);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->updated.size(), 1u);
    EXPECT_FALSE(first->shouldRecalculate);
    auto third = U::addRawEmbedding({raw(0), raw(1)}, UUID::random(), axis(2), at(2), 50);
    EXPECT_EQ(third->updated.size(), 3u);
    EXPECT_TRUE(third->shouldRecalculate);
    std::vector<RawEmbedding> full;
    for (int i = 0; i < 50; ++i) full.push_back(raw(i));
    const UUID id = UUID::random();
    auto capped = U::addRawEmbedding(full, id, axis(2), at(99), 50);
    ASSERT_EQ(capped->updated.size(), 50u);
    EXPECT_EQ(capped->updated.back().segmentId, id);
    EXPECT_EQ(capped->updated.front().timestamp, at(1));
    EXPECT_FALSE(U::addRawEmbedding({}, UUID::random(), {0.01f}, at(0), 50));

    auto only = raw(3);
    auto removal = U::removeRawEmbedding({only}, only.segmentId);
    EXPECT_TRUE(removal.updated.empty());
    ASSERT_TRUE(removal.removed);
    EXPECT_FALSE(removal.shouldRecalculate);
    EXPECT_FALSE(U::removeRawEmbedding({only}, UUID::random()).removed);

    EXPECT_FALSE(U::updateSpeakerWithSegment(axis(0), {}, 1, 0.5f, axis(1), UUID::random(), 0.9f, 1.0f));
    auto noMain = U::updateSpeakerWithSegment({}, {}, 1, 2, axis(1), UUID::random(), 0.9f, 1.0f);
    ASSERT_TRUE(noMain);
    EXPECT_FALSE(noMain->updatedMainEmbedding);
    EXPECT_EQ(noMain->updatedRawEmbeddings.size(), 1u);
    EXPECT_FLOAT_EQ(noMain->updatedDuration, 3.0f);
}

TEST(SpeakerUtilities, MergingAndAveraging) {
    std::vector<RawEmbedding> a, b;
    for (int i = 0; i < 30; ++i) a.push_back(raw(i, 0));
    for (int i = 0; i < 30; ++i) b.push_back(raw(100 + i, 1));
    auto merged = U::mergeSpeakers(a, 1.5f, b, 2.5f, 50);
    ASSERT_EQ(merged.mergedRaw.size(), 50u);
    EXPECT_EQ(merged.mergedRaw.front().timestamp, at(129));
    EXPECT_EQ(merged.mergedRaw.back().timestamp, at(10));
    EXPECT_FLOAT_EQ(merged.mergedDuration, 4.0f);
    auto small = U::mergeSpeakers({a.begin(), a.begin() + 20}, 1, {b.begin(), b.begin() + 20}, 1, 50);
    ASSERT_EQ(small.mergedRaw.size(), 40u);
    EXPECT_EQ(small.mergedRaw.front().timestamp, at(0));
    EXPECT_EQ(small.mergedRaw[20].timestamp, at(100));

    auto avg = U::averageEmbeddings({{1, 0}, {0, 1}, {1, 1, 1}});
    ASSERT_TRUE(avg);
    ASSERT_EQ(avg->size(), 2u);
    EXPECT_NEAR((*avg)[0], 0.70710678f, 1e-6);
    EXPECT_NEAR((*avg)[1], 0.70710678f, 1e-6);
    EXPECT_FALSE(U::averageEmbeddings({{}}));
    EXPECT_FALSE(U::averageEmbeddings({}));
}
