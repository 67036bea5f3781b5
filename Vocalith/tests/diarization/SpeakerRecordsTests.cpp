#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "SpeakerTestSupport.hpp"
#include "diarization/online/Speaker.hpp"

using namespace vocalith;
using speakertest::at;
using speakertest::axis;
using speakertest::raw;

TEST(SpeakerRecords, InitialiserFillsIdNameDatesAndNormalises) {
    Speaker anonymous(std::nullopt, std::nullopt, {3, 4});
    EXPECT_EQ(anonymous.id().size(), 36u);
    EXPECT_TRUE(UUID::fromString(anonymous.id()));
    EXPECT_EQ(anonymous.id(), anonymous.name);
    EXPECT_EQ(anonymous.createdAt, anonymous.updatedAt);
    EXPECT_NEAR(anonymous.currentEmbedding[0], 0.6f, 1e-6);
    EXPECT_NEAR(anonymous.currentEmbedding[1], 0.8f, 1e-6);
    EXPECT_EQ(anonymous.updateCount, 1);
    EXPECT_TRUE(anonymous.rawEmbeddings.empty());
    EXPECT_EQ(Speaker("7", std::nullopt, {1}).name, "7");
}

TEST(SpeakerRecords, EqualityAndHashingFollowTheId) {
    Speaker a("1", "Ann", axis(0)), b("1", "Bob", axis(1)), c("2", "Ann", axis(0));
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_EQ(std::hash<Speaker>{}(a), std::hash<Speaker>{}(b));
    SendableSpeaker s1(5, "Ann", 0, {}, at(0), at(0)), s2(5, "Bob", 0, {}, at(0), at(0));
    EXPECT_FALSE(s1 == s2);
    EXPECT_EQ(std::hash<SendableSpeaker>{}(s1), std::hash<SendableSpeaker>{}(s2));
}

TEST(SpeakerRecords, UpdateMainEmbeddingNeedsEnergyAndBlends) {
    Speaker s("1", "A", axis(0), 2.0f, at(0), at(0));
    const Speaker before = s;
    std::vector<float> quiet(256, 0.0f);
    quiet[0] = 0.09f;  // sum of squares 0.0081: not more than the 0.01 floor
    s.updateMainEmbedding(3.0f, quiet, UUID::random(), 0.9f);
    EXPECT_EQ(s.duration, before.duration);
    EXPECT_EQ(s.updateCount, 1);
    EXPECT_EQ(s.updatedAt, before.updatedAt);
    EXPECT_TRUE(s.rawEmbeddings.empty());

    s.updateMainEmbedding(3.0f, axis(1), UUID::random(), 0.9f);
    ASSERT_EQ(s.rawEmbeddings.size(), 1u);
    EXPECT_FLOAT_EQ(s.duration, 5.0f);
    EXPECT_EQ(s.updateCount, 2);
    // The history mean is axis 1 itself, so the blend stays on axis 1.
    EXPECT_NEAR(s.currentEmbedding[1], 1.0f, 1e-6);

    // Another length: stored, blend skipped, the counters still move.
    s.updateMainEmbedding(1.0f, axis(0, 8), UUID::random(), 0.9f);
    EXPECT_EQ(s.rawEmbeddings.size(), 2u);
    EXPECT_EQ(s.currentEmbedding.size(), 256u);
    EXPECT_EQ(s.updateCount, 3);
    EXPECT_FLOAT_EQ(s.duration, 6.0f);
}

TEST(SpeakerRecords, FullHistoryDropsItsOldestEntry) {
    Speaker s("1", "A", axis(0));
    for (int i = 0; i < 50; ++i) s.addRawEmbedding(raw(i));
    const UUID first = s.rawEmbeddings.front().segmentId;
    auto extra = raw(100);
    s.addRawEmbedding(extra);
    ASSERT_EQ(s.rawEmbeddings.size(), 50u);
    EXPECT_EQ(s.rawEmbeddings.back().segmentId, extra.segmentId);
    for (const auto& e : s.rawEmbeddings) EXPECT_FALSE(e.segmentId == first);
}

