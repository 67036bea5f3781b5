// The diarizer cache, the frame-probability spans and the engine choice with its fallbacks,
// inside the test process with loaders and frame diarizers the tests script.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <set>
#include <span>

#include <nlohmann/json.hpp>

#include "DiarizationEngines.hpp"
#include "FrameProbabilitiesFile.hpp"
#include "diarization/offline/OfflineDiarizerManager.hpp"
#include "tavro/PrivateFolder.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using namespace vocalith_run;
using nlohmann::json;
using Kind = DiarizerCacheKey::Kind;
using tavro::testsupport::TempDir;
namespace fs = std::filesystem;
constexpr auto none = std::nullopt;

struct CountingLoader {
    std::shared_ptr<int> loads = std::make_shared<int>(0);
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);
    OfflineDiarizerCache::Loader loader() const {
        return [loads = loads, fail = fail](const vocalith::OfflineDiarizerConfig& config) {
            ++*loads;
            if (*fail) throw std::runtime_error("no models here");
            return std::make_shared<vocalith::OfflineDiarizerManager>(config);
        };
    }
};

// One frame diarizer whose probabilities the test gives, all at once or in pieces of `piece`
// values, with `afterPiece` called after each piece is given.
struct ScriptedFrames : FrameDiarizer {
    std::vector<float> probs;
    std::int64_t frames = 0, slots = 0;
    std::size_t piece = 0;
    bool heardAudio = true;
    std::function<void()> afterPiece;
    std::int64_t speakerSlots() const override { return slots; }
    Output processFile(const std::filesystem::path&, const FrameSink& sink) override {
        const std::span<const float> all(probs);
        for (std::size_t at = 0; at == 0 || at < all.size(); at += piece ? piece : all.size() + 1) {
            sink(all.subspan(at, std::min(piece ? piece : all.size(), all.size() - at)));
            if (afterPiece) afterPiece();
        }
        return {frames, heardAudio};
    }
};

struct ScriptedBackend {
    std::shared_ptr<ScriptedFrames> diarizer = std::make_shared<ScriptedFrames>();
    std::shared_ptr<int> loads = std::make_shared<int>(0);
    std::shared_ptr<bool> fail = std::make_shared<bool>(false);
    FrameDiarizerBackend backend() const {
        return {[](const std::string& preset) { return preset == "offline" || preset == "fast"; },
                [d = diarizer, loads = loads, fail = fail](const std::string&, const std::string&) -> std::shared_ptr<FrameDiarizer> {
                    ++*loads;
                    if (*fail) throw std::runtime_error("bundle damaged");
                    return d;
                }};
    }
};

// Slot runs as [start, end) frames over `frames` frames, probability 0.9 inside, 0.1 outside.
std::vector<float> probabilities(std::int64_t frames, const std::vector<std::vector<FrameRun>>& slots) {
    std::vector<float> p(static_cast<std::size_t>(frames) * slots.size(), 0.1f);
    for (std::size_t s = 0; s < slots.size(); ++s)
        for (const auto& [a, b] : slots[s])
            for (auto f = a; f < b; ++f) p[static_cast<std::size_t>(f) * slots.size() + s] = 0.9f;
    return p;
}

std::string describe(const std::vector<SpeakerSpan>& spans) {
    std::string out;
    for (const auto& s : spans) {
        out += s.speakerId + ":" + std::to_string(static_cast<int>(std::lround(s.startTimeSeconds * 100))) + "-" +
               std::to_string(static_cast<int>(std::lround(s.endTimeSeconds * 100))) + " ";
    }
    return out;
}

}  // namespace

