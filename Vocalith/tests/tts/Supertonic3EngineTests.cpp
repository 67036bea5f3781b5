// The Supertonic-3 model store, synthesizer and manager over generated stand-in models, and the
// downloads against the loopback hub.
#include "../models/HubTestSupport.hpp"
#include "Supertonic3TestSupport.hpp"

#include <cmath>
#include <random>

#include "coreml/MLModel.hpp"
#include "models/HFClient.hpp"
#include "testsupport/DamagedModels.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/supertonic3/Supertonic3Manager.hpp"
#include "tts/supertonic3/Supertonic3ModelStore.hpp"
#include "tts/supertonic3/Supertonic3ResourceDownloader.hpp"

namespace {

using namespace vocalith;
namespace fs = std::filesystem;
using Units = platform::coreml::MLComputeUnits;
using VE = Supertonic3VectorEstimator;
using Q = Supertonic3Quantization;
using Case = Supertonic3Error::Case;

fs::path generated() { return fs::path(TAVRO_TEST_MODELS_DIR) / "supertonic3"; }

using supertonic3test::caught;

Supertonic3VoiceStyle style(float dpValue, std::size_t ttlCount = 12800) {
    return {"test", std::vector<float>(ttlCount, 0.01f), {1, 50, 256}, std::vector<float>(128, dpValue), {1, 8, 16}};
}

// Samples of a chunk whose tagged text has n scalars, at dp seconds per scalar.
std::int64_t chunkSamples(int scalars, float dp, float speed = 1.0f) {
    const float d = std::max(static_cast<float>(scalars) * dp / (speed > 0.05f ? speed : 0.05f), 0.05f);
    return static_cast<std::int64_t>(d * 44100.0f);
}
std::int64_t frames(std::int64_t samples) { return (samples + 3071) / 3072; }

// A complete repository folder in a scratch base folder; the network is off unless a test turns it on.
class Supertonic3Local : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy(generated() / "repo", repo(), fs::copy_options::recursive);
        HFClient::setOfflineMode(true);
    }
    void TearDown() override { HFClient::setOfflineMode(false); }
    fs::path base() const { return dir.path(); }
    fs::path repo() const { return base() / "supertonic-3"; }
    std::unique_ptr<Supertonic3Manager> ready(VE ve = VE::fp16Dynamic(), Units units = Units::cpuAndGPU) {
        auto m = Supertonic3Manager::downloadAndCreate(base(), units, ve);
        EXPECT_TRUE(m->isAvailable());
        return m;
    }

    tavro::testsupport::TempDir dir;
    vocalith::test::LogCapture log;
};

