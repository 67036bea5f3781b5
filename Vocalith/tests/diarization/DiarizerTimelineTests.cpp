#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "diarization/online/DiarizerTimeline.hpp"
#include "diarization/online/DiarizerTimelineError.hpp"

using namespace vocalith;

namespace {

DiarizerTimelineConfig oneSpeaker() { return DiarizerTimelineConfig::defaultConfig(1, 0.1f); }

std::vector<std::pair<std::int64_t, std::int64_t>> spans(const std::vector<DiarizerSegment>& segments) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& s : segments) out.emplace_back(s.startFrame, s.endFrame);
    return out;
}

using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

}  // namespace

TEST(DiarizerTimelineRecords, ConfigSegmentsAndActivity) {
    DiarizerTimelineConfig c;
    EXPECT_EQ(c.numSpeakers, 1);
    EXPECT_FLOAT_EQ(c.frameDurationSeconds, 0.08f);
    DiarizerTimelineConfig quarter(2, 0.25f);
    quarter.setMinDurationOn(0.625f);
    EXPECT_EQ(quarter.minFramesOn, 3);
    EXPECT_FLOAT_EQ(quarter.minDurationOn(), 0.75f);
    quarter.setMinDurationOff(std::nanf(""));
    EXPECT_EQ(quarter.minFramesOff, 0);
    const auto s = DiarizerTimelineConfig::sortformerDefault();
    EXPECT_EQ(s.numSpeakers, 4);
    EXPECT_TRUE(s.storeSegments);

    DiarizerSegment a(1, 2, 5, true, 0.1f), b(1, 2, 5, false, 0.1f, 0.7f);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(DiarizerSegment(0, 0, 3, true, 1).overlaps(DiarizerSegment(0, 3, 4, true, 1)));
    EXPECT_TRUE(DiarizerSegment(0, 1, 2, true, 1) < DiarizerSegment(0, 1, 3, true, 1));
    EXPECT_EQ(a.speakerLabel(), "Speaker 1");
    DiarizerSegment m(0, 0, 2, true, 1, 1.0f);
    m.absorb(DiarizerSegment(0, 4, 6, true, 1, 0.5f));
    EXPECT_EQ(m.startFrame, 0);
    EXPECT_EQ(m.endFrame, 6);
    EXPECT_FLOAT_EQ(m.activity, 0.75f);
    EXPECT_EQ(DiarizerSegment::fromTimes(0, 0.375f, 0.625f, true, 0.25f).startFrame, 2);
    EXPECT_EQ(DiarizerSegment::fromTimes(0, 0.375f, 0.625f, true, 0.25f).endFrame, 3);

    EXPECT_FLOAT_EQ(evaluateActivity(DiarizerActivityType::sigmoids, 0.3f), 0.3f);
    EXPECT_TRUE(std::isfinite(evaluateActivity(DiarizerActivityType::logits, 1.0f)));
    EXPECT_TRUE(std::isfinite(evaluateActivity(DiarizerActivityType::logits, 0.0f)));
    EXPECT_NEAR(evaluateActivity(DiarizerActivityType::logits, 0.5f), 0.0f, 1e-6);

    const DiarizerTimelineError e(DiarizerTimelineError::Case::misalignedFinalizedPredictions, 7, 2);
    EXPECT_STREQ(e.what(), "The number of finalized predictions (7) isn't a multiple of the speaker count (2).");
}