TEST(DiarizerCacheTest, KeysKeepExactCountsAndBoundsApart) {
    struct Case {
        std::optional<std::int64_t> num, max;
        Kind kind;
        std::int64_t value;
    };
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    for (const Case& c : {Case{none, none, Kind::automatic, 0}, Case{0, none, Kind::automatic, 0},
                          Case{-3, -1, Kind::automatic, 0}, Case{2, 5, Kind::exact, 2}, Case{none, 4, Kind::maximum, 4},
                          Case{0, 4, Kind::maximum, 4}, Case{1001, none, Kind::exact, kMaxSpeakerCount},
                          Case{none, 1, Kind::maximum, 1}, Case{huge, none, Kind::exact, kMaxSpeakerCount},
                          Case{none, huge, Kind::maximum, kMaxSpeakerCount}}) {
        const auto key = DiarizerCacheKey::of(c.num, c.max);
        EXPECT_EQ(key.kind, c.kind) << c.num.value_or(-99) << "/" << c.max.value_or(-99);
        EXPECT_EQ(key.value, c.value);
    }
    EXPECT_NE(DiarizerCacheKey::of(1, none), DiarizerCacheKey::of(none, 1));

    const auto exact = makeDiarizerConfig(2, 5);
    EXPECT_EQ(exact.clustering.numSpeakers, 2);
    EXPECT_FALSE(exact.clustering.maxSpeakers || exact.clustering.minSpeakers);
    const auto bound = makeDiarizerConfig(none, 4);
    EXPECT_EQ(bound.clustering.maxSpeakers, 4);
    EXPECT_FALSE(bound.clustering.numSpeakers || bound.clustering.minSpeakers);
    const auto defaults = vocalith::OfflineDiarizerConfig::defaultConfig();
    const auto automatic = makeDiarizerConfig(0, none);
    EXPECT_EQ(automatic.clustering.numSpeakers, defaults.clustering.numSpeakers);
    EXPECT_EQ(automatic.clustering.maxSpeakers, defaults.clustering.maxSpeakers);
    EXPECT_EQ(automatic.clustering.threshold, defaults.clustering.threshold);
}

TEST(DiarizerCacheTest, HoldsThreeAndEvictsTheLeastRecentlyUsed) {
    CountingLoader counting;
    OfflineDiarizerCache cache(counting.loader());
    const auto first = cache.getOfflineDiarizer(1, none);
    cache.getOfflineDiarizer(2, none);
    cache.getOfflineDiarizer(none, 3);
    EXPECT_EQ(cache.getOfflineDiarizer(1, none), first) << "a hit loads nothing";
    EXPECT_EQ(*counting.loads, 3);
    cache.getOfflineDiarizer(4, none);  // evicts 2, the least recently used
    EXPECT_EQ(*counting.loads, 4);
    EXPECT_TRUE(cache.diarizerIsLoaded(1, none));
    EXPECT_FALSE(cache.diarizerIsLoaded(2, none));
    EXPECT_TRUE(cache.diarizerIsLoaded(none, 3));
    EXPECT_EQ(cache.lruForTesting().size(), 3u);
    EXPECT_EQ(first->config().clustering.numSpeakers, 1);

    cache.dropOfflineDiarizer(9, none);  // not cached: nothing changes
    EXPECT_EQ(cache.lruForTesting().size(), 3u);
    cache.dropOfflineDiarizer(1, none);
    EXPECT_FALSE(cache.diarizerIsLoaded(1, none));
    EXPECT_EQ(cache.lruForTesting().size(), 2u);

    // A failed load caches nothing; the next request loads afresh.
    *counting.fail = true;
    EXPECT_THROW(cache.getOfflineDiarizer(7, none), std::runtime_error);
    EXPECT_FALSE(cache.diarizerIsLoaded(7, none));
    *counting.fail = false;
    cache.getOfflineDiarizer(7, none);
    EXPECT_TRUE(cache.diarizerIsLoaded(7, none));
    cache.clear();
    EXPECT_FALSE(cache.diarizerIsLoaded(7, none));
    EXPECT_TRUE(cache.lruForTesting().empty());
}

