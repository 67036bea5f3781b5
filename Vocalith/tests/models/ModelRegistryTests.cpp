#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "HubTestSupport.hpp"
#include "models/ModelRegistry.hpp"

namespace f = platform::foundation;
using vocalith::ModelRegistry;

namespace {
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.unset("REGISTRY_URL");
        env.unset("MODEL_REGISTRY_URL");
        env.unset("https_proxy");
        env.unset("http_proxy");
        savedRepo = ModelRegistry::repoOverrides();
        savedRevision = ModelRegistry::revisionOverrides();
        ModelRegistry::repoOverrides().clear();
        ModelRegistry::revisionOverrides().clear();
    }
    void TearDown() override {
        ModelRegistry::repoOverrides() = savedRepo;
        ModelRegistry::revisionOverrides() = savedRevision;
    }
    hubtest::EnvGuard env;
    std::map<std::string, std::string> savedRepo, savedRevision;
};

TEST_F(RegistryTest, BaseAddressComesFromTheEnvironmentInOrderOfPreference) {
    EXPECT_EQ(ModelRegistry::resolveModel("owner/name", "a/b.json", "main").absoluteString(),
              std::string(ModelRegistry::defaultBaseURL) + "/owner/name/resolve/main/a/b.json");
    env.set("MODEL_REGISTRY_URL", "http://second:2");
    EXPECT_EQ(ModelRegistry::baseURL(), "http://second:2");
    env.set("REGISTRY_URL", "http://first:1/");
    EXPECT_EQ(ModelRegistry::resolveModel("o/n", "f", "main").absoluteString(), "http://first:1//o/n/resolve/main/f");
    env.set("REGISTRY_URL", "");
    EXPECT_EQ(ModelRegistry::apiModels("o/n", "tree/main").absoluteString(), "/api/models/o/n/tree/main");
    EXPECT_EQ(ModelRegistry::apiDatasets("d/s", "x").absoluteString(), "/api/datasets/d/s/x");
    EXPECT_EQ(ModelRegistry::resolveDataset("d/s", "f.json").absoluteString(), "/datasets/d/s/resolve/main/f.json");
}

TEST_F(RegistryTest, UnparseableAddressesThrowWithTheJoinedText) {
    env.set("REGISTRY_URL", "http://hub");
    try {
        ModelRegistry::resolveModel("o/n", "a b.bin", "main");
        FAIL();
    } catch (const ModelRegistry::Error& e) {
        EXPECT_EQ(e.text(), "http://hub/o/n/resolve/main/a b.bin");
        EXPECT_EQ(e.description(), "Invalid URL construction: http://hub/o/n/resolve/main/a b.bin");
    }
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("d s"), "http://hub/datasets/d s/resolve/main");
}

TEST_F(RegistryTest, OverridesMatchWholeComponentsLongestFirst) {
    ModelRegistry::repoOverrides()["owner/name"] = "other/name";
    ModelRegistry::repoOverrides()["owner"] = "mirror";
    EXPECT_EQ(ModelRegistry::mapRepoPath("owner/name"), "other/name");
    EXPECT_EQ(ModelRegistry::mapRepoPath("owner/name/sub"), "other/name/sub");
    EXPECT_EQ(ModelRegistry::mapRepoPath("owner/names"), "mirror/names");
    EXPECT_EQ(ModelRegistry::mapRepoPath("ownerx/name"), "ownerx/name");
    env.set("REGISTRY_URL", "http://hub");
    EXPECT_EQ(ModelRegistry::resolveModel("owner/name", "f", "v1").absoluteString(), "http://hub/other/name/resolve/v1/f");

    EXPECT_EQ(ModelRegistry::mapRevision("owner/name", "main"), "main");
    ModelRegistry::revisionOverrides()["owner"] = "abc";
    EXPECT_EQ(ModelRegistry::mapRevision("owner/name", "main"), "abc");
    EXPECT_EQ(ModelRegistry::mapRevision("owners/name", "main"), "main");
}

