#include <gtest/gtest.h>

#include "HubTestSupport.hpp"
#include "foundation/URLError.hpp"
#include "models/AssetDownloader.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelRegistry.hpp"

namespace fs = std::filesystem;
using tavro::hubserver::Fault;
using vocalith::AssetDownloader;
using vocalith::DownloadError;

namespace {
class AssetDownloaderTest : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        put("o/assets", "main", "lexicon.txt", "word w er d");
        put("o/assets", "main", "empty.bin", "");
        dest = fs::path(cache.path()) / "tts" / "g2p" / "lexicon.txt";
    }
    AssetDownloader::Descriptor descriptor(const std::string& file, bool skip,
                                           AssetDownloader::TransferMode mode = AssetDownloader::TransferMode::data(
                                               AssetDownloader::defaultDataWriter)) {
        return {"the lexicon", vocalith::ModelRegistry::resolveModel("o/assets", file, "main"), dest, skip, mode};
    }
    vocalith::AppLogger logger{"TtsResourceDownloader"};
    fs::path dest;
};

TEST_F(AssetDownloaderTest, AnExistingAssetEndsTheWorkAtOnce) {
    hubtest::writeFile(dest, "old");
    EXPECT_EQ(AssetDownloader::ensure(descriptor("lexicon.txt", true), vocalith::HFClient::session(), logger), dest);
    EXPECT_EQ(hubtest::readAll(dest), "old");
    EXPECT_EQ(server->requestCount(), 0u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(AssetDownloaderTest, DownloadsAndReplacesInBothTransferModes) {
    hubtest::writeFile(dest, "old");
    AssetDownloader::ensure(descriptor("lexicon.txt", false), vocalith::HFClient::session(), logger);
    EXPECT_EQ(hubtest::readAll(dest), "word w er d");
    EXPECT_TRUE(log.contains("Downloading the lexicon\u2026"));
    EXPECT_TRUE(log.contains("Cached the lexicon at " + dest.string()));

    hubtest::writeFile(dest, "old");
    AssetDownloader::ensure(descriptor("lexicon.txt", false, AssetDownloader::TransferMode::file(AssetDownloader::defaultFileMover)),
                            vocalith::HFClient::session(), logger);
    EXPECT_EQ(hubtest::readAll(dest), "word w er d");

    AssetDownloader::ensure(descriptor("empty.bin", false), vocalith::HFClient::session(), logger);
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
}

TEST_F(AssetDownloaderTest, BadAnswersAreRefused) {
    try {
        AssetDownloader::ensure(descriptor("missing.txt", false), vocalith::HFClient::session(), logger);
        FAIL();
    } catch (const AssetDownloader::Error& e) {
        EXPECT_EQ(e.statusCode(), 404);
        EXPECT_EQ(e.errorDescription(), "Unexpected response (status 404) while downloading the lexicon");
    }
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(log.contains("Cached"));

    // The hub's session reaches no file of this machine.
    const auto local = fs::path(fixtures.path()) / "o/assets/main/lexicon.txt";
    try {
        AssetDownloader::fetchData(*platform::foundation::URL::parse("file://" + local.string()), "the lexicon",
                                   vocalith::HFClient::session(), logger);
        FAIL();
    } catch (const platform::foundation::NSError& e) {
        EXPECT_EQ(e.code(), platform::foundation::URLErrorCode::unsupportedURL);
    }

    server->addFault("/o/assets/resolve/main/lexicon.txt", Fault::httpStatus(200, "<!DOCTYPE html><p>sign in</p>", "text/html"), -1);
    EXPECT_THROW(AssetDownloader::ensure(descriptor("lexicon.txt", false), vocalith::HFClient::session(), logger), DownloadError);
    EXPECT_THROW(AssetDownloader::fetchData(vocalith::ModelRegistry::resolveModel("o/assets", "lexicon.txt", "main"), "x",
                                            vocalith::HFClient::session(), logger),
                 DownloadError);
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(AssetDownloaderTest, OfflineModeIsHonoured) {
    vocalith::HFClient::setOfflineMode(true);
    EXPECT_THROW(AssetDownloader::ensure(descriptor("lexicon.txt", false), vocalith::HFClient::session(), logger), DownloadError);
    EXPECT_THROW(AssetDownloader::fetchData(vocalith::ModelRegistry::resolveModel("o/assets", "lexicon.txt", "main"), "x",
                                            vocalith::HFClient::session(), logger),
                 DownloadError);
    EXPECT_EQ(server->requestCount(), 0u);
    // An asset already on disk needs no network.
    hubtest::writeFile(dest, "here");
    EXPECT_EQ(AssetDownloader::ensure(descriptor("lexicon.txt", true), vocalith::HFClient::session(), logger), dest);
}

}  // namespace