TEST(Nemotron3SpansTest, HysteresisGapsShortRunsAndEchoes) {
    Nemotron3Options defaults;
    struct Case {
        const char* name;
        std::int64_t frames;
        std::vector<std::vector<FrameRun>> runs;
        std::string spans;
    };
    const Case cases[] = {
        {"one run", 300, {{{100, 180}}}, "N0:100-180 "},
        {"open at the end", 200, {{{150, 200}}}, "N0:150-200 "},
        {"gap of 0.70 s bridged", 400, {{{0, 50}, {120, 200}}}, "N0:0-200 "},
        {"gap of 0.75 s kept", 400, {{{0, 50}, {125, 200}}}, "N0:0-50 N0:125-200 "},
        {"ten frames dropped, eleven kept", 400, {{{0, 10}, {200, 211}}}, "N0:200-211 "},
        {"echo slot dropped", 400, {{{0, 200}}, {{100, 200}}}, "N0:0-200 "},
        {"identical slots keep the first", 400, {{{0, 200}}, {{0, 200}}}, "N0:0-200 "},
        {"sorted by start over slots", 400, {{{200, 300}}, {{0, 100}}}, "N1:0-100 N0:200-300 "},
        {"no slots", 100, {}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(nemotron3Spans(probabilities(c.frames, c.runs), c.frames,
                                          static_cast<std::int64_t>(c.runs.size()), defaults)),
                  c.spans)
            << c.name;
    }
    EXPECT_TRUE(nemotron3Spans({}, 0, 8, defaults).empty());
    // The onset is above `threshold`, the run goes on while above `offset`.
    Nemotron3Options hysteresis;
    hysteresis.threshold = 0.8f;
    hysteresis.offset = 0.3f;
    hysteresis.fillGap = 0;
    std::vector<float> p(300, 0.0f);
    for (int f = 50; f < 60; ++f) p[f] = 0.6f;    // never above the onset
    for (int f = 100; f < 200; ++f) p[f] = 0.5f;  // carried on by the offset...
    p[100] = 0.9f;                                 // ...after an onset
    p[150] = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(describe(nemotron3Spans(p, 300, 1, hysteresis)), "N0:100-150 ");
    // No echo removal at a ratio of 1.
    Nemotron3Options keepEchoes;
    keepEchoes.echoOverlap = 1.0f;
    EXPECT_EQ(describe(nemotron3Spans(probabilities(400, {{{0, 200}}, {{100, 200}}}), 400, 2, keepEchoes)),
              "N0:0-200 N1:100-200 ");
    EXPECT_EQ(std::lround(nemotron3Spans(probabilities(300, {{{100, 180}}}), 300, 1, defaults)[0].endTimeSeconds * 1e6),
              std::lround(180 * 0.01f * 1e6));
}

// A file's probabilities arrive a chunk at a time: pieces of any length, cut anywhere within a
// frame, give the spans of the whole recording, and frames never given count as 0.
TEST(Nemotron3SpansTest, SpansBuiltAsTheProbabilitiesComeMatchTheWholeRecording) {
    std::mt19937 rng(3);
    Nemotron3Options defaults, noBridges, lowOffset, everything;
    noBridges.fillGap = 0;
    lowOffset.offset = -0.1f;
    everything.minDuration = 0;
    everything.echoOverlap = 1.0f;
    for (const auto& options : {defaults, noBridges, lowOffset, everything}) {
        const std::int64_t frames = 3000, slots = 4;
        std::vector<float> p(static_cast<std::size_t>(frames * slots));
        // Runs of random lengths around the thresholds, so that onsets, offsets, gaps and
        // lengths near every bound occur.
        std::uniform_int_distribution<int> length(1, 120);
        std::uniform_real_distribution<float> level(0.0f, 1.0f);
        for (std::int64_t s = 0; s < slots; ++s)
            for (std::int64_t f = 0; f < frames;) {
                const float v = level(rng);
                for (int n = length(rng); n > 0 && f < frames; --n, ++f) p[static_cast<std::size_t>(f * slots + s)] = v;
            }
        const auto whole = describe(nemotron3Spans(p, frames, slots, options));
        ASSERT_FALSE(whole.empty());
        for (int round = 0; round < 3; ++round) {
            Nemotron3SpanBuilder builder(slots, options);
            std::uniform_int_distribution<std::size_t> piece(0, 700);
            for (std::size_t at = 0; at < p.size();) {
                const std::size_t n = std::min(piece(rng), p.size() - at);
                builder.add(std::span<const float>(p).subspan(at, n));
                at += n;
            }
            EXPECT_EQ(describe(builder.finish(frames)), whole);
        }
        // Half the values given: the rest counts as 0, as in a shorter probability array.
        Nemotron3SpanBuilder half(slots, options);
        half.add(std::span<const float>(p).first(p.size() / 2 + 1));
        std::vector<float> zeros(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(p.size() / 2 + 1));
        EXPECT_EQ(describe(half.finish(frames)), describe(nemotron3Spans(zeros, frames, slots, options)));
    }
}

