#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../streaming/EouTestSupport.hpp"
#include "NemotronTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/Tokenizer.hpp"
#include "nemotron/NemotronMelExtractor.hpp"
#include "nemotron/StreamingNemotronAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using eoutest::LogCapture;
using eoutest::pcm;
using eoutest::silence;
using eoutest::tone;
using tavro::testsupport::TempDir;
namespace fs = std::filesystem;

namespace {

using nemotrontest::kChunk;

fs::path englishFolder(const std::string& name) { return fs::path(TAVRO_TEST_MODELS_DIR) / "nemotron_en" / name; }

std::unique_ptr<StreamingNemotronAsrManager> loaded(const std::string& name) {
    auto m = std::make_unique<StreamingNemotronAsrManager>();
    m->loadModels(englishFolder(name));
    return m;
}

void feed(StreamingNemotronAsrManager& m, const std::vector<float>& samples, std::size_t piece = 1000) {
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t n = std::min(piece, samples.size() - at);
        EXPECT_EQ(m.process(*pcm(std::vector<float>(samples.begin() + std::ptrdiff_t(at),
                                                     samples.begin() + std::ptrdiff_t(at + n)))),
                  "");
    }
}

// A copy of a stand-in folder whose metadata.json is replaced by `edit` applied to the original.
fs::path withMetadata(const TempDir& dir, const std::string& from, const std::function<void(nlohmann::json&)>& edit) {
    const fs::path to = fs::path(dir.path()) / "model";
    fs::copy(englishFolder(from), to, fs::copy_options::recursive);
    nlohmann::json meta = nlohmann::json::parse(std::ifstream(to / "metadata.json"));
    edit(meta);
    std::ofstream(to / "metadata.json", std::ios::trunc) << meta.dump();
    return to;
}

const std::vector<int> kIds{10, 11, 12, 13};
const std::vector<std::string> kPieces{"\u2581hel", "lo", "\u2581world", "s"};
const std::vector<double> kStarts{0.0, 0.0, 0.24, 0.40};

}  // namespace

TEST(StreamingNemotronAsrManager, ScriptedTextWithTimingsOnPlainAndFusedPaths) {
    for (const char* name : {"script", "script_fused"}) {
        SCOPED_TRACE(name);
        LogCapture log;
        auto m = loaded(name);
        const bool fused = std::string(name) == "script_fused";
        EXPECT_EQ(m->hasFusedDecoderJoint(), fused);
        EXPECT_EQ(log.contains("Loaded fused decoder_joint (B1)"), fused);
        EXPECT_TRUE(log.contains("[NemotronStreaming] Loaded config: 160ms chunks, 16 mel frames"));
        EXPECT_TRUE(log.contains("Nemotron models loaded successfully (160ms chunks)."));
        EXPECT_EQ(m->displayName(), "Nemotron 0.6B (160ms)");

        m->reset();
        std::vector<std::string> partials;
        m->setPartialCallback([&](const std::string& t) { partials.push_back(t); });
        feed(*m, silence(3 * kChunk + 100));
        EXPECT_EQ(partials, (std::vector<std::string>{"hello", "hello world", "hello worlds"}));
        EXPECT_EQ(m->processedChunks(), 3);
        EXPECT_EQ(m->absoluteFrameBase(), 6);
        EXPECT_EQ(m->bufferedSampleCount(), 100u);
        EXPECT_EQ(m->lastToken(), 13);
        EXPECT_EQ(m->accumulatedTokenIds(), kIds);

        const auto timings = m->getTokenTimings();
        ASSERT_EQ(timings.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(timings[i].token, kPieces[i]);
            EXPECT_EQ(timings[i].tokenId, kIds[i]);
            EXPECT_NEAR(timings[i].startTime, kStarts[i], 1e-9);
            EXPECT_NEAR(timings[i].endTime, kStarts[i] + 0.08, 1e-9);
            EXPECT_EQ(timings[i].confidence, 1.0f);
        }
        const auto [text, finished] = m->finishWithTokenTimings();
        EXPECT_EQ(text, "hello worlds");
        EXPECT_EQ(finished, timings);
        EXPECT_EQ(m->processedChunks(), 4);  // the 100 samples, padded
        EXPECT_TRUE(m->accumulatedTokenIds().empty());
        EXPECT_EQ(m->getPartialTranscript(), "");
    }
}

