#include <gtest/gtest.h>

#include <fstream>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "coreml/MLModel.hpp"
#include "nemotron/NemotronMultilingualTokenizer.hpp"
#include "nemotron/StreamingNemotronMultilingualAsrManager.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using eoutest::ScopedEnv;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using tavro::testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using nemotrontest::folder;
using nemotrontest::kChunk;
using nemotrontest::zeros;

// Log lines with their level.
class Lines {
public:
    Lines() {
        platform::oslog::Logger::setObserver(
            [this](platform::oslog::LogType type, const std::string&, const std::string&, const std::string& m) {
                std::lock_guard lock(mutex_);
                lines_.emplace_back(type, m);
            });
    }
    ~Lines() { platform::oslog::Logger::setObserver({}); }
    // How many lines start with `prefix` at `level` (any level when none).
    int count(const std::string& prefix, std::optional<AppLogger::Level> level = std::nullopt) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [type, text] : lines_)
            if (text.rfind(prefix, 0) == 0 && (!level || type == AppLogger::logType(*level))) ++n;
        return n;
    }
    bool has(const std::string& prefix, std::optional<AppLogger::Level> level = std::nullopt) const {
        return count(prefix, level) > 0;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<platform::oslog::LogType, std::string>> lines_;
};

// A chunk decoder of the test's own: each chunk appends the next scripted token ids, moves the
// frame base and the decoder state on, and reports the text; it can be told to fail halfway.
class ScriptedDecoder : public NemotronMultilingualChunkDecoder {
public:
    std::vector<std::vector<int>> script;
    std::size_t next = 0;
    bool failNext = false;
    std::vector<std::pair<std::size_t, bool>> chunks;  // (samples, had a next chunk)
    std::vector<std::int64_t> rescueStarts;
    int closes = 0;

    void processChunk(StreamingNemotronMultilingualAsrManager& m, std::span<const float> chunk,
                      std::optional<std::span<const float>> nextChunk) override {
        chunks.emplace_back(chunk.size(), nextChunk.has_value());
        auto& s = m.state();
        const std::vector<int> ids = next < script.size() ? script[next] : std::vector<int>{};
        for (int id : ids) {
            s.decode.accumulatedTokenIds.push_back(id);
            const double start = double(s.decode.absoluteFrameBase) * 0.08;
            s.decode.accumulatedTokenTimings.emplace_back(s.models.tokenizer->rawToken(id).value_or(""), id, start,
                                                          start + 0.08, 1.0f);
        }
        s.decode.hState = platform::coreml::MLMultiArray::make(s.decode.hState->shape(),
                                                               platform::coreml::MLMultiArrayDataType::float32);
        s.decode.cacheLen = platform::coreml::MLMultiArray::make({1}, platform::coreml::MLMultiArrayDataType::int32);
        s.decode.absoluteFrameBase += 2;
        if (failNext) {
            failNext = false;
            throw ASRError::processingFailed("scripted failure");
        }
        ++next;
        s.decode.processedChunks += 1;
        if (!ids.empty() && s.partialCallback) s.partialCallback(s.models.tokenizer->decode(s.decode.accumulatedTokenIds).text);
    }
    void updateRescueSpans(StreamingNemotronMultilingualAsrManager&, std::span<const float>,
                           std::int64_t chunkStartFrame) override {
        rescueStarts.push_back(chunkStartFrame);
    }
    void closeSpanAndMaybeRescue(StreamingNemotronMultilingualAsrManager& m) override {
        ++closes;
        m.state().decode.rescueSpanOpen = false;
    }
};

struct Fixture {
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    StreamingNemotronMultilingualAsrManager manager{std::nullopt, decoder};
};

}  // namespace