// The echo ratios from the runs' ends are those of counting, frame by frame, the runs that cover
// each frame, also for runs that overlap within a slot or reach past the frames.
TEST(Nemotron3SpansTest, EchoRatiosFromRunEndsCountAsEveryFrameDoes) {
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> count(0, 6), start(-20, 500), length(1, 200);
    const std::int64_t frames = 480;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<FrameRun>> runs(4);
        for (auto& slot : runs)
            for (int n = count(rng); n > 0; --n) {
                const std::int64_t a = start(rng);
                slot.emplace_back(a, a + length(rng));
            }
        std::vector<int> cover(frames, 0);
        for (const auto& slot : runs)
            for (const auto& [a, b] : slot)
                for (auto t = std::max<std::int64_t>(a, 0); t < std::min(b, frames); ++t) ++cover[static_cast<std::size_t>(t)];
        const auto ratios = nemotron3EchoRatios(runs, frames);
        ASSERT_EQ(ratios.size(), runs.size());
        for (std::size_t s = 0; s < runs.size(); ++s) {
            ASSERT_EQ(ratios[s].has_value(), !runs[s].empty()) << "round " << round;
            if (runs[s].empty()) continue;
            std::int64_t total = 0, shared = 0;
            for (const auto& [a, b] : runs[s]) {
                total += b - a;
                for (auto t = std::max<std::int64_t>(a, 0); t < std::min(b, frames); ++t) shared += cover[static_cast<std::size_t>(t)] >= 2;
            }
            EXPECT_DOUBLE_EQ(*ratios[s], static_cast<double>(shared) / static_cast<double>(total)) << "round " << round << " slot " << s;
        }
    }
}

TEST(Nemotron3SpansTest, EchoRatiosAndTheSpeakerBound) {
    const std::vector<std::vector<FrameRun>> runs{{{0, 200}}, {{100, 200}}, {}};
    EXPECT_EQ(nemotron3EchoSlots(runs, 400, 0.92f), (std::set<std::size_t>{1}));
    EXPECT_EQ(nemotron3EchoSlots(runs, 400, 0.5f), (std::set<std::size_t>{1})) << "the lowest ratio survives";
    EXPECT_TRUE(nemotron3EchoSlots({{}, {}}, 10, 0.0f).empty());

    const std::vector<SpeakerSpan> spans{{"N0", 0, 1}, {"N1", 1, 4}, {"N2", 4, 6}, {"N0", 6, 7}};
    // N0 and N2 speak as long; the one heard first stays.
    EXPECT_EQ(describe(boundSpeakerCount(spans, 2)), "N0:0-100 N1:100-400 N0:600-700 ");
    EXPECT_EQ(describe(boundSpeakerCount(spans, 3)), describe(spans));
    EXPECT_EQ(describe(boundSpeakerCount(spans, none)), describe(spans));
}

