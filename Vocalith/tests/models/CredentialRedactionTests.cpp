// Every place of the package that shows an address (the logger's system log and standard-error
// mirror, the proxy warnings, the registry's and the downloads' error texts) shows it without its
// credentials, for settings written every way, well-formed or not.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>

#include "HubTestSupport.hpp"
#include "models/DownloadError.hpp"
#include "models/ModelRegistry.hpp"
#include "runtime/AppLogger.hpp"
#include "testsupport/FdCapture.hpp"
#include "testsupport/MalformedAddresses.hpp"

namespace {

using tavro::testsupport::kAddressSettings;
using tavro::testsupport::showsCredentials;
using vocalith::DownloadError;
using vocalith::ModelRegistry;

template <typename F>
std::string stderrOf(F&& body) {
    return tavro::testsupport::outputOf(STDERR_FILENO, std::forward<F>(body));
}

class CredentialRedaction : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"REGISTRY_URL", "MODEL_REGISTRY_URL", "https_proxy", "http_proxy"}) env.unset(name);
        platform::oslog::Logger::setDebugEnabled(true);
    }
    void TearDown() override { platform::oslog::Logger::setDebugEnabled(false); }

    void expectHidden(const std::string& what, const std::string& text) {
        EXPECT_FALSE(showsCredentials(text)) << what << ": " << text;
    }

    hubtest::EnvGuard env;
};

TEST_F(CredentialRedaction, TheLoggerShowsNoCredentialsAtAnyLevelInEitherPlace) {
    const vocalith::AppLogger logger("HFTreeLister");
    for (const auto& s : kAddressSettings) {
        hubtest::LogCapture log;
        const std::string err = stderrOf([&] {
            const std::string message = std::string("Fetching listing from ") + s.text + " (page 2)";
            logger.debug(message);
            logger.info(message);
            logger.notice(message);
            logger.warning(message);
            logger.error(message);
            logger.fault(message);
        });
        EXPECT_EQ(log.lines().size(), 6u);
        for (const auto& line : log.lines()) expectHidden(std::string("system log, ") + s.text, line);
        EXPECT_NE(err.find("[FAULT]"), std::string::npos);
        expectHidden(std::string("standard error, ") + s.text, err);
    }
}

TEST_F(CredentialRedaction, ProxySettingsAreReportedWithoutTheirCredentials) {
    for (const auto& s : kAddressSettings) {
        env.set("https_proxy", s.text);
        env.set("http_proxy", s.text);
        hubtest::LogCapture log;
        const std::string err = stderrOf([] { ModelRegistry::configureProxySettings(); });
        EXPECT_FALSE(log.lines().empty()) << s.text;
        for (const auto& line : log.lines()) expectHidden(std::string("system log, ") + s.text, line);
        expectHidden(std::string("standard error, ") + s.text, err);
        // A setting refused is named as it was given, without its credentials only.
        if (err.find("Invalid HTTPS proxy URL: ") != std::string::npos) {
            EXPECT_NE(err.find(std::string("Invalid HTTPS proxy URL: ") + s.redacted), std::string::npos) << err;
        }
    }
}

TEST_F(CredentialRedaction, RegistryAndDownloadErrorsDescribeAddressesWithoutCredentials) {
    for (const auto& s : kAddressSettings) {
        env.set("REGISTRY_URL", s.text);
        try {
            (void)ModelRegistry::resolveModel("o/r", "f b.json", "main");
        } catch (const ModelRegistry::Error& e) {
            expectHidden("invalid URL", e.what());
        }
        const std::string address = s.text;
        for (const auto& e : {DownloadError::networkDisabled("fetchWithAuth(" + address + "/o/r)"),
                              DownloadError::rateLimited(429, "Rate limited while listing files in " + address),
                              DownloadError::htmlErrorResponse("a.json", "<a href=\"" + address + "\">"),
                              DownloadError::downloadFailed(address + "/resolve/main/a.json", nullptr),
                              DownloadError::modelNotFound(address), DownloadError::stalled(address, 30),
                              DownloadError::invalidArtifact(address, "size " + address)})
            expectHidden("download error", e.what());
    }
}

// Answers that quote the request's secrets back, through the logger and the texts of errors.
TEST_F(CredentialRedaction, AnswersThatQuoteSecretsBackShowNoneInLogsOrErrors) {
    const vocalith::AppLogger logger("HFTreeLister");
    for (const auto& a : tavro::testsupport::kAnswerTexts) {
        hubtest::LogCapture log;
        const std::string err = stderrOf([&] {
            logger.info(std::string("answer: ") + a.text);
            logger.error(std::string("answer: ") + a.text);
        });
        EXPECT_EQ(log.lines().size(), 2u);
        for (const auto& line : log.lines()) expectHidden(std::string("system log, ") + a.text, line);
        expectHidden(std::string("standard error, ") + a.text, err);
        for (const auto& e :
             {DownloadError::htmlErrorResponse("/api/models/o/r/tree/main", a.text),
              DownloadError::invalidArtifact("a.json", a.text), DownloadError::rateLimited(429, a.text)})
            expectHidden("download error", e.what());
    }
}

}  // namespace
