#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DiarizationTestSupport.hpp"
#include "diarization/nemotron3/Nemotron3Config.hpp"
#include "diarization/nemotron3/Nemotron3Diarizer.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "diarization/nemotron3/Nemotron3StateUpdater.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using namespace vocalith;

namespace {

constexpr std::int64_t S = Nemotron3Config::numSpeakers, D = Nemotron3Config::preEncoderDims;

fs::path nemotronDir() { return fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "nemotron3"; }

// Tones the stand-in hears as slots 0 to 3.
constexpr double kNemotronTones[] = {200, 570, 950, 1390};

std::vector<float> nemotronScript(const std::vector<std::pair<double, int>>& turns) {
    std::vector<float> audio;
    for (const auto& [seconds, slot] : turns) diartest::append(audio, seconds, 0.0f, slot < 0 ? 0 : kNemotronTones[slot], 0.5f);
    return audio;
}

// Frame f's embedding carries f + 1 in its first value, so tests can tell frames apart.
std::vector<float> embeddings(std::int64_t rows, float base) {
    std::vector<float> e(static_cast<std::size_t>(rows * D), 0.0f);
    for (std::int64_t r = 0; r < rows; ++r) e[r * D] = base + static_cast<float>(r);
    return e;
}

// Packed predictions of C + F + window rows, every row with speaker `slot` at `p`.
std::vector<float> predictions(std::int64_t rows, int slot, float p, std::int64_t upsample = 1) {
    std::vector<float> v(static_cast<std::size_t>(rows * upsample * S), 0.0f);
    for (std::int64_t r = 0; r < rows * upsample; ++r) v[r * S + slot] = p;
    return v;
}

struct Chunk {
    std::int64_t valid, lc, rc;
};

// Runs the updater on one chunk whose window rows all predict `slot`.
Nemotron3ChunkResult feed(const Nemotron3StateUpdater& u, Nemotron3StreamingState& st, Chunk c, int slot = 0,
                          float p = 0.9f, float embBase = 1.0f) {
    const std::int64_t W = u.config.chunkEncFrames();
    const std::int64_t rows = st.spkcacheLength + st.fifoLength + W;
    return u.update(st, embeddings(W, embBase), c.valid + c.lc, predictions(rows, slot, p),
                    predictions(rows, slot, p, Nemotron3Config::upsampleFactor), c.lc, c.rc);
}

Nemotron3StateUpdater updater(const Nemotron3Config& c) {
    return Nemotron3StateUpdater(c, std::vector<float>(D, -3.0f));
}

}  // namespace