TEST(StreamingNemotronMultilingualAsrManager, NewManagerDefaults) {
    StreamingNemotronMultilingualAsrManager m;
    EXPECT_EQ(m.promptId(), 101);
    EXPECT_FALSE(m.detectedLanguage());
    EXPECT_FALSE(m.forcedPrefixEnabled());
    EXPECT_FALSE(m.appendTerminalPunctuation());
    const auto c = m.counters();
    EXPECT_EQ(c.prepNanos + c.encNanos + c.decNanos, 0u);
    EXPECT_EQ(c.chunkCount + c.vadSkipCount + c.specWindowsTotal + c.specWindowsAllBlank + c.specWindowsHitNonBlank, 0);
    EXPECT_EQ(m.detectedBlankSpanCount() + m.blankRescueCount(), 0);
    EXPECT_EQ(m.mlConfiguration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(m.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(m.config(), NemotronMultilingualStreamingConfig{});
    EXPECT_EQ(m.state().decode.lastToken, 13087);
    EXPECT_EQ(m.lastDecodeStats(), NemotronMultilingualDecodeStats{});
    EXPECT_EQ(m.getPartialTranscript(), "");
    EXPECT_THROW(m.process(std::span<const float>(zeros(10))), ASRError);
}

TEST(StreamingNemotronMultilingualAsrManager, LanguageSelectsPromptsAndFollowsLoads) {
    Lines log;
    Fixture f;
    auto& m = f.manager;
    m.setLanguage("fr");  // the built-in table knows only "auto"
    EXPECT_EQ(m.promptId(), 101);
    m.loadModels(folder("bare"));
    EXPECT_EQ(m.languageCode(), "fr");
    EXPECT_EQ(m.promptId(), 2);  // the prompt stays in step with the language across the load
    struct Row {
        std::optional<std::string> code;
        std::int64_t prompt;
        const char* line;
    };
    for (const Row& r : {Row{"de_de", 3, "Prompt id set to 3 for language de_de"},
                         Row{"fr-CA", 2, "Prompt id set to 2 for language fr-CA"},
                         Row{"xx", 0, "Prompt id set to 0 for language xx"},
                         Row{std::nullopt, 0, "Prompt id set to 0 for language auto"},
                         Row{"", 0, "Prompt id set to 0 for language "}}) {
        m.setLanguage(r.code);
        EXPECT_EQ(m.promptId(), r.prompt);
        EXPECT_TRUE(log.has(r.line)) << r.line;
    }
    m.setPromptId(5);
    EXPECT_EQ(m.promptId(), 5);
    m.setLanguage("en");
    EXPECT_EQ(m.promptId(), 1);

    StreamingNemotronMultilingualAsrManager fresh;
    fresh.loadModels(folder("bare"));
    EXPECT_EQ(fresh.promptId(), 0);  // the folder's default

    // A shared set keeps the prompt in step with the language the same way.
    const auto set = StreamingNemotronMultilingualAsrManager::preloadShared(folder("bare"));
    m.setLanguage("de-DE");
    m.setPromptId(1);
    m.loadFromShared(set);
    EXPECT_EQ(m.languageCode(), "de-DE");
    EXPECT_EQ(m.promptId(), 3);
    fresh.loadFromShared(set);
    EXPECT_EQ(fresh.promptId(), 0);
}

TEST(StreamingNemotronMultilingualAsrManager, LoaderChoosesOneDecodePath) {
    using Level = AppLogger::Level;
    const std::string triple = "Loaded decoder_joint_argmax \u2014 using triple-fusion inner-loop path";
    const std::string b3 = "Loaded decoder_joint_noencproj \u2014 using B3+B1 inner-loop path";
    const std::string merged = "Loaded decoder_joint \u2014 using merged inner-loop path";
    const std::string missing =
        "Smart-spec: assets missing (joint_noencproj_batched.mlpackage); falling back to legacy inner loop";
    struct Row {
        const char* folder;
        std::optional<std::string> spec;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        std::optional<Level> missingLevel;
        std::int64_t k;
    };
    const std::vector<Row> rows{
        {"all_fused", std::nullopt, {triple}, {b3, merged}, Level::info, 8},
        {"noencproj_merged", std::nullopt, {b3}, {triple, merged}, Level::info, 8},
        {"merged_only", std::nullopt, {merged}, {triple, b3}, Level::info, 8},
        {"bare", std::nullopt, {}, {triple, b3, merged}, Level::info, 8},
        {"bare", "1", {}, {}, Level::warning, 8},
        {"bare", "off", {}, {}, Level::warning, 8},
        {"bare", "FALSE", {"Smart-spec: explicitly disabled via VOCALITH_ENABLE_SMART_SPECULATIVE=FALSE"}, {missing},
         std::nullopt, 8},
        {"bare_batched", std::nullopt,
         {"Loaded joint_noencproj_batched \u2014 smart speculative-blank path available",
          "Smart-spec K = 4 (from joint_noencproj_batched encoder_proj input shape)",
          "Smart-spec: enabled (default-on; assets present; K=4)"},
         {missing}, std::nullopt, 4},
        {"batched_rank1", std::nullopt, {"Smart-spec: enabled (default-on; assets present; K=8)"}, {"Smart-spec K ="},
         std::nullopt, 8},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.folder) + " " + r.spec.value_or("<unset>"));
        ScopedEnv spec("VOCALITH_ENABLE_SMART_SPECULATIVE", r.spec);
        Lines log;
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(folder(r.folder));
        for (const auto& line : r.present) EXPECT_TRUE(log.has(line)) << line;
        for (const auto& line : r.absent) EXPECT_FALSE(log.has(line)) << line;
        if (r.missingLevel) {
            EXPECT_EQ(log.count(missing, r.missingLevel), 1);
        }
        EXPECT_EQ(m.state().models.jointNoEncProjBatchedK, r.k);
        EXPECT_TRUE(log.has("Model warm-up complete"));
        EXPECT_TRUE(log.has("Nemotron multilingual models loaded successfully (160ms chunks)."));
        EXPECT_TRUE(log.has("Loaded multilingual config: 160ms chunks, vocab=32, 4 prompts, default=0"));
        const auto& models = m.state().models;
        const int fusedCount = int(bool(models.decoderJointArgmax)) + int(bool(models.decoderJointNoEncProj)) +
                               int(bool(models.decoderJoint));
        EXPECT_LE(fusedCount, 1);
    }
}