TEST(SpeakerRecords, MergeKeepsTheNewestAndLaterAdditionsStillDropTheOldest) {
    Speaker a("1", "A", axis(0)), b("2", "B", axis(1));
    for (int i = 0; i < 30; ++i) a.addRawEmbedding(raw(i));       // times 0..29
    for (int i = 0; i < 30; ++i) b.addRawEmbedding(raw(100 + i));  // times 100..129
    a.updateCount = 4;
    b.updateCount = 6;
    a.mergeWith(b, std::string("Merged"));
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().timestamp, at(129));  // newest first
    EXPECT_EQ(a.rawEmbeddings.back().timestamp, at(10));    // 0..9 dropped
    EXPECT_EQ(a.name, "Merged");
    EXPECT_EQ(a.updateCount, 10);

    // The next entry must push out the oldest remaining one (time 10), never the newest.
    a.addRawEmbedding(raw(200));
    ASSERT_EQ(a.rawEmbeddings.size(), 50u);
    EXPECT_EQ(a.rawEmbeddings.front().timestamp, at(129));
    bool hasTen = false;
    for (const auto& e : a.rawEmbeddings) hasTen |= e.timestamp == at(10);
    EXPECT_FALSE(hasTen);

    Speaker c("3", "C", axis(0)), d("4", "D", axis(1));
    for (int i = 0; i < 25; ++i) c.addRawEmbedding(raw(i, 0));
    for (int i = 0; i < 25; ++i) d.addRawEmbedding(raw(i, 1));
    c.mergeWith(d, std::nullopt);
    ASSERT_EQ(c.rawEmbeddings.size(), 50u);
    EXPECT_EQ(c.name, "C");
    EXPECT_EQ(c.rawEmbeddings[24].embedding[0], 1.0f);  // this speaker's list first, in order
    EXPECT_EQ(c.rawEmbeddings[25].embedding[1], 1.0f);
}

TEST(SpeakerRecords, RemovingEntries) {
    Speaker s("1", "A", axis(0), 0, at(0), at(0));
    EXPECT_FALSE(s.removeRawEmbedding(UUID::random()));
    auto only = raw(1, 3);
    s.addRawEmbedding(only);
    const auto embedding = s.currentEmbedding;
    const auto updated = s.updatedAt;
    auto removed = s.removeRawEmbedding(only.segmentId);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->segmentId, only.segmentId);
    EXPECT_TRUE(s.rawEmbeddings.empty());
    EXPECT_EQ(s.currentEmbedding, embedding);
    EXPECT_EQ(s.updatedAt, updated);
}

TEST(SpeakerRecords, SendableIdsAndLabels) {
    struct Row {
        const char* id;
        std::optional<std::int64_t> numeric;
    };
    const Row rows[] = {{"7", 7},
                        {"+7", 7},
                        {"007", 7},
                        {"-3", -3},
                        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
                        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
                        {"9223372036854775808", std::nullopt},
                        {"7a", std::nullopt},
                        {"", std::nullopt},
                        {"+", std::nullopt},
                        {"A1B2C3D4-0000-4000-8000-000000000000", std::nullopt}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(parseNumericSpeakerId(row.id), row.numeric);
        Speaker s(std::string(row.id), std::string(), axis(0));
        const SendableSpeaker snapshot = s.toSendable();
        if (row.numeric) {
            EXPECT_EQ(snapshot.id, *row.numeric);
        } else {
            EXPECT_GE(snapshot.id, 0);  // masked hash: never negative
        }
    }
    Speaker seven("7", std::string(), axis(0));
    EXPECT_EQ(seven.toSendable().label(), "Speaker #7");
    Speaker named("7", std::string("Ann"), axis(0));
    EXPECT_EQ(named.toSendable().label(), "Ann");
}

TEST(SpeakerRecords, JsonRoundTripKeepsValuesAsTheyStand) {
    Speaker s("12", "Ann", axis(0), 3.5f, at(0), at(5), true);
    for (int i = 0; i < 3; ++i) s.addRawEmbedding(raw(i, i));
    s.currentEmbedding = {2.0f, 0.0f};  // not normalised: decoding must not normalise either
    s.updateCount = 9;
    const Speaker back = Speaker::decode(s.encoded());
    EXPECT_EQ(back.id(), "12");
    EXPECT_EQ(back.name, "Ann");
    EXPECT_EQ(back.currentEmbedding, s.currentEmbedding);
    EXPECT_FLOAT_EQ(back.duration, 3.5f);
    EXPECT_EQ(back.updateCount, 9);
    EXPECT_TRUE(back.isPermanent);
    ASSERT_EQ(back.rawEmbeddings.size(), 3u);
    EXPECT_EQ(back.rawEmbeddings[2].segmentId, s.rawEmbeddings[2].segmentId);
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(back.createdAt.time_since_epoch()),
              std::chrono::duration_cast<std::chrono::milliseconds>(s.createdAt.time_since_epoch()));

    const std::string text = s.encoded();
    EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
    EXPECT_LT(text.find("\"rawEmbeddings\""), text.find("\"isPermanent\""));
    for (const char* key : {"\"isPermanent\"", "\"rawEmbeddings\"", "\"createdAt\""}) {
        std::string missing = text;
        const auto pos = missing.find(key);
        missing.replace(pos, std::string(key).size(), "\"ignoredKey\"");
        EXPECT_THROW(Speaker::decode(missing), SpeakerDecodingError) << key;
    }
    EXPECT_THROW(Speaker::decode("[1,2]"), SpeakerDecodingError);
    EXPECT_THROW(Speaker::decode("{"), SpeakerDecodingError);
}
