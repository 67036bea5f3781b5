#include <gtest/gtest.h>

#include <algorithm>

#include "HubTestSupport.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "foundation/NSError.hpp"
#include "testsupport/Unprivileged.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>
#include <thread>

namespace fs = std::filesystem;
using hubtest::kFsmn;
using tavro::hubserver::Fault;
using vocalith::DownloadError;
using vocalith::DownloadPhase;
using vocalith::DownloadProgress;
using vocalith::ModelHub;
using vocalith::Repo;

namespace {
constexpr const char* kEou = "Zorvex/parakeet-realtime-eou-120m-coreml";

class ModelHubDownloadTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        savedRevisions = vocalith::ModelRegistry::revisionOverrides();
    }
    void TearDown() override {
        vocalith::ModelRegistry::revisionOverrides() = savedRevisions;
        hubtest::HubTest::TearDown();
    }
    void putFsmn(const std::string& revision = "main") {
        putBundle(kFsmn, revision, "FsmnVadPreprocessor.mlmodelc");
        putBundle(kFsmn, revision, "FsmnVad.mlmodelc", 3000);
        putBundle(kFsmn, revision, "Other.mlmodelc");
        put(kFsmn, revision, "README.txt", "readme");
        put(kFsmn, revision, "config.yaml", "a: 1");
    }
    std::vector<DownloadProgress> progress;
    std::mutex progressMutex;
    vocalith::ProgressHandler recorder() {
        return [this](const DownloadProgress& p) {
            std::lock_guard l(progressMutex);
            progress.push_back(p);
        };
    }
    std::size_t resolveRequests() const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            if (r.path.find("/resolve/") != std::string::npos) ++n;
        return n;
    }
    std::map<std::string, std::string> savedRevisions;
};

TEST_F(ModelHubDownloadTest, ARepositoryArrivesWithItsRequiredBundlesAndProgress) {
    putFsmn();
    ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig(), recorder());
    const fs::path repo = cacheDir() / "fsmn-vad";
    EXPECT_TRUE(fs::exists(repo / "FsmnVad.mlmodelc/weights/weight.bin"));
    EXPECT_TRUE(fs::exists(repo / "FsmnVadPreprocessor.mlmodelc/coremldata.bin"));
    EXPECT_TRUE(fs::exists(repo / "README.txt"));
    EXPECT_FALSE(fs::exists(repo / "Other.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "config.yaml"));
    EXPECT_FALSE(fs::exists(repo / ".vocalith-revision"));
    EXPECT_TRUE(log.contains("Downloading fsmn-vad from HuggingFace..."));
    EXPECT_TRUE(log.contains("Found 5 files to download"));
    EXPECT_TRUE(log.contains("Downloaded 5/5 files"));
    EXPECT_TRUE(log.contains("Downloaded all required models for fsmn-vad"));

    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front(), (DownloadProgress{0, DownloadPhase::listing()}));
    EXPECT_DOUBLE_EQ(progress.back().fractionCompleted, 0.5);
    EXPECT_EQ(progress.back().phase, DownloadPhase::downloading(5, 5));
    for (std::size_t i = 2; i < progress.size(); ++i)
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted - 1e-12);

    // Everything present: a listing and no transfer.
    progress.clear();
    server->clearRequests();
    ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig(), recorder());
    EXPECT_EQ(resolveRequests(), 0u);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].phase, DownloadPhase::listing());
}

