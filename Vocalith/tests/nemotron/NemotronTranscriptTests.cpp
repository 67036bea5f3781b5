#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "NemotronTestSupport.hpp"
#include "nemotron/NemotronMultilingualTranscript.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "testsupport/AudioFixtures.hpp"

using namespace vocalith;

namespace {

// The stand-ins' vocabulary: tags 20 to 22 (<en>, <fr>, <de>); tag 45 and id 40 have no piece.
std::shared_ptr<const NemotronMultilingualTokenizer> standInTokenizer() {
    return std::make_shared<const NemotronMultilingualTokenizer>(nemotrontest::folder("bare") / "tokenizer.json",
                                                                 std::set<std::int64_t>{20, 21, 22, 45});
}

const std::set<std::int64_t> kTags{20, 21, 22, 45};

TokenTiming timingAt(int id, double start) { return TokenTiming("\u2581w", id, start, start + 0.08, 1.0f); }

// The lists as plain vectors, changed and read the way the spec words it.
struct Reference {
    std::vector<int> ids;
    std::vector<TokenTiming> timings;

    void insertBlock(const std::vector<int>& block, const std::vector<TokenTiming>& blockTimings, double fallback) {
        const double anchor = blockTimings.empty() ? fallback : blockTimings.front().startTime;
        std::size_t i = 0;
        while (i < timings.size() && !(timings[i].startTime > anchor)) ++i;
        std::size_t j = 0, passed = 0;
        for (; j < ids.size(); ++j) {
            if (kTags.count(ids[j])) continue;
            if (passed == i) break;
            ++passed;
        }
        ids.insert(ids.begin() + std::ptrdiff_t(j), block.begin(), block.end());
        timings.insert(timings.begin() + std::ptrdiff_t(i), blockTimings.begin(), blockTimings.end());
    }
    std::size_t firstAfter(double t) const {
        std::size_t k = 0;
        while (k < timings.size() && !(timings[k].startTime > t)) ++k;
        return k;
    }
    bool anyWithin(double from, double to, int id) const {
        return std::any_of(timings.begin(), timings.end(), [&](const TokenTiming& t) {
            return t.startTime >= from && t.startTime <= to && t.tokenId == id;
        });
    }
};

}  // namespace