TEST(DiarizerTimelineRecords, SpeakerListsNamesAndPops) {
    DiarizerSpeaker s(2);
    EXPECT_EQ(s.description(), "Speaker 2");
    EXPECT_FALSE(s.popLast());
    s.appendFinalized(DiarizerSegment(2, 0, 4, true, 0.5f));
    s.appendTentative(DiarizerSegment(2, 6, 8, false, 0.5f));
    EXPECT_EQ(s.segmentCount(), 2);
    EXPECT_FLOAT_EQ(s.speechDuration(), 3.0f);
    EXPECT_EQ(s.numTentativeSpeechFrames(), 2);
    EXPECT_EQ(s.lastSegment()->startFrame, 6);
    s.finalize();
    const auto finalized = s.finalizedSegments();
    ASSERT_EQ(finalized.size(), 2u);
    EXPECT_FALSE(finalized[1].isFinalized);  // moved, not changed
    EXPECT_FALSE(s.popLastIf([](const DiarizerSegment& seg) { return seg.startFrame > 7; }));
    EXPECT_EQ(s.popLast()->startFrame, 6);
    EXPECT_EQ(s.popLast()->startFrame, 0);
    s.rename("Ada");
    EXPECT_EQ(s.description(), "Ada");
    EXPECT_EQ(s.name(), "Ada");
}

TEST(DiarizerTimelineRecords, NameAndIndexAreGuardedAgainstConcurrentWriters) {
    DiarizerSpeaker s(0);
    std::atomic<bool> stop{false};
    std::jthread writer([&] {
        for (int i = 0; !stop; ++i) {
            s.setName("speaker name that does not fit a small string " + std::to_string(i));
            s.setIndex(i % 4);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        const auto name = s.description();
        ASSERT_TRUE(name.rfind("speaker name", 0) == 0 || name.rfind("Speaker ", 0) == 0) << name;
        ASSERT_LT(s.index(), 4);
    }
    stop = true;
}

TEST(DiarizerTimelineTest, SegmentsFromFramePredictions) {
    DiarizerTimeline t(oneSpeaker());
    const auto update = t.addPredictions({0.2f, 0.7f, 0.9f, 0.4f}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1u);
    EXPECT_EQ(spans(update.finalizedSegments), (Spans{{1, 3}}));
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].activity, 0.8f);
    EXPECT_TRUE(update.finalizedSegments[0].isFinalized);
    ASSERT_EQ(t.speakers().size(), 1u);
    EXPECT_EQ(t.speakers().at(0)->finalizedSegmentCount(), 1);
    // Exactly 0.5 neither starts nor ends speech.
    DiarizerTimeline exact(oneSpeaker());
    EXPECT_EQ(spans(exact.addPredictions({0.5f, 0.8f, 0.5f, 0.2f}, {}).finalizedSegments), (Spans{{1, 3}}));
}

