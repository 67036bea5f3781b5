#include <gtest/gtest.h>

#include "HubTestSupport.hpp"
#include "foundation/NSError.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelCache.hpp"

namespace f = platform::foundation;
namespace fs = std::filesystem;
using vocalith::ModelCache;

namespace {
class ModelCacheTest : public ::testing::Test {
protected:
    fs::path root() const { return dir.path(); }
    fs::path repo() const { return root() / "repo"; }
    std::string marker() const { return hubtest::readAll(repo() / ".vocalith-revision"); }
    tavro::testsupport::TempDir dir;
    hubtest::LogCapture log;
};

TEST_F(ModelCacheTest, RevisionMarkerFollowsTheRevisionBeingDownloaded) {
    hubtest::writeFile(repo() / "keep.json", "{}");
    ModelCache::prepareForDownload(repo(), "main");  // no marker, "main": reused as it is
    EXPECT_TRUE(fs::exists(repo() / "keep.json"));
    EXPECT_FALSE(fs::exists(repo() / ".vocalith-revision"));
    EXPECT_TRUE(ModelCache::isCurrent(repo(), "main"));
    EXPECT_FALSE(ModelCache::isCurrent(repo(), "abc"));

    ModelCache::prepareForDownload(repo(), "abc");  // pinned: emptied once, marker written
    EXPECT_FALSE(fs::exists(repo() / "keep.json"));
    EXPECT_EQ(marker(), "abc\n");
    EXPECT_TRUE(ModelCache::isCurrent(repo(), "abc"));

    hubtest::writeFile(repo() / "pinned.json", "{}");
    hubtest::writeFile(repo() / ".vocalith-revision", "abc\n ");
    ModelCache::prepareForDownload(repo(), "abc");
    EXPECT_TRUE(fs::exists(repo() / "pinned.json"));

    ModelCache::prepareForDownload(repo(), "main");  // back to main: emptied, no marker
    EXPECT_FALSE(fs::exists(repo() / "pinned.json"));
    EXPECT_FALSE(fs::exists(repo() / ".vocalith-revision"));
    EXPECT_TRUE(fs::is_directory(repo()));

    hubtest::writeFile(repo() / "x.json", "{}");
    hubtest::writeFile(repo() / ".vocalith-revision", "\xff\xfe\n");
    EXPECT_FALSE(ModelCache::isCurrent(repo(), "main"));
    ModelCache::prepareForDownload(repo(), "main");
    EXPECT_FALSE(fs::exists(repo() / "x.json"));
}

TEST_F(ModelCacheTest, BundlesAreWholeOnlyWithTheirMarkerAndNoPartialFiles) {
    hubtest::writeFile(repo() / "Encoder.mlmodelc/coremldata.bin", "m");
    hubtest::writeFile(repo() / "Encoder.mlmodelc/weights/deep/weight.bin.partial", "p");
    hubtest::writeFile(repo() / "Decoder.mlmodelc/model.onnx", "m");
    hubtest::writeFile(repo() / "Joint.mlmodelc", "a plain file");
    hubtest::writeFile(repo() / "vocab.json", "");
    const ModelCache::Names names{"Encoder.mlmodelc", "Decoder.mlmodelc", "Joint.mlmodelc", "vocab.json", "meta.json"};
    EXPECT_EQ(ModelCache::incompleteFiles(repo(), names),
              (std::vector<std::string>{"Decoder.mlmodelc", "Encoder.mlmodelc", "Joint.mlmodelc", "meta.json"}));
    fs::remove(repo() / "Encoder.mlmodelc/weights/deep/weight.bin.partial");
    EXPECT_EQ(ModelCache::incompleteFiles(repo(), {"Encoder.mlmodelc", "vocab.json"}), std::vector<std::string>{});
    EXPECT_EQ(ModelCache::missingModels(repo(), names), std::vector<std::string>{"meta.json"});

    const std::tuple<const char*, int, std::string> layouts[] = {
        {"Missing.mlmodelc", f::CocoaErrorCode::fileNoSuchFile, "Model file not found: Missing.mlmodelc"},
        {"Joint.mlmodelc", f::CocoaErrorCode::fileReadCorruptFile, "Model path is not a directory: Joint.mlmodelc"},
        {"Decoder.mlmodelc", f::CocoaErrorCode::fileReadCorruptFile, "Missing coremldata.bin in model: Decoder.mlmodelc"},
    };
    for (const auto& [name, code, text] : layouts) {
        try {
            ModelCache::validateCompiledModelLayout(repo() / name, name);
            ADD_FAILURE() << name;
        } catch (const f::NSError& e) {
            EXPECT_EQ(e.domain(), f::NSCocoaErrorDomain);
            EXPECT_EQ(e.code(), code);
            EXPECT_EQ(e.localizedDescription(), text);
        }
    }
    EXPECT_TRUE(log.contains("Missing coremldata.bin in Decoder.mlmodelc"));
}

TEST_F(ModelCacheTest, FoldersAreCreatedThroughFilesInTheWay) {
    hubtest::writeFile(root() / "a/b", "blocking");
    ModelCache::createDirectoryRobustly(root() / "a/b/c/d");
    EXPECT_TRUE(fs::is_directory(root() / "a/b/c/d"));
    EXPECT_TRUE(log.contains("Removing file blocking directory creation: " + (root() / "a/b").string()));
    ModelCache::createDirectoryRobustly(root() / "a/b/c/d");
    EXPECT_EQ(log.count("Removing file blocking"), 1);
}

TEST_F(ModelCacheTest, VerificationPurgeAndSizeChecks) {
    try {
        ModelCache::verifyModelsPresent(repo(), {"b.json", "a.json"});
        FAIL();
    } catch (const vocalith::DownloadError& e) {
        EXPECT_EQ(e.path(), "a.json");
    }
    ModelCache::purgeCorruptedCache(repo());
    EXPECT_TRUE(log.lines().empty());
    hubtest::writeFile(repo() / "x/y.bin", "1");
    ModelCache::purgeCorruptedCache(repo());
    EXPECT_FALSE(fs::exists(repo()));
    EXPECT_TRUE(log.contains("Successfully deleted corrupted cache at " + repo().string()));

    hubtest::writeFile(repo() / "model.bin", std::string(40, 'x'));
    hubtest::writeFile(repo() / "big.bin", std::string(200, 'x'));
    const std::vector<vocalith::RemoteFile> listed{
        {"sub/model.bin", 100}, {"sub/gone.bin", 5}, {"sub/unknown.bin", -1}, {"sub/big.bin", 100}, {"other/x", 0}};
    EXPECT_EQ(ModelCache::undersizedFiles(listed, repo(), "sub"),
              (std::vector<std::string>{"gone.bin (0/5 bytes)", "model.bin (40/100 bytes)"}));
}

TEST_F(ModelCacheTest, ContainmentResolvesDotsAndLinks) {
    fs::create_directories(repo());
    fs::create_directories(root() / "outside");
    fs::create_directory_symlink(root() / "outside", repo() / "link");
    EXPECT_TRUE(ModelCache::isInside(repo(), repo() / "a/b.bin"));
    EXPECT_FALSE(ModelCache::isInside(repo(), repo() / "../evil.bin"));
    EXPECT_FALSE(ModelCache::isInside(repo(), repo() / "link/evil.bin"));
    EXPECT_FALSE(ModelCache::isInside(repo(), repo()));
}

}  // namespace
