// The batch model sets brought from the loopback hub, loaded through the hub loader and used.
#include <gtest/gtest.h>

#include "../models/HubTestSupport.hpp"
#include "AsrTestSupport.hpp"
#include "asr/AsrManager.hpp"
#include "asr/AsrModels.hpp"
#include "models/DownloadError.hpp"
#include "models/HFClient.hpp"
#include "models/Repo.hpp"
#include "testsupport/DamagedModels.hpp"

using namespace vocalith;
namespace fs = std::filesystem;

namespace {

constexpr const char* kV2 = "Zorvex/parakeet-tdt-0.6b-v2-coreml";

class AsrModelsHubTest : public hubtest::HubTest {
protected:
    // The tiny v2 set, file for file, on the hub.
    void publishV2() {
        for (const auto& entry : fs::recursive_directory_iterator(asrtest::v2Dir())) {
            if (!entry.is_regular_file()) continue;
            put(kV2, "main", fs::relative(entry.path(), asrtest::v2Dir()).string(), hubtest::readAll(entry.path()));
        }
    }
    fs::path repoFolder() const { return cacheDir() / std::string(folderName(Repo::parakeetV2)); }
};

std::string transcribeHello(const AsrModels& models) {
    AsrManager manager(ASRConfig::defaultConfig(), models);
    TdtDecoderState state(2);
    asrtest::Answer hello{10, 1, 0.9f};
    asrtest::Answer world{11, 1, 0.9f};
    return manager.transcribe(asrtest::scriptedAudio(32000, {{3, hello}, {8, world}}), state).text;
}

TEST_F(AsrModelsHubTest, DownloadThenLoadAndTranscribe) {
    publishV2();
    const fs::path folder = AsrModels::download(repoFolder(), false, AsrModelVersion::v2);
    EXPECT_EQ(folder, repoFolder());
    EXPECT_TRUE(AsrModels::modelsExist(folder, AsrModelVersion::v2));
    const AsrModels models = AsrModels::load(folder, std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(models.version, AsrModelVersion::v2);
    EXPECT_EQ(models.vocabulary.size(), 1024u);
    EXPECT_FALSE(models.ctcHead);
    EXPECT_EQ(transcribeHello(models), "hello world");
    EXPECT_TRUE(log.contains("Loaded Preprocessor.mlmodelc with compute units: cpuOnly"));
    EXPECT_TRUE(log.contains("Successfully loaded all ASR models with optimized compute units"));

    // A complete set is not fetched again.
    server->clearRequests();
    EXPECT_EQ(AsrModels::download(repoFolder(), false, AsrModelVersion::v2), repoFolder());
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.contains("ASR models already present at: " + repoFolder().string()));
}

TEST_F(AsrModelsHubTest, LoadFetchesWhatIsMissing) {
    publishV2();
    const AsrModels models = AsrModels::downloadAndLoad(repoFolder(), std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(transcribeHello(models), "hello world");
    fs::remove_all(repoFolder());
    const AsrModels again = AsrModels::load(repoFolder(), std::nullopt, AsrModelVersion::v2);
    EXPECT_EQ(transcribeHello(again), "hello world");
}

TEST_F(AsrModelsHubTest, ForcedDownloadDeletesOnlyTheRepositoryFolder) {
    publishV2();
    const fs::path foreign = cacheDir() / "my-models";
    hubtest::writeFile(foreign / "notes.txt", "mine");
    hubtest::writeFile(repoFolder() / "stale.bin", "old");
    EXPECT_EQ(AsrModels::download(foreign, true, AsrModelVersion::v2), foreign);
    EXPECT_EQ(hubtest::readAll(foreign / "notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(repoFolder() / "stale.bin"));
    EXPECT_TRUE(AsrModels::modelsExist(foreign, AsrModelVersion::v2));  // the sibling repository folder
    EXPECT_TRUE(fs::exists(repoFolder() / "parakeet_vocab.json"));
}

TEST_F(AsrModelsHubTest, MissingModelOnTheHubFailsTheLoad) {
    publishV2();
    fs::remove_all(fs::path(fixtures.path()) / kV2 / "main" / "JointDecision.mlmodelc");
    EXPECT_THROW(AsrModels::load(repoFolder(), std::nullopt, AsrModelVersion::v2), std::exception);
}

TEST_F(AsrModelsHubTest, MissingVocabularyIsFetchedDirectlyButNotOffline) {
    publishV2();
    AsrModels::download(repoFolder(), false, AsrModelVersion::v2);
    fs::remove(repoFolder() / "parakeet_vocab.json");
    HFClient::setOfflineMode(true);
    try {
        AsrModels::download(repoFolder(), false, AsrModelVersion::v2);
        FAIL() << "no error";
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::networkDisabled);
        EXPECT_NE(std::string(e.what()).find("fetchFile(parakeet_vocab.json)"), std::string::npos);
    }
    HFClient::setOfflineMode(false);
    AsrModels::download(repoFolder(), false, AsrModelVersion::v2);
    EXPECT_TRUE(log.contains("Vocabulary parakeet_vocab.json missing after model download; fetching directly"));
    EXPECT_TRUE(log.contains("Downloaded vocabulary parakeet_vocab.json ("));
    EXPECT_EQ(hubtest::readAll(repoFolder() / "parakeet_vocab.json"),
              hubtest::readAll(asrtest::v2Dir() / "parakeet_vocab.json"));
}

// A vocabulary of another size (a piece less, one more, ids that skip, none) is refused naming its
// file whichever way the set arrives: the folder itself (local-only), a named folder the hub
// loader finds complete, the package cache, and a download from the hub.
TEST_F(AsrModelsHubTest, AVocabularyOfAnotherSizeIsRefusedOnEveryLoadPath) {
    std::vector<tavro::testsupport::DamagedModel> variants;
    for (auto& d : tavro::testsupport::damagedModels("asr"))
        if (d.entry == "tdt-v3-vocab") variants.push_back(std::move(d));
    ASSERT_EQ(variants.size(), 4u);
    const std::string v3Repo = "Zorvex/parakeet-tdt-0.6b-v3-coreml";
    const std::string v3Folder(folderName(Repo::parakeetV3));
    env.set("XDG_DATA_HOME", cache.path());
    int n = 0;
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const fs::path named = cacheDir() / ("named" + std::to_string(n)) / v3Folder;
        fs::create_directories(named.parent_path());
        fs::copy(damaged.path, named, fs::copy_options::recursive);
        const fs::path packageCache = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
        fs::remove_all(packageCache);
        fs::create_directories(packageCache.parent_path());
        fs::copy(damaged.path, packageCache, fs::copy_options::recursive);
        for (const auto& entry : fs::recursive_directory_iterator(damaged.path)) {
            if (entry.is_regular_file())
                put(v3Repo, "main", fs::relative(entry.path(), damaged.path).string(), hubtest::readAll(entry.path()));
        }
        const fs::path downloaded = cacheDir() / ("downloaded" + std::to_string(n++)) / v3Folder;
        const std::pair<const char*, std::function<void()>> paths[] = {
            {"local-only", [&] { AsrModels::loadLocal(damaged.path, AsrModelVersion::v3); }},
            {"named folder", [&] { AsrModels::load(named, std::nullopt, AsrModelVersion::v3); }},
            {"package cache", [&] { AsrModels::loadFromCache(std::nullopt, AsrModelVersion::v3); }},
            {"download", [&] { AsrModels::downloadAndLoad(downloaded, std::nullopt, AsrModelVersion::v3); }},
        };
        for (const auto& [path, load] : paths) {
            SCOPED_TRACE(path);
            try {
                load();
                ADD_FAILURE() << "the set loaded";
            } catch (const AsrModelsError& e) {
                EXPECT_EQ(e.errorCase(), AsrModelsError::Case::loadingFailed) << e.what();
                EXPECT_NE(std::string(e.what()).find("parakeet_vocab.json: "), std::string::npos) << e.what();
            }
        }
        EXPECT_TRUE(fs::exists(downloaded / "parakeet_vocab.json")) << "the download path was not taken";
    }
}

}  // namespace