TEST_F(ModelHubDownloadTest, ASubFolderRepositoryAlsoFetchesRequiredFilesKeptAtTheRoot) {
    const std::string s = "160ms/";
    for (const char* b : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
        putBundle(kEou, "main", s + b);
    put(kEou, "main", s + "config.json", "{}");
    put(kEou, "main", s + "Other.mlmodelc/model.mil", "mil");
    put(kEou, "main", "vocab.json", "{\"0\":\"a\"}");
    put(kEou, "main", "320ms/config.json", "{}");
    ModelHub::download(Repo::parakeetEou160, cacheDir(), std::nullopt, {}, quickConfig());
    const fs::path repo = cacheDir() / "parakeet-eou-streaming/160ms";
    EXPECT_EQ(hubtest::readAll(repo / "vocab.json"), "{\"0\":\"a\"}");
    EXPECT_TRUE(fs::exists(repo / "config.json"));
    EXPECT_TRUE(fs::exists(repo / "joint_decision.mlmodelc/weights/weight.bin"));
    EXPECT_FALSE(fs::exists(repo / "Other.mlmodelc"));
    EXPECT_FALSE(fs::exists(repo / "160ms"));
    EXPECT_FALSE(fs::exists(cacheDir() / "parakeet-eou-streaming/320ms"));
    const auto listings = server->requestsTo("/api/models/" + std::string(kEou) + "/tree/main");
    EXPECT_EQ(listings.size(), 1u);  // the second listing, from the root
}

TEST_F(ModelHubDownloadTest, AMissingRequiredNameFailsTheVerification) {
    putBundle(kFsmn, "main", "FsmnVad.mlmodelc");
    try {
        ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::modelNotFound);
        EXPECT_EQ(e.path(), "FsmnVadPreprocessor.mlmodelc");
    }
}

TEST_F(ModelHubDownloadTest, ListedPathsNeverReachOutsideTheCache) {
    putFsmn();
    const fs::path outside = fs::path(cache.path()) / "outside";
    fs::create_directories(outside);
    server->setListingBody("/api/models/" + std::string(kFsmn) + "/tree/main",
                           R"([{"type":"file","path":"../../outside/evil.bin","size":4}])");
    try {
        ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::invalidArtifact);
    }
    EXPECT_FALSE(fs::exists(cacheDir() / "fsmn-vad"));
    EXPECT_EQ(resolveRequests(), 0u);

    // A link inside the cache folder that points elsewhere is refused too.
    fs::create_directories(cacheDir() / "fsmn-vad");
    fs::create_directory_symlink(outside, cacheDir() / "fsmn-vad" / "link");
    hubtest::writeFile(cacheDir() / "fsmn-vad" / "keep.txt", "kept");
    server->setListingBody("/api/models/" + std::string(kFsmn) + "/tree/main",
                           R"([{"type":"file","path":"link/evil.bin","size":4}])");
    EXPECT_THROW(ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig()), DownloadError);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(hubtest::readAll(cacheDir() / "fsmn-vad" / "keep.txt"), "kept");
    EXPECT_EQ(resolveRequests(), 0u);
}