TEST_F(Supertonic3Local, StoreLoadsOnceAndPicksBucketsOnDemand) {
    Supertonic3ModelStore store(base(), Units::cpuAndGPU, VE::aneBucketed(Q::int4));
    EXPECT_EQ(caught([&] { store.textEncoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(caught([&] { store.vectorEstimator(10); }).errorCase(), Case::notInitialized);
    store.loadIfNeeded();  // offline: a complete folder needs no download
    EXPECT_TRUE(log.contains("[Supertonic3ResourceDownloader] Supertonic-3 assets found in cache at " + repo().string()));
    EXPECT_TRUE(log.contains("[Supertonic3ModelStore] Loaded Vocoder.mlmodelc"));
    EXPECT_TRUE(log.contains("[Supertonic3ModelStore] Supertonic-3 models loaded in "));
    EXPECT_EQ(store.textEncoder()->configuration().computeUnits, Units::cpuAndGPU);
    EXPECT_EQ(store.unicodeIndexerURL(), repo() / "unicode_indexer.json");
    EXPECT_EQ(store.bucketModelCount(), 0u);

    const auto b100 = store.vectorEstimator(100);
    EXPECT_EQ(b100.paddedLength, 128);
    EXPECT_EQ(b100.model->bundlePath().filename(), "VectorEstimator_L128_int4.mlmodelc");
    EXPECT_EQ(b100.model->configuration().computeUnits, Units::cpuAndNeuralEngine);
    const auto b128 = store.vectorEstimator(128);
    EXPECT_EQ(b128.model, b100.model);  // cached, not loaded again
    EXPECT_EQ(store.vectorEstimator(129).paddedLength, 256);
    EXPECT_EQ(store.bucketModelCount(), 2u);
    const auto e = caught([&] { store.vectorEstimator(513); });
    EXPECT_EQ(e.errorCase(), Case::inferenceFailed);
    EXPECT_STREQ(e.what(), "Supertonic3 vector_estimator inference failed: latent length 513 exceeds largest ANE bucket "
                           "512; use a dynamic VectorEstimator");

    const auto te = store.textEncoder();
    store.loadIfNeeded();
    EXPECT_EQ(store.textEncoder(), te);
    store.unload();
    EXPECT_EQ(caught([&] { store.vocoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(store.bucketModelCount(), 0u);
    EXPECT_EQ(store.repoDir(), repo());  // the folder and configuration outlive the models
}

TEST_F(Supertonic3Local, ComputeUnitsPerModelAndDynamicEstimators) {
    struct Row {
        VE ve;
        Units units;
        Units estimatorUnits;
        std::string bundle;
    };
    const Row rows[] = {
        {VE::dynamic(Q::int8), Units::all, Units::cpuAndGPU, "VectorEstimator_int8.mlmodelc"},
        {VE::dynamic(Q::int6), Units::cpuOnly, Units::cpuOnly, "VectorEstimator_int6.mlmodelc"},
        {VE::fp16Dynamic(), Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine, "VectorEstimator.mlmodelc"},
        {VE::fp16Dynamic(), Units::cpuOnly, Units::cpuOnly, "VectorEstimator.mlmodelc"},
        {VE::aneBucketed(Q::int8), Units::cpuOnly, Units::cpuOnly, "VectorEstimator_L512_int8.mlmodelc"},
    };
    for (const auto& row : rows) {
        Supertonic3ModelStore store(base(), row.units, row.ve);
        store.loadIfNeeded();
        EXPECT_EQ(store.vocoder()->configuration().computeUnits, row.units);
        const auto choice = store.vectorEstimator(400);
        EXPECT_EQ(choice.model->bundlePath().filename(), row.bundle);
        EXPECT_EQ(choice.model->configuration().computeUnits, row.estimatorUnits) << row.bundle;
        if (row.ve.kind != VE::Kind::aneBucketed) {
            EXPECT_EQ(choice.paddedLength, 400);
            EXPECT_EQ(store.vectorEstimator(5000).paddedLength, 5000);
        }
    }
}

TEST_F(Supertonic3Local, ConfigurationFromTtsJsonOrItsRefusal) {
    const auto configAfter = [&](const std::optional<std::string>& text) {
        fs::remove(repo() / "tts.json");
        if (text) hubtest::writeFile(repo() / "tts.json", *text);
        log.clear();
        Supertonic3ModelStore store(base(), Units::cpuOnly, VE::fp16Dynamic());
        store.loadIfNeeded();
        return store.config();
    };
    auto c = configAfter(R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})");
    EXPECT_EQ(c.ae.sampleRate, 24000);
    EXPECT_FALSE(log.contains("Failed to decode tts.json"));

    // Broken, incomplete, of another type, or holding a zero that would divide by zero: a load
    // error naming the file and the field, never the defaults in its place; the set stays unloaded.
    const std::pair<const char*, const char*> rejected[] = {
        {"{ not json", "tts.json: not valid JSON"},
        {"", "tts.json: the file is empty"},
        {R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6}})",
         "tts.json: \"ttl.latent_dim\": key not found"},
        {R"({"ae":{"sample_rate":"24000","base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         "tts.json: \"ae.sample_rate\": expected an integer, got \"24000\""},
        {R"({"ae":{"sample_rate":24000,"base_chunk_size":0},"ttl":{"chunk_compress_factor":6,"latent_dim":24}})",
         "tts.json: \"ae.base_chunk_size\": expected 1 to 1048576, got 0"},
        {R"({"ae":{"sample_rate":24000,"base_chunk_size":512},"ttl":{"chunk_compress_factor":0.5,"latent_dim":24}})",
         "tts.json: \"ttl.chunk_compress_factor\": expected a whole number, got 0.5"},
    };
    for (const auto& [text, why] : rejected) {
        fs::remove(repo() / "tts.json");
        hubtest::writeFile(repo() / "tts.json", text);
        Supertonic3ModelStore store(base(), Units::cpuOnly, VE::fp16Dynamic());
        const auto e = caught([&] { store.loadIfNeeded(); });
        EXPECT_EQ(e.errorCase(), Case::configLoadFailed) << text;
        EXPECT_EQ(std::string(e.what()).rfind(std::string("Supertonic3 tts.json load failed: ") + why, 0), 0u) << e.what();
        EXPECT_EQ(caught([&] { store.textEncoder(); }).errorCase(), Case::notInitialized);
    }
    // A configuration whose latent the estimator does not take is another model set: a load error
    // that names the field, and the set stays unloaded.
    hubtest::writeFile(repo() / "tts.json",
                       R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":32}})");
    {
        Supertonic3ModelStore store(base(), Units::cpuOnly, VE::fp16Dynamic());
        const auto e = caught([&] { store.loadIfNeeded(); });
        EXPECT_EQ(e.errorCase(), Case::corruptedModel);
        EXPECT_NE(std::string(e.what()).find("ttl.latent_dim"), std::string::npos) << e.what();
        EXPECT_EQ(caught([&] { store.textEncoder(); }).errorCase(), Case::notInitialized);
    }
    // A missing file keeps the defaults silently; that is an incomplete folder, so it only
    // loads when a download may run, which is off here.
    fs::remove(repo() / "tts.json");
    Supertonic3ModelStore store(base(), Units::cpuOnly, VE::fp16Dynamic());
    const auto e = caught([&] { store.loadIfNeeded(); });
    EXPECT_EQ(e.errorCase(), Case::downloadFailed);
}

TEST_F(Supertonic3Local, MissingAndCorruptedModels) {
    fs::remove_all(repo() / "VectorEstimator.mlmodelc" / "model.onnx");
    hubtest::writeFile(repo() / "VectorEstimator.mlmodelc" / "model.onnx", "not a model");
    Supertonic3ModelStore store(base(), Units::cpuOnly, VE::fp16Dynamic());
    auto e = caught([&] { store.loadIfNeeded(); });
    EXPECT_EQ(e.errorCase(), Case::corruptedModel);
    EXPECT_EQ(std::string(e.what()).rfind("Supertonic3 model appears corrupted: VectorEstimator.mlmodelc (", 0), 0u);
    // The text encoder marks the store loaded: later models surface as not initialized.
    store.loadIfNeeded();
    EXPECT_NO_THROW(store.vocoder());
    EXPECT_EQ(caught([&] { store.vectorEstimator(3); }).errorCase(), Case::notInitialized);

    Supertonic3ModelStore bucketed(base(), Units::cpuOnly, VE::aneBucketed(Q::int4));
    bucketed.loadIfNeeded();
    fs::remove_all(repo() / "VectorEstimatorVariants" / "VectorEstimator_L256_int4.mlmodelc");  // gone since
    EXPECT_NO_THROW(bucketed.vectorEstimator(128));
    e = caught([&] { bucketed.vectorEstimator(200); });
    EXPECT_EQ(e.errorCase(), Case::modelFileNotFound);
    EXPECT_STREQ(e.what(), "Supertonic3 model file not found: VectorEstimatorVariants/VectorEstimator_L256_int4.mlmodelc");
    EXPECT_EQ(bucketed.bucketModelCount(), 1u);
}

TEST_F(Supertonic3Local, SynthesizesChunksWithSilencesAndTheStepLoop) {
    auto m = ready();
    // "<en>Hi.</en>": 12 scalars, 0.1 s each.
    auto one = m->synthesize("Hi.", "en", style(0.1f), 2, 1.0f, 0.25f);
    const std::int64_t n = chunkSamples(12, 0.1f);
    EXPECT_FLOAT_EQ(one.duration, 12 * 0.1f);
    ASSERT_EQ(static_cast<std::int64_t>(one.samples.size()), n);  // the vocoder's longer output is cut
    // Two steps, each adding L / 1000 on the speech frames.
    const float level = 2.0f * static_cast<float>(frames(n)) / 1000.0f;
    for (float v : one.samples) ASSERT_FLOAT_EQ(v, level);

    // Three paragraphs, three chunks of 11 scalars, two silences of 11025 samples.
    const auto three = m->synthesize("A.\n\nB.\n\nC.", "en", style(0.1f), 1, 1.0f, 0.25f);
    const std::int64_t c = chunkSamples(11, 0.1f);
    ASSERT_EQ(static_cast<std::int64_t>(three.samples.size()), 3 * c + 2 * 11025);
    EXPECT_FLOAT_EQ(three.duration, 3 * (11 * 0.1f) + 0.5f);
    for (std::int64_t i = 0; i < 11025; ++i) {
        ASSERT_EQ(three.samples[static_cast<std::size_t>(c + i)], 0.0f);
        ASSERT_EQ(three.samples[static_cast<std::size_t>(2 * c + 11025 + i)], 0.0f);
    }
    EXPECT_NE(three.samples[static_cast<std::size_t>(c + 11025)], 0.0f);
    const auto joined = m->synthesize("A.\n\nB.", "en", style(0.1f), 1, 1.0f, 0.0f);
    EXPECT_EQ(static_cast<std::int64_t>(joined.samples.size()), 2 * c);
    EXPECT_FLOAT_EQ(joined.duration, 2 * (11 * 0.1f));
}

// Durations from the model and the caller's pause and step count size the work: past their bounds
// each is the engine's error, not an allocation that fails or a loop that never ends.
TEST_F(Supertonic3Local, HugeDurationsPausesAndStepCountsAreRefused) {
    auto m = ready();
    struct Supertonic3Oversize {
        const char* what;
        float dp;
        std::int64_t steps;
        float silence;
        const char* message;
    };
    const Supertonic3Oversize rows[] = {
        {"huge finite duration", 1e30f, 1, 0.0f, "duration_predictor inference failed: duration of"},
        {"duration past ten minutes", 60.0f, 1, 0.0f, "duration_predictor inference failed: duration of"},
        {"infinite duration", INFINITY, 1, 0.0f, "duration_predictor inference failed: duration_predictor: output \"duration\" holds a value that is not finite"},
        {"huge pause", 0.1f, 1, 1e30f, "synthesize inference failed: silence of"},
        {"pause that is no number", 0.1f, 1, NAN, "synthesize inference failed: silence of"},
        {"infinite pause", 0.1f, 1, -INFINITY, "synthesize inference failed: silence of"},
        {"negative step count", 0.1f, -1, 0.0f, "vector_estimator inference failed: step count -1"},
        {"huge step count", 0.1f, 1 << 30, 0.0f, "vector_estimator inference failed: step count"},
    };
    for (const auto& row : rows) {
        const auto e = caught([&] { m->synthesize("A.\n\nB.", "en", style(row.dp), row.steps, 1.0f, row.silence); });
        EXPECT_EQ(e.errorCase(), Case::inferenceFailed) << row.what;
        EXPECT_NE(std::string(e.what()).find(row.message), std::string::npos) << row.what << ": " << e.what();
    }
    // At the bounds: a long pause and many steps are still served.
    const auto r = m->synthesize("A.\n\nB.", "en", style(0.1f), 40, 1.0f, 60.0f);
    EXPECT_EQ(static_cast<std::int64_t>(r.samples.size()), 2 * chunkSamples(11, 0.1f) + 60 * 44100);
    EXPECT_TRUE(m->isAvailable());
}

// Every damaged copy of the duration, latent and waveform outputs: the engine's own error, or
// (a valid export, or damage the reshape legitimately absorbs) the undamaged speech.
TEST_F(Supertonic3Local, DamagedModelsGiveTheEnginesErrorOrTheRightSpeech) {
    const auto synthesize = [&] {
        auto m = Supertonic3Manager::downloadAndCreate(base(), Units::cpuOnly, VE::fp16Dynamic());
        m->synthesizer()->rng = [] { return 0.25f; };
        return m->synthesize("A.\n\nB.", "en", style(0.1f), 2, 1.0f, 0.1f).samples;
    };
    const auto reference = synthesize();  // the fixture's copy of the stand-ins
    const auto speak = [&](const fs::path& folder) {
        fs::remove_all(repo());
        fs::create_directory_symlink(folder, repo());
        return synthesize();
    };
    ASSERT_FALSE(reference.empty());
    const auto damaged = tavro::testsupport::damagedModels("tts_supertonic3");
    ASSERT_GE(damaged.size(), 30u);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.name);
        try {
            const auto samples = speak(d.path);
            EXPECT_TRUE(tavro::testsupport::damagedJsonFile(d).empty()) << "a JSON file nested too deep or giving a key twice was read";
            if (d.validExport) {
                // Half precision may move a duration, and so a chunk's end, by a few samples.
                const auto level = [](const std::vector<float>& v) {
                    double sum = 0;
                    for (float x : v) sum += std::fabs(x);
                    return sum / static_cast<double>(v.size());
                };
                EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(reference.size()),
                            static_cast<double>(reference.size()) / 500);
                EXPECT_NEAR(level(samples), level(reference), level(reference) / 100);
            } else {
                ASSERT_EQ(samples, reference);
            }
        } catch (const Supertonic3Error& e) {
            EXPECT_FALSE(d.validExport) << e.what();
            // A JSON file nested too deep or giving a key twice is refused naming it.
            if (!tavro::testsupport::damagedJsonFile(d).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(d, e.what())) << e.what();
            }
            // A renamed output is refused when the models load, naming it.
            if (tavro::testsupport::isRenamedOutput(d)) {
                EXPECT_EQ(e.errorCase(), Case::corruptedModel) << e.what();
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(d, e.what())) << e.what();
            }
            // A field of another type or range is refused naming the file and the field.
            if (d.variant.rfind("typed-", 0) == 0) {
                const std::string field = d.variant.substr(d.variant.find('-', 6) + 1);
                EXPECT_NE(std::string(e.what()).find("tts.json: \"" + field + "\""), std::string::npos) << e.what();
            }
        }
    }
}