TEST(Nemotron3Config, PresetTable) {
    struct Row {
        const char* name;
        std::int64_t chunk, rc, fifo, period;
        const char* file;
        bool split;
    };
    const Row rows[] = {
        {"offline", 340, 40, 40, 300, "Nemotron3Diarizer_offline.mlmodelc", false},
        {"low", 9, 4, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false},
        {"verylow", 6, 2, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false},
        {"ultra", 3, 1, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false},
        {"fast", 9, 4, 40, 40, "Nemotron3Diarizer_fast.mlmodelc", false},
        {"efficient", 48, 4, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false},
        {"fast24", 24, 4, 40, 40, "Nemotron3Diarizer_fast24.mlmodelc", false},
        {"fast32", 32, 4, 40, 40, "Nemotron3Diarizer_fast32.mlmodelc", false},
        {"fast128", 128, 4, 40, 40, "Nemotron3Diarizer_fast128.mlmodelc", false},
        {"fast32-split", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split.mlmodelc", true},
        {"fast32-split-w8a8", 32, 4, 40, 40, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc", true},
        {"c128-split", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split.mlmodelc", true},
        {"c128-split-w8a8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc", true},
        {"c192-split", 192, 4, 40, 40, "Nemotron3Diarizer_c192_split.mlmodelc", true},
        {"c256-split", 256, 4, 40, 40, "Nemotron3Diarizer_c256_split.mlmodelc", true},
        {"fast-int8", 9, 4, 40, 40, "Nemotron3Diarizer_fast_int8.mlmodelc", false},
        {"c128-split-w8a8-int8", 128, 4, 40, 40, "Nemotron3Diarizer_c128_split_w8a8_int8.mlmodelc", true},
        {"fast-int8-int8", 9, 4, 40, 40, "Nemotron3Diarizer_fast_int8_int8.mlmodelc", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto c = Nemotron3Config::preset(r.name);
        ASSERT_TRUE(c);
        EXPECT_EQ(c->chunkLen, r.chunk);
        EXPECT_EQ(c->chunkLeftContext, 0);
        EXPECT_EQ(c->chunkRightContext, r.rc);
        EXPECT_EQ(c->fifoLen, r.fifo);
        EXPECT_EQ(c->spkcacheLen, 264);
        EXPECT_EQ(c->spkcacheUpdatePeriod, r.period);
        EXPECT_EQ(c->modelFileName, r.file);
        EXPECT_EQ(c->splitGraph, r.split);
        EXPECT_EQ(c->hubSubdirectory(), r.split ? "split" : "monolithic");
        EXPECT_FLOAT_EQ(c->scoresBoostLatest, 0.05f);
        EXPECT_EQ(c->spkcacheSilFramesPerSpk, 1);
    }
    for (const char* bad : {"-int8", "Fast", " fast", "fast ", "ultraLow", "veryLow", "", "fast-INT8"})
        EXPECT_FALSE(Nemotron3Config::preset(bad)) << bad;
    EXPECT_EQ(&Nemotron3Config::fast(), &Nemotron3Config::fast());
    EXPECT_EQ(Nemotron3Config::ultraLow().modelFileName, "Nemotron3Diarizer_ultra.mlmodelc");
}

TEST(Nemotron3Config, DerivedSizesAndFreshState) {
    const auto& fast = Nemotron3Config::fast();
    EXPECT_EQ(fast.chunkEncFrames(), 13);
    EXPECT_EQ(fast.chunkMelFrames(), 104);
    EXPECT_EQ(fast.packedFrames(), 317);
    EXPECT_DOUBLE_EQ(fast.chunkSeconds(), 9 * 8 * 0.01);
    EXPECT_DOUBLE_EQ(fast.latencySeconds(), 13 * 8 * 0.01);
    const auto& offline = Nemotron3Config::offline();
    EXPECT_EQ(offline.packedFrames(), 684);
    EXPECT_NEAR(offline.chunkSeconds(), 27.2, 1e-9);
    EXPECT_NEAR(offline.latencySeconds(), 30.4, 1e-9);
    Nemotron3StreamingState st(fast);
    EXPECT_EQ(st.spkcache.size(), 135168u);
    EXPECT_EQ(st.spkcachePreds.size(), 2112u);
    EXPECT_EQ(st.fifo.size(), 20480u);
    EXPECT_EQ(st.fifoPreds.size(), 320u);
    for (const auto* a : {&st.spkcache, &st.spkcachePreds, &st.fifo, &st.fifoPreds})
        EXPECT_TRUE(std::all_of(a->begin(), a->end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(st.spkcacheLength + st.fifoLength, 0);
    EXPECT_FALSE(st.spkcacheCompressed);
}

TEST(Nemotron3Error, Descriptions) {
    EXPECT_STREQ(Nemotron3Error::modelLoadFailed("x").what(), "Failed to load Nemotron 3 diarization model: x");
    EXPECT_STREQ(Nemotron3Error::inferenceFailed("y").what(), "Nemotron 3 diarization inference failed: y");
    EXPECT_STREQ(Nemotron3Error::invalidState("z").what(), "Invalid Nemotron 3 diarization state: z");
}

TEST(Nemotron3StateUpdater, FastPresetFillsFifoThenCacheThenCompresses) {
    const auto& c = Nemotron3Config::fast();
    const auto u = updater(c);
    Nemotron3StreamingState st(c);
    // (FIFO length, cache length, compressed) after each chunk of 9 valid frames.
    struct After {
        std::int64_t fifo, cache;
        bool compressed;
    };
    const After table[] = {{9, 0, false},  {18, 0, false}, {27, 0, false}, {36, 0, false},
                           {5, 40, false}, {14, 40, false}, {23, 40, false}, {32, 40, false},
                           {1, 80, false}};
    for (std::size_t i = 0; i < std::size(table); ++i) {
        auto r = feed(u, st, {9, 0, 4}, 0, 0.9f, static_cast<float>(100 * i));
        EXPECT_EQ(r.frameCount, 72);
        EXPECT_EQ(r.numSpeakers, S);
        EXPECT_EQ(st.fifoLength, table[i].fifo) << i;
        EXPECT_EQ(st.spkcacheLength, table[i].cache) << i;
        EXPECT_EQ(st.spkcacheCompressed, table[i].compressed) << i;
    }
    // After the fifth chunk the cache held the oldest 40 frames in order.
    EXPECT_FLOAT_EQ(st.spkcache[0], 0.0f + 0);  // chunk 0, frame 0 (embedding base 0)
    EXPECT_FLOAT_EQ(st.spkcache[39 * D], 400.0f + 3);  // frame 39 = chunk 4, frame 3
    // FIFO beyond its valid rows stays zero.
    EXPECT_EQ(st.fifo[1 * D], 0.0f);
    while (!st.spkcacheCompressed) feed(u, st, {9, 0, 4});
    EXPECT_EQ(st.spkcacheLength, 264);
    feed(u, st, {9, 0, 4});
    EXPECT_EQ(st.spkcacheLength, 264);
}

TEST(Nemotron3StateUpdater, CoreLengthAndFlushCases) {
    const auto& c = Nemotron3Config::fast();
    const auto u = updater(c);
    {
        SCOPED_TRACE("empty core with an empty FIFO changes nothing");
        Nemotron3StreamingState st(c);
        auto r = feed(u, st, {0, 0, 0});
        EXPECT_EQ(r.frameCount, 0);
        EXPECT_TRUE(r.probabilities.empty());
        EXPECT_EQ(st.fifoLength + st.spkcacheLength, 0);
    }
    {
        SCOPED_TRACE("empty core flushes the FIFO into the cache");
        Nemotron3StreamingState st(c);
        feed(u, st, {9, 0, 4});
        feed(u, st, {9, 0, 4});
        auto r = feed(u, st, {0, 0, 0});
        EXPECT_EQ(r.frameCount, 0);
        EXPECT_EQ(st.fifoLength, 0);
        EXPECT_EQ(st.spkcacheLength, 18);
    }
    {
        SCOPED_TRACE("chunkEncLength below lc gives no core");
        Nemotron3StreamingState st(c);
        const std::int64_t W = c.chunkEncFrames();
        auto r = u.update(st, embeddings(W, 1), 1, predictions(W, 0, 0.9f), predictions(W, 0, 0.9f, 8), 2, 0);
        EXPECT_EQ(r.frameCount, 0);
    }
    {
        SCOPED_TRACE("the core is limited by the right context");
        Nemotron3StreamingState st(c);
        auto r = feed(u, st, {13, 0, 4});  // 13 valid but only 9 fit before the right context
        EXPECT_EQ(r.frameCount, 72);
    }
    {
        SCOPED_TRACE("a period covering FIFO and core moves everything");
        Nemotron3Config big(9, 0, 4, 10, 264, 50, "x.mlmodelc");
        const auto ub = updater(big);
        Nemotron3StreamingState st(big);
        feed(ub, st, {9, 0, 4});
        feed(ub, st, {9, 0, 4});  // T = 18 > 10, R = min(max(50, 8), 18) = 18
        EXPECT_EQ(st.fifoLength, 0);
        EXPECT_EQ(st.spkcacheLength, 18);
    }
    {
        SCOPED_TRACE("a short model output is never read past its end");
        Nemotron3StreamingState st(c);
        auto r = u.update(st, {}, 13, {}, {}, 0, 4);
        EXPECT_EQ(r.frameCount, 0);
    }
}

TEST(Nemotron3StateUpdater, ResultRowsComeFromTheCoreOfTheHighResOutput) {
    const auto& c = Nemotron3Config::fast();
    const auto u = updater(c);
    Nemotron3StreamingState st(c);
    feed(u, st, {9, 0, 4});  // FIFO now 9
    const std::int64_t W = c.chunkEncFrames(), rows = 9 + W;
    std::vector<float> hi(static_cast<std::size_t>(rows * 8 * S), 0.0f);
    for (std::int64_t r = 0; r < rows * 8; ++r) hi[r * S + 2] = static_cast<float>(r);
    auto r = u.update(st, embeddings(W, 1), 3, predictions(rows, 0, 0.9f), hi, 1, 0);
    ASSERT_EQ(r.frameCount, 16);  // V = 2
    EXPECT_FLOAT_EQ(r.probabilities[2], static_cast<float>(8 * (9 + 1)));
    EXPECT_FLOAT_EQ(r.probabilities[15 * S + 2], static_cast<float>(8 * (9 + 1) + 15));
    // The FIFO gained the core's embeddings, rows lc .. lc + V - 1.
    EXPECT_EQ(st.fifoLength, 11);
    EXPECT_FLOAT_EQ(st.fifo[9 * D], 2.0f);
    EXPECT_FLOAT_EQ(st.fifo[10 * D], 3.0f);
}

namespace {

// A small cache (Lc 24, 8 speakers, Z 1: B 2, Ks 1, Kw 3, M 1) filled straight from the FIFO, so
// compression sees known frames. Each popped frame t speaks as slot slots[t] with probability p[t].
struct CompressionCase {
    std::vector<int> slots;
    std::vector<float> probs;
};

Nemotron3StreamingState compress(const CompressionCase& cc, const std::vector<float>& silence) {
    const std::int64_t N = static_cast<std::int64_t>(cc.slots.size());
    Nemotron3Config c(N, 0, 0, 1, 24, 1, "x.mlmodelc");
    const Nemotron3StateUpdater u(c, silence);
    Nemotron3StreamingState st(c);
    std::vector<float> preds(static_cast<std::size_t>(N * S), 0.0f);
    for (std::int64_t t = 0; t < N; ++t)
        if (cc.slots[t] >= 0) preds[t * S + cc.slots[t]] = cc.probs[t];
    // One chunk of N frames: T = N > Lf = 1, R = N - 1 frames go to the (empty) cache.
    u.update(st, embeddings(N, 1), N, preds, std::vector<float>(static_cast<std::size_t>(N * 8 * S), 0.0f), 0, 0);
    return st;
}

}  // namespace

TEST(Nemotron3StateUpdater, CompressionKeepsEachSpeakersBestFramesAndSilenceSlots) {
    const std::vector<float> silence(D, -3.0f);
    // 26 popped frames (27 in the chunk, one stays in the FIFO) exceed the 24 slots.
    CompressionCase cc;
    for (int t = 0; t < 27; ++t) {
        cc.slots.push_back(t < 20 ? 0 : (t < 26 ? 1 : -1));
        cc.probs.push_back(t < 20 ? 0.6f + 0.01f * static_cast<float>(t) : 0.95f);
    }
    auto st = compress(cc, silence);
    ASSERT_TRUE(st.spkcacheCompressed);
    EXPECT_EQ(st.spkcacheLength, 24);
    // Speaker-major groups in time order, each followed by its silence slot; speakers 2 to 7 have
    // no frame above 0.5, so they keep only their silence slots; empty slots come last.
    std::vector<float> firstValues;
    for (std::int64_t i = 0; i < 24; ++i) firstValues.push_back(st.spkcache[i * D]);
    // Speaker 0: frames 0..19 (values 1..20); speaker 1: frames 20..25 (values 21..26), all kept
    // since 26 frames + 8 silence slots compete for 24 places and +inf silence wins first.
    std::vector<float> expected;
    // All 8 silence slots (+inf) are kept, leaving 16 places for real frames: speaker 1's six
    // frames score highest (p 0.95), then speaker 0's ten best (highest p: frames 10..19).
    for (int t = 10; t < 20; ++t) expected.push_back(static_cast<float>(t + 1));
    expected.push_back(-3.0f);  // speaker 0's silence slot
    for (int t = 20; t < 26; ++t) expected.push_back(static_cast<float>(t + 1));
    for (int s = 1; s < 8; ++s) expected.push_back(-3.0f);
    EXPECT_EQ(firstValues, expected);
    // Silence slots carry zero predictions; kept frames carry their own.
    EXPECT_FLOAT_EQ(st.spkcachePreds[0 * S + 0], 0.7f);
    for (std::int64_t s = 0; s < S; ++s) EXPECT_EQ(st.spkcachePreds[10 * S + s], 0.0f);
    EXPECT_FLOAT_EQ(st.spkcachePreds[11 * S + 1], 0.95f);
}

namespace {

std::unique_ptr<Nemotron3Diarizer> nemotronDiarizer(const std::string& preset = "fast") {
    auto config = *Nemotron3Config::preset(preset);
    return std::make_unique<Nemotron3Diarizer>(
        config, Nemotron3Models::load(config, nemotronDir(), platform::coreml::MLComputeUnits::cpuOnly));
}

struct NemotronTurn {
    std::int64_t slot;
    float start, end;
    bool operator==(const NemotronTurn&) const = default;
};

std::vector<NemotronTurn> nemotronTurns(const std::vector<float>& probs, std::int64_t frames) {
    std::vector<NemotronTurn> out;
    for (const auto& s : Nemotron3Diarizer::segments(probs, frames, S, 0.5f, 0.01f, 0.2f))
        out.push_back({s.speakerIndex, s.startSeconds, s.endSeconds});
    return out;
}

void expectNemotronTurns(const std::vector<NemotronTurn>& got, const std::vector<NemotronTurn>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].slot, want[i].slot) << i;
        EXPECT_NEAR(got[i].start, want[i].start, 0.1) << i;
        EXPECT_NEAR(got[i].end, want[i].end, 0.1) << i;
    }
}

}  // namespace

TEST(Nemotron3Diarizer, ScriptedSpeakersInBothGraphForms) {
    const auto audio = nemotronScript({{1.5, 0}, {1.0, -1}, {1.2, 1}, {0.8, 2}, {1.0, 0}});
    const std::vector<NemotronTurn> want = {{0, 0.0f, 1.5f}, {1, 2.5f, 3.7f}, {2, 3.7f, 4.5f}, {0, 4.5f, 5.5f}};
    for (const char* preset : {"fast", "fast32-split"}) {
        SCOPED_TRACE(preset);
        auto d = nemotronDiarizer(preset);
        auto r = d->processComplete(audio);
        EXPECT_EQ(r.frameCount, static_cast<std::int64_t>(audio.size()) / 160 + 1);
        EXPECT_EQ(r.probabilities.size(), static_cast<std::size_t>(r.frameCount * S));
        expectNemotronTurns(nemotronTurns(r.probabilities, r.frameCount), want);
        EXPECT_GT(d->lastProfile().chunkCount, 0);
        EXPECT_EQ(d->lastProfile().skippedChunks, 0);
        // The speakers went through FIFO into the cache along the way.
        EXPECT_GT(d->state().spkcacheLength, 0);
    }
}

TEST(Nemotron3Diarizer, OneSecondChunksAndEmptyInput) {
    auto d = nemotronDiarizer();
    auto empty = d->processComplete({});
    EXPECT_EQ(empty.frameCount, 0);
    EXPECT_TRUE(empty.probabilities.empty());
    EXPECT_EQ(d->lastProfile().chunkCount, 0);

    const auto second = nemotronScript({{1.0, 3}});
    auto r = d->processComplete(second);
    EXPECT_EQ(r.frameCount, 101);
    EXPECT_EQ(r.probabilities.size(), 808u);
    EXPECT_EQ(d->lastProfile().chunkCount, 2);
    EXPECT_GT(r.probabilities[50 * S + 3], 0.5f);
    EXPECT_LT(r.probabilities[50 * S + 0], 0.5f);
}

TEST(Nemotron3Diarizer, SpeechMaskSkipsChunks) {
    auto d = nemotronDiarizer();
    const auto audio = nemotronScript({{1.0, 1}, {1.0, 2}});
    const auto full = d->processComplete(audio);
    {
        SCOPED_TRACE("all false");
        auto r = d->processComplete(audio, std::vector<bool>(400, false));
        EXPECT_EQ(r.frameCount, full.frameCount);
        EXPECT_TRUE(std::all_of(r.probabilities.begin(), r.probabilities.end(), [](float v) { return v == 0.0f; }));
        EXPECT_EQ(d->lastProfile().chunkCount, 0);
        EXPECT_EQ(d->lastProfile().skippedChunks, 3);  // cores 0-71, 72-143, 144-200
        EXPECT_EQ(d->state().spkcacheLength + d->state().fifoLength, 0);
    }
    {
        SCOPED_TRACE("a mask ending inside the second core");
        std::vector<bool> mask(100, true);
        auto r = d->processComplete(audio, mask);
        EXPECT_EQ(d->lastProfile().chunkCount, 2);
        EXPECT_EQ(d->lastProfile().skippedChunks, 1);
        ASSERT_EQ(r.frameCount, full.frameCount);
        for (std::int64_t f = 0; f < 144; ++f)
            for (std::int64_t s = 0; s < S; ++s)
                ASSERT_FLOAT_EQ(r.probabilities[f * S + s], full.probabilities[f * S + s]) << f;
        for (std::int64_t f = 144; f < r.frameCount; ++f) ASSERT_EQ(r.probabilities[f * S + 2], 0.0f);
    }
}

TEST(Nemotron3Diarizer, StreamYieldsTheWholeRecordingsProbabilities) {
    auto d = nemotronDiarizer();
    const auto audio = nemotronScript({{1.0, 0}});
    const auto whole = d->processComplete(audio);
    d->reset();
    d->appendAudio(audio);
    EXPECT_TRUE(d->processBufferedAudio().empty());
    auto rest = d->finishStream();
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].frameCount, 72);
    EXPECT_EQ(rest[1].frameCount, 29);
    EXPECT_EQ(rest[1].probabilities.size(), 29u * S);
    EXPECT_EQ(d->streamedFrameCount(), 101);
    std::vector<float> streamed;
    for (const auto& r : rest) streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    ASSERT_EQ(streamed.size(), whole.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], whole.probabilities[i], 1e-3) << i;

    EXPECT_TRUE(d->finishStream().empty());
    EXPECT_THROW(d->appendAudio(audio), Nemotron3Error);
    d->reset();
    EXPECT_EQ(d->streamedFrameCount(), 0);
    d->appendAudio(audio);
    EXPECT_EQ(d->finishStream().size(), 2u);
}

