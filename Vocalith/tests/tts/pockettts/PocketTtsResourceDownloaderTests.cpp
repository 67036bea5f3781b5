// Pack, voice and encoder downloads against the loopback hub: the download filter, the cache
// check, the backfills, and the repairs of interrupted bundles and wrong-size constant files.
#include <gtest/gtest.h>

#include "../../models/HubTestSupport.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsResourceDownloader.hpp"

using namespace vocalith;
namespace fs = std::filesystem;
namespace Downloader = vocalith::PocketTtsResourceDownloader;

namespace {

constexpr const char* repo = "Zorvex/pocket-tts-coreml";

class PocketTtsDownloads : public hubtest::HubTest {
protected:
    fs::path base() const { return cache.path(); }
    fs::path repoDir() const { return base() / "Models" / "pocket-tts"; }
    fs::path root(const std::string& language = "english") const { return repoDir() / "v2.1" / language; }

    void putPack(const std::string& language) {
        const std::string pack = "v2.1/" + language + "/";
        for (const char* bundle : {"cond_prefill.mlmodelc", "cond_prefill_ane.mlmodelc", "flowlm_step.mlmodelc",
                                   "flowlm_stepv2.mlmodelc", "flowlm_step_ane.mlmodelc", "flow_decoder_fused.mlmodelc",
                                   "mimi_decoder.mlmodelc", "mimi_encoderv3.mlmodelc"})
            putBundle(repo, "main", pack + bundle, 300);
        put(repo, "main", pack + "constants_bin/bos_emb.bin", hubtest::payload(128));
        put(repo, "main", pack + "constants_bin/bos_before_voice.bin", hubtest::payload(4096, 2));
        put(repo, "main", pack + "constants_bin/speaker_proj_weight.bin", hubtest::payload(131072, 3));
        put(repo, "main", pack + "constants_bin/alba.safetensors", hubtest::payload(2048, 4));
        put(repo, "main", pack + "constants/x.npy", "skip");
        put(repo, "main", pack + "flowlm_step.mlpackage/Manifest.json", "skip");
        put(repo, "main", pack + "verify.wav", "skip");
        put(repo, "main", pack + "README.txt", "keep");
        put(repo, "main", "encoder_recover_pinv.bin", hubtest::payload(131072, 5));
    }

    std::size_t requestsBelow(const std::string& prefix) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.find(prefix) != std::string::npos) ++n;
        return n;
    }
};

TEST(PocketTtsDownloadFilter, KeepsOnlyThePlacementsFiles) {
    const auto required = ModelNames::PocketTTS::requiredModels(PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    struct Case {
        const char* path;
        bool skip;
    };
    const Case cases[] = {{"v2.1/english/cond_prefill.mlmodelc/model.mil", false},
                          {"v2.1/english/cond_prefill_ane.mlmodelc/model.mil", true},
                          {"v2.1/english/constants_bin/bos_before_voice.bin", false},
                          {"v2.1/english/constants/x.npy", true},
                          {"v2.1/english/flowlm_step.mlpackage/Manifest.json", true},
                          {"v2.1/english/verify.wav", true},
                          {"v2.1/english/.DS_Store", true},
                          {"v2.1/english/mimi_encoderv3.mlmodelc/coremldata.bin", true},
                          {"v2.1/english/notes.txt", false}};
    for (const auto& c : cases) EXPECT_EQ(Downloader::shouldSkipAsset(c.path, required), c.skip) << c.path;
}

TEST_F(PocketTtsDownloads, DownloadsThePackOnceAndThenFindsItInTheCache) {
    putPack("english");
    const auto languageRoot = Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::gpu);
    EXPECT_EQ(languageRoot, root());
    for (const char* kept : {"cond_prefill.mlmodelc/coremldata.bin", "flowlm_step.mlmodelc/weights/weight.bin",
                             "constants_bin/alba.safetensors", "README.txt"})
        EXPECT_TRUE(fs::exists(root() / kept)) << kept;
    for (const char* skipped : {"cond_prefill_ane.mlmodelc", "flowlm_stepv2.mlmodelc", "constants", "verify.wav",
                                "flowlm_step.mlpackage", "mimi_encoderv3.mlmodelc"})
        EXPECT_FALSE(fs::exists(root() / skipped)) << skipped;
    EXPECT_FALSE(fs::exists(repoDir() / "encoder_recover_pinv.bin"));  // 6-layer pack

    server->clearRequests();
    fs::remove(root() / "constants_bin" / "bos_before_voice.bin");
    Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(log.contains("PocketTTS english (fp16) models found in cache"));
    EXPECT_EQ(server->requestCount(), 1u);  // only the backfill
    EXPECT_EQ(fs::file_size(root() / "constants_bin" / "bos_before_voice.bin"), 4096u);
}