TEST_F(Supertonic3Local, SpeedFloorsLanguagesAndNoise) {
    auto m = ready();
    struct Row {
        float dp, speed, duration;
    };
    const Row rows[] = {
        {0.1f, 2.0f, 0.6f}, {0.1f, 0.0f, 24.0f}, {0.1f, -3.0f, 24.0f}, {0.001f, 1.0f, 0.05f}, {0.1f, NAN, 24.0f}};
    for (const auto& row : rows)
        EXPECT_NEAR(m->synthesize("Hi.", "en", style(row.dp), 1, row.speed, 0.0f).duration, row.duration, 1e-4)
            << row.speed;

    // 13 four-letter words: one chunk in English (70), two in Japanese (57).
    std::string words;
    for (int i = 0; i < 13; ++i) words += (i ? " " : "") + std::string("abcd");
    EXPECT_NEAR(m->synthesize(words, "en", style(0.1f), 1, 1.0f, 1.0f).duration, 7.4f, 1e-4);
    EXPECT_NEAR(m->synthesize(words, "ja", style(0.1f), 1, 1.0f, 1.0f).duration, 6.4f + 1.0f + 1.9f, 1e-4);

    // No steps: the sampled noise reaches the vocoder unchanged; a scripted source repeats.
    auto synth = m->synthesizer();
    synth->rng = [] { return 0.0f; };
    const auto floorNoise = m->synthesize("Hi.", "en", style(0.1f), 0, 1.0f, 0.0f);
    for (float v : floorNoise.samples) ASSERT_NEAR(v, 4.29193f, 1e-4);
    const auto seeded = [&](unsigned seed) {
        auto engine = std::make_shared<std::mt19937>(seed);
        synth->rng = [engine] { return static_cast<float>((*engine)() >> 8) * 0x1.0p-24f; };
        return m->synthesize("Hi.", "en", style(0.1f), 0, 1.0f, 0.0f).samples;
    };
    const auto a = seeded(7);
    EXPECT_EQ(a, seeded(7));
    EXPECT_NE(a, seeded(8));
    EXPECT_NE(a.front(), a.back());

    EXPECT_EQ(caught([&] { m->synthesize("Hi.", "xx", style(0.1f), 1, 1.0f, 0.0f); }).errorCase(),
              Case::unsupportedLanguage);
    EXPECT_EQ(caught([&] { m->synthesize(" \n ", "en", style(0.1f), 1, 1.0f, 0.0f); }).errorCase(), Case::emptyText);
    EXPECT_EQ(caught([&] { m->synthesize("\U0001F600", "en", style(0.1f), 1, 1.0f, 0.0f); }).errorCase(),
              Case::emptyText);
    const auto e = caught([&] { m->synthesize("Hi.", "en", style(0.1f, 2560), 1, 1.0f, 0.0f); });
    EXPECT_EQ(e.errorCase(), Case::invalidTensorShape);
    EXPECT_EQ(std::string(e.what()).rfind("Supertonic3 tensor tensor shape mismatch: expected [1, 50, 256], got len=2560 (", 0),
              0u)
        << e.what();
    EXPECT_TRUE(m->isAvailable());  // a failed synthesis leaves the manager ready
}