TEST(Nemotron3Diarizer, StreamInPiecesMatchesAndRunsCompleteChunksEarly) {
    auto d = nemotronDiarizer();
    const auto audio = nemotronScript({{1.0, 1}, {1.0, 2}});
    {
        SCOPED_TRACE("two seconds at once");
        d->reset();
        d->appendAudio(audio);
        auto early = d->processBufferedAudio();
        ASSERT_EQ(early.size(), 2u);
        EXPECT_EQ(early[0].frameCount, 72);
        EXPECT_EQ(early[1].frameCount, 72);
    }
    const auto whole = d->processComplete(audio);
    d->reset();
    std::vector<float> streamed;
    // Odd piece sizes cross frame, hop and chunk boundaries.
    for (std::size_t at = 0; at < audio.size(); at += 1237) {
        const std::size_t n = std::min<std::size_t>(1237, audio.size() - at);
        d->appendAudio(std::span<const float>(audio.data() + at, n));
        for (const auto& r : d->processBufferedAudio())
            streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    }
    for (const auto& r : d->finishStream())
        streamed.insert(streamed.end(), r.probabilities.begin(), r.probabilities.end());
    EXPECT_EQ(d->streamedFrameCount(), whole.frameCount);
    ASSERT_EQ(streamed.size(), whole.probabilities.size());
    for (std::size_t i = 0; i < streamed.size(); ++i) ASSERT_NEAR(streamed[i], whole.probabilities[i], 1e-3) << i;
}

