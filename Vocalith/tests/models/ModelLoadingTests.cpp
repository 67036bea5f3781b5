#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <chrono>
#include <thread>

#include "HubTestSupport.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLModelError.hpp"
#include "foundation/NSError.hpp"
#include "foundation/TaskCancellation.hpp"
#include "models/DownloadError.hpp"
#include "models/CacheRecoveryError.hpp"
#include "models/ModelHub.hpp"
#include "models/RepositoryLock.hpp"
#include "nemotron/NemotronMetadata.hpp"
#include "testsupport/Unprivileged.hpp"

namespace fs = std::filesystem;
using hubtest::kFsmn;
using platform::coreml::MLComputeUnits;
using tavro::hubserver::Fault;
using vocalith::DownloadError;
using vocalith::DownloadPhase;
using vocalith::DownloadProgress;
using vocalith::ModelHub;
using vocalith::Repo;

namespace {
const std::vector<std::string> kBundles{"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc"};

fs::path testModel(const char* name) { return fs::path(TAVRO_TEST_MODELS_DIR) / name; }

class ModelLoadingTest : public hubtest::HubTest {
protected:
    fs::path repo() const { return cacheDir() / "fsmn-vad"; }

    // The hub holds a tiny real model under each bundle name (or the given one).
    void publish(const char* model = "Identity.mlmodelc") {
        for (const auto& b : kBundles)
            for (const char* file : {"model.onnx", "coremldata.bin"})
                put(kFsmn, "main", b + "/" + file, hubtest::readAll(testModel(model) / file));
    }
    void seedCache(const std::string& bundle, bool withMarker = true) {
        fs::create_directories(repo() / bundle);
        fs::copy_file(testModel("Identity.mlmodelc") / "model.onnx", repo() / bundle / "model.onnx");
        if (withMarker)
            fs::copy_file(testModel("Identity.mlmodelc") / "coremldata.bin", repo() / bundle / "coremldata.bin");
    }
    ModelHub::LoadedModels load(std::vector<std::string> names = kBundles) {
        return ModelHub::loadModels(Repo::fsmnVad, names, cacheDir(), MLComputeUnits::cpuOnly, std::nullopt,
                                    quickConfig(), [this](const DownloadProgress& p) {
                                        std::lock_guard l(m);
                                        progress.push_back(p);
                                    });
    }
    std::size_t requestsSent() const { return server->requestCount(); }