TEST_F(Supertonic3Local, BucketedEstimatorSeesPaddedLatentAndFullMask) {
    auto m = ready(VE::aneBucketed(Q::int4));
    // 12 x 0.58 s: L = 100 frames, estimated in the bucket of 128 with 100 mask ones.
    const auto r = m->synthesize("Hi.", "en", style(0.58f), 3, 1.0f, 0.0f);
    const std::int64_t n = chunkSamples(12, 0.58f);
    ASSERT_EQ(frames(n), 100);
    ASSERT_EQ(static_cast<std::int64_t>(r.samples.size()), n);
    for (float v : r.samples) ASSERT_FLOAT_EQ(v, 3 * 0.1f);
    // 12 x 3 s is 517 frames, beyond the largest bucket.
    const auto e = caught([&] { m->synthesize("Hi.", "en", style(3.0f), 1, 1.0f, 0.0f); });
    EXPECT_EQ(e.errorCase(), Case::inferenceFailed);
    EXPECT_NE(std::string(e.what()).find("latent length 517 exceeds largest ANE bucket 512"), std::string::npos);
}

TEST_F(Supertonic3Local, ShortVocoderOutputAndMissingOutputs) {
    fs::remove_all(repo() / "Vocoder.mlmodelc");
    fs::copy(generated() / "variants" / "VocoderShort.mlmodelc", repo() / "Vocoder.mlmodelc", fs::copy_options::recursive);
    auto m = ready();
    const auto r = m->synthesize("Hi.", "en", style(0.1f), 1, 1.0f, 0.0f);
    EXPECT_EQ(static_cast<std::int64_t>(r.samples.size()), frames(chunkSamples(12, 0.1f)));  // kept whole
    m->cleanup();

    fs::remove_all(repo() / "DurationPredictor.mlmodelc");
    fs::copy(generated() / "variants" / "DurationPredictorNoOutput.mlmodelc", repo() / "DurationPredictor.mlmodelc",
             fs::copy_options::recursive);
    // A model without an output the synthesis reads is refused when the set loads.
    const auto e = caught([&] { m->initialize(); });
    EXPECT_EQ(e.errorCase(), Case::corruptedModel);
    EXPECT_STREQ(e.what(), "Supertonic3 model appears corrupted: DurationPredictor.mlmodelc (duration_predictor: output "
                           "\"duration\" is missing)");
    EXPECT_FALSE(m->isAvailable());
}

