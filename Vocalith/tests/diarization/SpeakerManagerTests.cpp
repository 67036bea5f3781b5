#include <gtest/gtest.h>

#include <limits>

#include "../LogCapture.hpp"
#include "SpeakerTestSupport.hpp"
#include "diarization/online/SpeakerManager.hpp"
#include "diarization/online/SpeakerUtilities.hpp"

using namespace vocalith;
using speakertest::at;
using speakertest::atDistance;
using speakertest::axis;
using speakertest::raw;

namespace {

SpeakerManager makeManager() { return SpeakerManager(0.5f, 0.3f, 1.0f, 2.0f); }

Speaker known(const std::string& id, std::size_t direction, bool permanent = false) {
    Speaker s(id, "Known " + id, axis(direction), 10.0f, at(0), at(0), permanent);
    s.addRawEmbedding(raw(1, direction));
    return s;
}

}  // namespace

TEST(SpeakerManager, AssignFoundsNumberedSpeakersAndMatchesKnownOnes) {
    test::LogCapture log;
    auto m = makeManager();
    auto first = m.assignSpeaker(axis(0), 2.0f, 1.0f);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), "1");
    EXPECT_EQ(first->name, "Speaker 1");
    EXPECT_EQ(first->rawEmbeddings.size(), 1u);
    EXPECT_EQ(first->updateCount, 1);
    EXPECT_TRUE(log.contains("Created new speaker 1 (distance to closest: inf)"));
    auto second = m.assignSpeaker(axis(1), 2.0f, 1.0f);
    EXPECT_EQ(second->id(), "2");

    // Close match (below the embedding threshold): history, count and duration move.
    auto close = m.assignSpeaker(atDistance(0.1f), 3.0f, 1.0f);
    EXPECT_EQ(close->id(), "1");
    EXPECT_EQ(close->updateCount, 2);
    EXPECT_EQ(close->rawEmbeddings.size(), 2u);
    EXPECT_FLOAT_EQ(close->duration, 5.0f);
    // A match between the two thresholds (about 0.43 from the updated main embedding) adds only the time.
    auto loose = m.assignSpeaker(atDistance(0.4f, 2), 1.0f, 1.0f);
    EXPECT_EQ(loose->id(), "1");
    EXPECT_EQ(loose->updateCount, 2);
    EXPECT_FLOAT_EQ(loose->duration, 6.0f);
    EXPECT_EQ(m.speakerCount(), 2u);
}

TEST(SpeakerManager, ThresholdIsStrictForAssignmentAndInclusiveForLookups) {
    auto m = makeManager();
    m.assignSpeaker(axis(0), 2.0f, 1.0f);
    const auto probe = atDistance(0.5f);
    const float d = SpeakerUtilities::cosineDistance(probe, axis(0));
    auto founded = m.assignSpeaker(probe, 2.0f, 1.0f, d);
    EXPECT_EQ(founded->id(), "2");  // distance == threshold does not match
    SpeakerManager lookup = makeManager();
    lookup.assignSpeaker(axis(0), 2.0f, 1.0f);
    EXPECT_EQ(lookup.findSpeaker(probe, d).id, "1");
    EXPECT_EQ(lookup.findMatchingSpeakers(probe, d).size(), 1u);
    EXPECT_FALSE(lookup.findSpeaker(axis(5), 0.5f).id);
    EXPECT_EQ(lookup.findSpeaker(axis(5), 0.5f).distance, std::numeric_limits<float>::infinity());
}

TEST(SpeakerManager, RejectionsLeaveTheDatabaseAsItWas) {
    test::LogCapture log;
    auto m = makeManager();
    EXPECT_FALSE(m.assignSpeaker(axis(0, 255), 5.0f, 1.0f));
    EXPECT_TRUE(log.contains("[SpeakerManager] Invalid embedding size: 255"));
    EXPECT_FALSE(m.assignSpeaker(axis(0), 0.5f, 1.0f));
    EXPECT_EQ(m.speakerCount(), 0u);
    EXPECT_EQ(m.assignSpeaker(axis(0), 1.0f, 1.0f)->id(), "1");  // the counter did not move
}

