#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "InflectTestSupport.hpp"
#include "tts/inflect/InflectManager.hpp"
#include "tts/inflect/InflectModelStore.hpp"
#include "tts/inflect/InflectSymbols.hpp"
#include "tts/inflect/InflectSynthesizer.hpp"
#include "tts/styletts2/StyleTTS2Phonemizer.hpp"

namespace fs = std::filesystem;
using namespace vocalith;
using inflecttest::expectInflectError;
using C = InflectError::Case;
using Samples = std::vector<float>;
using platform::coreml::MLComputeUnits;

namespace {

constexpr float kSpeed = 32.0f;  // short stand-in durations, so a full chunk fits one bucket
const std::string kNotInitialized = "Inflect backend is not initialized; call initialize() first.";

class InflectManagerTest : public hubtest::HubTest {
protected:
    std::unique_ptr<InflectManager> manager(float speed = kSpeed) {
        return std::make_unique<InflectManager>(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly,
                                                InflectConstants::defaultNoiseScale, speed);
    }
    void install() {
        inflecttest::installRepo(cacheDir());
        inflecttest::installFrontEnd(cacheDir());
    }
    // One chunk as the manager hands it to the synthesizer, from a store of its own.
    Samples reference(const std::string& chunk, std::uint64_t seed) {
        if (!referenceStore) {
            referenceStore = std::make_shared<InflectModelStore>(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
            referenceStore->loadIfNeeded();
        }
        return InflectSynthesizer{referenceStore, InflectVariant::micro}.synthesize(
            InflectSymbols::intersperse(InflectSymbols::sequence(chunk)), InflectConstants::defaultNoiseScale, kSpeed,
            seed);
    }
    static Samples joined(std::initializer_list<Samples> parts) {
        Samples out;
        for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    std::shared_ptr<InflectModelStore> referenceStore;
};

TEST_F(InflectManagerTest, NothingSpeaksBeforeInitializeOrAfterCleanup) {
    install();
    auto m = manager();
    EXPECT_FALSE(m->isAvailable());
    EXPECT_EQ(m->sampleRate(), 24000);
    m->cleanup();  // changes nothing
    expectInflectError([&] { m->synthesize("hello", 1); }, C::notInitialized, kNotInitialized);
    expectInflectError([&] { m->synthesizeIpa("h\u0259lo", 1); }, C::notInitialized, kNotInitialized);
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
    m->cleanup();
    EXPECT_FALSE(m->isAvailable());
    expectInflectError([&] { m->synthesizeIpa("h\u0259lo", 1); }, C::notInitialized, kNotInitialized);
    m->initialize();  // a new store, loaded again
    EXPECT_EQ(log.count("encoder loaded from"), 2);
    EXPECT_FALSE(m->synthesizeIpa("h\u0259lo", 1).empty());
}

TEST_F(InflectManagerTest, InitializeLoadsOnceAndTextGoesThroughTheRestrictedLexicon) {
    install();
    auto m = manager();
    m->initialize();
    m->initialize();
    EXPECT_EQ(log.count("encoder loaded from"), 1);
    EXPECT_EQ(log.count("[InflectManager] Inflect micro ready \u2014 lexicon 2 entries, compute cpuOnly"), 1);
    EXPECT_EQ(server->requestCount(), 0u);
    // The two-scalar token of "cat" is not an Inflect symbol and was dropped from the lexicon.
    const StyleTTS2Phonemizer phonemizer({{"hello", {"h", "\u0259", "l", "o"}}, {"cat", {"k", "\u00E6", "t"}}},
                                         {{"NASA", {"n", "\u00E6", "s", "\u0259"}}});
    for (const char* text : {"hello", "cat hello"}) {
        const Samples spoken = m->synthesize(text, 9);
        EXPECT_FALSE(spoken.empty());
        EXPECT_EQ(spoken, m->synthesizeIpa(phonemizer.phonemize(text), 9)) << text;
    }
}

TEST_F(InflectManagerTest, AFailedEnglishFrontEndFailsInitialize) {
    inflecttest::installRepo(cacheDir());
    inflecttest::installFrontEnd(cacheDir(), /*withLexicon=*/false);  // and the hub has no lexicon either
    auto m = manager();
    EXPECT_ANY_THROW(m->initialize());
    EXPECT_FALSE(m->isAvailable());
    EXPECT_TRUE(log.contains("[InflectManager] English frontend load failed ("));
    expectInflectError([&] { m->synthesizeIpa("h\u0259lo", 1); }, C::notInitialized, kNotInitialized);
    // Once the lexicon is there, a later initialize succeeds.
    hubtest::writeFile(cacheDir() / "kokoro" / "us_lexicon_cache.json", inflecttest::kLexicon);
    m->initialize();
    EXPECT_TRUE(m->isAvailable());
}

TEST_F(InflectManagerTest, PhonemesWithNothingToSayAreRefused) {
    install();
    auto m = manager();
    m->initialize();
    for (const char* blank : {"", "   \n"})
        expectInflectError([&] { m->synthesizeIpa(blank, 1); }, C::inputProcessingFailed,
                           "Inflect input processing failed: no speakable phonemes in input");
    expectInflectError([&] { m->synthesizeIpa("12345", 1); }, C::inputProcessingFailed,
                       "Inflect input processing failed: synthesis produced no audio");
}

TEST_F(InflectManagerTest, ChunksJoinWithPausesSetByTheEndOfThePreviousChunk) {
    install();
    auto m = manager();
    m->initialize();
    const std::string body(239, 'a');
    struct Case {
        std::string end;
        std::size_t pause;
    };
    for (const Case& c : {Case{"?", 6720}, Case{"\u2014", 1920}, Case{",", 2160}}) {
        const std::string first = body + c.end;
        EXPECT_EQ(m->synthesizeIpa(first + " bb", 5), joined({reference(first, 5), Samples(c.pause, 0.0f),
                                                                reference("bb", 6)}))
            << c.end;
    }
    // The second chunk's seed wraps to 0, which the synthesizer replaces by its default state.
    const std::string first = body + ".";
    EXPECT_EQ(m->synthesizeIpa(first + " bb", std::numeric_limits<std::uint64_t>::max()),
              joined({reference(first, std::numeric_limits<std::uint64_t>::max()), Samples(5280, 0.0f),
                      reference("bb", 0x9E3779B97F4A7C15ull)}));
    // A chunk of no known symbol is skipped, yet its pause is kept even before any audio.
    EXPECT_EQ(m->synthesizeIpa(std::string(240, '1') + " bb", 5), joined({Samples(1920, 0.0f), reference("bb", 6)}));
}

TEST_F(InflectManagerTest, CombiningMarksNeverPushAChunkPastTheEncoder) {
    install();
    auto m = manager();
    m->initialize();
    std::string marked;
    for (int i = 0; i < 200; ++i) marked += "\u0259\u0329";  // 200 characters, 400 scalars
    const std::string firstChunk = marked.substr(0, 120 * 4), secondChunk = marked.substr(120 * 4);
    EXPECT_EQ(m->synthesizeIpa(marked, 3),
              joined({reference(firstChunk, 3), Samples(1920, 0.0f), reference(secondChunk, 4)}));
}

TEST_F(InflectManagerTest, DownloadAndCreateFetchesTheRepositoryFromTheHub) {
    inflecttest::installFrontEnd(cacheDir());
    try {  // an empty hub
        InflectManager::downloadAndCreate(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "no error from an empty hub";
    } catch (const InflectError& e) {
        EXPECT_EQ(e.errorCase(), C::downloadFailed) << e.what();
    }
    inflecttest::publishMicro(fixtures.path());
    const auto m = InflectManager::downloadAndCreate(InflectVariant::micro, cacheDir(), MLComputeUnits::cpuOnly);
    EXPECT_TRUE(m->isAvailable());
    EXPECT_TRUE(fs::exists(cacheDir() / "inflect-v2-coreml" / "micro" / "synthesizer_f1024.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(m->synthesizeIpa("h\u0259lo", 2).empty());
}

}  // namespace
