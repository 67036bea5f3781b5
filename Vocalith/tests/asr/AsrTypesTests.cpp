#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AsrTestSupport.hpp"
#include "asr/ASRConfig.hpp"
#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/ASRResult.hpp"
#include "asr/TdtDecoderState.hpp"
#include "asr/TdtEmissionDelay.hpp"

using namespace vocalith;

TEST(ASRConfigTest, DefaultsMatchTheRecognizerSettings) {
    const ASRConfig& c = ASRConfig::defaultConfig();
    EXPECT_EQ(c.sampleRate, 16000);
    EXPECT_EQ(c.encoderHiddenSize, 1024);
    EXPECT_EQ(c.parallelChunkConcurrency, 4);
    EXPECT_TRUE(c.streamingEnabled);
    EXPECT_EQ(c.streamingThreshold, 480000);
    EXPECT_FALSE(c.melChunkContextOverride.has_value());
    EXPECT_FALSE(c.dualDecodeArbitration);
    EXPECT_TRUE(c.seamGapRepair);
    EXPECT_DOUBLE_EQ(c.seamGapRepairMinGapSeconds, 1.5);
    EXPECT_EQ(c.tdtConfig, TdtConfig::defaultConfig());

    const TdtConfig& t = TdtConfig::defaultConfig();
    EXPECT_TRUE(t.includeTokenDuration);
    EXPECT_EQ(t.durationBins, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(t.blankId, 8192);
    EXPECT_EQ(t.maxSymbolsPerStep, 10);
    EXPECT_EQ(t.boundarySearchFrames, 20);
    EXPECT_EQ(t.maxTokensPerChunk, 150);
    EXPECT_EQ(t.consecutiveBlankLimit, 5);
}

TEST(ASRConfigTest, InitializerRaisesConcurrencyAndMinimumGap) {
    const auto make = [](int concurrency, std::optional<bool> mel, double gap) {
        return ASRConfig(16000, TdtConfig::defaultConfig(), 1024, concurrency, true, 480000, mel, false, true, gap);
    };
    EXPECT_EQ(make(0, std::nullopt, 1.5).parallelChunkConcurrency, 1);
    EXPECT_EQ(make(-3, std::nullopt, 1.5).parallelChunkConcurrency, 1);
    EXPECT_EQ(make(6, std::nullopt, 1.5).parallelChunkConcurrency, 6);
    EXPECT_DOUBLE_EQ(make(4, std::nullopt, 0.2).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_DOUBLE_EQ(make(4, std::nullopt, std::nan("")).seamGapRepairMinGapSeconds, 0.5);
    EXPECT_DOUBLE_EQ(make(4, std::nullopt, 2.5).seamGapRepairMinGapSeconds, 2.5);
    EXPECT_FALSE(make(4, std::nullopt, 1.5).melChunkContextOverride.has_value());
    EXPECT_TRUE(make(4, std::nullopt, 1.5).melChunkContext());
    EXPECT_FALSE(make(4, false, 1.5).melChunkContext());
}

TEST(ASRResultTest, JSONWritesOnlyPresentOptionals) {
    ASRResult bare{"hi", 0.9f, 1.5, 0.25, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(toJSON(bare), R"({"text":"hi","confidence":0.9,"duration":1.5,"processingTime":0.25})");

    ASRResult full = bare;
    full.tokenTimings = std::vector<TokenTiming>{{" hi", 7, 0.0, 0.08, 0.5f}};
    full.performanceMetrics = ASRPerformanceMetrics{0.1, 0.2, 0.3, 0.6, 25.0f, 120.5f, std::nullopt};
    full.ctcDetectedTerms = std::vector<std::string>{"Zorvex"};
    full.ctcAppliedTerms = std::vector<std::string>{};
    const std::string json = toJSON(full);
    EXPECT_EQ(json,
              R"({"text":"hi","confidence":0.9,"duration":1.5,"processingTime":0.25,)"
              R"("tokenTimings":[{"token":" hi","tokenId":7,"startTime":0.0,"endTime":0.08,"confidence":0.5}],)"
              R"("performanceMetrics":{"preprocessorTime":0.1,"encoderTime":0.2,"decoderTime":0.3,)"
              R"("totalProcessingTime":0.6,"rtfx":25.0,"peakMemoryMB":120.5},)"
              R"("ctcDetectedTerms":["Zorvex"],"ctcAppliedTerms":[]})");
    EXPECT_EQ(asrResultFromJSON(json), full);
    EXPECT_EQ(asrResultFromJSON(toJSON(bare)), bare);
}

TEST(ASRResultTest, JSONDecodingRejectsMissingOrMistypedKeys) {
    const char* bad[] = {
        R"({"confidence":0.9,"duration":1,"processingTime":0})",               // no text
        R"({"text":"a","confidence":"x","duration":1,"processingTime":0})",   // wrong kind
        R"({"text":"a","confidence":1,"duration":1,"processingTime":0,"tokenTimings":[{"token":"a"}]})",
        R"([1,2])",
        R"({"text":)",
    };
    for (const char* text : bad) EXPECT_THROW(asrResultFromJSON(text), ASRJSONError) << text;
    EXPECT_THROW(wordTimingFromJSON(R"({"word":"a","startTime":0})"), ASRJSONError);
    EXPECT_EQ(wordTimingFromJSON(R"({"word":"a","startTime":0,"endTime":0.5})"), WordTiming("a", 0, 0.5));
}

TEST(ASRResultTest, RtfxAndRescoring) {
    ASRResult r{"a b", 0.7f, 10.0, 2.0, std::vector<TokenTiming>{{" a", 1, 0, 0.1, 0.7f}}, std::nullopt,
                std::nullopt, std::nullopt};
    EXPECT_FLOAT_EQ(r.rtfx(), 5.0f);
    ASRResult zero = r;
    zero.processingTime = 0;
    EXPECT_TRUE(std::isinf(zero.rtfx()));

    ASRResult rescored = r.withRescoring("a c", std::vector<std::string>{"c"}, std::nullopt);
    EXPECT_EQ(rescored.text, "a c");
    EXPECT_EQ(rescored.ctcDetectedTerms, std::vector<std::string>{"c"});
    EXPECT_FALSE(rescored.ctcAppliedTerms.has_value());
    EXPECT_EQ(rescored.confidence, r.confidence);
    EXPECT_EQ(rescored.tokenTimings, r.tokenTimings);
    EXPECT_EQ(rescored.duration, r.duration);
}

TEST(ASRResultTest, MetricsSummary) {
    ASRPerformanceMetrics m{0.1234, 0.5, 1.0, 1.6234, 12.34f, 256.06f, std::nullopt};
    EXPECT_EQ(m.summary(),
              "Performance Metrics:\n- Preprocessor: 0.123s\n- Encoder: 0.500s\n- Decoder: 1.000s\n- Total: 1.623s\n"
              "- RTFx: 12.3x real-time\n- Peak Memory: 256.1 MB\n- GPU Utilization: N/A");
    m.gpuUtilization = 12.34f;
    EXPECT_TRUE(m.summary().ends_with("- GPU Utilization: 12.3%"));
}

TEST(WordTimingsTest, JoinsPiecesIntoWords) {
    const std::string mark = "\u2581";
    struct Case {
        const char* name;
        std::vector<TokenTiming> tokens;
        std::vector<WordTiming> words;
    };
    const std::vector<Case> cases{
        {"marked pieces",
         {{mark + "Hel", 1, 0.0, 0.1, 1}, {"lo", 2, 0.1, 0.2, 1}, {mark + "world", 3, 0.3, 0.5, 1}},
         {{"Hello", 0.0, 0.2}, {"world", 0.3, 0.5}}},
        {"blank-started pieces", {{" a", 1, 0, 1, 1}, {"b", 2, 1, 2, 1}, {" c", 3, 2, 3, 1}}, {{"ab", 0, 2}, {"c", 2, 3}}},
        {"skipped pieces only", {{"<blank>", 1, 0, 1, 1}, {"", 2, 1, 2, 1}, {"<pad>", 3, 2, 3, 1}}, {}},
        {"one unmarked piece", {{"solo", 1, 0.5, 0.7, 1}}, {{"solo", 0.5, 0.7}}},
        {"bare mark starts an empty word", {{mark, 1, 0, 1, 1}, {"x", 2, 1, 2, 1}}, {{"x", 1, 2}}},
        {"a word of white space vanishes", {{mark + "\t", 1, 0, 1, 1}, {mark + "y", 2, 1, 2, 1}}, {{"y", 1, 2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(buildWordTimings(c.tokens), c.words) << c.name;
}

TEST(ASRErrorTest, DescriptionsAreFixedPerCase) {
    EXPECT_STREQ(ASRError::processingFailed("boom").what(), "ASR processing failed: boom");
    EXPECT_STREQ(ASRError::unsupportedPlatform("no").what(), "no");
    EXPECT_STREQ(ASRError::streamingConversionFailed("bad").what(), "Streaming audio conversion failed: bad");
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "denied").what(),
                 "Failed to access audio file at /tmp/a.wav: denied");
    EXPECT_STREQ(ASRError::encoderInstantiationFailed("x").what(), "Encoder ANE program failed to instantiate: x");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 300ms of 16kHz audio.");
    EXPECT_STREQ(ASRError::modelLoadFailed().what(), "Failed to load Parakeet CoreML models.");
    EXPECT_STREQ(ASRError::modelCompilationFailed().what(), "CoreML model compilation failed after recovery attempts.");
}

TEST(TdtDurationMappingTest, MapsClassesAndRejectsOthers) {
    const auto& bins = TdtConfig::defaultConfig().durationBins;
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(4, bins), 4);
    EXPECT_EQ(TdtDurationMapping::mapDurationBin(0, bins), 0);
    for (int bad : {5, -1}) {
        try {
            TdtDurationMapping::mapDurationBin(bad, bins);
            FAIL() << bad;
        } catch (const ASRError& e) {
            EXPECT_EQ(e.payload(), "Duration bin index out of range: " + std::to_string(bad));
        }
    }
}

TEST(TdtEmissionDelayTest, ParsesSignedIntegersAndFallsBackToOne) {
    EXPECT_EQ(TdtEmissionDelay::parse(std::nullopt), 1);
    EXPECT_EQ(TdtEmissionDelay::parse(""), 1);
    EXPECT_EQ(TdtEmissionDelay::parse("abc"), 1);
    EXPECT_EQ(TdtEmissionDelay::parse("2x"), 1);
    EXPECT_EQ(TdtEmissionDelay::parse("+"), 1);
    EXPECT_EQ(TdtEmissionDelay::parse("+-3"), 1);
    EXPECT_EQ(TdtEmissionDelay::parse("0"), 0);
    EXPECT_EQ(TdtEmissionDelay::parse("+3"), 3);
    EXPECT_EQ(TdtEmissionDelay::parse("-2"), -2);
    asrtest::ScopedEnv env("TDT_EMISSION_DELAY_FRAMES", "7");
    EXPECT_EQ(TdtEmissionDelay::currentFrames(), 7);
}

TEST(ASRConstantsTest, HelpersAndPunctuationIds) {
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1280), 1);
    EXPECT_EQ(ASRConstants::calculateEncoderFrames(1281), 2);
    EXPECT_EQ(ASRConstants::minimumRequiredSamples(16000), 4800);
    const std::string mark = "\u2581";
    Vocabulary vocab{{1, mark + "."}, {2, mark + " ."}, {3, "\uFF1F"}, {4, " !"}, {5, "x."}, {6, "."}, {7, mark + "\u3002"}};
    EXPECT_EQ(ASRConstants::punctuationTokenIds(vocab), (std::set<int>{1, 3, 4, 6, 7}));
}