TEST(Nemotron3Diarizer, Segments) {
    const std::vector<float> p = {0.2f, 0.6f, 0.7f, 0.5f, 0.9f};
    auto segs = Nemotron3Diarizer::segments(p, 5, 1, 0.5f, 0.25f, 0.5f);
    ASSERT_EQ(segs.size(), 1u);
    EXPECT_EQ(segs[0].speakerIndex, 0);
    EXPECT_FLOAT_EQ(segs[0].startSeconds, 0.25f);
    EXPECT_FLOAT_EQ(segs[0].endSeconds, 0.75f);
    EXPECT_TRUE(Nemotron3Diarizer::segments(p, 5, 0, 0.5f, 0.25f, 0.0f).empty());
    EXPECT_TRUE(Nemotron3Diarizer::segments(p, 0, 1, 0.5f, 0.25f, 0.0f).empty());
    // Two slots starting together keep slot order; a run reaching the end is closed.
    const std::vector<float> two = {0.9f, 0.9f, 0.1f, 0.9f, 0.9f, 0.9f};
    segs = Nemotron3Diarizer::segments(two, 3, 2, 0.5f, 1.0f, 0.0f);
    ASSERT_EQ(segs.size(), 3u);
    EXPECT_EQ(segs[0].speakerIndex, 0);
    EXPECT_EQ(segs[1].speakerIndex, 1);
    EXPECT_FLOAT_EQ(segs[1].endSeconds, 3.0f);
    EXPECT_EQ(segs[2].speakerIndex, 0);
    EXPECT_FLOAT_EQ(segs[2].startSeconds, 2.0f);
}