TEST_F(Supertonic3Local, ManagerLifecycle) {
    Supertonic3Manager m(base(), Units::cpuAndNeuralEngine, VE::aneBucketed(Q::int4));
    EXPECT_FALSE(m.isAvailable());
    EXPECT_EQ(caught([&] { m.synthesize("Hi.", "en", style(0.1f), 1, 1.0f, 0.0f); }).errorCase(), Case::notInitialized);
    m.initialize();
    EXPECT_TRUE(m.isAvailable());
    EXPECT_TRUE(log.contains("[Supertonic3Manager] Supertonic-3 ready (compute units: cpuAndNeuralEngine)"));
    m.cleanup();
    EXPECT_FALSE(m.isAvailable());
    m.cleanup();  // nothing to free
    log.clear();
    m.initialize();  // loads again from the complete folder, offline
    EXPECT_TRUE(log.contains("Supertonic-3 assets found in cache"));
    EXPECT_EQ(m.synthesize("Hi.", "en", style(0.1f), 1, 1.0f, 0.0f).samples.size(),
              static_cast<std::size_t>(chunkSamples(12, 0.1f)));

    fs::remove_all(repo());
    log.clear();
    m.initialize();  // ready: no disk access at all
    EXPECT_TRUE(m.isAvailable());
    EXPECT_FALSE(log.contains("Supertonic-3"));
}

