#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <vector>

#include "runtime/AudioValidation.hpp"

using namespace vocalith;

TEST(AudioValidation, AudioChecksInOrder) {
    const AudioValidation v;
    const auto empty = v.validateAudio(std::vector<float>{});
    EXPECT_FALSE(empty.isValid);
    EXPECT_EQ(empty.durationSeconds, 0.0f);
    EXPECT_EQ(empty.issues, (std::vector<std::string>{"Audio too short (minimum 1 second)", "No audio data",
                                                      "Audio too quiet or silent"}));
    const auto shortLoud = v.validateAudio(std::vector<float>(15999, 0.5f));
    EXPECT_FALSE(shortLoud.isValid);
    EXPECT_EQ(shortLoud.issues, std::vector<std::string>{"Audio too short (minimum 1 second)"});
    const auto second = v.validateAudio(std::deque<float>(16000, -0.5f));
    EXPECT_TRUE(second.isValid);
    EXPECT_TRUE(second.issues.empty());
    EXPECT_EQ(second.durationSeconds, 1.0f);

    // Two seconds of a constant level: the quietest valid level sits at the 0.01 threshold (the
    // single-precision sum of squares rounds a little), and the next float below it is too quiet.
    auto valid = [&](float level) { return v.validateAudio(std::vector<float>(32000, level)).isValid; };
    float lo = 0.0099f, hi = 0.0101f;  // invalid, valid: bisect to adjacent floats
    ASSERT_FALSE(valid(lo));
    ASSERT_TRUE(valid(hi));
    while (std::nextafter(lo, 1.0f) < hi) {
        const float mid = lo + (hi - lo) / 2;
        (valid(mid) ? hi : lo) = mid;
    }
    const float level = hi;
    EXPECT_NEAR(level, 0.01f, 2e-5f);
    const auto quiet = v.validateAudio(std::vector<float>(32000, std::nextafter(level, 0.0f)));
    EXPECT_FALSE(quiet.isValid);
    EXPECT_EQ(quiet.durationSeconds, 2.0f);
    EXPECT_EQ(quiet.issues, std::vector<std::string>{"Audio too quiet or silent"});
}

TEST(AudioValidation, Embeddings) {
    const AudioValidation v;
    EXPECT_FALSE(v.validateEmbedding({}));
    EXPECT_FALSE(v.validateEmbedding({0.1f}));  // a norm of exactly 0.1 is not above it
    EXPECT_TRUE(v.validateEmbedding({0.06f, 0.09f}));
    EXPECT_FALSE(v.validateEmbedding({5.0f, NAN}));
    EXPECT_FALSE(v.validateEmbedding({5.0f, std::numeric_limits<float>::infinity()}));
}