TEST(SpeakerManager, KnownSpeakersSetTheCountersAndFoundedSpeakersNeverReplaceThem) {
    auto m = makeManager();
    m.initializeKnownSpeakers({known("3", 3), known("alice", 4)}, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"3", "alice"}));
    EXPECT_EQ(m.assignSpeaker(axis(9), 2.0f, 1.0f)->id(), "4");

    // Loading "2" alone sets the next id to 3 while "3" and "4" are held: new speakers take 5, 6.
    m.initializeKnownSpeakers({known("2", 2)}, SpeakerInitializationMode::skip, true);
    auto next = m.assignSpeaker(axis(10), 2.0f, 1.0f);
    EXPECT_EQ(next->id(), "5");
    EXPECT_EQ(m.getSpeaker("3")->name, "Known 3");
    EXPECT_EQ(m.getSpeaker("4")->currentEmbedding, axis(9));
    EXPECT_EQ(m.assignSpeaker(axis(11), 2.0f, 1.0f)->id(), "6");
    EXPECT_EQ(m.speakerCount(), 6u);
}

TEST(SpeakerManager, InitializationModes) {
    test::LogCapture log;
    auto m = makeManager();
    m.initializeKnownSpeakers({known("1", 1), known("2", 2, true)}, SpeakerInitializationMode::merge, true);

    m.initializeKnownSpeakers({known("1", 7)}, SpeakerInitializationMode::skip, true);
    EXPECT_TRUE(log.contains("Speaker 1 is already initialized. Skipping new speaker."));
    EXPECT_EQ(m.getSpeaker("1")->currentEmbedding, axis(1));
    // A skipped record does not count towards the next id.
    EXPECT_EQ(m.assignSpeaker(axis(20), 2.0f, 1.0f)->id(), "3");

    m.initializeKnownSpeakers({known("2", 8)}, SpeakerInitializationMode::overwrite, true);
    EXPECT_TRUE(log.contains("Failed to overwrite Speaker 2 because it is permanent. Skipping"));
    m.initializeKnownSpeakers({known("2", 8)}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(log.contains("Failed to merge Speaker 2 into Speaker 2 because the existing speaker is permanent."));
    m.initializeKnownSpeakers({known("1", 8)}, SpeakerInitializationMode::merge, true);
    EXPECT_EQ(m.getSpeaker("1")->rawEmbeddings.size(), 2u);

    m.initializeKnownSpeakers({known("9", 9)}, SpeakerInitializationMode::reset, true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"2", "9"}));
    m.initializeKnownSpeakers({known("5", 5)}, SpeakerInitializationMode::reset, false);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"5"}));

    std::vector<float> shortEmbedding(100, 0.1f);
    m.initializeKnownSpeakers({Speaker("x", "X", shortEmbedding)}, SpeakerInitializationMode::merge, true);
    EXPECT_TRUE(log.contains("Skipping speaker x - invalid embedding size: 100"));
}