TEST(StreamingNemotronMultilingualAsrManager, ReloadDropsEveryModelOfTheEarlierFolder) {
    Lines log;
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(folder("all_fused"));
    ASSERT_TRUE(m.state().models.decoderJointArgmax);
    m.loadModels(folder("noencproj_merged"));
    EXPECT_FALSE(m.state().models.decoderJointArgmax);
    EXPECT_TRUE(m.state().models.decoderJointNoEncProj);  // not shut out by the earlier folder's argmax model
    EXPECT_FALSE(m.state().models.decoder);
    EXPECT_FALSE(m.state().models.joint);
    EXPECT_TRUE(log.has("Loaded decoder_joint_noencproj"));
    EXPECT_EQ(m.modelDirectory(), folder("noencproj_merged"));
}

TEST(StreamingNemotronMultilingualAsrManager, MissingMetadataAndEncoderMessages) {
    TempDir dir;
    StreamingNemotronMultilingualAsrManager m;
    try {
        m.loadModels(dir.path());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "metadata.json not found at " + (fs::path(dir.path()) / "metadata.json").string() +
                                   ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.");
    }
    fs::copy_file(folder("bare") / "metadata.json", fs::path(dir.path()) / "metadata.json");
    try {
        m.loadModels(dir.path());
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.payload(), "Could not find encoder.mlmodelc or encoder.mlpackage in " + dir.path());
    }
    std::ofstream(fs::path(dir.path()) / "metadata.json", std::ios::trunc) << R"({"pre_encode_cache": 500})";
    EXPECT_THROW(m.loadModels(dir.path()), ASRError);  // a cache longer than the window
}

