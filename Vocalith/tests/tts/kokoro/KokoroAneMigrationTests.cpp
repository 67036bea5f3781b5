// The fixed-shape bundle test on our bundle format, and the cache migration against the loopback
// hub: replacement, rollback, recovery of an interrupted run, and repairs that never overlap.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../models/HubTestSupport.hpp"
#include "KokoroTestSupport.hpp"
#include "tts/kokoro/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "tts/kokoro/KokoroAneModelCompatibility.hpp"
#include "tts/kokoro/KokoroAneModelStore.hpp"

namespace vocalith {
namespace {

using namespace kokorotest;
namespace compat = KokoroAneModelCompatibility;
const std::string albert = "KokoroAlbert.mlmodelc";
const std::string backupSuffix = ".pre-flexible-shape-migration";

fs::path fixedAlbert() { return standIns() / "variants" / "fixed" / albert; }

class KokoroMigrationTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        repoDir = makeRepository(cacheDir(), KokoroAneVariant::english);
    }
    // The hub's copy of the English repository folder, with `albertSource` as its albert bundle.
    void serveRepository(const fs::path& albertSource) {
        for (auto s : allCases<KokoroAneStage>) {
            const std::string name(bundleName(s));
            const fs::path source = s == KokoroAneStage::albert ? albertSource : stage(s);
            for (const char* file : {"model.onnx", "coremldata.bin"})
                put(hubRepo, "main", "ANE/" + name + "/" + file, readText(source / file));
        }
        put(hubRepo, "main", "ANE/vocab.json", vocabJson());
        put(hubRepo, "main", "ANE/af_heart.bin", readText(repoDir / "af_heart.bin"));
    }
    void makeLegacy(const std::string& name, const fs::path& source) {
        fs::remove_all(repoDir / name);
        fs::copy(source, repoDir / name, fs::copy_options::recursive);
    }
    void repair() {
        KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(Repo::kokoroAne, cacheDir(), repoDir);
    }
    bool backupExists(const std::string& name) const { return fs::exists(repoDir / (name + backupSuffix)); }

    fs::path repoDir;
};

TEST_F(KokoroMigrationTest, OurCurrentBundlesAreFlexibleAndOnlyFixedOnesNeedMigration) {
    const auto& names = ModelNames::KokoroAne::requiredCoreMLModels();
    EXPECT_TRUE(compat::existingBundlesRequiringMigration(repoDir, names).empty());
    for (auto s : allCases<KokoroAneStage>) EXPECT_TRUE(compat::isFlexible(repoDir / std::string(bundleName(s))));
    tavro::testsupport::TempDir empty;
    EXPECT_TRUE(compat::existingBundlesRequiringMigration(empty.path(), names).empty());

    makeLegacy(albert, fixedAlbert());
    fs::remove(repoDir / "KokoroVocoder.mlmodelc" / "model.onnx");                // no graph
    writeText(repoDir / "KokoroNoise_v2.mlmodelc" / "model.onnx", "\x0a\xff\xff");  // not a graph
    fs::remove_all(repoDir / "KokoroTail_v2.mlmodelc");                           // absent: the downloader's job
    EXPECT_EQ(compat::existingBundlesRequiringMigration(repoDir, names),
              (std::vector<std::string>{albert, "KokoroNoise_v2.mlmodelc", "KokoroVocoder.mlmodelc"}));
}

TEST_F(KokoroMigrationTest, CurrentRepositoryIsLeftAloneWithoutRequests) {
    repair();
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_EQ(log.count("[KokoroAneModelCacheMigration]"), 0) << log.all();
    EXPECT_TRUE(fs::exists(repoDir / albert / "model.onnx"));
}

TEST_F(KokoroMigrationTest, LegacyBundleIsReplacedAndItsBackupDeleted) {
    serveRepository(stage(KokoroAneStage::albert));
    makeLegacy(albert, fixedAlbert());
    repair();
    EXPECT_TRUE(compat::isFlexible(repoDir / albert));
    EXPECT_FALSE(backupExists(albert));
    EXPECT_TRUE(log.contains("[KokoroAneModelCacheMigration] Replacing legacy Kokoro ANE bundles without OS 27 "
                             "flexible-shape metadata: KokoroAlbert.mlmodelc"));
    EXPECT_TRUE(log.contains("[KokoroAneModelCacheMigration] Kokoro ANE flexible-shape cache migration completed"));
    EXPECT_FALSE(server->requestsTo("/" + hubRepo + "/resolve/main/ANE/" + albert + "/model.onnx").empty());
}