TEST(SpeakerManager, ResetUpsertAndCounters) {
    auto m = makeManager();
    m.initializeKnownSpeakers({known("2", 2, true), known("bob", 3, true), known("7", 4)},
                              SpeakerInitializationMode::merge, true);
    m.reset(true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"2", "bob"}));
    EXPECT_EQ(m.assignSpeaker(axis(30), 2.0f, 1.0f)->id(), "3");

    m.upsertSpeaker("12", std::nullopt, axis(40), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(m.getSpeaker("12")->name, "12");
    m.upsertSpeaker("x", std::nullopt, axis(41), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    EXPECT_EQ(m.assignSpeaker(axis(50), 2.0f, 1.0f)->id(), "13");
    // An existing record keeps a permanent flag that was set; values stand as given.
    m.upsertSpeaker("2", std::nullopt, {2.0f, 0.0f}, 9.0f, {}, 4, std::nullopt, std::nullopt, false);
    auto two = m.getSpeaker("2");
    EXPECT_TRUE(two->isPermanent);
    EXPECT_EQ(two->name, "Known 2");
    EXPECT_EQ(two->currentEmbedding, (std::vector<float>{2.0f, 0.0f}));
    EXPECT_EQ(two->updateCount, 4);

    // The largest id leaves no next number: the counter saturates, and new speakers still get a
    // fresh id of their own.
    m.upsertSpeaker("9223372036854775807", std::nullopt, axis(60), 1.0f, {}, 1, std::nullopt, std::nullopt, false);
    auto last = m.assignSpeaker(axis(61), 2.0f, 1.0f);
    ASSERT_TRUE(last);
    auto beyond = m.assignSpeaker(axis(62), 2.0f, 1.0f);
    ASSERT_TRUE(beyond);
    EXPECT_NE(beyond->id(), last->id());
    EXPECT_EQ(m.getSpeaker("9223372036854775807")->currentEmbedding, axis(60));

    m.reset(false);
    EXPECT_EQ(m.speakerCount(), 0u);
    EXPECT_EQ(m.assignSpeaker(axis(0), 2.0f, 1.0f)->id(), "1");
}

TEST(SpeakerManager, MergingAndMergeablePairs) {
    test::LogCapture log;
    auto m = makeManager();
    Speaker a("a", "A", axis(0), 1, at(0), at(0), true);
    Speaker b("b", "B", atDistance(0.1f), 1, at(0), at(0), false);
    m.upsertSpeaker(a);
    m.upsertSpeaker(b);
    m.upsertSpeaker(Speaker("c", "C", axis(5)));
    EXPECT_EQ(m.findMergeablePairs(std::nullopt, true),
              (std::vector<SpeakerManager::MergeablePair>{{"b", "a"}}));
    m.makeSpeakerPermanent("b");
    EXPECT_TRUE(m.findMergeablePairs(std::nullopt, true).empty());
    EXPECT_TRUE(log.contains("findMergeablePairs: Skipping a and b as both are permanent"));
    EXPECT_EQ(m.findMergeablePairs(std::nullopt, false),
              (std::vector<SpeakerManager::MergeablePair>{{"a", "b"}}));

    m.mergeSpeaker("a", "a", std::nullopt, false);
    m.mergeSpeaker("a", "zz", std::nullopt, false);
    m.mergeSpeaker("a", "c", std::nullopt, true);
    EXPECT_EQ(m.speakerCount(), 3u);
    m.mergeSpeaker("a", "c", std::string("Merged"), false);
    EXPECT_FALSE(m.hasSpeaker("a"));
    EXPECT_EQ(m.getSpeaker("c")->name, "Merged");
}

TEST(SpeakerManager, RemovalPermanenceAndReassignment) {
    test::LogCapture log;
    auto m = makeManager();
    m.initializeKnownSpeakers({known("1", 1, true), known("2", 2), known("10", 3)}, SpeakerInitializationMode::merge,
                              true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1", "10", "2"}));
    EXPECT_EQ(m.permanentSpeakerIds(), (std::vector<std::string>{"1"}));

    m.removeSpeaker("1", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: 1 (Speaker is permanent)"));
    m.removeSpeaker("nope", true);
    EXPECT_TRUE(log.contains("Failed to remove speaker: nope (Speaker not found)"));
    m.makeSpeakerPermanent("nope");
    EXPECT_TRUE(log.contains("Failed to mark speaker nope as permanent (speaker not found)."));

    const UUID moved = m.getSpeaker("2")->rawEmbeddings.front().segmentId;
    EXPECT_TRUE(m.reassignSegment(moved, "2", "10"));
    EXPECT_TRUE(m.getSpeaker("2")->rawEmbeddings.empty());
    EXPECT_EQ(m.getSpeaker("10")->rawEmbeddings.back().segmentId, moved);
    EXPECT_FALSE(m.reassignSegment(moved, "2", "10"));
    EXPECT_TRUE(log.contains("Segment " + moved.uuidString() + " not found in speaker 2"));
    EXPECT_FALSE(m.reassignSegment(moved, "2", "zz"));
    EXPECT_TRUE(m.reassignSegment(moved, "10", "10"));
    EXPECT_EQ(m.getSpeaker("10")->rawEmbeddings.size(), 2u);  // held once

    m.removeSpeakersInactive(0.0, true);
    EXPECT_EQ(m.speakerIds(), (std::vector<std::string>{"1"}));
    m.resetPermanentFlags();
    m.removeSpeakers([](const Speaker& s) { return s.id() == "1"; });
    EXPECT_EQ(m.speakerCount(), 0u);
    // Removals do not hand out removed numbers again.
    EXPECT_EQ(m.assignSpeaker(axis(40), 2.0f, 1.0f)->id(), "11");
}

TEST(SpeakerManager, GlobalStatistics) {
    test::LogCapture log;
    auto m = makeManager();
    auto s = m.getGlobalSpeakerStats();
    EXPECT_EQ(s.totalSpeakers, 0u);
    Speaker a = known("1", 1), b = known("2", 2);
    a.updateCount = 30;
    b.updateCount = 10;
    b.rawEmbeddings.clear();
    m.initializeKnownSpeakers({a, b}, SpeakerInitializationMode::merge, true);
    s = m.getGlobalSpeakerStats();
    EXPECT_EQ(s.totalSpeakers, 2u);
    EXPECT_FLOAT_EQ(s.totalDuration, 20.0f);
    EXPECT_FLOAT_EQ(s.averageConfidence, 1.0f);
    EXPECT_EQ(s.speakersWithHistory, 1u);
    EXPECT_TRUE(log.contains("Global stats - Speakers: 2, Duration: 20.0s, Avg confidence: 2.00, With history: 1"));
}