TEST(DiarizationRequestTest, EngineOptionsAndNumbers) {
    EXPECT_EQ(diarizerEngine(nullptr), DiarizerEngine::community1);
    for (const json& v : {json("Nemotron3"), json(3), json("community1")}) EXPECT_EQ(diarizerEngine(&v), DiarizerEngine::community1);
    const json n3 = "nemotron3";
    EXPECT_EQ(diarizerEngine(&n3), DiarizerEngine::nemotron3);

    struct Case {
        json value;
        std::optional<double> read;
    };
    for (const Case& c : {Case{0.7, 0.7}, Case{3, 3.0}, Case{true, 1.0}, Case{"0.7", 0.7}, Case{" 0.7", none},
                          Case{"0.7x", none}, Case{"", none}, Case{"+1e1", 10.0}, Case{json::array(), none}, Case{nullptr, none}}) {
        EXPECT_EQ(readDouble(&c.value), c.read) << c.value;
    }
    const json raw = {{"threshold", "0.7"}, {"offset", " 0.2"}, {"preset", 5}, {"fillGap", 0}, {"probsPath", "/p"}};
    const auto o = Nemotron3Options::from(&raw);
    EXPECT_EQ(o.threshold, 0.7f);
    EXPECT_EQ(o.offset, 0.5f);
    EXPECT_EQ(o.preset, "offline");
    EXPECT_EQ(o.fillGap, 0.0f);
    EXPECT_EQ(o.minDuration, 0.1f);
    EXPECT_EQ(o.probsPath, std::optional<std::string>("/p"));
    const json notObject = json::array({1});
    EXPECT_EQ(Nemotron3Options::from(&notObject).threshold, 0.5f);

    EXPECT_TRUE(usesNemotron3(DiarizerEngine::nemotron3, none, 8));
    EXPECT_FALSE(usesNemotron3(DiarizerEngine::nemotron3, none, 9));
    EXPECT_FALSE(usesNemotron3(DiarizerEngine::nemotron3, 3, none));
    EXPECT_FALSE(usesNemotron3(DiarizerEngine::community1, none, none));
}

namespace {

// The probabilities in one piece per value, as a run adds them.
std::error_code writeFrameProbabilities(const std::string& path, const std::vector<float>& probs) {
    FrameProbabilitiesFile file;
    if (const std::error_code error = file.open(path)) return error;
    for (const float& p : probs)
        if (const std::error_code error = file.add(std::span(&p, 1))) return error;
    return file.commit();
}

}  // namespace

TEST(DiarizationRequestTest, ProbabilitiesGoOnlyToARegularFileAtomically) {
    TempDir dir;
    const std::string path = dir.file("probs.bin");
    std::ofstream(path) << "old content that is longer";
    ASSERT_FALSE(writeFrameProbabilities(path, {1.0f, -2.5f}));
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x00\x00\x80\x3f", 4));
    EXPECT_EQ(bytes.substr(4, 4), std::string("\x00\x00\x20\xc0", 4));

    // A link is not written through, nor replaced; a folder is left alone: each is the write's error.
    const std::string target = dir.file("precious"), link = dir.file("link");
    std::ofstream(target) << "keep";
    fs::create_symlink(target, link);
    EXPECT_EQ(writeFrameProbabilities(link, {1.0f}), tavro::OwnFileProblem::linkInTheWay);
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream kept(target);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "keep");
    fs::create_directory(dir.file("folder"));
    EXPECT_EQ(writeFrameProbabilities(dir.file("folder"), {1.0f}), std::errc::is_a_directory);
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
    EXPECT_TRUE(writeFrameProbabilities(dir.file("missing/probs.bin"), {1.0f}));
    // Nothing but the named files is left in the folder.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 4u);
}