// Ten minutes of dictation in 100 ms buffers through the speech stand-in, which says a piece on
// every loud frame: every partial is the whole list of ids decoded, and each id is turned into
// text once, so a chunk late in the stream costs what an early one does.
TEST(StreamingNemotronAsrManager, ALongStreamTurnsEachTokenIntoTextOnce) {
    auto m = loaded("speech");
    const Tokenizer tokenizer(englishFolder("speech") / "tokenizer.json");
    std::string latest;
    std::size_t partials = 0;
    m->setPartialCallback([&](const std::string& text) {
        latest = text;
        ++partials;
    });
    const auto speech = tavro::testsupport::dictationSpeech(0, 600);
    std::vector<float> buffer(1600);
    for (std::size_t at = 0; at + buffer.size() <= speech.size(); at += buffer.size()) {
        for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(speech[at + i]) / 32768.0f;
        m->process(*pcm(buffer));
        // The count only grows by what the chunks emitted: a partial that decoded the list anew shows here.
        ASSERT_EQ(m->tokensConvertedToText(), m->accumulatedTokenIds().size()) << "at sample " << at;
        if (at % (60 * 16000) == 0) {
            ASSERT_EQ(latest, tokenizer.decode(m->accumulatedTokenIds())) << "at sample " << at;
        }
    }
    EXPECT_GT(m->accumulatedTokenIds().size(), 3000u);
    EXPECT_GT(partials, 1000u);
    EXPECT_EQ(m->getPartialTranscript(), latest);
    const auto ids = m->accumulatedTokenIds();
    const std::string text = m->finish();
    EXPECT_EQ(text, tokenizer.decode(ids));
    EXPECT_EQ(m->tokensConvertedToText(), 0u);
}

TEST(StreamingNemotronAsrManager, NeverBlankJointStopsAtTenTokensPerFrame) {
    auto m = loaded("never_blank");
    m->reset();
    feed(*m, silence(kChunk));
    const auto timings = m->getTokenTimings();
    ASSERT_EQ(timings.size(), 20u);  // two frames, ten tokens each
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(timings[i].tokenId, 1 + int(i % 5));
        EXPECT_NEAR(timings[i].startTime, i < 10 ? 0.0 : 0.08, 1e-9);
    }
    EXPECT_EQ(m->lastToken(), 1 + 19 % 5);
}

TEST(StreamingNemotronAsrManager, ProbeRejectsAnAllZeroEncoder) {
    StreamingNemotronAsrManager m;
    try {
        m.loadModels(englishFolder("zero_encoder"));
        FAIL() << "an all-zero encoder loaded";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::encoderInstantiationFailed);
        EXPECT_EQ(e.payload(),
                  "Nemotron int8 encoder returned all-zero output on a load-time probe \u2014 the ANE program did not "
                  "instantiate (see CoreML ANEProgramProcessRequestDirect status=0x12). This is a known cold-start "
                  "failure on some devices; re-download or update the encoder model.");
    }
}

TEST(StreamingNemotronAsrManager, FinishDecodesEveryBufferedChunkThenThePaddedRest) {
    auto m = loaded("script");
    m->reset();
    m->appendAudio(*pcm(silence(2 * kChunk + kChunk / 2)));  // never processed
    EXPECT_EQ(m->finish(), "hello worlds");
    EXPECT_EQ(m->processedChunks(), 3);
    EXPECT_EQ(m->bufferedSampleCount(), 0u);
    EXPECT_EQ(m->lastFinishTokenTimings().size(), 4u);

    // Nothing buffered: no model runs, the (empty) transcript comes back, timings move along.
    EXPECT_EQ(m->finish(), "");
    EXPECT_EQ(m->processedChunks(), 3);
    EXPECT_TRUE(m->lastFinishTokenTimings().empty());
}