// Whatever happens to the lists (live tokens, spliced blocks, cuts, chunks undone), the text and
// language are the tokenizer's decode of the ids and the time lookups those of a plain scan,
// also where a splice left the timings out of order.
TEST(NemotronMultilingualTranscript, FollowsItsListsThroughEveryChange) {
    const auto tokenizer = standInTokenizer();
    std::mt19937 rng(77);
    std::uniform_int_distribution<int> pickId(0, 46), action(0, 19), count(0, 4);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int trial = 0; trial < 150; ++trial) {
        NemotronMultilingualTranscript t;
        Reference ref;
        std::optional<Reference> undoTo;
        std::size_t spliceEnd = 0;
        double clock = 0;
        for (int step = 0; step < 60; ++step) {
            const int a = action(rng);
            if (a < 10) {  // live tokens, one timing for each that is no tag
                for (int n = count(rng); n > 0; --n) {
                    const int id = pickId(rng);
                    clock += unit(rng) < 0.3 ? 0.0 : 0.08 * (1 + count(rng));
                    t.accumulatedTokenIds.push_back(id);
                    ref.ids.push_back(id);
                    if (!kTags.count(id)) {
                        t.accumulatedTokenTimings.push_back(timingAt(id, clock));
                        ref.timings.push_back(timingAt(id, clock));
                    }
                }
            } else if (a < 13) {  // a re-decoded block somewhere in the recent past
                std::vector<int> block;
                std::vector<TokenTiming> blockTimings;
                double at = std::max(0.0, clock - 2.0 * unit(rng));
                for (int n = count(rng); n > 0; --n) {
                    const int id = 1 + pickId(rng) % 19;
                    block.push_back(id);
                    if (unit(rng) < 0.9) blockTimings.push_back(timingAt(id, at));
                    at += 0.08 * count(rng);
                }
                if (blockTimings.size() != block.size()) blockTimings.clear();
                const double fallback = std::max(0.0, clock - unit(rng));
                t.insertBlock(block, blockTimings, kTags, fallback);
                ref.insertBlock(block, blockTimings, fallback);
                spliceEnd = ref.ids.size();
            } else if (a < 15 && !ref.ids.empty()) {  // what a failed re-decode appended, cut again
                // (never below what stood at the undo's opening or its last splice: a cut takes back
                // what came after them)
                const std::size_t floor = undoTo ? std::min(ref.ids.size(), std::max(undoTo->ids.size(), spliceEnd)) : 0;
                const auto ids = std::max(floor, ref.ids.size() - std::min<std::size_t>(ref.ids.size(), count(rng)));
                std::size_t nonTags = 0;
                for (std::size_t k = 0; k < ids; ++k) nonTags += kTags.count(ref.ids[k]) ? 0 : 1;
                const auto timings = std::min(nonTags, ref.timings.size());
                t.truncate(ids, timings);
                ref.ids.resize(ids);
                ref.timings.resize(timings);
            } else if (a < 17) {
                t.openUndo();
                undoTo = ref;
                spliceEnd = 0;
            } else if (a < 18 && undoTo) {
                t.undo();
                ref = *undoTo;
                undoTo.reset();
            } else if (a < 19) {
                t.closeUndo();
                undoTo.reset();
            } else {
                (void)t.decoded(tokenizer);  // the text asked for between changes
            }
            ASSERT_EQ(t.accumulatedTokenIds, ref.ids) << "trial " << trial << " step " << step;
            ASSERT_EQ(t.accumulatedTokenTimings.size(), ref.timings.size());
            const auto whole = tokenizer->decode(ref.ids);
            ASSERT_EQ(t.decoded(tokenizer), whole) << "trial " << trial << " step " << step;
            ASSERT_EQ(t.text(tokenizer), whole.text);
            for (const double at : {clock - 1.0, clock - 0.3, clock - 0.08, clock, unit(rng) * clock}) {
                ASSERT_EQ(t.firstTimingStartingAfter(at), ref.firstAfter(at)) << at;
                const int id = 1 + pickId(rng) % 19;
                ASSERT_EQ(t.anyTimingStartingWithin(at, at + 0.4, [&](const TokenTiming& x) { return x.tokenId == id; }),
                          ref.anyWithin(at, at + 0.4, id));
            }
        }
        t.clearTokens();
        EXPECT_EQ(t.decoded(tokenizer), NemotronMultilingualDecoded{});
        EXPECT_EQ(t.tokensConvertedToText(), 0u);
        EXPECT_EQ(t.timingsRead(), 0u);
    }
}

