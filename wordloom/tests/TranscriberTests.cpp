#include <gtest/gtest.h>

#include <cmath>

#include "CohereTranscriber.hpp"
#include "ScriptedEngine.hpp"

using namespace wordloom;
using namespace wordloom::testing;

TEST(CohereTranscriber, ChunkRangesCutAtTheQuietestWindowBeforeEachLimit) {
    // 80 s of tone with quiet 100 ms stretches at 32 s and 64.25 s.
    std::vector<float> x = speech(80.0);
    for (std::size_t i = 512000; i < 513600; ++i) x[i] = 0.0f;
    for (std::size_t i = 1028000; i < 1029600; ++i) x[i] = 0.0f;
    const auto r = CohereTranscriber::chunkRanges(x, 0, x.size(), 16000, 35.0, 5.0);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].first, 0u);
    EXPECT_EQ(r[0].second, 512000u + 800);  // the middle of the quiet window
    EXPECT_EQ(r[1].first, r[0].second);
    EXPECT_EQ(r[1].second, 1028000u + 800);
    EXPECT_EQ(r[2].second, x.size());
    // Short ranges are one chunk, empty ones too.
    EXPECT_EQ(CohereTranscriber::chunkRanges(x, 10, 20, 16000, 35.0, 5.0).size(), 1u);
    EXPECT_EQ(CohereTranscriber::chunkRanges(x, 5, 5, 16000, 35.0, 5.0).front(), std::make_pair(std::size_t{5}, std::size_t{5}));
    // Chunk limits are kept between 5 s and the clip; with 10 s the search covers 6 s.
    ScriptedEngine e;
    CohereTranscriber t(e);
    std::optional<std::string> carried;
    LanguageOptions o;
    o.language = "en";
    o.maxChunkSeconds = 2.0;
    t.transcribeRange(x, 0, 16000 * 12, o, carried);
    ASSERT_GE(e.encodedLengths.size(), 2u);
    EXPECT_LE(e.encodedLengths[0], 16000u * 5);
    EXPECT_GT(e.encodedLengths[0], 16000u * 4);
    e.encodedLengths.clear();
    o.maxChunkSeconds = 100.0;
    t.transcribeRange(x, 0, x.size(), o, carried);
    EXPECT_EQ(e.encodedLengths.size(), 3u);
}

TEST(CohereTranscriber, TextJoiningAndDominantLanguage) {
    EXPECT_EQ(CohereTranscriber::joinTexts({{" Hello. ", "en"}, {"World.\n", "en"}}), "Hello. World.");
    EXPECT_EQ(CohereTranscriber::joinTexts({{"こんにちは", "ja"}, {"世界", "ja"}}), "こんにちは世界");
    EXPECT_EQ(CohereTranscriber::joinTexts({{"こんにちは", "ja"}, {"hello", "en"}}), "こんにちは hello");
    EXPECT_EQ(CohereTranscriber::joinTexts({{"", "en"}, {"  ", "en"}, {"a", "en"}}), "a");
    // Unicode's white space, not only ASCII's.
    EXPECT_EQ(CohereTranscriber::joinTexts({{"\u3000こんにちは\u3000", "ja"}, {"\u00A0世界\u2028", "ja"}}), "こんにちは世界");
    EXPECT_EQ(CohereTranscriber::joinTexts({{"\u2028\u3000", "en"}, {"\u00A0", "en"}, {"a", "en"}}), "a");
    EXPECT_EQ(CohereTranscriber::joinTexts({{"a\u00A0", "en"}, {"\u3000b\u2029", "en"}, {"\u0085c\u202F", "fr"}}), "a b c");
    std::vector<TranscribedSegment> segs = {{0, 12, "a", "en", {}}, {12, 20, "b", "de", {}}};
    EXPECT_EQ(CohereTranscriber::dominantLanguage(segs), "en");
    EXPECT_FALSE(CohereTranscriber::dominantLanguage({}));
    EXPECT_FLOAT_EQ(CohereTranscriber::peakWindowRMS(std::vector<float>(960, 0.5f), 0, 960, 16000), 0.5f);
    EXPECT_EQ(CohereTranscriber::peakWindowRMS({}, 0, 0, 16000), 0.0f);
}

TEST(CohereTranscriber, SilenceShortAudioAndForcedLanguage) {
    ScriptedEngine e;
    CohereTranscriber t(e);
    LanguageOptions o;
    auto r = t.transcribe({}, o, std::nullopt);
    EXPECT_EQ(r.text, "");
    EXPECT_EQ(r.language, "en");
    EXPECT_TRUE(r.segments.empty());
    o.fallback = "de";
    EXPECT_EQ(t.transcribe(speech(0.0999), o, std::nullopt).language, "de");  // 1599 samples: nothing decoded
    EXPECT_EQ(e.encodes, 0);
    EXPECT_EQ(t.transcribe(silence(3), o, std::nullopt).segments.size(), 0u);
    EXPECT_EQ(e.encodes, 0);  // silent chunks never reach the encoder
    o.language = "fr";
    r = t.transcribe(speech(0.1), o, std::nullopt);  // 1600 samples of speech
    ASSERT_EQ(r.segments.size(), 1u);
    EXPECT_EQ(r.segments[0].language, "fr");
    EXPECT_FALSE(r.segments[0].languageConfidence);
    EXPECT_EQ(r.language, "fr");
    EXPECT_EQ(e.detections, 0);
}

