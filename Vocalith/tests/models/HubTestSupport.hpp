#pragma once
// Shared pieces of the model-acquisition tests: a loopback hub with fixture files, captured log
// lines, environment variables restored after each test, and retry waits recorded instead of slept.
#include "../LogCapture.hpp"
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "hubserver/HubServer.hpp"
#include "models/DownloadConfig.hpp"
#include "models/HFClient.hpp"
#include "models/RetryPolicy.hpp"
#include "oslog/UnifiedLog.hpp"
#include "testsupport/EnvGuard.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace hubtest {

using LogCapture = vocalith::test::LogCapture;

using EnvGuard = tavro::testsupport::EnvGuard;

// The hub repository of the voice-activity model several hub tests download.
inline constexpr const char* kFsmn = "Zorvex/fsmn-vad-coreml";

class RecordedWaits {
public:
    RecordedWaits() {
        vocalith::RetryPolicy::setSleeper([this](double s) {
            std::lock_guard lock(mutex_);
            waits_.push_back(s);
        });
    }
    ~RecordedWaits() { vocalith::RetryPolicy::setSleeper({}); }
    std::vector<double> waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<double> waits_;
};

// Deterministic bytes that never look like a page.
inline std::string payload(std::size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>('A' + (x >> 16) % 26);
    }
    return s;
}

inline std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::filesystem::path& p, const std::string& content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// A hub on 127.0.0.1 serving `fixtures`, with the registry pointed at it and no token set.
class HubTest : public ::testing::Test {
protected:
    void SetUp() override { startServer({}); }
    void TearDown() override {
        vocalith::HFClient::setOfflineMode(false);
        if (server) server->stop();
    }

    void startServer(tavro::hubserver::HubServer::Options options) {
        if (server) server->stop();
        server = std::make_unique<tavro::hubserver::HubServer>(fixtures.path(), options);
        env.set("REGISTRY_URL", server->baseURL());
        for (const char* t : {"HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"}) env.unset(t);
    }

    // A fixture file of repository `repo` ("owner/name") at `revision`.
    void put(const std::string& repo, const std::string& revision, const std::string& path, const std::string& content) {
        writeFile(std::filesystem::path(fixtures.path()) / repo / revision / path, content);
    }
    // A compiled bundle folder with its marker and a weight file.
    void putBundle(const std::string& repo, const std::string& revision, const std::string& bundle,
                   std::size_t weightBytes = 2000) {
        put(repo, revision, bundle + "/coremldata.bin", payload(64, 7));
        put(repo, revision, bundle + "/weights/weight.bin", payload(weightBytes, 3));
    }

    std::filesystem::path cacheDir() const { return std::filesystem::path(cache.path()) / "Models"; }

    static vocalith::DownloadConfig quickConfig() {
        vocalith::DownloadConfig c;
        c.timeout = 5;
        c.stallWindow = 0;  // no watchdog unless a test asks for one
        return c;
    }

    tavro::testsupport::TempDir fixtures;
    tavro::testsupport::TempDir cache;
    EnvGuard env;
    RecordedWaits waits;
    LogCapture log;
    std::unique_ptr<tavro::hubserver::HubServer> server;
};

}  // namespace hubtest