TEST_F(RegistryTest, WrittenBaseAddressWinsOverTheEnvironmentForGood) {
    // The written value is process-wide and permanent, so it is checked in a child process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("REGISTRY_URL", "http://env", 1);
        ModelRegistry::setBaseURL("http://written");
        ::setenv("REGISTRY_URL", "http://changed", 1);
        const bool ok = ModelRegistry::baseURL() == "http://written" &&
                        ModelRegistry::resolveModel("o/n", "f", "main").absoluteString() == "http://written/o/n/resolve/main/f";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RegistryTest, ProxySettingsNeedHostAndPortAndNeverLogCredentials) {
    hubtest::LogCapture log;
    EXPECT_FALSE(ModelRegistry::configureProxySettings());

    env.set("https_proxy", "http://user:secret@proxy.local:3128");
    auto dict = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->size(), 3u);
    EXPECT_EQ(std::get<bool>(dict->at(f::kCFNetworkProxiesHTTPSEnable)), true);
    EXPECT_EQ(std::get<std::string>(dict->at(f::kCFNetworkProxiesHTTPSProxy)), "proxy.local");
    EXPECT_EQ(std::get<int>(dict->at(f::kCFNetworkProxiesHTTPSPort)), 3128);
    EXPECT_TRUE(log.contains("Configured HTTPS proxy: proxy.local:3128"));

    env.set("http_proxy", "http://user:secret@noport.local");
    dict = ModelRegistry::configureProxySettings();
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->count(f::kCFNetworkProxiesHTTPEnable), 0u);
    EXPECT_TRUE(log.contains("Invalid HTTP proxy URL: http://noport.local"));

    env.unset("https_proxy");
    EXPECT_FALSE(ModelRegistry::configureProxySettings());
    EXPECT_FALSE(log.contains("secret")) << log.all();
}

TEST_F(RegistryTest, AProxyPasswordNeverReachesALogLineWhateverItHolds) {
    hubtest::LogCapture log;
    for (const std::string password : {"se/cret", "se?cret", "se#cret", "se@cret", "se%40cret", "se:cret", "12/"}) {
        SCOPED_TRACE(password);
        env.set("https_proxy", "http://user:" + password + "@proxy.local:3128");
        env.set("http_proxy", "http://user:" + password + "@noport.local");
        const auto dict = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(dict);
        EXPECT_EQ(std::get<std::string>(dict->at(f::kCFNetworkProxiesHTTPSProxy)), "proxy.local");
        EXPECT_EQ(std::get<int>(dict->at(f::kCFNetworkProxiesHTTPSPort)), 3128);
        EXPECT_EQ(dict->count(f::kCFNetworkProxiesHTTPEnable), 0u);
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
            EXPECT_EQ(line.find("user"), std::string::npos) << line;
        }
    }
    EXPECT_TRUE(log.contains("Invalid HTTP proxy URL: http://noport.local"));
    EXPECT_TRUE(log.contains("Configured HTTPS proxy: proxy.local:3128"));

    // Written without a scheme, as many proxy settings are, with "//" or "@" in the password.
    for (const std::string password : {"pa//ss", "p//", "a@b//c", "x/y"}) {
        SCOPED_TRACE(password);
        env.set("https_proxy", "user:" + password + "@proxy.local:3128");
        env.unset("http_proxy");
        ModelRegistry::configureProxySettings();
        for (const auto& line : log.lines()) {
            EXPECT_EQ(line.find(password), std::string::npos) << line;
            EXPECT_EQ(line.find("user"), std::string::npos) << line;
        }
    }
}

// A base address with credentials that does not form a URL: the error names the address without them.
TEST_F(RegistryTest, InvalidURLErrorsDescribeTheAddressWithoutCredentials) {
    env.set("REGISTRY_URL", "https://me:pa//ss@hub.example/with space");
    try {
        ModelRegistry::resolveModel("o/r", "f.json", "main");
        FAIL() << "no error";
    } catch (const ModelRegistry::Error& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid URL construction: https://hub.example/with space/o/r/resolve/main/f.json");
        EXPECT_EQ(e.text(), "https://me:pa//ss@hub.example/with space/o/r/resolve/main/f.json");
    }
}

}  // namespace
