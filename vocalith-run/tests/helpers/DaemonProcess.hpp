#pragma once
// A vocalith-run daemon as the host runs it: command frames and audio frames on stdin, JSON lines
// read back from stdout. The model cache is a private folder and the hub an address where nothing
// listens, so no daemon of a test ever reaches outside the machine.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/ProcessDriver.hpp"

namespace vocalith_run::testing {

using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

inline std::filesystem::path models() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR); }
inline std::string tdtDir() { return (models() / "parakeet" / "parakeet-tdt-0.6b-v3").string(); }
inline std::string nemotronDir() { return (models() / "nemotron_multilingual" / "bare").string(); }

// The error reply a command gets.
inline json error(const std::string& id, const std::string& message) {
    return json{{"id", id}, {"type", "error"}, {"message", message}};
}

class Daemon {
public:
    explicit Daemon(std::vector<std::string> args, const std::string& program = "vocalith-run",
                    std::map<std::string, std::optional<std::string>> env = {})
        : p_(binPath(program), options(std::move(args), withPrivateCache(std::move(env), home_))) {}

    void send(const json& command) { ASSERT_TRUE(p_.writeFrame(1, command.dump())); }
    void sendRaw(const std::string& body) { ASSERT_TRUE(p_.writeFrame(1, body)); }
    void audio(std::uint32_t sid, const std::vector<std::int16_t>& samples) {
        std::vector<std::uint8_t> body(4 + samples.size() * 2);
        for (int i = 0; i < 4; ++i) body[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(sid >> (8 * i));
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto v = static_cast<std::uint16_t>(samples[i]);
            body[4 + 2 * i] = static_cast<std::uint8_t>(v & 0xff);
            body[5 + 2 * i] = static_cast<std::uint8_t>(v >> 8);
        }
        ASSERT_TRUE(p_.writeFrame(2, body));
    }
    // The next stdout line as JSON; null when none came.
    json next(std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
        const auto line = p_.readLine(timeout);
        if (!line) return nullptr;
        return json::parse(*line);
    }
    json ask(const json& command) {
        send(command);
        return next();
    }
    // Reads past start-up to the ready line; returns the status messages seen before it.
    std::vector<std::string> untilReady(json* ready = nullptr) {
        std::vector<std::string> statuses;
        for (;;) {
            const json line = next(std::chrono::milliseconds(30000));
            if (line.is_null()) {
                ADD_FAILURE() << "no ready line; stderr: " << p_.stderrText();
                return statuses;
            }
            if (line["type"] == "status") {
                EXPECT_EQ(line.size(), 2u) << line;
                statuses.push_back(line["message"]);
                continue;
            }
            EXPECT_EQ(line["type"], "ready") << line;
            if (ready) *ready = line;
            return statuses;
        }
    }
    ProcessDriver& process() { return p_; }

private:
    static std::map<std::string, std::optional<std::string>> withPrivateCache(
        std::map<std::string, std::optional<std::string>> env, const TempDir& home) {
        env.try_emplace("XDG_DATA_HOME", home.path());
        env.try_emplace("HOME", home.path());
        env.try_emplace("REGISTRY_URL", "http://127.0.0.1:9");
        env.try_emplace("MODEL_REGISTRY_URL", std::nullopt);
        return env;
    }
    static ProcessOptions options(std::vector<std::string> args,
                                  std::map<std::string, std::optional<std::string>> env) {
        ProcessOptions o;
        o.args = std::move(args);
        o.env = std::move(env);
        return o;
    }
    TempDir home_;
    ProcessDriver p_;
};

// --- the scripted end-of-utterance recognizer's model folders and audio ------------------------

inline const std::vector<std::string> kWords{"alpha",   "bravo", "charlie", "delta", "echo",
                                             "foxtrot", "golf",  "hotel",   "india", "juliet"};

// A root with "320ms" (and "160ms") folders holding the scripted recognizer's word list.
inline std::string eouRoot(const TempDir& dir, const std::string& name, bool with320 = true) {
    const std::filesystem::path root = std::filesystem::path(dir.path()) / name;
    for (const char* chunk : {"160ms", "320ms"}) {
        if (!with320 && std::string(chunk) == "320ms") continue;
        std::filesystem::create_directories(root / chunk);
        std::ofstream(root / chunk / "vocab.json") << json(kWords).dump();
    }
    return root.string();
}

// One 320 ms chunk that the scripted recognizer hears as word k.
inline std::vector<std::int16_t> word(int k) {
    const auto level = static_cast<std::int16_t>(std::lround((10 + k + 0.5) / 1000.0 * 32768.0));
    return std::vector<std::int16_t>(5120, level);
}

}  // namespace vocalith_run::testing
