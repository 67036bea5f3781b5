// The hub client's secrets against a loopback hub: a token that would add a header line is refused
// before anything is sent, and what a hub, a proxy or a portal quotes back of the token or the
// proxy password never reaches an error text or a log line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "HubTestSupport.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFTreeLister.hpp"
#include "models/ModelRegistry.hpp"
#include "runtime/AppLogger.hpp"
#include "testsupport/FdCapture.hpp"

using tavro::hubserver::Fault;
using vocalith::DownloadError;
using vocalith::FileDownloader;
using vocalith::HFClient;
using vocalith::HFTreeLister;
using vocalith::RemoteFile;
using vocalith::TokenSettingError;

namespace {

class HubSecrets : public hubtest::HubTest {
protected:
    void SetUp() override {
        hubtest::HubTest::SetUp();
        put("o/r", "main", "a.json", "{}");
    }
    void list() {
        (void)HFTreeLister::listTree(
            "o/r", "main", "", [](const std::string&, bool) { return true; }, HFTreeLister::fetch(HFClient::session()));
    }
    // What the operation threw and wrote to standard error; the test fails when it threw nothing.
    template <typename F>
    std::string failureOf(F&& body, std::string* stderrText = nullptr) {
        std::string what;
        const std::string err = tavro::testsupport::outputOf(STDERR_FILENO, [&] {
            try {
                body();
            } catch (const std::exception& e) {
                what = e.what();
            }
        });
        if (stderrText) *stderrText = err;
        EXPECT_FALSE(what.empty()) << "nothing thrown";
        return what;
    }
};

// CR LF, a lone LF or CR, a tab, DEL or a C1 control in any of the three variables: every kind of
// request refuses it, names the variable and not its value, and sends nothing.
TEST_F(HubSecrets, ATokenThatWouldAddAHeaderLineIsRefusedBeforeAnyRequest) {
    const std::vector<std::string> values{
        "hf_Val1d\r\nX-Injected: yes",    "hf_Val1d\nX-Injected: yes", "hf_Val1d\r", "hf_Val\t1d", "hf_Val1d\x7f",
        "hf_Val1d\xC2\x85X-Injected: yes"};
    for (const char* variable : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) {
        for (const auto& value : values) {
            for (const char* t : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) env.unset(t);
            env.set(variable, value);
            server->clearRequests();
            const tavro::testsupport::TempDir dest;
            std::vector<std::string> texts{
                failureOf([&] { list(); }), failureOf([&] {
                    (void)FileDownloader::ensure(RemoteFile{"a.json", 2}, "o/r",
                                                 std::filesystem::path(dest.path()) / "a.json", "main", false,
                                                 quickConfig(), std::nullopt, {});
                }),
                failureOf([&] {
                    (void)FileDownloader::fetchData(vocalith::ModelRegistry::resolveModel("o/r", "a.json", "main"),
                                                    "a.json", 3, 0.0, std::nullopt);
                })};
            for (const auto& text : texts) {
                EXPECT_NE(text.find(std::string(variable) + " holds a line break or another control character"),
                          std::string::npos)
                    << text;
                EXPECT_EQ(text.find("Val"), std::string::npos) << text;
                EXPECT_EQ(text.find("Injected"), std::string::npos) << text;
            }
            EXPECT_EQ(server->requestCount(), 0u) << variable << " " << value;
            EXPECT_TRUE(waits.waits().empty()) << "a refusal is not retried";
        }
    }
    // A token without controls still goes out as the bearer header.
    env.set("HF_TOKEN", "hf_Val1d");
    list();
    ASSERT_FALSE(server->requests().empty());
    EXPECT_EQ(server->requests()[0].header("authorization"), "Bearer hf_Val1d");
}

// A page quoting the token back (as the header it came in, as text, in an address, escaped): the
// error names the listing's request path and shows none of it; nor does any log line.
TEST_F(HubSecrets, AnAnswerThatQuotesTheTokenBackNeverShowsIt) {
    const std::string token = "hf_Ech0edBackT0ken";
    env.set("HF_TOKEN", token);
    for (const std::string& page :
         {"<html><body>Authorization: Bearer " + token + "</body></html>",
          "<html>The key " + token + " is not valid here</html>", "<!DOCTYPE html><a href=\"/login?t=" + token + "\">",
          "<html>" + std::string("hf%5FEch0edBackT0ken") + " &quot;" + token + "&quot;</html>",
          "<?xml version=\"1.0\"?><echo>{\"authorization\":\"Bearer " + token + "\"}</echo>"}) {
        server->addFault("/api/models/o/r/tree/main", Fault::httpStatus(200, page));
        std::string err;
        const std::string what = failureOf([&] { list(); }, &err);
        EXPECT_EQ(what.rfind("HuggingFace returned HTML instead of JSON for /api/models/o/r/tree/main (rate limit or "
                             "server issue): <",
                             0),
                  0u)
            << what;
        EXPECT_EQ(what.find("Ech0ed"), std::string::npos) << what;
        EXPECT_EQ(err.find("Ech0ed"), std::string::npos) << err;
        for (const auto& line : log.lines()) EXPECT_EQ(line.find("Ech0ed"), std::string::npos) << line;
    }
    // The client's own errors and messages that quote an address with the token in it lose it too.
    const DownloadError e = DownloadError::downloadFailed("https://hub.example/x?key=1&t=" + token, nullptr);
    EXPECT_EQ(std::string(e.what()).find("Ech0ed"), std::string::npos) << e.what();
}

// The password of a proxy setting is used for nothing, and whatever quotes it back loses it.
TEST_F(HubSecrets, TheProxyPasswordIsCutFromWhatQuotesItBack) {
    env.set("https_proxy", "http://ALICE:Pr0xyPassw0rd@127.0.0.1:9");
    (void)vocalith::ModelRegistry::configureProxySettings();
    const DownloadError e = DownloadError::htmlErrorResponse(
        "/api/models/o/r/tree/main", "<html>407: Pr0xyPassw0rd refused for Pr0xyPassw0rd%21</html>");
    EXPECT_EQ(std::string(e.what()).find("Pr0xy"), std::string::npos) << e.what();
    const vocalith::AppLogger logger("HFTreeLister");
    const std::string err =
        tavro::testsupport::outputOf(STDERR_FILENO, [&] { logger.warning("proxy said Pr0xyPassw0rd"); });
    EXPECT_EQ(err.find("Pr0xy"), std::string::npos) << err;
}

}  // namespace