TEST_F(Supertonic3Local, UnreadableIndexerLeavesTheManagerUninitialized) {
    // Each refused naming the file, and the entry where there is one.
    const std::pair<const char*, const char*> rejected[] = {
        {R"({"a": 1})", "unicode_indexer.json: expected an array of integers"},
        {"[1, 2.5]", "unicode_indexer.json: \"[1]\": expected a whole number, got 2.5"},
        {"[1, \"x\"]", "unicode_indexer.json: \"[1]\": expected an integer, got \"x\""},
        {"[1,", "unicode_indexer.json: not valid JSON"},
        {"", "unicode_indexer.json: the file is empty"}};
    for (const auto& [text, why] : rejected) {
        hubtest::writeFile(repo() / "unicode_indexer.json", text);
        Supertonic3Manager m(base(), Units::cpuOnly, VE::fp16Dynamic());
        const auto e = caught([&] { m.initialize(); });
        EXPECT_EQ(e.errorCase(), Case::unicodeIndexerLoadFailed) << text;
        EXPECT_EQ(std::string(e.what()).rfind(std::string("Supertonic3 unicode_indexer.json load failed: ") + why, 0), 0u)
            << e.what();
        EXPECT_FALSE(m.isAvailable());
    }
}

// The repository on the loopback hub.
class Supertonic3Hub : public hubtest::HubTest {
protected:
    static constexpr const char* repoId = "Zorvex/supertonic-3-coreml";
    void SetUp() override {
        HubTest::SetUp();
        const fs::path source = generated() / "repo";
        for (const auto& entry : fs::recursive_directory_iterator(source))
            if (entry.is_regular_file())
                put(repoId, "main", fs::relative(entry.path(), source).string(), hubtest::readAll(entry.path()));
    }
    fs::path repo() const { return cacheDir() / "supertonic-3"; }
};