TEST_F(PocketTtsDownloads, AnInterruptedBundleIsNotTakenForAWholeOne) {
    putPack("english");
    const auto ensure = [&] {
        Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::gpu);
    };
    ensure();
    const std::vector<std::function<void()>> damages = {
        [&] { fs::remove(root() / "mimi_decoder.mlmodelc" / "coremldata.bin"); },
        [&] {  // a transfer cut off half-way
            const auto weight = root() / "flowlm_step.mlmodelc" / "weights" / "weight.bin";
            const auto head = hubtest::readAll(weight).substr(0, 100);
            fs::remove(weight);
            hubtest::writeFile(weight.string() + ".partial", head);
        },
        [&] { hubtest::writeFile(root() / ".vocalith-downloading", ""); },
    };
    for (std::size_t i = 0; i < damages.size(); ++i) {
        damages[i]();
        server->clearRequests();
        ensure();
        EXPECT_GT(requestsBelow("/api/models/"), 0u) << "damage " << i << " was not repaired by a download";
        EXPECT_TRUE(fs::exists(root() / "mimi_decoder.mlmodelc" / "coremldata.bin"));
        server->clearRequests();
        ensure();
        EXPECT_EQ(requestsBelow("/api/models/"), 0u) << "damage " << i;
    }
}

TEST_F(PocketTtsDownloads, WrongSizeConstantFilesAreFetchedAgain) {
    putPack("german_24l");
    Downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(fs::file_size(repoDir() / "encoder_recover_pinv.bin"), 131072u);
    const fs::path files[] = {root("german_24l") / "constants_bin" / "bos_before_voice.bin",
                              root("german_24l") / "constants_bin" / "speaker_proj_weight.bin",
                              repoDir() / "encoder_recover_pinv.bin"};
    for (const auto& file : files) hubtest::writeFile(file, "cut short");
    Downloader::ensureModels(PocketTtsLanguage::german24L, base(), PocketTtsPrecision::fp16,
                             PocketTtsModelPlacement::gpu);
    EXPECT_EQ(fs::file_size(files[0]), 4096u);
    EXPECT_EQ(fs::file_size(files[1]), 131072u);
    EXPECT_EQ(fs::file_size(files[2]), 131072u);
}

TEST_F(PocketTtsDownloads, StoresOfBothPrecisionsShareThePackWithoutDeletingEachOthersFiles) {
    putPack("english");
    Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16, PocketTtsModelPlacement::gpu);
    Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::int8, PocketTtsModelPlacement::gpu);
    EXPECT_TRUE(fs::exists(root() / "flowlm_stepv2.mlmodelc" / "coremldata.bin"));
    EXPECT_TRUE(fs::exists(root() / "flowlm_step.mlmodelc" / "coremldata.bin"));
}

TEST_F(PocketTtsDownloads, StatePlacementNeedsTheHandInstalledModel) {
    putPack("english");
    try {
        Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                 PocketTtsModelPlacement::aneState);
        FAIL() << "no error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.errorCase(), PocketTTSError::Case::modelNotFound);
        EXPECT_EQ(e.payload().rfind("pocket_state.mlmodelc is required for the `.aneState` placement", 0), 0u);
        EXPECT_NE(e.payload().find((root() / "pocket_state.mlmodelc").string() + "."), std::string::npos);
    }
    EXPECT_TRUE(fs::exists(root() / "mimi_decoder.mlmodelc"));
}