TEST(CohereTranscriber, DetectedLanguageIsAdoptedAndCarriedOnlyWhenConfident) {
    ScriptedEngine e;
    // The first chunk is loud ("de", 0.9), the second quieter ("fr", 0.6).
    e.detect = [](const std::vector<float>& a) {
        float peak = 0;
        for (float v : a) peak = std::max(peak, std::fabs(v));
        return peak > 0.15f ? LanguageDetection{"de", 0.9} : LanguageDetection{"fr", 0.6};
    };
    CohereTranscriber t(e);
    LanguageOptions o;
    o.maxChunkSeconds = 10.0;
    const auto audio = concat({speech(9.5, 0.2f), silence(0.5), speech(9, 0.1f)});
    const auto r = t.transcribe(audio, o, std::nullopt);
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_EQ(r.segments[0].language, "de");
    EXPECT_DOUBLE_EQ(*r.segments[0].languageConfidence, 0.9);
    EXPECT_EQ(r.segments[1].language, "de");  // carried: 0.6 is not adopted
    EXPECT_DOUBLE_EQ(*r.segments[1].languageConfidence, 0.6);
    EXPECT_EQ(r.language, "de");
    // A 2 s chunk is decoded in the fallback without detection.
    ScriptedEngine f;
    CohereTranscriber u(f);
    const auto short2 = u.transcribe(speech(2), LanguageOptions{}, std::nullopt);
    EXPECT_EQ(f.detections, 0);
    EXPECT_EQ(short2.segments.at(0).language, "en");
    EXPECT_FALSE(short2.segments[0].languageConfidence);
}

TEST(CohereTranscriber, SpansAreClampedAndTakenInOrder) {
    ScriptedEngine e;
    CohereTranscriber t(e);
    LanguageOptions o;
    o.language = "en";
    const auto audio = speech(6);
    const auto r = t.transcribe(audio, o, std::vector<std::pair<double, double>>{{1.0, 2.0}, {5.0, 4.0}, {5.5, 99.0}});
    ASSERT_EQ(r.segments.size(), 2u);
    EXPECT_DOUBLE_EQ(r.segments[0].start, 1.0);
    EXPECT_DOUBLE_EQ(r.segments[0].end, 2.0);
    EXPECT_DOUBLE_EQ(r.segments[1].start, 5.5);
    EXPECT_DOUBLE_EQ(r.segments[1].end, 6.0);  // cut at the last sample
}

namespace {

// A buffer that counts how far ahead it was read and refuses positions released before.
struct WatchedWindows final : SampleWindows {
    explicit WatchedWindows(std::span<const float> s) : samples(s) {}
    std::size_t endWithin(std::size_t limit) override {
        furthest = std::max(furthest, std::min(limit, samples.size()));
        return std::min(limit, samples.size());
    }
    std::span<const float> range(std::size_t from, std::size_t to) override {
        EXPECT_GE(from, released);
        const std::size_t end = std::min(to, samples.size());
        furthest = std::max(furthest, end);
        return from < end ? samples.subspan(from, end - from) : std::span<const float>();
    }
    void release(std::size_t position) override { released = std::max(released, position); }
    std::size_t total() override { return samples.size(); }
    std::span<const float> samples;
    std::size_t furthest = 0, released = 0;
};

}  // namespace

// The cutter gives chunkRanges' ranges one at a time, reading no further than one chunk past the
// one it gives, also when the range's end is not known (given past the samples).
TEST(CohereTranscriber, TheChunkCutterGivesChunkRangesOneChunkAhead) {
    std::uint32_t seed = 7;
    const auto random = [&] { return (seed = seed * 1664525u + 1013904223u) >> 8; };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::vector<float> x = speech(static_cast<double>(random() % 120000) / 1000.0);
        for (int q = 0; q < 12 && !x.empty(); ++q) {
            const std::size_t at = random() % x.size();
            for (std::size_t i = at; i < std::min(x.size(), at + random() % 8000); ++i) x[i] *= 0.01f;
        }
        const double maxSeconds = 5.0 + static_cast<double>(random() % 40), search = std::min(maxSeconds, 0.5 + static_cast<double>(random() % 60) / 10.0);
        const std::size_t from = x.empty() ? 0 : random() % std::max<std::size_t>(1, x.size() / 4);
        for (const bool openEnded : {false, true}) {
            const auto want = CohereTranscriber::chunkRanges(x, from, std::max(from, x.size()), 16000, maxSeconds, search);
            WatchedWindows windows(x);
            CohereTranscriber::ChunkCutter cutter(windows, from, openEnded ? std::numeric_limits<std::size_t>::max() : x.size(), 16000,
                                                  maxSeconds, search);
            std::vector<std::pair<std::size_t, std::size_t>> got;
            while (const auto r = cutter.next()) {
                // The chunk after this one is all that was read ahead.
                EXPECT_LE(windows.furthest, r->second + static_cast<std::size_t>(maxSeconds * 16000) + 1);
                got.push_back(*r);
                windows.release(r->second);
            }
            EXPECT_EQ(got, want);
        }
    }
}