TEST(DiarizerTimelineTest, PaddingMinimumsAndMerging) {
    auto padded = oneSpeaker();
    padded.onsetPadFrames = 2;
    DiarizerTimeline p(padded);
    p.addPredictions({0.9f, 0.9f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    EXPECT_EQ(spans(p.speakers().at(0)->finalizedSegments()), (Spans{{-2, 2}}));

    auto minOn = oneSpeaker();
    minOn.minFramesOn = 2;
    EXPECT_TRUE(DiarizerTimeline(minOn).addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {}).finalizedSegments.empty());

    auto minOff = oneSpeaker();
    minOff.minFramesOff = 3;
    const std::vector<float> three{0.9f, 0.7f, 0.1f, 0.1f, 0.1f, 0.6f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    auto merged = DiarizerTimeline(minOff).addPredictions(three, {}).finalizedSegments;
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(spans(merged), (Spans{{0, 6}}));
    EXPECT_NEAR(merged[0].activity, (0.9f + 0.7f + 0.6f) / 3, 1e-6);
    const std::vector<float> four{0.9f, 0.7f, 0.1f, 0.1f, 0.1f, 0.1f, 0.6f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f};
    EXPECT_EQ(spans(DiarizerTimeline(minOff).addPredictions(four, {}).finalizedSegments), (Spans{{0, 2}, {6, 7}}));
}

TEST(DiarizerTimelineTest, OpenRunsAreTentativeUntilClosed) {
    DiarizerTimeline t(oneSpeaker());
    auto u = t.addPredictions({0.1f, 0.9f, 0.9f}, {0.9f, 0.9f});
    EXPECT_TRUE(u.finalizedSegments.empty());
    EXPECT_EQ(spans(u.tentativeSegments), (Spans{{1, 5}}));
    EXPECT_FALSE(u.tentativeSegments[0].isFinalized);
    // An empty chunk reports the open run as tentative, ending at the cursor.
    u = t.addPredictions({}, {});
    EXPECT_EQ(spans(u.tentativeSegments), (Spans{{1, 3}}));
    u = t.addPredictions({0.9f, 0.2f, 0.2f}, {});
    EXPECT_EQ(spans(u.finalizedSegments), (Spans{{1, 4}}));
    EXPECT_TRUE(u.tentativeSegments.empty());
    EXPECT_EQ(t.speakers().at(0)->tentativeSegmentCount(), 0);
}

TEST(DiarizerTimelineTest, PendingSegmentsWaitForTheMergeWindow) {
    auto c = oneSpeaker();
    c.minFramesOff = 2;
    DiarizerTimeline t(c);
    // Ends at frame 3; the chunk ends at 5 and 3 >= 5 - 2: still pending.
    EXPECT_TRUE(t.addPredictions({0.9f, 0.9f, 0.9f, 0.1f, 0.1f}, {}).finalizedSegments.empty());
    EXPECT_EQ(spans(t.addPredictions({0.1f}, {}).finalizedSegments), (Spans{{0, 3}}));
}

TEST(DiarizerTimelineTest, ChunkingDoesNotChangeFinalizedSegments) {
    auto c = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    c.minFramesOff = 2;
    c.minFramesOn = 1;
    c.onsetPadFrames = 1;
    std::vector<float> all;
    for (int f = 0; f < 60; ++f) {
        all.push_back(std::sin(f * 0.4f) > 0.2f ? 0.9f : 0.1f);
        all.push_back(std::cos(f * 0.23f) > 0.5f ? 0.8f : 0.3f);
    }
    DiarizerTimeline whole(c), pieces(c);
    whole.addPredictions(all, {});
    for (std::size_t at = 0; at < all.size(); at += 14) {
        const std::size_t end = std::min(all.size(), at + 14);
        pieces.addPredictions(std::vector<float>(all.begin() + at, all.begin() + end), {});
    }
    for (std::int64_t s = 0; s < 2; ++s) {
        const auto a = whole.speakers().at(s)->finalizedSegments(), b = pieces.speakers().at(s)->finalizedSegments();
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i], b[i]);
            EXPECT_FLOAT_EQ(a[i].activity, b[i].activity);
        }
    }
}

TEST(DiarizerTimelineTest, StoresProbabilitiesAndErrors) {
    auto c = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    DiarizerTimeline t(c);
    try {
        t.addPredictions(std::vector<float>(7, 0.1f), {});
        FAIL();
    } catch (const DiarizerTimelineError& e) {
        EXPECT_EQ(e.errorCase(), DiarizerTimelineError::Case::misalignedFinalizedPredictions);
        EXPECT_EQ(e.count(), 7);
    }
    EXPECT_THROW(t.addPredictions({}, {0.1f}), DiarizerTimelineError);
    EXPECT_EQ(t.numFinalizedFrames(), 0);
    t.addPredictions({0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.6f});
    EXPECT_FLOAT_EQ(t.probability(1, 1), 0.4f);
    EXPECT_TRUE(std::isnan(t.probability(0, 2)));
    EXPECT_FLOAT_EQ(t.tentativeProbability(1, 2), 0.6f);
    EXPECT_TRUE(std::isnan(t.probability(2, 0)));
    EXPECT_EQ(t.numFrames(), 3);
    c.maxStoredFrames = 0;
    DiarizerTimeline none(c);
    none.addPredictions({0.1f, 0.2f, 0.3f, 0.4f}, {});
    EXPECT_TRUE(none.finalizedPredictions().empty());
    EXPECT_EQ(none.numFinalizedFrames(), 2);
    EXPECT_TRUE(std::isnan(none.probability(0, 1)));
    c.maxStoredFrames = 1;
    DiarizerTimeline one(c);
    one.addPredictions({0.1f, 0.2f, 0.3f, 0.4f}, {});
    EXPECT_EQ(one.finalizedPredictions(), (std::vector<float>{0.3f, 0.4f}));
    EXPECT_FLOAT_EQ(one.probability(0, 1), 0.3f);
}