// The cache is written only through folders of the user's own that no one else may write: a models
// folder others may write to, or a repository folder another user made, is refused by name before
// anything is fetched into it or removed from it.
TEST_F(ModelHubDownloadTest, AFolderOthersMayWriteOrAnotherUserMadeIsRefusedByName) {
    putFsmn();
    auto refusal = [&](const fs::path& models) -> std::string {
        try {
            ModelHub::download(Repo::fsmnVad, models, std::nullopt, {}, quickConfig());
        } catch (const platform::foundation::NSError& e) {
            return e.what();
        }
        return "downloaded";
    };
    fs::create_directories(cacheDir());
    fs::permissions(cacheDir(), fs::perms::all);
    EXPECT_EQ(refusal(cacheDir()), "The model folder " + cacheDir().string() +
                                       " is not safe to write to: other users may write to it (mode 0777)");
    EXPECT_FALSE(fs::exists(cacheDir() / "fsmn-vad"));
    fs::permissions(cacheDir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(resolveRequests(), 0u);
    if (::geteuid() == 0) {
        hubtest::writeFile(cacheDir() / "fsmn-vad" / "theirs.txt", "theirs");
        ASSERT_EQ(::chown((cacheDir() / "fsmn-vad").c_str(), 65534, 65534), 0);
        EXPECT_EQ(refusal(cacheDir()), "The model folder " + (cacheDir() / "fsmn-vad").string() +
                                           " is not safe to write to: it belongs to another user (uid 65534)");
        EXPECT_EQ(hubtest::readAll(cacheDir() / "fsmn-vad" / "theirs.txt"), "theirs");
        EXPECT_EQ(resolveRequests(), 0u);
        fs::remove_all(cacheDir() / "fsmn-vad");
    }

    // Without the privileges that ignore ownership: a models folder that is root's own.
    tavro::testsupport::TempDir shared;
    fs::permissions(shared.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    const fs::path theirs = fs::path(shared.path()) / "Models";
    fs::create_directories(theirs);
    const auto status = tavro::testsupport::runUnprivileged({cache.path()}, [&] {
        const std::string text = refusal(theirs);
        if (::geteuid() != 0 && text.find("it belongs to another user (uid 0)") == std::string::npos) return 1;
        // The user's own cache is taken as before.
        return refusal(cacheDir()) == "downloaded" ? 0 : 2;
    });
    ASSERT_TRUE(status) << "the child could not run without privileges";
    EXPECT_EQ(*status, 0) << "1: another user's folder taken, 2: the user's own refused";
    EXPECT_TRUE(fs::is_empty(theirs));
}

// A link put in a folder's place, before the download or while a file is on its way, makes the
// download fail; nothing lands where the link points, whatever its depth.
TEST_F(ModelHubDownloadTest, AFolderSwappedForALinkMakesTheWriteFailAndNothingOutsideChanges) {
    putFsmn();
    const fs::path repo = cacheDir() / "fsmn-vad";
    const fs::path outside = fs::path(cache.path()) / "victim";
    fs::create_directories(outside);
    hubtest::writeFile(outside / "coremldata.bin", "the victim's own");

    // Planted before, even one that stays inside the cache: refused by name, nothing fetched into it.
    fs::create_directories(repo / "FsmnVad.mlmodelc");
    fs::create_directories(repo / "elsewhere");
    fs::create_directory_symlink(repo / "elsewhere", repo / "FsmnVad.mlmodelc" / "weights");
    try {
        ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
        ADD_FAILURE() << "downloaded through a link";
    } catch (const platform::foundation::NSError& e) {
        EXPECT_EQ(std::string(e.what()), "The model folder " + (repo / "FsmnVad.mlmodelc" / "weights").string() +
                                             " is not safe to write to: a symbolic link stands in its place");
    }
    EXPECT_TRUE(fs::is_empty(repo / "elsewhere"));
    EXPECT_TRUE(fs::is_symlink(repo / "FsmnVad.mlmodelc" / "weights"));

    // Swapped while a file is on its way, at two depths: the bundle's weights, and the bundle.
    for (const std::string& swapped : {std::string("FsmnVad.mlmodelc/weights"), std::string("FsmnVad.mlmodelc")}) {
        SCOPED_TRACE(swapped);
        fs::remove_all(repo);
        const std::string held = std::string("/") + kFsmn + "/resolve/main/FsmnVad.mlmodelc/weights/weight.bin";
        server->addFault(held, Fault::hold());
        std::exception_ptr failure;
        std::jthread download([&] {
            try {
                ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
            } catch (...) {
                failure = std::current_exception();
            }
        });
        ASSERT_TRUE(server->waitUntilHeld(1));
        fs::rename(repo / swapped, repo / (swapped + ".moved"));
        fs::create_directory_symlink(outside, repo / swapped);
        server->releaseHeld();
        download.join();
        ASSERT_TRUE(failure) << "the download succeeded through a swapped folder";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            EXPECT_NE(
                std::string(e.what()).find("was replaced while FsmnVad.mlmodelc/weights/weight.bin was on its way"),
                std::string::npos)
                << e.what();
        }
        // The victim's folder is as it was; what was written stayed in the folder it was written in,
        // and was not kept there either.
        EXPECT_EQ(hubtest::readAll(outside / "coremldata.bin"), "the victim's own");
        EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
        const fs::path movedWeights =
            repo / (swapped + ".moved") / (swapped == "FsmnVad.mlmodelc" ? "weights" : "") / "weight.bin";
        EXPECT_FALSE(fs::exists(movedWeights));
        EXPECT_FALSE(fs::exists(fs::path(movedWeights.string() + ".partial")));
        fs::remove(repo / swapped);
        server->clearFaults();
    }
}

// A listing the hub answers with an error status lists nothing: no file is fetched or stored, and
// no cache folder is made, whatever the answer's body names.
TEST_F(ModelHubDownloadTest, AListingRefusedByItsStatusStoresNothing) {
    putFsmn();
    const std::string root = std::string("/api/models/") + kFsmn + "/tree/main";
    for (const auto& [status, body] : {std::pair{404, std::string(R"([{"type":"file","path":"README.txt","size":6}])")},
                                       std::pair{500, std::string("[]")}, std::pair{401, std::string("[]")}}) {
        SCOPED_TRACE(status);
        server->addFault(root, Fault::httpStatus(status, body, "application/json"));
        try {
            ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
            ADD_FAILURE() << "the download succeeded";
        } catch (const DownloadError& e) {
            EXPECT_EQ(e.kind(), DownloadError::Case::downloadFailed);
            EXPECT_NE(std::string(e.what()).find(" answered HTTP " + std::to_string(status) + ": "), std::string::npos);
        }
        EXPECT_EQ(resolveRequests(), 0u);
        EXPECT_FALSE(fs::exists(cacheDir() / "fsmn-vad"));
        EXPECT_FALSE(log.contains("files to download"));
    }
}

TEST_F(ModelHubDownloadTest, OfflineModeSendsNoRequestAndCreatesNothing) {
    putFsmn();
    ModelHub::setOfflineMode(true);
    try {
        ModelHub::download(Repo::fsmnVad, cacheDir());
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.errorDescription(), "Vocalith offline mode: download(fsmn-vad) blocked");
    }
    try {
        ModelHub::downloadSubdirectory(Repo::fsmnVad, "voices", cacheDir() / "fsmn-vad");
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.errorDescription(), "Vocalith offline mode: download(fsmn-vad/voices) blocked");
    }
    auto url = vocalith::ModelRegistry::resolveModel(kFsmn, "README.txt", "main");
    EXPECT_THROW(ModelHub::fetchFile(url, "readme", 4, 1.0), DownloadError);
    EXPECT_THROW(ModelHub::fetchWithAuth(url), DownloadError);
    // The blocked address is named without its credentials.
    const auto withCredentials = platform::foundation::URL::parse("https://me:s3cret@hub.example/o/r/resolve/main/a");
    ASSERT_TRUE(withCredentials);
    try {
        ModelHub::fetchWithAuth(*withCredentials);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.errorDescription(),
                  "Vocalith offline mode: fetchWithAuth(https://hub.example/o/r/resolve/main/a) blocked");
    }
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_FALSE(fs::exists(cacheDir()));
}