TEST_F(PocketTtsDownloads, FetchesVoicesByTheirSanitisedName) {
    putPack("english");
    const auto languageRoot = Downloader::ensureModels(PocketTtsLanguage::english, base(), PocketTtsPrecision::fp16,
                                                       PocketTtsModelPlacement::gpu);
    fs::remove(languageRoot / "constants_bin" / "alba.safetensors");
    server->clearRequests();
    // The hub's bytes are no voice: the fetch happens, then loading the file fails.
    EXPECT_ANY_THROW(Downloader::ensureVoice("al ba!", PocketTtsLanguage::english, languageRoot));
    EXPECT_EQ(server->requestsTo("/Zorvex/pocket-tts-coreml/resolve/main/v2.1/english/constants_bin/alba.safetensors").size(), 1u);
    EXPECT_TRUE(log.contains("Downloading voice 'alba' for english from HuggingFace (alba.safetensors)..."));
    try {
        Downloader::ensureVoice("?!", PocketTtsLanguage::english, languageRoot);
        FAIL() << "no error";
    } catch (const PocketTTSError& e) {
        EXPECT_EQ(e.payload(), "Invalid voice name: ?!");
    }
}

TEST_F(PocketTtsDownloads, PackEncoderFallsBackToTheSharedOneWhenItCannotBeFetched) {
    HFClient::setOfflineMode(true);
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), std::nullopt);
    EXPECT_TRUE(log.contains("Failed to fetch per-language Mimi encoder for german"));
    HFClient::setOfflineMode(false);

    putPack("german");
    const auto bundle = Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(*bundle, root("german") / "mimi_encoderv3.mlmodelc");
    HFClient::setOfflineMode(true);  // a complete bundle needs no network
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), bundle);
}

// A download stopped between two files of the per-language encoder leaves its record and a
// bundle that passes the layout check: it is finished, not used; offline the shared one serves.
TEST_F(PocketTtsDownloads, AnInterruptedPackEncoderDownloadIsNotTakenForAWholeOne) {
    putPack("german");
    const auto bundle = Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base());
    ASSERT_TRUE(bundle);
    const auto weight = *bundle / "weights" / "weight.bin";
    const std::string whole = hubtest::readAll(weight);
    fs::remove(weight);
    hubtest::writeFile(*bundle / ".vocalith-downloading", "");

    HFClient::setOfflineMode(true);
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), std::nullopt);
    HFClient::setOfflineMode(false);

    server->clearRequests();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), bundle);
    EXPECT_GT(requestsBelow("mimi_encoderv3.mlmodelc"), 0u);
    EXPECT_EQ(hubtest::readAll(weight), whole);
    EXPECT_FALSE(fs::exists(*bundle / ".vocalith-downloading"));
    server->clearRequests();
    EXPECT_EQ(Downloader::ensurePackMimiEncoder(PocketTtsLanguage::german, base()), bundle);
    EXPECT_EQ(server->requestCount(), 0u);
}

TEST_F(PocketTtsDownloads, SharedEncoderIsFetchedAgainWhenItsBundleIsIncomplete) {
    putBundle(repo, "main", "mimi_encoderv2.mlmodelc", 300);
    const auto bundle = Downloader::ensureMimiEncoder(base());
    EXPECT_EQ(bundle, repoDir() / "mimi_encoderv2.mlmodelc");
    fs::remove(bundle / "coremldata.bin");
    server->clearRequests();
    EXPECT_EQ(Downloader::ensureMimiEncoder(base()), bundle);
    EXPECT_GT(server->requestCount(), 0u);
    EXPECT_TRUE(fs::exists(bundle / "coremldata.bin"));
    server->clearRequests();
    Downloader::ensureMimiEncoder(base());
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("Mimi encoder found in cache"));
}

}  // namespace