TEST_F(KokoroMigrationTest, FailedDownloadOrStillFixedReplacementsPutTheOldBundlesBack) {
    makeLegacy(albert, fixedAlbert());
    makeLegacy("KokoroVocoder.mlmodelc", fixedAlbert());
    const std::string oldGraph = readText(repoDir / albert / "model.onnx");
    EXPECT_ANY_THROW(repair());  // the hub has no such repository
    EXPECT_EQ(readText(repoDir / albert / "model.onnx"), oldGraph);
    EXPECT_TRUE(fs::exists(repoDir / "KokoroVocoder.mlmodelc" / "model.onnx"));
    EXPECT_FALSE(backupExists(albert));
    EXPECT_FALSE(backupExists("KokoroVocoder.mlmodelc"));

    serveRepository(fixedAlbert());  // albert still fixed-shape on the hub; the vocoder fine
    expectError([&] { repair(); }, KokoroAneError::downloadFailed(
                                       "Replacement bundles still lack FlexibleShapeInformation: KokoroAlbert.mlmodelc"));
    EXPECT_EQ(readText(repoDir / albert / "model.onnx"), oldGraph);
    EXPECT_FALSE(compat::isFlexible(repoDir / "KokoroVocoder.mlmodelc"));  // the old one is back too
    EXPECT_FALSE(backupExists(albert));
}

// A damaged graph that cannot be fetched again (the hub has no such repository) is left to its
// load, whose error names the damaged bundle instead of the failed download.
TEST_F(KokoroMigrationTest, ADamagedBundleThatCannotBeFetchedAgainIsReportedByItsLoad) {
    const std::string noise = "KokoroNoise_v2.mlmodelc";
    writeText(repoDir / noise / "model.onnx", "\x0a\xff\xff");
    EXPECT_FALSE(compat::hasReadableGraph(repoDir / noise));
    EXPECT_TRUE(compat::hasReadableGraph(repoDir / albert));
    EXPECT_NO_THROW(repair());
    EXPECT_TRUE(log.contains("Could not fetch the damaged Kokoro ANE bundles " + noise + " again")) << log.all();
    EXPECT_FALSE(backupExists(noise));
    KokoroAneModelStore store(cacheDir(), KokoroAneComputeUnits::cpuOnly(), KokoroAneVariant::english);
    try {
        store.loadIfNeeded();
        ADD_FAILURE() << "a damaged bundle loaded";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find(noise), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("download"), std::string::npos) << e.what();
    }
}

TEST_F(KokoroMigrationTest, InterruptedMigrationsAreRecovered) {
    // A finished replacement whose backup stayed: the backup goes, nothing is fetched.
    fs::copy(fixedAlbert(), repoDir / (albert + backupSuffix), fs::copy_options::recursive);
    repair();
    EXPECT_FALSE(backupExists(albert));
    EXPECT_TRUE(compat::isFlexible(repoDir / albert));
    EXPECT_EQ(server->requestCount(), 0u);

    // A backup without its bundle: restored, then migrated again in the same repair.
    serveRepository(stage(KokoroAneStage::albert));
    fs::remove_all(repoDir / albert);
    fs::copy(fixedAlbert(), repoDir / (albert + backupSuffix), fs::copy_options::recursive);
    repair();
    EXPECT_TRUE(log.contains("[KokoroAneModelCacheMigration] Recovered interrupted Kokoro ANE cache migration for " +
                             albert));
    EXPECT_TRUE(log.contains("Replacing legacy Kokoro ANE bundles"));
    EXPECT_TRUE(compat::isFlexible(repoDir / albert));
    EXPECT_FALSE(backupExists(albert));
}

TEST_F(KokoroMigrationTest, OverlappingRepairsOfOneFolderRunOneAfterAnother) {
    serveRepository(stage(KokoroAneStage::albert));
    // The replacement graph arrives slowly, so the second repair starts while the first waits on it.
    const std::string graphPath = "/" + hubRepo + "/resolve/main/ANE/" + albert + "/model.onnx";
    server->addFault(graphPath, tavro::hubserver::Fault::throttle(64, 0.05), -1);
    makeLegacy(albert, fixedAlbert());
    std::exception_ptr firstError;
    std::thread first([&] {
        try {
            repair();
        } catch (...) {
            firstError = std::current_exception();
        }
    });
    for (int i = 0; i < 400 && !backupExists(albert); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(backupExists(albert));
    EXPECT_NO_THROW(repair());
    first.join();
    EXPECT_FALSE(firstError);
    // The second saw the first's finished work, not an interrupted migration.
    EXPECT_EQ(log.count("Recovered interrupted"), 0) << log.all();
    EXPECT_EQ(log.count("Replacing legacy Kokoro ANE bundles"), 1);
    EXPECT_TRUE(compat::isFlexible(repoDir / albert));
    EXPECT_FALSE(backupExists(albert));
}

}  // namespace
}  // namespace vocalith