TEST_F(ModelHubDownloadTest, APinnedRevisionGetsItsMarkerAndMainTakesTheFolderBack) {
    putFsmn("abc123");
    putFsmn("main");
    put(kFsmn, "abc123", "pinned.txt", "pinned");
    vocalith::ModelRegistry::revisionOverrides()[kFsmn] = "abc123";
    ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
    const fs::path repo = cacheDir() / "fsmn-vad";
    EXPECT_EQ(hubtest::readAll(repo / ".vocalith-revision"), "abc123\n");
    EXPECT_TRUE(fs::exists(repo / "pinned.txt"));
    EXPECT_FALSE(server->requestsTo("/" + std::string(kFsmn) + "/resolve/abc123/README.txt").empty());

    vocalith::ModelRegistry::revisionOverrides().erase(kFsmn);
    ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig());
    EXPECT_FALSE(fs::exists(repo / ".vocalith-revision"));
    EXPECT_FALSE(fs::exists(repo / "pinned.txt"));
    EXPECT_TRUE(fs::exists(repo / "FsmnVad.mlmodelc/coremldata.bin"));
}

TEST_F(ModelHubDownloadTest, AFolderDownloadRunsConcurrentlyAndHonoursTheSkipDecision) {
    for (int i = 0; i < 10; ++i)
        put(kFsmn, "main", "voices/v" + std::to_string(i) + ".bin", hubtest::payload(700 + i, i));
    put(kFsmn, "main", "voices/extra/big.bin", hubtest::payload(100));
    for (int i = 0; i < 10; i += 3)
        server->addFault("/" + std::string(kFsmn) + "/resolve/main/voices/v" + std::to_string(i) + ".bin",
                         Fault::throttle(200, 0.01));
    auto config = quickConfig();
    config.maxConcurrentFiles = 4;
    const fs::path repo = cacheDir() / "fsmn-vad";
    ModelHub::downloadSubdirectory(Repo::fsmnVad, "voices", repo, config, recorder(),
                                   [](const std::string& p) { return p == "voices/extra"; });
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(hubtest::readAll(repo / ("voices/v" + std::to_string(i) + ".bin")), hubtest::payload(700 + i, i));
    EXPECT_FALSE(fs::exists(repo / "voices/extra"));
    EXPECT_TRUE(server->requestsTo("/api/models/" + std::string(kFsmn) + "/tree/main/voices/extra").empty());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::downloading(10, 10)}));
    for (std::size_t i = 2; i < progress.size(); ++i)
        EXPECT_GE(progress[i].fractionCompleted, progress[i - 1].fractionCompleted);
    EXPECT_TRUE(log.contains("Downloaded 5/10 voices files"));
    EXPECT_TRUE(log.contains("Downloaded 10/10 voices files"));
    EXPECT_TRUE(log.contains("Downloaded voices from fsmn-vad"));
}