TEST(DiarizerTimelineTest, RebuildFinalizeAndStoreSegmentsOff) {
    auto c = oneSpeaker();
    DiarizerTimeline t(c);
    const auto u = t.rebuild({0.1f, 0.9f, 0.9f}, {}, false, true);
    EXPECT_TRUE(u.finalizedSegments.empty());
    EXPECT_EQ(spans(u.tentativeSegments), (Spans{{1, 3}}));
    EXPECT_FALSE(u.tentativeSegments[0].isFinalized);
    EXPECT_EQ(t.speakers().at(0)->finalizedSegmentCount(), 1);
    EXPECT_EQ(t.speakers().at(0)->tentativeSegmentCount(), 0);
    EXPECT_EQ(t.numFinalizedFrames(), 3);

    DiarizerTimeline f(c);
    f.addPredictions({0.9f, 0.9f}, {0.9f, 0.1f});
    f.finalize();
    EXPECT_TRUE(f.tentativePredictions().empty());
    EXPECT_EQ(f.numFinalizedFrames(), 4);
    const auto segs = f.speakers().at(0)->finalizedSegments();
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_FALSE(segs[0].isFinalized);

    c.storeSegments = false;
    DiarizerTimeline bare(c);
    EXPECT_EQ(bare.addPredictions({0.9f, 0.1f, 0.1f}, {}).finalizedSegments.size(), 1u);
    EXPECT_TRUE(bare.speakers().empty());
    EXPECT_FALSE(bare.hasSegments());
    EXPECT_TRUE(DiarizerTimeline(t.takeSnapshot(), c).speakers().empty());
}

TEST(DiarizerTimelineTest, SlotsSnapshotsAndRollback) {
    auto c = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    DiarizerTimeline t(c);
    EXPECT_EQ(t.upsertSpeaker("A")->index(), 0);
    EXPECT_EQ(t.upsertSpeaker("B")->index(), 1);
    EXPECT_FALSE(t.upsertSpeaker("C"));
    EXPECT_FALSE(t.upsertSpeaker("C", -1));
    EXPECT_FALSE(t.upsertSpeaker("C", 2));
    const auto renamed = t.upsertSpeaker("Bea", 1);
    EXPECT_EQ(renamed, t.speakers().at(1));
    EXPECT_EQ(renamed->name(), "Bea");

    t.addPredictions({0.9f, 0.1f, 0.1f, 0.1f, 0.1f, 0.1f}, {});
    const auto snapshot = t.takeSnapshot();
    t.upsertSpeaker("Anna", 0);
    t.addPredictions({0.1f, 0.9f, 0.1f, 0.1f}, {});
    t.rollback(snapshot, true);
    EXPECT_EQ(t.speakers().at(0)->name(), "Anna");
    EXPECT_EQ(t.numFinalizedFrames(), 3);
    EXPECT_EQ(t.speakers().at(1)->segmentCount(), 0);
    t.rollback(snapshot, false);
    EXPECT_EQ(t.speakers().at(0)->name(), "A");

    const auto restored = DiarizerTimeline(snapshot, c);
    EXPECT_EQ(restored.numFinalizedFrames(), 3);
    EXPECT_EQ(restored.speakers().at(0)->finalizedSegmentCount(), 1);
    EXPECT_NE(restored.speakers().at(0)->id(), t.speakers().at(0)->id());

    // A run that is still open moves to the new speaker with the slot.
    t.addPredictions({0.9f, 0.1f}, {0.9f, 0.1f});
    auto replacement = std::make_shared<DiarizerSpeaker>(9, "New");
    t.upsertSpeaker(replacement, 0, true);
    EXPECT_EQ(replacement->index(), 0);
    EXPECT_EQ(t.speakers().at(0), replacement);
    EXPECT_EQ(replacement->tentativeSegmentCount(), 1);
    EXPECT_EQ(t.removeSpeaker(0, true), replacement);
    EXPECT_FALSE(t.removeSpeaker(5, true));
    t.resetKeepingSpeakersWhere([](const DiarizerSpeaker& s) { return s.name() == "Bea"; });
    EXPECT_EQ(t.speakers().size(), 1u);
    EXPECT_EQ(t.numFinalizedFrames(), 0);
    EXPECT_FALSE(t.hasSegments());
}