// Late in a long stream, the text turns only new ids into text, a span's lookup reads only the
// timings since the span began, and a block spliced in near the end turns only the ids after it
// (and at most a few dozen before) into text again.
TEST(NemotronMultilingualTranscript, LateWorkCostsWhatEarlyWorkDoes) {
    const auto tokenizer = standInTokenizer();
    NemotronMultilingualTranscript t;
    double clock = 0;
    const auto liveChunk = [&](int tokens) {
        for (int n = 0; n < tokens; ++n) {
            clock += 0.08;
            const int id = 1 + n % 19;
            t.accumulatedTokenIds.push_back(id);
            t.accumulatedTokenTimings.push_back(timingAt(id, clock));
        }
        (void)t.text(tokenizer);
    };
    const auto readForSpan = [&] {
        const auto before = t.timingsRead();
        (void)t.anyTimingStartingWithin(clock - 1.0, clock + 0.4, [](const TokenTiming&) { return false; });
        return t.timingsRead() - before;
    };
    // A lookup after every chunk, as spans close at every pause.
    std::vector<std::size_t> reads;
    for (int chunk = 0; chunk < 5000; ++chunk) {
        liveChunk(10);
        reads.push_back(readForSpan());
    }
    ASSERT_EQ(t.accumulatedTokenIds.size(), 50000u);
    EXPECT_EQ(t.tokensConvertedToText(), 50000u);  // each id once
    // The chunk's ten new timings and the thirteen of the last second, at the hundredth chunk as at the last.
    EXPECT_EQ(reads[100], 23u);
    EXPECT_EQ(reads.back(), reads[100]);
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), reads[100]);

    // A block spliced one second back: the text of the ids after it, and of up to a mark's worth
    // of ids before it, is made again.
    const auto converted = t.tokensConvertedToText();
    t.openUndo();
    const std::vector<int> block{10, 11};
    const std::vector<TokenTiming> blockTimings{timingAt(10, clock - 1.0), timingAt(11, clock - 0.96)};
    t.insertBlock(block, blockTimings, kTags, 0.0);
    EXPECT_EQ(t.decoded(tokenizer), tokenizer->decode(t.accumulatedTokenIds));
    EXPECT_LE(t.tokensConvertedToText() - converted, 64u + 2u + 13u);
    t.undo();
    EXPECT_EQ(t.accumulatedTokenIds.size(), 50000u);
    EXPECT_EQ(t.decoded(tokenizer), tokenizer->decode(t.accumulatedTokenIds));
    EXPECT_LE(t.tokensConvertedToText() - converted, 2 * (64u + 2u + 13u));
}

// Ten minutes of dictation through the multilingual recognizer with its speech stand-in: every
// partial is the tokenizer's decode of all the ids, each id is turned into text once, and the
// rescue tracking that closes a span at every pause reads the timings of that span, not those of
// the stream.
TEST(NemotronMultilingualTranscript, ALongStreamCostsTheSameLateAsEarly) {
    if (!StreamingNemotronMultilingualAsrManager::blankRescueEnabled() ||
        StreamingNemotronMultilingualAsrManager::rescueRmsThreshold() <= 0) {
        GTEST_SKIP() << "blank rescue switched off in this environment";
    }
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(nemotrontest::folder("speech"));
    m.reset();
    std::string latest;
    m.setPartialCallback([&](const std::string& text) { latest = text; });
    const auto tokenizer = m.state().models.tokenizer;
    const auto& d = m.state().decode;
    const auto speech = tavro::testsupport::dictationSpeech(1, 600);
    std::vector<float> buffer(1600);
    std::size_t mostRead = 0, pauses = 0;
    for (std::size_t at = 0; at + buffer.size() <= speech.size(); at += buffer.size()) {
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(speech[at + i]) / 32768.0f;
        const auto read = d.timingsRead();
        const bool open = d.rescueSpanOpen;
        m.process(std::span<const float>(buffer));
        mostRead = std::max(mostRead, d.timingsRead() - read);
        pauses += open && !d.rescueSpanOpen ? 1 : 0;
        ASSERT_EQ(d.tokensConvertedToText(), d.accumulatedTokenIds.size()) << "at sample " << at;
        if (at % (60 * 16000) == 0) {
            ASSERT_EQ(latest, tokenizer->decode(d.accumulatedTokenIds).text) << "at sample " << at;
        }
    }
    EXPECT_GT(pauses, 100u);
    EXPECT_GT(d.accumulatedTokenTimings.size(), 3000u);
    // A span of speech is at most a few seconds: its timings and the ones new since the last pause.
    EXPECT_LT(mostRead, 200u);
    EXPECT_EQ(m.detectedBlankSpanCount(), 0);  // every span of speech had its words
    // The padded rest may add a word to the last partial.
    EXPECT_TRUE(m.finish().starts_with(latest));
    EXPECT_EQ(d.tokensConvertedToText(), 0u);
}