// A second of audio, an offline loader that fails and a frame diarizer of 3 slots and 400 frames.
class DiarizeSpansTest : public ::testing::Test {
protected:
    void SetUp() override {
        tavro::testsupport::writeWav(wav, std::vector<float>(16000, 0.01f), 1, 16000);
        *offline.fail = true;
        frames.diarizer->slots = 3;
        frames.diarizer->frames = 400;
    }
    TempDir dir;
    // A fallback that fetches its models does so into this test's own model cache, never the user's.
    tavro::testsupport::ScopedEnv dataHome{"XDG_DATA_HOME", std::optional<std::string>(dir.path())};
    const std::string wav = dir.file("a.wav");
    CountingLoader offline;
    ScriptedBackend frames;
};

// The probabilities go to the file's temporary as the diarizer makes them; the host's file is
// replaced only when the whole run has succeeded, holding every value as it was made, and a run
// that fails part way or hears no audio leaves the file as it was and no temporary beside it.
TEST_F(DiarizeSpansTest, FrameProbabilitiesReplaceTheirFileOnlyWhenTheRunSucceeds) {
    ScriptedFrames& diarizer = *frames.diarizer;
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 2.0f);
    for (int i = 0; i < 400 * 3; ++i) diarizer.probs.push_back(uniform(random));
    diarizer.piece = 3 * 25 + 1;  // pieces that end inside a frame
    DiarizationEngines engines(offline.loader(), frames.backend());
    const std::string probs = dir.file("probs.bin");
    auto contents = [&] {
        std::ifstream in(probs, std::ios::binary);
        return in ? std::string((std::istreambuf_iterator<char>(in)), {}) : std::string("(none)");
    };
    auto entries = [&] { return std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()); };
    std::ofstream(probs) << "old";
    std::set<std::string> seen;  // what a host reading the file finds while the run goes on
    std::size_t pieces = 0;
    diarizer.afterPiece = [&] {
        seen.insert(contents());
        ++pieces;
        EXPECT_EQ(entries(), 3) << "the wav, the file and one temporary";
    };
    Nemotron3Options options;
    options.probsPath = probs;
    engines.diarizeSpans(wav, none, none, DiarizerEngine::nemotron3, dir.path(), options);
    EXPECT_EQ(pieces, 16u);
    EXPECT_EQ(seen, std::set<std::string>{"old"});
    static_assert(std::endian::native == std::endian::little, "the file's floats are the memory's");
    const std::string made(reinterpret_cast<const char*>(diarizer.probs.data()), diarizer.probs.size() * 4);
    EXPECT_EQ(contents(), made);
    EXPECT_EQ(entries(), 2);

    // The diarizer fails after a few pieces: community-1 (which fails here too) is the answer, and
    // the file stays as it was; where there was none, none comes.
    diarizer.afterPiece = [&] {
        if (++pieces == 5) throw std::runtime_error("the audio ends early");
    };
    for (const std::string& target : {probs, dir.file("fresh.bin")}) {
        pieces = 0;
        options.probsPath = target;
        EXPECT_THROW(engines.diarizeSpans(wav, none, none, DiarizerEngine::nemotron3, dir.path(), options), std::runtime_error);
        EXPECT_EQ(contents(), made);
        EXPECT_EQ(entries(), 2) << target;
    }
    // No audio: no spans, and no file for them.
    diarizer.afterPiece = nullptr;
    diarizer.heardAudio = false;
    EXPECT_TRUE(engines.diarizeSpans(wav, none, none, DiarizerEngine::nemotron3, dir.path(), options).empty());
    EXPECT_EQ(entries(), 2);
}