TEST(Nemotron3Diarizer, AFileReadInWindowsGivesTheWholeRecordingsProbabilities) {
    auto d = nemotronDiarizer();
    tavro::testsupport::TempDir temp;
    const fs::path dir = temp.path();
    // Shorter than one window, just past one, and several with a partial last one.
    for (const double seconds : {0.7, 10.4, 23.3}) {
        SCOPED_TRACE(seconds);
        std::vector<std::pair<double, int>> turns;
        for (double at = 0; at < seconds; at += 1.3) turns.push_back({std::min(1.3, seconds - at), static_cast<int>(turns.size() % 3)});
        const auto audio = nemotronScript(turns);
        const auto path = (dir / "script.wav").string();
        tavro::testsupport::writeWav(path, audio, 1, 16000, true);
        const auto whole = d->processComplete(audio);
        const auto file = d->processFile(path);
        EXPECT_EQ(file.samples, static_cast<std::int64_t>(audio.size()));
        ASSERT_EQ(file.frameCount, whole.frameCount);
        ASSERT_EQ(file.probabilities.size(), whole.probabilities.size());
        for (std::size_t i = 0; i < file.probabilities.size(); ++i)
            ASSERT_NEAR(file.probabilities[i], whole.probabilities[i], 1e-3) << i;
        EXPECT_EQ(nemotronTurns(file.probabilities, file.frameCount), nemotronTurns(whole.probabilities, whole.frameCount));
        // Through a sink the same values come chunk by chunk and the result keeps none.
        std::vector<float> sunk;
        std::size_t pieces = 0;
        const auto streamed = d->processFile(path, [&](std::span<const float> p) {
            sunk.insert(sunk.end(), p.begin(), p.end());
            ++pieces;
        });
        EXPECT_TRUE(streamed.probabilities.empty());
        EXPECT_EQ(streamed.frameCount, file.frameCount);
        EXPECT_EQ(sunk, file.probabilities);
        EXPECT_GE(pieces, static_cast<std::size_t>(seconds / 1.0)) << "a chunk at a time";
    }
    const auto missing = dir / "missing.wav";
    EXPECT_THROW(d->processFile(missing), std::exception);
    // A failed file leaves the stream ready for the next one.
    const auto again = d->processFile((dir / "script.wav").string());
    EXPECT_GT(again.frameCount, 0);
}