TEST_F(Supertonic3Hub, DownloadsTheVariantsFilesAndCreatesAReadyManager) {
    auto m = Supertonic3Manager::downloadAndCreate(cacheDir(), Units::cpuAndGPU, VE::aneBucketed(Q::int4));
    ASSERT_TRUE(m->isAvailable());
    EXPECT_TRUE(log.contains("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026"));
    EXPECT_TRUE(fs::exists(repo() / "VectorEstimatorVariants/VectorEstimator_L512_int4.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(fs::exists(repo() / "VectorEstimatorVariants/VectorEstimator_int8.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo() / "VectorEstimator.mlmodelc"));
    EXPECT_EQ(m->synthesize("Hi.", "en", style(0.1f), 1, 1.0f, 0.0f).samples.size(),
              static_cast<std::size_t>(chunkSamples(12, 0.1f)));

    // Complete: no second download; one missing companion file brings the download back.
    log.clear();
    EXPECT_EQ(Supertonic3ResourceDownloader::ensureModels(cacheDir(), "ane-int4"), repo());
    EXPECT_FALSE(log.contains("Downloading Supertonic-3"));
    fs::remove(repo() / "unicode_indexer.json");
    Supertonic3ResourceDownloader::ensureModels(cacheDir(), "ane-int4");
    EXPECT_TRUE(log.contains("Downloading Supertonic-3 CoreML assets"));
    EXPECT_TRUE(fs::exists(repo() / "unicode_indexer.json"));
}

