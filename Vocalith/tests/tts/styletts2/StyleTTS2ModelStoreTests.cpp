// The StyleTTS2 model store and resource downloads against a loopback hub.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "StyleTTS2TestSupport.hpp"
#include "coreml/MLModel.hpp"
#include "oslog/UnifiedLog.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/styletts2/StyleTTS2ModelStore.hpp"
#include "tts/styletts2/StyleTTS2ResourceDownloader.hpp"
#include "tts/textfront/G2PModel.hpp"

namespace vocalith {

// The same access the word-model tests use: a private, unshared instance.
struct G2PModelTestAccess {
    static std::unique_ptr<G2PModel> fresh() { return std::unique_ptr<G2PModel>(new G2PModel()); }
};

}  // namespace vocalith

namespace {

using namespace vocalith;
using platform::coreml::MLComputeUnits;
using Case = StyleTTS2Error::Case;
namespace fs = std::filesystem;
namespace Downloader = StyleTTS2ResourceDownloader;

template <typename F>
StyleTTS2Error expectStyleError(F&& f) {
    try {
        f();
    } catch (const StyleTTS2Error& e) {
        return e;
    }
    ADD_FAILURE() << "no StyleTTS2Error";
    return StyleTTS2Error::notInitialized();
}

std::string bundleOf(const StyleTTS2ModelStore::ModelPtr& model) { return model->bundlePath().filename().string(); }

class StyleTTS2ModelStoreTest : public styletts2test::StyleTTS2HubTest {};

TEST_F(StyleTTS2ModelStoreTest, DefaultsLoadOnceAndBucketsArriveOnFirstNeed) {
    publishStyleTTS2();
    StyleTTS2ModelStore store(std::nullopt, MLComputeUnits::all);
    EXPECT_THROW(store.repoDir(), StyleTTS2Error);
    store.loadIfNeeded();
    const fs::path folder = defaultRoot() / "styletts2";
    EXPECT_EQ(store.repoDir(), folder);
    for (const auto& name : styletts2test::defaultBundles()) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_FALSE(fs::exists(folder / "bert_fp16_t64.mlmodelc"));
    EXPECT_TRUE(log.contains("[StyleTTS2ModelStore] StyleTTS2 default models loaded in "));

    const auto afterDefaults = server->requestCount();
    store.loadIfNeeded();
    EXPECT_EQ(server->requestCount(), afterDefaults);

    EXPECT_EQ(store.bertModel(1), store.bert());
    EXPECT_EQ(store.bertModel(57), store.bert());
    EXPECT_EQ(store.samplerModel(57), store.fusedDiffusionSampler());

    const auto bert64 = store.bertModel(58);
    EXPECT_EQ(bundleOf(bert64), "bert_fp16_t64.mlmodelc");
    EXPECT_TRUE(log.contains("Fetching StyleTTS2 bucket T=64 (2 bundles)"));
    const auto afterBucket = server->requestCount();
    EXPECT_GT(afterBucket, afterDefaults);
    EXPECT_EQ(store.bertModel(64), bert64);  // served from the cache
    EXPECT_EQ(bundleOf(store.samplerModel(64)), "fused_diffusion_sampler_fp16_t64.mlmodelc");
    EXPECT_EQ(server->requestCount(), afterBucket);  // its files came with the bert bucket
    EXPECT_EQ(bundleOf(store.bertModel(65)), "bert_fp16_t128.mlmodelc");
    EXPECT_EQ(bundleOf(store.samplerModel(256)), "fused_diffusion_sampler_fp16_t256.mlmodelc");
    const auto tooMany = expectStyleError([&] { store.bertModel(257); });
    EXPECT_EQ(tooMany.errorCase(), Case::noBucketAvailable);
    EXPECT_STREQ(tooMany.what(), "No StyleTTS2 token-axis bucket fits 257 tokens (max bucket = 256).");

    // A second store over the same folder finds everything on disk.
    server->clearRequests();
    StyleTTS2ModelStore again(std::nullopt, MLComputeUnits::all);
    again.loadIfNeeded();
    again.bertModel(100);
    EXPECT_EQ(server->requestCount(), 0u);

    store.unload();
    EXPECT_EQ(expectStyleError([&] { store.textEncoder(); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(expectStyleError([&] { store.bertModel(3); }).errorCase(), Case::notInitialized);
    EXPECT_EQ(store.repoDir(), folder);
}

// A bucket download held at the hub: the store's other calls go on, and the sampler, whose
// file comes with the same download, waits for it instead of fetching again.
TEST_F(StyleTTS2ModelStoreTest, ABucketDownloadRunsOutsideTheStoreLockAndIsShared) {
    using namespace std::chrono_literals;
    publishStyleTTS2();
    platform::oslog::Logger::setDebugEnabled(true);
    StyleTTS2ModelStore store(std::nullopt, MLComputeUnits::all);
    store.loadIfNeeded();
    const std::string held = std::string("/") + styletts2test::styleRepo +
                             "/resolve/main/iteration_3/compiled/bert_fp16_t64.mlmodelc/model.onnx";
    server->clearRequests();
    server->addFault(held, tavro::hubserver::Fault::hold());
    auto bert = std::async(std::launch::async, [&] { return store.bertModel(60); });
    ASSERT_TRUE(server->waitUntilHeld(1));
    auto sampler = std::async(std::launch::async, [&] { return store.samplerModel(60); });
    auto others = std::async(std::launch::async, [&] {
        store.textEncoder();
        store.repoDir();
        return store.bertModel(57);
    });
    const bool othersFinished = others.wait_for(60s) == std::future_status::ready;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!log.contains("Waiting for StyleTTS2 bucket T=64, which another call is downloading") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    server->releaseHeld();
    platform::oslog::Logger::setDebugEnabled(false);
    EXPECT_TRUE(othersFinished) << "the store's other calls waited for the download";
    EXPECT_TRUE(log.contains("Waiting for StyleTTS2 bucket T=64, which another call is downloading"));
    EXPECT_EQ(others.get(), store.bert());
    EXPECT_EQ(bundleOf(bert.get()), "bert_fp16_t64.mlmodelc");
    EXPECT_EQ(bundleOf(sampler.get()), "fused_diffusion_sampler_fp16_t64.mlmodelc");
    EXPECT_EQ(server->requestsTo(held).size(), 1u);
    EXPECT_EQ(log.count("Fetching StyleTTS2 bucket T=64"), 1);
}

TEST_F(StyleTTS2ModelStoreTest, BucketsResolveToTheFirstSizeThatHoldsTheCount) {
    const std::pair<std::int64_t, std::int64_t> rows[] = {{1, 64}, {58, 64}, {64, 64}, {65, 128}, {129, 256}, {256, 256}};
    for (const auto& [count, bucket] : rows) EXPECT_EQ(StyleTTS2ModelStore::resolveBucket(count), bucket) << count;
    EXPECT_EQ(expectStyleError([] { StyleTTS2ModelStore::resolveBucket(257); }).errorCase(), Case::noBucketAvailable);
    EXPECT_EQ(expectStyleError([] { Downloader::ensureBucket(100, "/nonexistent/styletts2"); }).errorCase(),
              Case::noBucketAvailable);
}

TEST_F(StyleTTS2ModelStoreTest, ComputeUnitsFollowTheStoreChoice) {
    styletts2test::installRepo(cache.path());
    using U = MLComputeUnits;
    StyleTTS2ModelStore cpu(fs::path(cache.path()), U::cpuOnly);
    cpu.loadIfNeeded();
    for (const auto& model : {cpu.textEncoder(), cpu.bert(), cpu.refEncoder(), cpu.fusedDiffusionSampler(),
                              cpu.durationPredictor(), cpu.fusedF0nHarSource(), cpu.decoderPre(), cpu.decoderUpsample(),
                              cpu.bertModel(60), cpu.samplerModel(200)})
        EXPECT_EQ(model->configuration().computeUnits, U::cpuOnly) << bundleOf(model);

    StyleTTS2ModelStore gpu(fs::path(cache.path()), U::cpuAndGPU);
    gpu.loadIfNeeded();
    const std::pair<StyleTTS2ModelStore::ModelPtr, U> rows[] = {
        {gpu.textEncoder(), U::cpuOnly},       {gpu.bert(), U::all},
        {gpu.refEncoder(), U::cpuAndGPU},      {gpu.fusedDiffusionSampler(), U::all},
        {gpu.durationPredictor(), U::cpuOnly}, {gpu.fusedF0nHarSource(), U::cpuOnly},
        {gpu.decoderPre(), U::cpuAndNeuralEngine}, {gpu.decoderUpsample(), U::cpuOnly},
        {gpu.bertModel(100), U::all},          {gpu.samplerModel(100), U::all}};
    for (const auto& [model, units] : rows) EXPECT_EQ(model->configuration().computeUnits, units) << bundleOf(model);
    EXPECT_EQ(server->requestCount(), 0u);  // a caller's folder that holds everything is not refreshed
}

TEST_F(StyleTTS2ModelStoreTest, FailuresNameTheirCause) {
    // Nothing on the hub.
    StyleTTS2ModelStore empty(std::nullopt, MLComputeUnits::all);
    const auto download = expectStyleError([&] { empty.loadIfNeeded(); });
    EXPECT_EQ(download.errorCase(), Case::downloadFailed);

    // A bundle that is no model: the models before it stay loaded.
    styletts2test::installRepo(cache.path());
    const fs::path broken = fs::path(cache.path()) / "styletts2" / "decoder_pre_fp16.mlmodelc";
    fs::remove(broken / "model.onnx");
    StyleTTS2ModelStore store(fs::path(cache.path()), MLComputeUnits::all);
    const auto corrupt = expectStyleError([&] { store.loadIfNeeded(); });
    EXPECT_EQ(corrupt.errorCase(), Case::corruptedModel);
    EXPECT_EQ(std::string(corrupt.what()).rfind("StyleTTS2 model appears corrupted: decoder_pre_fp16.mlmodelc (", 0), 0u)
        << corrupt.what();
    EXPECT_NO_THROW(store.fusedF0nHarSource());
    EXPECT_THROW(store.decoderUpsample(), StyleTTS2Error);

    // A bucket the hub does not have.
    publishStyleTTS2(false);
    StyleTTS2ModelStore noBuckets(std::nullopt, MLComputeUnits::all);
    noBuckets.loadIfNeeded();
    const auto bucket = expectStyleError([&] { noBuckets.samplerModel(100); });
    EXPECT_EQ(bucket.errorCase(), Case::downloadFailed);
    EXPECT_EQ(std::string(bucket.what()).rfind("StyleTTS2 download failed: bucket T=128 \u2014 ", 0), 0u) << bucket.what();
}

TEST_F(StyleTTS2ModelStoreTest, G2PAssetsAndLexiconLandInTheCallersFolderOrTheDefaultRoot) {
    publishG2P();
    publishLexicon(R"({"lower": {"cat": ["k", "æ", "t"]}, "caseSensitive": {}})");
    const fs::path mine = fs::path(cache.path()) / "mine";

    Downloader::ensureG2PAssets(mine);
    for (const char* name : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json"}) {
        EXPECT_TRUE(fs::exists(mine / "kokoro" / name)) << name;
        EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / name)) << name;
    }
    // The lexicon follows the caller's folder too.
    EXPECT_EQ(Downloader::ensureLexiconCache(mine), mine / "kokoro");
    EXPECT_EQ(hubtest::readAll(mine / "kokoro" / "us_lexicon_cache.json"),
              R"({"lower": {"cat": ["k", "æ", "t"]}, "caseSensitive": {}})");

    server->clearRequests();
    Downloader::ensureG2PAssets(mine);
    EXPECT_EQ(Downloader::ensureLexiconCache(mine), mine / "kokoro");
    EXPECT_EQ(server->requestCount(), 0u);

    // Without a folder: the default root, which is created, and the folder is returned either way.
    EXPECT_EQ(Downloader::ensureLexiconCache(), defaultRoot() / "kokoro");
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
    EXPECT_EQ(Downloader::ensureLexiconCache(), defaultRoot() / "kokoro");
    Downloader::ensureG2PAssets();
    EXPECT_TRUE(fs::exists(defaultRoot() / "kokoro" / "G2PEncoder.mlmodelc" / "coremldata.bin"));

    // The word model reads the caller's folder, with nothing in the home folder's cache.
    fs::remove_all(defaultRoot() / "kokoro");
    auto model = G2PModelTestAccess::fresh();
    model->ensureModelsAvailable(mine / "kokoro");
    EXPECT_EQ(model->phonemize("cat"), (std::vector<std::string>{"k", "\u00E6", "t"}));
}

TEST_F(StyleTTS2ModelStoreTest, MissingAssetsFailAsDownloads) {
    const fs::path mine = fs::path(cache.path()) / "mine";
    const auto g2p = expectStyleError([&] { Downloader::ensureG2PAssets(mine); });
    EXPECT_EQ(g2p.errorCase(), Case::downloadFailed);
    EXPECT_EQ(std::string(g2p.what()).rfind("StyleTTS2 download failed: kokoro G2P assets: ", 0), 0u) << g2p.what();
    const auto lexicon = expectStyleError([&] { Downloader::ensureLexiconCache(); });
    EXPECT_EQ(lexicon.errorCase(), Case::downloadFailed);
    EXPECT_EQ(std::string(lexicon.what()).rfind("StyleTTS2 download failed: us_lexicon_cache.json: ", 0), 0u)
        << lexicon.what();
    EXPECT_FALSE(fs::exists(defaultRoot() / "kokoro" / "us_lexicon_cache.json"));
}

}  // namespace