// Restored speakers are new records; queries answer only from whole stored rows, whatever the
// snapshot's speaker count and however far off the frame.
TEST(DiarizerTimelineTest, RestoredSnapshotsGetFreshIdsAndQueriesStayInTheirStores) {
    const auto three = DiarizerTimelineConfig::defaultConfig(3, 0.08f);
    DiarizerTimeline source(three);
    source.upsertSpeaker("A", 0);
    source.upsertSpeaker("B", 1);
    source.upsertSpeaker("C", 2);
    source.addPredictions({0.9f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, {0.11f, 0.12f, 0.13f});
    const auto snapshot = source.takeSnapshot();

    DiarizerTimeline same(snapshot, three);
    std::set<std::string> ids;
    for (const auto& [slot, speaker] : same.speakers()) {
        EXPECT_NE(speaker->id(), UUID()) << slot;
        EXPECT_NE(speaker->id(), source.speakers().at(slot)->id()) << slot;
        ids.insert(speaker->id().uuidString());
    }
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_NE(DiarizerSpeaker(snapshot.speakers.at(0)).id(), DiarizerSpeaker(snapshot.speakers.at(0)).id());

    auto two = DiarizerTimelineConfig::defaultConfig(2, 0.08f);
    DiarizerTimeline restored(snapshot, two);
    DiarizerTimeline rolledBack(two);
    rolledBack.rollback(snapshot, false);
    for (const DiarizerTimeline* t : {&restored, &rolledBack}) {
        const auto finalized = t->finalizedPredictions();
        const auto tentative = t->tentativePredictions();
        // Nine values are four whole rows of two ending at frame 3; three tentative values are one.
        EXPECT_FLOAT_EQ(t->probability(1, 2), finalized[7]);
        EXPECT_TRUE(std::isnan(t->probability(0, -2)));
        EXPECT_FLOAT_EQ(t->tentativeProbability(1, 3), tentative[1]);
        EXPECT_TRUE(std::isnan(t->tentativeProbability(0, 4)));
        EXPECT_TRUE(std::isnan(t->tentativeProbability(1, 4)));
        for (std::int64_t frame : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min() + 1,
                                   std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max() / 2,
                                   std::numeric_limits<std::int64_t>::max() / 2 + 1}) {
            for (std::int64_t speaker : {std::int64_t{0}, std::int64_t{1}, std::numeric_limits<std::int64_t>::max()}) {
                EXPECT_TRUE(std::isnan(t->probability(speaker, frame))) << frame;
                EXPECT_TRUE(std::isnan(t->tentativeProbability(speaker, frame))) << frame;
            }
        }
    }

    DiarizerChunkResult chunk{0, {0.5f, 0.6f}, std::numeric_limits<std::int64_t>::max(), {}, 0};
    EXPECT_EQ(chunk.probability(1, std::numeric_limits<std::int64_t>::max() / 2 + 1, 2), 0.0f);
    EXPECT_EQ(chunk.probability(1, 0, 2), 0.6f);
}