TEST_F(Supertonic3Hub, ADownloadedConfigurationWithAZeroIsRefusedByItsField) {
    put(repoId, "main", "tts.json",
        R"({"ae":{"sample_rate":44100,"base_chunk_size":512},"ttl":{"chunk_compress_factor":6,"latent_dim":0}})");
    Supertonic3ModelStore store(cacheDir(), Units::cpuOnly, VE::dynamic(Q::int8));
    const auto e = caught([&] { store.loadIfNeeded(); });
    EXPECT_EQ(e.errorCase(), Case::configLoadFailed);
    EXPECT_EQ(std::string(e.what()),
              "Supertonic3 tts.json load failed: tts.json: \"ttl.latent_dim\": expected 1 to 4096, got 0");
}

TEST_F(Supertonic3Hub, VoiceStylesAreFetchedOneAtATime) {
    const auto file = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m1, cacheDir());
    EXPECT_EQ(file, repo() / "voice_styles" / "M1.json");
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(repo() / "voice_styles" / "F2.json"));  // only the one asked for
    EXPECT_TRUE(log.contains("Downloading Supertonic-3 voice M1 from HuggingFace\u2026"));

    HFClient::setOfflineMode(true);
    log.clear();
    const auto loaded = Supertonic3ResourceDownloader::loadVoiceStyle(Supertonic3Voice::m1, cacheDir());
    EXPECT_TRUE(log.contains("Supertonic-3 voice M1 found in cache"));
    EXPECT_EQ(loaded.name, "M1");
    EXPECT_EQ(loaded.dpValues, std::vector<float>(128, 0.1f));
    auto e = caught([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m3, cacheDir()); });
    EXPECT_EQ(e.errorCase(), Case::downloadFailed);
    EXPECT_EQ(std::string(e.what()).rfind("Supertonic3 download failed: voice M3: ", 0), 0u) << e.what();
    HFClient::setOfflineMode(false);

    e = caught([&] { Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::m2, cacheDir()); });
    EXPECT_STREQ(e.what(), "Supertonic3 download failed: voice M2 missing after download");
}

TEST_F(Supertonic3Hub, DefaultCacheRootIsInTheSpeechCache) {
    tavro::testsupport::TempDir home;
    env.set("HOME", home.path());
    const auto file = Supertonic3ResourceDownloader::downloadVoiceStyle(Supertonic3Voice::f2, std::nullopt);
    EXPECT_EQ(file, fs::path(home.path()) / ".cache/vocalith/Models/supertonic-3/voice_styles/F2.json");
    EXPECT_TRUE(fs::exists(file));
}

}  // namespace