TEST(Nemotron3SlotTest, AFailedLoadForgetsItsKeySoTheFolderLoadsAgain) {
    TempDir dir;
    ScriptedBackend scripted;
    Nemotron3Slot slot(scripted.backend());
    auto code = [&](const std::optional<std::string>& d, const std::string& preset) {
        try {
            slot.get(d, preset);
        } catch (const DiarizerLoadError& e) {
            return e.code();
        } catch (const std::exception&) {
            return -1;
        }
        return 0;
    };
    EXPECT_EQ(code(none, "offline"), 3);
    EXPECT_EQ(code(dir.file("missing"), "offline"), 3);
    EXPECT_EQ(code(dir.path(), "nonsense"), 4);
    EXPECT_EQ(*scripted.loads, 0);

    EXPECT_EQ(code(dir.path(), "offline"), 0);
    EXPECT_TRUE(slot.isLoaded(dir.path(), "offline"));
    EXPECT_EQ(code(dir.path(), "offline"), 0);
    EXPECT_EQ(*scripted.loads, 1) << "the loaded diarizer is kept";

    *scripted.fail = true;
    EXPECT_EQ(code(dir.path(), "fast"), -1);
    EXPECT_FALSE(slot.isLoaded(dir.path(), "offline"));
    *scripted.fail = false;
    EXPECT_EQ(code(dir.path(), "offline"), 0) << "the earlier folder and preset load again";
    EXPECT_EQ(*scripted.loads, 3);
    slot.clear();
    EXPECT_FALSE(slot.isLoaded(dir.path(), "offline"));
}

TEST_F(DiarizeSpansTest, EngineChoiceAndFallbacks) {
    frames.diarizer->probs = probabilities(400, {{{0, 100}}, {{150, 250}, {340, 390}}, {{260, 290}}});
    DiarizationEngines engines(offline.loader(), frames.backend());

    Nemotron3Options options;
    options.probsPath = dir.file("probs.bin");
    const auto spans = engines.diarizeSpans(wav, none, none, DiarizerEngine::nemotron3, dir.path(), options);
    EXPECT_EQ(describe(spans), "N0:0-100 N1:150-250 N2:260-290 N1:340-390 ");
    EXPECT_EQ(fs::file_size(dir.file("probs.bin")), 400u * 3 * 4);
    EXPECT_EQ(*offline.loads, 0);
    EXPECT_TRUE(engines.isLoaded(DiarizerEngine::nemotron3, none, none, dir.path()));
    // The host's bound holds for this engine too.
    EXPECT_EQ(describe(engines.diarizeSpans(wav, none, 2, DiarizerEngine::nemotron3, dir.path(), {})),
              "N0:0-100 N1:150-250 N1:340-390 ");

    // An exact count goes straight to community-1, without a word.
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engines.diarizeSpans(wav, 3, none, DiarizerEngine::nemotron3, dir.path(), {}), std::runtime_error);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(*offline.loads, 1) << "a failed offline load is not retried";

    // A folder that is not there falls back, saying why; when the fallback fails too, the host
    // hears both, Nemotron-3's first.
    ::testing::internal::CaptureStderr();
    try {
        engines.diarizeSpans(wav, none, none, DiarizerEngine::nemotron3, dir.file("gone"), {});
        ADD_FAILURE() << "diarized";
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("nemotron3: Nemotron-3 model directory not provided or missing; community-1 fallback: ", 0), 0u)
            << what;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[vocalith-run] nemotron3 unavailable (Nemotron-3 model directory not provided or missing); using community-1\n");

    // A pipeline that fails to process is reloaded and run once more; the second failure is the answer.
    *offline.fail = false;
    *offline.loads = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_THROW(engines.diarizeSpans(wav, none, none, DiarizerEngine::community1, none, {}), std::exception);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[vocalith-run] community-1 failed ("), std::string::npos) << log;
    EXPECT_NE(log.find("); reloading the diarizer and retrying once"), std::string::npos) << log;
    EXPECT_EQ(*offline.loads, 2);

    engines.unloadDiarizer();
    EXPECT_FALSE(engines.isLoaded(DiarizerEngine::nemotron3, none, none, dir.path()));
    EXPECT_FALSE(engines.isLoaded(DiarizerEngine::community1, none, none, none));
}