    std::mutex m;
    std::vector<DownloadProgress> progress;
};

TEST_F(ModelLoadingTest, ACurrentCacheLoadsWithoutAnyRequest) {
    for (const auto& b : kBundles) seedCache(b);
    auto models = load({"FsmnVadPreprocessor.mlmodelc", "FsmnVad.mlmodelc", "FsmnVad.mlmodelc"});
    EXPECT_EQ(models.size(), 2u);
    ASSERT_TRUE(models.at("FsmnVad.mlmodelc"));
    EXPECT_EQ(models.at("FsmnVad.mlmodelc")->configuration().computeUnits, MLComputeUnits::cpuOnly);
    EXPECT_TRUE(models.at("FsmnVad.mlmodelc")->configuration().allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(requestsSent(), 0u);
    EXPECT_TRUE(log.contains("Found fsmn-vad locally, no download needed"));
    EXPECT_TRUE(log.contains("Compiled model FsmnVad.mlmodelc in "));
    ASSERT_EQ(progress.size(), 5u);
    EXPECT_EQ(progress[0], (DownloadProgress{0.5, DownloadPhase::downloading(0, 0)}));
    EXPECT_EQ(progress[1], (DownloadProgress{0.5, DownloadPhase::compiling("FsmnVadPreprocessor.mlmodelc")}));
    EXPECT_DOUBLE_EQ(progress[2].fractionCompleted, 0.5 + 1.0 / 6.0);
    EXPECT_EQ(progress[4], (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelLoadingTest, MissingBundlesAreDownloadedThenLoaded) {
    publish();
    auto models = load();
    EXPECT_EQ(models.size(), 2u);
    EXPECT_TRUE(log.contains("Models not found in cache at " + repo().string()));
    EXPECT_EQ(progress.front().phase, DownloadPhase::listing());
    EXPECT_EQ(progress.back(), (DownloadProgress{1.0, DownloadPhase::compiling("")}));
}

TEST_F(ModelLoadingTest, ACorruptBundleIsPurgedDownloadedAgainAndLoaded) {
    publish();
    seedCache("FsmnVadPreprocessor.mlmodelc");
    seedCache("FsmnVad.mlmodelc", /*withMarker=*/false);
    hubtest::writeFile(repo() / "stale.bin", "old");
    auto models = load();
    EXPECT_EQ(models.size(), 2u);
    EXPECT_TRUE(log.contains("First load failed: Missing coremldata.bin in model: FsmnVad.mlmodelc"));
    EXPECT_TRUE(log.contains("Fetching a new copy of fsmn-vad beside the cache")) << log.all();
    EXPECT_TRUE(log.contains("Replaced the cache of fsmn-vad with the new copy")) << log.all();
    EXPECT_FALSE(fs::exists(repo() / "stale.bin"));
    EXPECT_FALSE(fs::exists(cacheDir() / ".vocalith-refetch"));
    EXPECT_TRUE(fs::exists(repo() / "FsmnVad.mlmodelc/coremldata.bin"));
}

TEST_F(ModelLoadingTest, FailuresThatDoNotImplicateTheCacheLeaveItAlone) {
    seedCache("FsmnVadPreprocessor.mlmodelc");
    hubtest::writeFile(repo() / "keep.txt", "kept");
    publish();
    server->addFault("/" + std::string(kFsmn) + "/resolve/main/FsmnVad.mlmodelc/coremldata.bin",
                     Fault::httpStatus(404, "<!DOCTYPE html><html>404</html>"), -1);
    try {
        load();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::downloadFailed);
    }
    EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
    EXPECT_TRUE(fs::exists(repo() / "FsmnVadPreprocessor.mlmodelc/coremldata.bin"));
    EXPECT_FALSE(log.contains("Deleting cache"));

    // What the failed transfer left is a bundle without its marker: gone before the next case.
    fs::remove_all(repo() / "FsmnVad.mlmodelc");
    server->clearFaults();
    server->addFault("/api/models/" + std::string(kFsmn) + "/tree/main",
                     Fault::httpStatus(200, "<html>busy</html>", "text/html"));
    EXPECT_THROW(load(), DownloadError);
    EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
}

// Only a failure that points at the cached files purges them; each case here leaves the cached
// bundle and the user's own file beside it where they were.
TEST_F(ModelLoadingTest, HubAddressAndListingFailuresKeepTheCache) {
    const std::string tree = "/api/models/" + std::string(kFsmn) + "/tree/main";
    const std::string weight = "/" + std::string(kFsmn) + "/resolve/main/FsmnVad.mlmodelc/coremldata.bin";
    std::string deep = "FsmnVad.mlmodelc";
    for (int i = 0; i < 40; ++i) deep += "/d";
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases{
        {"401",
         [&] {
             server->addFault(weight, Fault::httpStatus(401, "{\"error\":\"unauthorized\"}", "application/json"), -1);
         }},
        {"403",
         [&] { server->addFault(weight, Fault::httpStatus(403, "{\"error\":\"gated\"}", "application/json"), -1); }},
        {"404",
         [&] { server->addFault(weight, Fault::httpStatus(404, "{\"error\":\"missing\"}", "application/json"), -1); }},
        {"truncated listing", [&] { server->setListingBody(tree, "[{\"path\": \"FsmnVad.mlmodelc\", \"type\": "); }},
        {"malformed listing", [&] { server->setListingBody(tree, "[1, 2]"); }},
        {"listing that is not a list", [&] { server->setListingBody(tree, "{\"path\": 1}"); }},
        {"invalid address", [&] { env.set("REGISTRY_URL", "http://[::1"); }},
        {"listing over its limits", [&] { put(kFsmn, "main", deep + "/x.bin", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repo());
        fs::remove_all(fs::path(fixtures.path()) / kFsmn);
        startServer({});
        seedCache("FsmnVadPreprocessor.mlmodelc");
        hubtest::writeFile(repo() / "keep.txt", "kept");
        publish();
        c.arrange();
        EXPECT_ANY_THROW(load());
        EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
        EXPECT_TRUE(fs::exists(repo() / "FsmnVadPreprocessor.mlmodelc/coremldata.bin"));
        EXPECT_FALSE(log.contains("Deleting cache")) << log.all();
    }
}

TEST_F(ModelLoadingTest, OnlyFailuresOfTheCachedFilesPurgeThem) {
    for (const auto& b : kBundles) seedCache(b);
    publish();
    const ModelHub::Names required{"FsmnVad.mlmodelc", "FsmnVadPreprocessor.mlmodelc"};
    namespace f = platform::foundation;
    using platform::coreml::MLModelError;
    struct Case {
        const char* name;
        std::function<void()> fail;
        bool purges;
    };
    const std::vector<Case> cases{
        {"model fails to load", [] { throw MLModelError(MLModelError::Code::io, "could not load the model"); }, true},
        {"required file missing",
         [] { throw f::cocoaFileError(f::CocoaErrorCode::fileNoSuchFile, "/x", "Model file not found: x"); }, true},
        {"vocabulary is not JSON",
         [] { throw vocalith::TokenizerError(vocalith::TokenizerError::Kind::invalidJSON, "bad json"); }, true},
        {"permission denied", [] { throw f::fileSystemError(EACCES, "/models/vocab.json", "Opening"); }, false},
        {"vocabulary unreadable",
         [] { throw vocalith::TokenizerError(vocalith::TokenizerError::Kind::fileUnreadable, "Cannot read"); }, false},
        {"cancelled", [] { throw f::CancellationError(); }, false},
        {"out of memory", [] { throw MLModelError(MLModelError::Code::generic, "out of memory loading the model"); },
         false},
        {"anything else", [] { throw std::runtime_error("something unrelated"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hubtest::writeFile(repo() / "keep.txt", "kept");
        int calls = 0;
        try {
            ModelHub::loadWithRecovery<void>(Repo::fsmnVad, cacheDir(), required, std::nullopt, quickConfig(), {}, [&] {
                if (++calls == 1) c.fail();
            });
        } catch (...) {
        }
        EXPECT_EQ(calls, c.purges ? 2 : 1);
        EXPECT_EQ(fs::exists(repo() / "keep.txt"), !c.purges);
        EXPECT_TRUE(fs::exists(repo() / "FsmnVad.mlmodelc/coremldata.bin"));
    }
}

// Real loads of a cached model file: one whose content is damaged is purged, fetched again and
// loaded; one that cannot be opened (a folder or a pipe in its place) or that the runtime itself
// cannot run says nothing against the cache, which stays with the user's own file beside it.
TEST_F(ModelLoadingTest, ACachedModelFileIsPurgedOnlyWhenItsContentIsDamaged) {
    publish();
    const fs::path model = repo() / "FsmnVad.mlmodelc" / "model.onnx";
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool purges;
    };
    const std::vector<Case> cases{
        {"cut short", [&] { fs::copy_file(testModel("Truncated.mlmodelc") / "model.onnx", model); }, true},
        {"not a model", [&] { hubtest::writeFile(model, "not a model at all"); }, true},
        {"empty", [&] { hubtest::writeFile(model, ""); }, true},
        {"a folder in its place", [&] { fs::create_directory(model); }, false},
        {"a pipe in its place", [&] { ASSERT_EQ(::mkfifo(model.c_str(), 0644), 0); }, false},
        {"a model the runtime cannot run", [&] { fs::copy_file(testModel("NoKernel.mlmodelc") / "model.onnx", model); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(repo());
        for (const auto& b : kBundles) seedCache(b);
        hubtest::writeFile(repo() / "keep.txt", "kept");
        fs::remove(model);
        c.damage();
        server->clearRequests();
        if (c.purges) {
            EXPECT_EQ(load().size(), 2u);
            EXPECT_FALSE(fs::exists(repo() / "keep.txt"));
            EXPECT_GT(requestsSent(), 0u);
            EXPECT_EQ(hubtest::readAll(model), hubtest::readAll(testModel("Identity.mlmodelc") / "model.onnx"));
        } else {
            EXPECT_THROW(load(), platform::coreml::MLModelError);
            EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
            EXPECT_TRUE(fs::exists(fs::symlink_status(model)));
            EXPECT_EQ(requestsSent(), 0u);
        }
    }

    // A model file of mode 000, loaded without the privileges that ignore permission bits.
    fs::remove_all(repo());
    for (const auto& b : kBundles) seedCache(b);
    hubtest::writeFile(repo() / "keep.txt", "kept");
    server->clearRequests();
    const auto status = tavro::testsupport::runUnprivileged({cache.path()}, [&] {
        fs::permissions(model, fs::perms::none);
        try {
            load();
            return 1;
        } catch (const platform::coreml::MLModelError& e) {
            if (e.fileError() != std::errc::permission_denied) return 2;
        } catch (...) {
            return 3;
        }
        return fs::exists(repo() / "keep.txt") && fs::exists(model) ? 0 : 4;
    });
    ASSERT_TRUE(status) << "the child could not run without privileges";
    EXPECT_EQ(*status, 0) << "1: loaded, 2: not a permission error, 3: another error, 4: the cache was purged";
    EXPECT_EQ(requestsSent(), 0u);
}

// The loaders' own cached files, read for real inside loadWithRecovery: text that is cut short,
// not JSON, or of the wrong shape is the cache's fault; a folder in a file's place is not.
TEST_F(ModelLoadingTest, LoadersReadingDamagedFilesPurgeButUnreadableOnesDoNot) {
    const ModelHub::Names required{"FsmnVad.mlmodelc", "FsmnVadPreprocessor.mlmodelc", "metadata.json", "vocab.json"};
    const std::string metadata = R"({"chunk_ms": 160, "vocab_size": 4})";
    const std::string vocab = R"({"0": "a", "1": "b"})";
    publish();
    put(kFsmn, "main", "metadata.json", metadata);
    put(kFsmn, "main", "vocab.json", vocab);
    struct Case {
        const char* file;
        std::function<void(const fs::path&)> damage;
        bool purges;
    };
    const auto cutShort = [](const fs::path& p) { hubtest::writeFile(p, R"({"chunk_ms": 16)"); };
    const auto notJson = [](const fs::path& p) { hubtest::writeFile(p, "\x01\x02 not json"); };
    const auto wrongType = [](const fs::path& p) { hubtest::writeFile(p, "[1, 2, 3]"); };
    const auto folder = [](const fs::path& p) { fs::create_directory(p); };
    const std::vector<Case> cases{
        {"metadata.json", cutShort, true}, {"metadata.json", notJson, true}, {"metadata.json", wrongType, true},
        {"metadata.json", folder, false},  {"vocab.json", cutShort, true},   {"vocab.json", wrongType, true},
        {"vocab.json", folder, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + std::to_string(&c - cases.data()));
        fs::remove_all(repo());
        for (const auto& b : kBundles) seedCache(b);
        hubtest::writeFile(repo() / "metadata.json", metadata);
        hubtest::writeFile(repo() / "vocab.json", vocab);
        hubtest::writeFile(repo() / "keep.txt", "kept");
        fs::remove(repo() / c.file);
        c.damage(repo() / c.file);
        int calls = 0;
        const auto run = [&] {
            ModelHub::loadWithRecovery<void>(Repo::fsmnVad, cacheDir(), required, std::nullopt, quickConfig(), {}, [&] {
                ++calls;
                vocalith::NemotronMetadata::read(repo() / "metadata.json", "Invalid metadata.json format");
                vocalith::Tokenizer tokenizer(repo() / "vocab.json");
            });
        };
        if (c.purges) {
            EXPECT_NO_THROW(run());
            EXPECT_EQ(calls, 2);
            EXPECT_FALSE(fs::exists(repo() / "keep.txt"));
        } else {
            EXPECT_ANY_THROW(run());
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
        }
    }
}

// What a download killed between two files of a bundle leaves: its record, one file in place and
// the next one not begun. The next load finishes the download instead of trusting the folder.
TEST_F(ModelLoadingTest, AnUnfinishedDownloadIsCompletedBeforeTheLoad) {
    publish();
    seedCache("FsmnVadPreprocessor.mlmodelc");
    fs::create_directories(repo() / "FsmnVad.mlmodelc");
    fs::copy_file(testModel("Identity.mlmodelc") / "coremldata.bin", repo() / "FsmnVad.mlmodelc/coremldata.bin");
    hubtest::writeFile(repo() / ".vocalith-downloading", "");
    hubtest::writeFile(repo() / "keep.txt", "kept");
    EXPECT_EQ(load().size(), 2u);
    EXPECT_TRUE(fs::exists(repo() / "FsmnVad.mlmodelc/model.onnx"));
    EXPECT_FALSE(fs::exists(repo() / ".vocalith-downloading"));
    EXPECT_EQ(hubtest::readAll(repo() / "keep.txt"), "kept");
    EXPECT_FALSE(log.contains("Deleting cache")) << log.all();

    // A partial file left anywhere below counts the same, and is resumed.
    fs::rename(repo() / "FsmnVad.mlmodelc/model.onnx", repo() / "FsmnVad.mlmodelc/model.onnx.partial");
    EXPECT_EQ(load().size(), 2u);
    EXPECT_FALSE(fs::exists(repo() / "FsmnVad.mlmodelc/model.onnx.partial"));
    EXPECT_FALSE(log.contains("Deleting cache")) << log.all();
}

TEST_F(ModelLoadingTest, OfflineLoadsNeitherDownloadNorPurge) {
    seedCache("FsmnVadPreprocessor.mlmodelc");
    ModelHub::setOfflineMode(true);
    try {
        load();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.kind(), DownloadError::Case::modelMissing);
        EXPECT_EQ(e.missing(), std::vector<std::string>{"FsmnVad.mlmodelc"});
    }
    EXPECT_TRUE(
        log.contains("Offline mode: required models missing at " + repo().string() + ": [\"FsmnVad.mlmodelc\"]"));
    EXPECT_TRUE(log.contains("Offline mode: load failed and re-download blocked."));

    hubtest::writeFile(repo() / ".vocalith-revision", "other\n");
    try {
        load();
        FAIL();
    } catch (const DownloadError& e) {
        EXPECT_EQ(e.missing(), (std::vector<std::string>{"FsmnVad.mlmodelc", "FsmnVadPreprocessor.mlmodelc"}));
    }
    fs::remove(repo() / ".vocalith-revision");
    seedCache("FsmnVad.mlmodelc", false);
    try {
        load();
        FAIL();
    } catch (const platform::foundation::NSError& e) {
        EXPECT_EQ(e.code(), platform::foundation::CocoaErrorCode::fileReadCorruptFile);
    }
    EXPECT_TRUE(fs::exists(repo() / "FsmnVad.mlmodelc/model.onnx"));
    EXPECT_EQ(requestsSent(), 0u);
}

TEST_F(ModelLoadingTest, ASecondFailureIsDiagnosedAgainstTheHubSizes) {
    publish("Garbage.mlmodelc");
    try {
        (void)load();
        ADD_FAILURE() << "loaded";
    } catch (const vocalith::CacheRecoveryError& e) {
        // Both failures: the cached copy's and the new copy's.
        EXPECT_NE(std::string(e.what()).find("; the copy fetched again fails too: "), std::string::npos) << e.what();
    }
    EXPECT_TRUE(log.contains("First load failed: "));
    EXPECT_TRUE(
        log.contains("Load still failing but all 4 required fsmn-vad files match their published HuggingFace "
                     "sizes \u2014 the download is intact"))
        << log.all();
}

TEST_F(ModelLoadingTest, LoadWithRecoveryRunsTheCallersLoadAndRecoversOnce) {
    hubtest::writeFile(repo() / "config.json", "");
    for (const auto& b : kBundles) seedCache(b);
    const ModelHub::Names required{"FsmnVad.mlmodelc", "FsmnVadPreprocessor.mlmodelc", "config.json"};
    int calls = 0;
    const int value = ModelHub::loadWithRecovery<int>(Repo::fsmnVad, cacheDir(), required, std::nullopt, quickConfig(),
                                                      {}, [&] { return ++calls * 10; });
    EXPECT_EQ(value, 10);
    EXPECT_EQ(requestsSent(), 0u);  // an empty JSON file counts as present

    publish();
    put(kFsmn, "main", "config.json", "{\"v\":2}");
    calls = 0;
    ModelHub::loadWithRecovery<void>(Repo::fsmnVad, cacheDir(), required, std::nullopt, quickConfig(), {}, [&] {
        if (++calls == 1)
            throw platform::coreml::MLModelError(platform::coreml::MLModelError::Code::io, "config.json is not valid");
    });
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(hubtest::readAll(repo() / "config.json"), "{\"v\":2}");
    EXPECT_TRUE(log.contains("Fetching a new copy of fsmn-vad beside the cache")) << log.all();
    EXPECT_TRUE(log.contains("Replaced the cache of fsmn-vad with the new copy")) << log.all();

    calls = 0;
    EXPECT_THROW(ModelHub::loadWithRecovery<void>(Repo::fsmnVad, cacheDir(), required, std::nullopt, quickConfig(), {},
                                                  [&] {
                                                      ++calls;
                                                      throw platform::foundation::CancellationError();
                                                  }),
                 platform::foundation::CancellationError);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log.contains("Load cancelled; preserving model cache."));
    EXPECT_TRUE(fs::exists(repo() / "config.json"));
}

TEST_F(ModelLoadingTest, ClearingCaches) {
    EXPECT_THROW(ModelHub::clearCache(Repo::fsmnVad, cacheDir()), platform::foundation::NSError);
    seedCache("FsmnVad.mlmodelc");
    ModelHub::clearCache(Repo::fsmnVad, cacheDir());
    EXPECT_FALSE(fs::exists(repo()));

    tavro::testsupport::TempDir home;
    env.set("HOME", home.path());
    env.set("XDG_DATA_HOME", home.path() + "/data");
    hubtest::writeFile(fs::path(home.path()) / ".cache/vocalith/Models/kokoro/x.bin", "x");
    hubtest::writeFile(fs::path(home.path()) / "data/Vocalith/Models/vad/y.bin", "y");
    ModelHub::clearAllCaches();
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / ".cache/vocalith"));
    EXPECT_FALSE(fs::exists(fs::path(home.path()) / "data/Vocalith/Models"));
    ModelHub::clearAllCaches();
    EXPECT_EQ(log.count("All model caches cleared"), 2);
}

// A child process that takes the lock of `folder`, says so on a pipe and runs `whileHeld` (given
// the pipe) before it exits; without it, it holds the lock until it is killed, when this goes.
class LockInChild {
public:
    explicit LockInChild(const fs::path& folder, std::function<void(int)> whileHeld = {}) {
        if (::pipe(pipe_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            vocalith::RepositoryLock lock(folder);
            const char taken = 1;
            (void)!::write(pipe_[1], &taken, 1);
            if (!whileHeld) ::pause();
            whileHeld(pipe_[1]);
            ::_exit(0);
        }
    }
    ~LockInChild() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(pipe_[0]);
        ::close(pipe_[1]);
    }
    // Waits until the child holds the lock.
    bool holds() {
        char taken = 0;
        return pid_ > 0 && ::read(pipe_[0], &taken, 1) == 1 && taken == 1;
    }
    int signals() const { return pipe_[0]; }

private:
    int pipe_[2] = {-1, -1};
    pid_t pid_ = -1;
};

TEST(RepositoryLock, KeepsThreadsAndProcessesApart) {
    tavro::testsupport::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "Models" / "repo";
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    auto work = [&] {
        vocalith::RepositoryLock lock(folder);
        const int now = ++inside;
        maxInside = std::max(maxInside.load(), now);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        --inside;
    };
    { std::jthread a(work), b(work), c(work); }
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_TRUE(fs::exists(vocalith::RepositoryLock::lockFileFor(folder)));
    EXPECT_EQ(vocalith::RepositoryLock::lockFileFor(folder).parent_path(), folder.parent_path());

    {
        // The child writes 2 while it still holds the lock, then lets go.
        LockInChild child(folder, [](int out) {
            ::usleep(200 * 1000);
            const char done = 2;
            (void)!::write(out, &done, 1);
        });
        ASSERT_TRUE(child.holds());
        vocalith::RepositoryLock lock(folder);  // waits for the child to let go
        ::fcntl(child.signals(), F_SETFL, O_NONBLOCK);
        char c = 0;
        EXPECT_EQ(::read(child.signals(), &c, 1), 1);
        EXPECT_EQ(c, 2);
    }
}

// The lock beside a repository's folder is the user's own file: one planted as a link (to a place
// where a file would be created) or left by another user is an error naming it, at once, and the
// load touches nothing.
TEST_F(ModelLoadingTest, ALockFileThatIsALinkOrAnotherUsersIsRefusedByName) {
    for (const auto& b : kBundles) seedCache(b);
    const fs::path lock = vocalith::RepositoryLock::lockFileFor(repo());
    const fs::path target = cacheDir() / "created-through-the-link";
    fs::create_symlink(target, lock);
    auto refusal = [&]() -> std::string {
        try {
            load();
        } catch (const platform::foundation::NSError& e) {
            return e.what();
        }
        return "loaded";
    };
    const std::string linked = refusal();
    EXPECT_NE(linked.find(lock.string()), std::string::npos) << linked;
    EXPECT_NE(linked.find("a symbolic link is in the way"), std::string::npos) << linked;
    EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
    EXPECT_TRUE(fs::is_symlink(lock));
    EXPECT_EQ(requestsSent(), 0u);
    fs::remove(lock);
    EXPECT_EQ(load().size(), 2u);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(lock.c_str(), 65534, 65534), 0);
        const std::string theirs = refusal();
        EXPECT_NE(theirs.find(lock.string()), std::string::npos) << theirs;
        EXPECT_NE(theirs.find("belongs to another user"), std::string::npos) << theirs;
    }
    EXPECT_TRUE(fs::exists(repo() / "FsmnVad.mlmodelc/model.onnx"));
}

// A lock another process keeps is waited for within a bound, then reported with the lock's name.
TEST(RepositoryLock, ALockHeldByAnotherProcessEndsTheWaitWithAnErrorNamingIt) {
    tavro::testsupport::TempDir dir;
    const fs::path folder = fs::path(dir.path()) / "Models" / "repo";
    std::string message;
    auto waited = std::chrono::steady_clock::duration::zero();
    {
        LockInChild child(folder);
        ASSERT_TRUE(child.holds());
        const auto start = std::chrono::steady_clock::now();
        try {
            vocalith::RepositoryLock lock(folder, std::chrono::milliseconds(300));
            message = "taken";
        } catch (const platform::foundation::NSError& e) {
            message = e.what();
        }
        waited = std::chrono::steady_clock::now() - start;
    }
    EXPECT_NE(message.find(vocalith::RepositoryLock::lockFileFor(folder).string()), std::string::npos) << message;
    EXPECT_NE(message.find("stayed locked by another process"), std::string::npos) << message;
    EXPECT_GE(waited, std::chrono::milliseconds(300));
    EXPECT_LT(waited, std::chrono::seconds(30));
    // Once the holder is gone, the lock is free again.
    vocalith::RepositoryLock lock(folder, std::chrono::milliseconds(300));
}

// A lock that cannot be made (a name too long for the lock beside the folder; a parent the user
// cannot write) is said on standard error and the work goes on alone; one of the user's own that
// others could open is tightened to 0600, and said so.
TEST(RepositoryLock, ALockThatCannotBeMadeOrIsTooOpenIsSaid) {
    tavro::testsupport::TempDir dir;
    vocalith::test::LogCapture log;
    const fs::path longName = fs::path(dir.path()) / "Models" / std::string(252, 'r');
    fs::create_directories(longName);
    { vocalith::RepositoryLock lock(longName, std::chrono::milliseconds(300)); }
    EXPECT_TRUE(log.contains("The lock file " + vocalith::RepositoryLock::lockFileFor(longName).string() +
                             " of the model folder " + longName.string() +
                             " cannot be made (File name too long); "
                             "going on without a lock against other processes using this folder"))
        << log.all();

    const fs::path folder = fs::path(dir.path()) / "Models" / "repo";
    const fs::path file = vocalith::RepositoryLock::lockFileFor(folder);
    hubtest::writeFile(file, "");
    fs::permissions(file,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    { vocalith::RepositoryLock lock(folder, std::chrono::milliseconds(300)); }
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(log.contains("The lock file " + file.string() +
                             " had mode 0644, which lets other users hold it; "
                             "tightened to 0600"));
    log.clear();
    { vocalith::RepositoryLock lock(folder, std::chrono::milliseconds(300)); }
    EXPECT_FALSE(log.contains("lock file")) << log.all();

    // Without the privileges that ignore permission bits: a models folder the user cannot write.
    const fs::path shared = fs::path(dir.path()) / "Shared";
    fs::create_directories(shared / "repo");
    const auto status = tavro::testsupport::runUnprivileged({dir.path()}, [&] {
        fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_exec);
        vocalith::test::LogCapture childLog;
        try {
            vocalith::RepositoryLock lock(shared / "repo", std::chrono::milliseconds(300));
        } catch (...) {
            return 1;
        }
        return childLog.contains("cannot be made (Permission denied); going on without a lock") ? 0 : 2;
    });
    ASSERT_TRUE(status) << "the child could not run without privileges";
    EXPECT_EQ(*status, 0) << "1: refused, 2: not said";
}

TEST_F(ModelLoadingTest, ALoaderMayFetchASubFolderOfItsOwnRepositoryWhileItLoads) {
    for (const auto& b : kBundles) seedCache(b);
    put(kFsmn, "main", "voices/a.bin", hubtest::payload(300));
    ModelHub::loadWithRecovery<void>(
        Repo::fsmnVad, cacheDir(), {"FsmnVad.mlmodelc"}, std::nullopt, quickConfig(), {},
        [&] { ModelHub::downloadSubdirectory(Repo::fsmnVad, "voices", repo(), quickConfig()); });
    EXPECT_EQ(hubtest::readAll(repo() / "voices/a.bin"), hubtest::payload(300));
}

}  // namespace