TEST_F(ModelHubDownloadTest, AFailedFolderFileEndsTheWholeDownload) {
    for (int i = 0; i < 6; ++i) put(kFsmn, "main", "voices/v" + std::to_string(i) + ".bin", hubtest::payload(500, i));
    server->addFault("/" + std::string(kFsmn) + "/resolve/main/voices/v1.bin",
                     Fault::httpStatus(403, "{}", "application/json"), -1);
    auto config = quickConfig();
    config.maxConcurrentFiles = 0;  // one at a time
    try {
        ModelHub::downloadSubdirectory(Repo::fsmnVad, "voices", cacheDir() / "fsmn-vad", config);
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::downloadFailed);
    }
    EXPECT_TRUE(fs::exists(cacheDir() / "fsmn-vad/voices/v0.bin"));
    EXPECT_FALSE(fs::exists(cacheDir() / "fsmn-vad/voices/v2.bin"));

    progress.clear();
    put(kFsmn, "main", "empty/.keep", "");
    server->setListingBody("/api/models/" + std::string(kFsmn) + "/tree/main/empty", "[]");
    ModelHub::downloadSubdirectory(Repo::fsmnVad, "empty", cacheDir() / "fsmn-vad", config, recorder());
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[1], (DownloadProgress{1.0, DownloadPhase::downloading(0, 0)}));
}

TEST_F(ModelHubDownloadTest, FetchWithAuthSendsTheTokenAndReturnsErrorAnswers) {
    env.set("HF_TOKEN", "hf_fetch_secret");
    auto [body, response] =
        ModelHub::fetchWithAuth(vocalith::ModelRegistry::resolveModel(kFsmn, "nothing.bin", "main"));
    EXPECT_EQ(response.statusCode, 404);
    EXPECT_EQ(server->requests().back().header("authorization"), "Bearer hf_fetch_secret");
}

TEST_F(ModelHubDownloadTest, TransfersAreLoggedEveryTenFilesAndAtTheEnd) {
    putBundle(kFsmn, "main", "FsmnVadPreprocessor.mlmodelc");
    putBundle(kFsmn, "main", "FsmnVad.mlmodelc");
    for (int i = 0; i < 23; ++i)
        put(kFsmn, "main", "extra" + std::to_string(100 + i) + ".json", "{\"i\":" + std::to_string(i) + "}");
    ModelHub::download(Repo::fsmnVad, cacheDir(), std::nullopt, {}, quickConfig(), recorder());
    EXPECT_TRUE(log.contains("Found 27 files to download"));
    EXPECT_TRUE(log.contains("Downloaded 10/27 files"));
    EXPECT_TRUE(log.contains("Downloaded 20/27 files"));
    EXPECT_TRUE(log.contains("Downloaded 27/27 files"));
    EXPECT_FALSE(log.contains("Downloaded 5/27 files"));
    EXPECT_EQ(progress.back(), (DownloadProgress{0.5, DownloadPhase::downloading(27, 27)}));
}

}  // namespace