TEST(StreamingNemotronAsrManager, ReloadClearsEveryModelSlot) {
    LogCapture log;
    auto m = loaded("script_fused");
    ASSERT_TRUE(m->hasFusedDecoderJoint());
    m->loadModels(englishFolder("script_b"));
    EXPECT_FALSE(m->hasFusedDecoderJoint());
    m->reset();
    feed(*m, silence(2 * kChunk));
    EXPECT_EQ(m->finish(), "world");  // the second folder's joint, not the first folder's fused model

    // A failed reload leaves none of the earlier models in use either.
    TempDir dir;
    const fs::path broken = fs::path(dir.path()) / "broken";
    fs::copy(englishFolder("script"), broken, fs::copy_options::recursive);
    fs::remove_all(broken / "joint.mlmodelc");
    EXPECT_ANY_THROW(m->loadModels(broken));
    EXPECT_THROW(m->process(*pcm(silence(kChunk))), ASRError);
}

TEST(StreamingNemotronAsrManager, MetadataThatCannotWorkFailsTheLoad) {
    struct Row {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        const char* needle;
    };
    const std::vector<Row> rows{
        {"no chunk", [](nlohmann::json& j) { j["chunk_mel_frames"] = 0; }, "chunk_mel_frames"},
        {"negative chunk", [](nlohmann::json& j) { j["chunk_mel_frames"] = -16; }, "chunk_mel_frames"},
        {"cache as long as the window", [](nlohmann::json& j) { j["pre_encode_cache"] = 19; }, "pre_encode_cache"},
        {"channel cache of another shape", [](nlohmann::json& j) { j["cache_channel_shape"] = {1, 2, 3, 5}; },
         "cache_channel"},
        {"time cache of another rank", [](nlohmann::json& j) { j["cache_time_shape"] = {2, 4, 2}; }, "cache_time"},
        {"blank past the scores", [](nlohmann::json& j) { j["blank_idx"] = 40; }, "blank_idx"},
        {"decoder state of another width", [](nlohmann::json& j) { j["decoder_hidden"] = 7; }, "decoder.mlmodelc"},
        {"mel window of another length", [](nlohmann::json& j) { j["total_mel_frames"] = 20; }, "total_mel_frames"},
        {"encoder of another width", [](nlohmann::json& j) { j["encoder_dim"] = 5; }, "encoder_dim"},
        {"vocabulary of another size",
         [](nlohmann::json& j) {
             j["vocab_size"] = 40;
             j["blank_idx"] = 40;
         },
         "vocab_size"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        TempDir dir;
        StreamingNemotronAsrManager m;
        try {
            m.loadModels(withMetadata(dir, "script", r.edit));
            FAIL() << "loaded";
        } catch (const ASRError& e) {
            EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
            EXPECT_NE(e.payload().find(r.needle), std::string::npos) << e.payload();
        }
        EXPECT_THROW(m.process(*pcm(silence(kChunk))), ASRError);
    }
}

TEST(StreamingNemotronAsrManager, LifecycleResetCleanupAndUnloadedCalls) {
    StreamingNemotronAsrManager m;
    EXPECT_EQ(m.displayName(), "Nemotron 0.6B (2240ms)");
    EXPECT_EQ(m.mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(m.mlConfiguration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(m.getPartialTranscript(), "");
    try {
        m.process(*pcm(silence(10)));
        FAIL();
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::notInitialized);
    }
    EXPECT_EQ(m.bufferedSampleCount(), 0u);  // checked before the buffer is touched
    EXPECT_THROW(m.finish(), ASRError);
    m.appendAudio(*pcm(silence(10)));  // still buffers
    EXPECT_EQ(m.bufferedSampleCount(), 10u);

    int calls = 0;
    m.setPartialCallback([&](const std::string&) { ++calls; });
    m.loadModels(englishFolder("script"));
    EXPECT_EQ(m.bufferedSampleCount(), 10u);  // a load leaves the stream alone
    m.reset();
    EXPECT_EQ(m.bufferedSampleCount(), 0u);
    EXPECT_EQ(m.absoluteFrameBase(), 0);
    EXPECT_EQ(m.lastToken(), 32);
    EXPECT_EQ(m.cacheLen()->value(0), 1.0);
    EXPECT_FALSE(m.melCache());
    feed(m, silence(kChunk));
    EXPECT_EQ(calls, 1);

    m.cleanup();
    EXPECT_THROW(m.process(*pcm(silence(kChunk))), ASRError);
    EXPECT_EQ(m.getPartialTranscript(), "");
    m.loadModels(englishFolder("script"));
    m.reset();
    feed(m, silence(kChunk));
    EXPECT_EQ(calls, 2);  // the callback survived the cleanup
    EXPECT_EQ(m.getPartialTranscript(), "hello");

    TempDir dir;
    const fs::path noTokenizer = fs::path(dir.path()) / "m";
    fs::copy(englishFolder("script"), noTokenizer, fs::copy_options::recursive);
    fs::remove(noTokenizer / "tokenizer.json");
    StreamingNemotronAsrManager other;
    EXPECT_THROW(other.loadModels(noTokenizer), TokenizerError);
}

TEST(StreamingNemotronAsrManager, ChunkWithoutEncoderFramesAdvancesOnlyTheCaches) {
    auto m = loaded("empty_frames");  // frames on the first chunk after a reset only
    m->reset();
    int calls = 0;
    m->setPartialCallback([&](const std::string&) { ++calls; });
    feed(*m, silence(kChunk), kChunk);
    ASSERT_EQ(calls, 1);
    const auto melAfterFirst = m->melCache();
    feed(*m, tone(kChunk, 0.001f), kChunk);
    EXPECT_EQ(m->processedChunks(), 2);
    EXPECT_EQ(m->absoluteFrameBase(), 2);
    EXPECT_EQ(m->cacheLen()->value(0), 3.0);
    EXPECT_NE(m->melCache(), melAfterFirst);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(m->lastToken(), 11);
    EXPECT_EQ(m->getTokenTimings().size(), 2u);
}

TEST(StreamingNemotronAsrManager, MelCacheHoldsTheNewestFramesOfTheChunk) {
    auto m = loaded("script");
    m->reset();
    const auto audio = tone(kChunk, 0.001f);  // quiet enough for the scripted joint
    feed(*m, audio, kChunk);
    const auto chunkMel = NemotronMelExtractor::make(8).melSpectrogram(audio);
    ASSERT_EQ(chunkMel->shape()[2], 17);
    const auto cache = m->melCache();
    ASSERT_EQ(cache->shape(), (platform::coreml::Shape{1, 8, 3}));
    for (std::int64_t band = 0; band < 8; ++band)
        for (std::int64_t f = 0; f < 3; ++f)
            EXPECT_FLOAT_EQ(cache->value(band * 3 + f), chunkMel->value(band * 17 + 14 + f));
}

TEST(StreamingNemotronAsrManager, FailedChunkChangesNothing) {
    auto m = loaded("script");
    m->reset();
    feed(*m, silence(kChunk), kChunk);
    ASSERT_EQ(m->accumulatedTokenIds(), (std::vector<int>{10, 11}));
    // The loud chunk emits "world" on its second frame and then fails on the next step.
    EXPECT_ANY_THROW(m->process(*pcm(tone(kChunk, 0.9f, 3000.0))));
    EXPECT_EQ(m->accumulatedTokenIds(), (std::vector<int>{10, 11}));
    EXPECT_EQ(m->getTokenTimings().size(), 2u);
    EXPECT_EQ(m->processedChunks(), 1);
    EXPECT_EQ(m->absoluteFrameBase(), 2);
    EXPECT_EQ(m->lastToken(), 11);
    EXPECT_EQ(m->cacheLen()->value(0), 2.0);
    EXPECT_EQ(m->bufferedSampleCount(), kChunk);  // kept for another try
}

TEST(StreamingNemotronAsrManager, CatalogueBuildsTheNemotronVariants) {
    struct Row {
        StreamingModelVariant variant;
        NemotronChunkSize size;
    };
    for (const Row& r : {Row{StreamingModelVariant::nemotron2240ms, NemotronChunkSize::ms2240},
                         Row{StreamingModelVariant::nemotron1120ms, NemotronChunkSize::ms1120},
                         Row{StreamingModelVariant::nemotron560ms, NemotronChunkSize::ms560}}) {
        auto manager = createManager(r.variant);
        auto* nemotron = dynamic_cast<StreamingNemotronAsrManager*>(manager.get());
        ASSERT_NE(nemotron, nullptr);
        EXPECT_EQ(nemotron->requestedChunkSize(), r.size);
        EXPECT_EQ(nemotron->mlConfiguration().computeUnits, platform::coreml::MLComputeUnits::all);
        // The decoded length comes from the folder, not from the requested size.
        nemotron->loadModels(englishFolder("script"));
        EXPECT_EQ(nemotron->displayName(), "Nemotron 0.6B (160ms)");
    }
}