TEST(StreamingNemotronMultilingualAsrManager, PackagesCompileOnceNextToThemselves) {
    TempDir dir, tmp;
    ScopedEnv tmpdir("TMPDIR", tmp.path());
    const fs::path models = fs::path(dir.path()) / "m";
    fs::copy(folder("packages"), models, fs::copy_options::recursive);
    {
        Lines log;
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(models);
        EXPECT_TRUE(log.has("Compiling encoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(log.has("Compiling decoder.mlpackage to .mlmodelc (first run only)..."));
        EXPECT_TRUE(fs::exists(models / "encoder.mlmodelc" / "coremldata.bin"));
        EXPECT_TRUE(fs::exists(models / "joint.mlmodelc" / "model.onnx"));
        EXPECT_EQ(m.locateModelBundle(models, "encoder.mlmodelc", "encoder.mlpackage"), models / "encoder.mlmodelc");
    }
    {
        Lines log;
        StreamingNemotronMultilingualAsrManager m;
        m.loadModels(models);
        EXPECT_FALSE(log.has("Compiling"));
        EXPECT_FALSE(m.locateOptionalModelBundle(models, "decoder_joint.mlmodelc", "decoder_joint.mlpackage"));
    }
    for (const auto& e : fs::directory_iterator(tmp.path())) ADD_FAILURE() << "left behind: " << e.path();
}

TEST(StreamingNemotronMultilingualAsrManager, PackagesCompiledOnAnotherFileSystemAreStillKept) {
    if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no second file system for the temporary folder";
    TempDir dir;
    const fs::path tmp = fs::path("/dev/shm") / ("nemotron-test-" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    ScopedEnv tmpdir("TMPDIR", tmp.string());
    const fs::path models = fs::path(dir.path()) / "m";
    fs::copy(folder("packages"), models, fs::copy_options::recursive);
    Lines log;
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(models);
    EXPECT_FALSE(log.has("Could not cache compiled model"));
    EXPECT_TRUE(fs::exists(models / "encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_FALSE(fs::exists(models / ".encoder.mlmodelc.partial"));
    const bool empty = fs::is_empty(tmp);
    fs::remove_all(tmp);
    EXPECT_TRUE(empty);
}

TEST(StreamingNemotronMultilingualAsrManager, ComputeUnitOverrideTable) {
    const AppLogger logger("NemotronMultilingualStreaming");
    MLModelConfiguration base;
    base.computeUnits = MLComputeUnits::cpuAndNeuralEngine;
    base.allowLowPrecisionAccumulationOnGPU = true;
    {
        ScopedEnv unset("VOCALITH_ENCODER_CU", std::nullopt);
        const auto same = StreamingNemotronMultilingualAsrManager::computeUnitOverride("VOCALITH_ENCODER_CU", base, logger);
        EXPECT_EQ(same.computeUnits, base.computeUnits);
        EXPECT_TRUE(same.allowLowPrecisionAccumulationOnGPU);
    }
    struct Row {
        const char* value;
        std::optional<MLComputeUnits> units;  // none: unknown
        const char* upper;
    };
    for (const Row& r : {Row{"CPU", MLComputeUnits::cpuOnly, "CPU"}, Row{"cpu", MLComputeUnits::cpuOnly, "CPU"},
                         Row{"Cpu_Only", MLComputeUnits::cpuOnly, "CPU_ONLY"},
                         Row{"cpu_and_gpu", MLComputeUnits::cpuAndGPU, "CPU_AND_GPU"},
                         Row{"all", MLComputeUnits::all, "ALL"},
                         Row{"cpu_and_ne", MLComputeUnits::cpuAndNeuralEngine, "CPU_AND_NE"},
                         Row{"GPU", std::nullopt, "GPU"}, Row{"ne", std::nullopt, "NE"}, Row{"", std::nullopt, ""},
                         Row{" CPU", std::nullopt, " CPU"}}) {
        SCOPED_TRACE(std::string("[") + r.value + "]");
        ScopedEnv var("VOCALITH_JOINT_CU", std::string(r.value));
        Lines log;
        const auto chosen = StreamingNemotronMultilingualAsrManager::computeUnitOverride("VOCALITH_JOINT_CU", base, logger);
        if (r.units) {
            EXPECT_EQ(chosen.computeUnits, *r.units);
            EXPECT_FALSE(chosen.allowLowPrecisionAccumulationOnGPU);  // nothing carried over from the base
            EXPECT_TRUE(log.has(std::string("VOCALITH_JOINT_CU=") + r.upper + " \u2192 MLComputeUnits." +
                                    std::to_string(platform::coreml::rawValue(*r.units)),
                                AppLogger::Level::info));
        } else {
            EXPECT_EQ(chosen.computeUnits, base.computeUnits);
            EXPECT_TRUE(chosen.allowLowPrecisionAccumulationOnGPU);
            EXPECT_TRUE(log.has(std::string("Unknown value for VOCALITH_JOINT_CU: ") + r.upper + "; ignoring",
                                AppLogger::Level::warning));
        }
    }
    // The loader applies it per model.
    ScopedEnv decoderUnits("VOCALITH_DECODER_CU", std::string("cpu"));
    StreamingNemotronMultilingualAsrManager m;
    m.loadModels(folder("bare"));
    EXPECT_EQ(m.state().models.decoder->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_EQ(m.state().models.joint->configuration().computeUnits, MLComputeUnits::cpuAndNeuralEngine);
}

TEST(StreamingNemotronMultilingualAsrManager, PredictionOptionsBackOnlyOutputsUsedWithinOneStep) {
    using M = StreamingNemotronMultilingualAsrManager;
    EXPECT_FALSE(M::makePredictionOptions(nullptr));
    M m;
    m.loadModels(folder("all_fused"));
    const auto& models = m.state().models;
    auto backed = [](const std::optional<platform::coreml::MLPredictionOptions>& o) {
        std::set<std::string> names;
        if (o) {
            for (const auto& [name, array] : o->outputBackings) names.insert(name);
        }
        return names;
    };
    EXPECT_EQ(backed(models.decoderPredictionOptions), (std::set<std::string>{"decoder_out"}));
    EXPECT_EQ(backed(models.jointPredictionOptions), (std::set<std::string>{"logits"}));
    EXPECT_EQ(backed(models.decoderJointArgmaxPredictionOptions), (std::set<std::string>{"token_id"}));
    // The encoder's frames are held for a later chunk and its caches fed back: nothing is backed.
    EXPECT_FALSE(models.encoderPredictionOptions);
    ASSERT_TRUE(models.decoderPredictionOptions);
    const auto& array = models.decoderPredictionOptions->outputBackings.at("decoder_out");
    EXPECT_EQ(array->shape(), (platform::coreml::Shape{1, 640, 1}));

    // Flexible shapes get no backing either.
    auto flexible = platform::coreml::MLModel::load(fs::path(TAVRO_TEST_MODELS_DIR) / "nemotron_en" / "empty_frames" /
                                                    "encoder" / "encoder_int8.mlmodelc");
    EXPECT_FALSE(M::makePredictionOptions(flexible.get()));
}

TEST(StreamingNemotronMultilingualAsrManager, ChunkingPaddingAndFinish) {
    Fixture f;
    auto& m = f.manager;
    EXPECT_THROW(m.process(std::span<const float>(zeros(kChunk))), ASRError);  // not loaded: not buffered
    m.loadModels(folder("bare"));
    EXPECT_EQ(m.pendingSampleCount(), 0u);
    m.reset();
    f.decoder->script = {{22, 10}, {11}, {}, {12}};
    std::vector<std::string> partials;
    m.setPartialCallback([&](const std::string& t) { partials.push_back(t); });

    EXPECT_EQ(m.process(std::span<const float>(zeros(kChunk - 1))), "");
    EXPECT_TRUE(f.decoder->chunks.empty());
    m.process(std::span<const float>(zeros(1)));
    m.process(std::span<const float>(zeros(2 * kChunk)));
    EXPECT_EQ(f.decoder->chunks, (std::vector<std::pair<std::size_t, bool>>{{kChunk, false}, {kChunk, true}, {kChunk, false}}));
    EXPECT_EQ(partials, (std::vector<std::string>{"hallo", "hallo welt"}));
    // Rescue tracking follows each chunk from its first encoder frame (1280 samples each).
    EXPECT_EQ(f.decoder->rescueStarts, (std::vector<std::int64_t>{0, 2, 4}));

    m.process(std::span<const float>(zeros(1)));
    m.state().decode.rescueSpanOpen = true;
    m.setAppendTerminalPunctuation(true);
    EXPECT_EQ(m.getPartialTranscript(), "hallo welt");  // never tidied
    EXPECT_EQ(m.finish(), "Hallo welt bonjour.");
    EXPECT_EQ(f.decoder->chunks.size(), 4u);  // one padded chunk
    EXPECT_EQ(f.decoder->closes, 1);
    EXPECT_EQ(m.lastDecodeStats(), (NemotronMultilingualDecodeStats{4, "de", 4}));
    EXPECT_EQ(m.finishWithTokenTimings().second.size(), 0u);
    EXPECT_EQ(m.lastDecodeStats(), (NemotronMultilingualDecodeStats{0, "de", 4}));  // language kept
    EXPECT_EQ(f.decoder->chunks.size(), 4u);

    m.cleanup();
    EXPECT_THROW(m.process(std::span<const float>(zeros(kChunk))), ASRError);
    EXPECT_THROW(m.finish(), ASRError);
}

TEST(StreamingNemotronMultilingualAsrManager, FinishDecodesEveryAppendedChunk) {
    Fixture f;
    auto& m = f.manager;
    m.loadModels(folder("bare"));
    m.reset();
    f.decoder->script = {{10}, {11}, {12}};
    m.appendAudio(*eoutest::pcm(zeros(2 * kChunk + 7)));  // never processed
    EXPECT_EQ(m.finish(), "hallo welt bonjour");
    EXPECT_EQ(f.decoder->chunks, (std::vector<std::pair<std::size_t, bool>>{{kChunk, true}, {kChunk, false}, {kChunk, false}}));
    EXPECT_EQ(m.pendingSampleCount(), 0u);
}

TEST(StreamingNemotronMultilingualAsrManager, FailedChunkLeavesTheStreamAsItWas) {
    Fixture f;
    auto& m = f.manager;
    m.loadModels(folder("bare"));
    m.reset();
    f.decoder->script = {{10}, {11}};
    m.process(std::span<const float>(zeros(kChunk)));
    const auto h = m.state().decode.hState;
    const auto caches = m.state().decode.cacheLen;
    f.decoder->failNext = true;
    EXPECT_THROW(m.process(std::span<const float>(zeros(kChunk))), ASRError);
    EXPECT_EQ(m.state().decode.accumulatedTokenIds, (std::vector<int>{10}));
    EXPECT_EQ(m.getTokenTimings().size(), 1u);
    EXPECT_EQ(m.state().decode.hState, h);
    EXPECT_EQ(m.state().decode.cacheLen, caches);
    EXPECT_EQ(m.state().decode.absoluteFrameBase, 2);
    EXPECT_EQ(m.pendingSampleCount(), kChunk);
    // The retry decodes the same chunk once.
    m.process(std::span<const float>{});
    EXPECT_EQ(m.state().decode.accumulatedTokenIds, (std::vector<int>{10, 11}));
    EXPECT_EQ(m.state().decode.absoluteFrameBase, 4);

    // A failure inside finish keeps the padding and the transcript.
    m.process(std::span<const float>(zeros(5)));
    f.decoder->failNext = true;
    EXPECT_THROW(m.finish(), ASRError);
    EXPECT_EQ(m.pendingSampleCount(), kChunk);
    EXPECT_EQ(m.getPartialTranscript(), "hallo welt");
    EXPECT_EQ(m.finish(), "hallo welt");
}

TEST(StreamingNemotronMultilingualAsrManager, ForcedPrefixSeedsTheDecoderWithTheLanguageTag) {
    Lines log;
    Fixture f;
    auto& m = f.manager;
    m.loadModels(folder("bare"));
    m.setForcedPrefix(true);
    EXPECT_TRUE(log.has("Forced prefix enabled"));
    EXPECT_FALSE(log.has("Forced prefix:"));  // no language yet
    m.setLanguage("fr");
    EXPECT_TRUE(log.has("Forced prefix: seeded decoder with lang-tag token id 21 for fr"));
    EXPECT_EQ(m.state().decode.lastToken, 21);
    EXPECT_EQ(m.state().decode.hState->value(0), 21.0);
    EXPECT_EQ(m.detectedLanguage(), "fr");
    m.reset();  // a new stream is seeded again
    EXPECT_EQ(m.state().decode.hState->value(0), 21.0);
    EXPECT_TRUE(m.state().decode.accumulatedTokenIds.empty());  // the tag is no transcript token

    m.setLanguage("de-DE");  // the vocabulary has <de>, not <de-DE>
    EXPECT_TRUE(log.has("Forced prefix: no lang-tag token for de-DE; skipping seed"));
    m.reset();
    EXPECT_EQ(m.state().decode.hState->value(0), 0.0);
    EXPECT_EQ(m.state().decode.lastToken, 32);

    m.setForcedPrefix(false);
    EXPECT_TRUE(log.has("Forced prefix disabled"));
    m.setLanguage("fr");
    EXPECT_EQ(m.state().decode.lastToken, 32);

    // Without a bare prediction network nothing is seeded.
    StreamingNemotronMultilingualAsrManager fused;
    fused.loadModels(folder("merged_only"));
    fused.setLanguage("fr");
    fused.setForcedPrefix(true);
    EXPECT_EQ(fused.state().decode.lastToken, 32);
}

TEST(StreamingNemotronMultilingualAsrManager, TidyTerminalPunctuation) {
    using M = StreamingNemotronMultilingualAsrManager;
    struct Row {
        const char* in;
        std::optional<std::string> language;
        const char* out;
    };
    for (const Row& r : {Row{"hello world", std::nullopt, "Hello world."}, Row{"  ab  ", "en", "Ab."},
                         Row{"wow!", std::nullopt, "Wow!"}, Row{"so\u2026", "fr", "So\u2026"},
                         Row{"\u4f60\u597d", "zh", "\u4f60\u597d\u3002"}, Row{"abc", "zh-CN", "Abc\u3002"},
                         Row{"abc", "ja", "Abc\u3002"}, Row{"abc", "de", "Abc."}, Row{" \t\n ", "en", " \t\n "},
                         Row{"", std::nullopt, ""}, Row{"\u00e9t\u00e9", std::nullopt, "\u00c9t\u00e9."},
                         Row{"ok\u3002", std::nullopt, "Ok\u3002"}, Row{"Done.", std::nullopt, "Done."}}) {
        EXPECT_EQ(M::tidyTerminalPunctuation(r.in, r.language), r.out) << r.in;
    }
}
