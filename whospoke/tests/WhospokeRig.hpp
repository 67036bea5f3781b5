#pragma once
// Test rig for whospoke processes: generated meeting audio, the tiny models, one-shot runs and a
// daemon driven over its pipes, each with private cache, home and temporary folders.
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestVoices.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace whospoke::test {

using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

inline std::string model(const std::string& name) { return std::string(TAVRO_TEST_MODELS_DIR) + "/whospoke/" + name; }

// Parts of a recording: 'A' and 'B' are the two test voices (TestVoices.hpp), '.' is low noise
// and '0' digital silence.
struct Part {
    char who;
    double seconds;
};

inline std::vector<float> meeting(const std::vector<Part>& parts, int rate = 16000) {
    std::vector<float> out;
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    double t0 = 0;
    for (const auto& part : parts) {
        const auto n = static_cast<std::size_t>(part.seconds * rate);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = t0 + static_cast<double>(i) / rate;
            out.push_back(part.who == '0' ? 0.0f : voiceSample(part.who, t, noise(rng)));
        }
        t0 += part.seconds;
    }
    return out;
}

// A, B, A, B for 4 s each, then a second of noise.
inline std::vector<float> fourTurns(int rate = 16000) { return meeting({{'A', 4}, {'B', 4}, {'A', 4}, {'B', 4}, {'.', 1}}, rate); }

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
    long peakKb = 0;  // the run's peak resident memory
};

class Rig {
public:
    Rig() {
        for (const char* d : {"cache", "home", "tmp"}) std::filesystem::create_directory(dir.file(d));
    }

    std::map<std::string, std::optional<std::string>> env() const {
        return {{"XDG_CACHE_HOME", cache}, {"HOME", dir.file("home")}, {"TMPDIR", tmp}};
    }

    std::vector<std::string> modelArgs(const std::string& seg = model("segmentation.onnx"),
                                       const std::string& emb = model("embedding.onnx")) const {
        return {"--segmentation", seg, "--embedding", emb, "--num-threads", "1"};
    }

    RunResult once(std::vector<std::string> args) const { return finish(*start(std::move(args))); }

    // A one-shot run started, to be finished later: several can run at once.
    std::unique_ptr<ProcessDriver> start(std::vector<std::string> args) const {
        ProcessOptions options;
        options.args = std::move(args);
        options.env = env();
        options.stdinFromDevNull = true;
        return std::make_unique<ProcessDriver>(tavro::testsupport::binPath("whospoke"), options);
    }

    static RunResult finish(ProcessDriver& p) {
        RunResult r;
        r.out = p.readAll(std::chrono::seconds(120));
        r.status = p.wait(std::chrono::seconds(30)).value_or(-1);
        r.err = p.stderrText();
        r.peakKb = p.peakResidentKilobytes().value_or(0);
        return r;
    }

    std::string wav(const std::string& name, const std::vector<float>& samples, int channels = 1, int rate = 16000) const {
        const std::string path = dir.file(name);
        tavro::testsupport::writeWav(path, samples, channels, rate);
        return path;
    }

    TempDir dir;
    std::string cache = dir.file("cache");
    std::string tmp = dir.file("tmp");
};

class Daemon {
public:
    Daemon(const Rig& rig, std::vector<std::string> args) {
        ProcessOptions options;
        options.args = std::move(args);
        options.args.push_back("--daemon");
        options.env = rig.env();
        driver_ = std::make_unique<ProcessDriver>(tavro::testsupport::binPath("whospoke"), options);
        ready = driver_->readLine(std::chrono::seconds(60)).value_or("");
    }

    std::string rawRequest(const std::string& line) {
        driver_->write(line + "\n");
        return driver_->readLine(std::chrono::seconds(120)).value_or("(no reply)");
    }

    nlohmann::json request(const nlohmann::json& command) { return nlohmann::json::parse(rawRequest(command.dump())); }

    ProcessDriver& driver() { return *driver_; }

    std::string ready;

private:
    std::unique_ptr<ProcessDriver> driver_;
};

// A daemon's result reply without its "id" and "type": the handler's own object.
inline nlohmann::json withoutEnvelope(nlohmann::json reply) {
    reply.erase("id");
    reply.erase("type");
    return reply;
}

inline double cosine(const nlohmann::json& a, const nlohmann::json& b) {
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double x = a[i].get<double>(), y = b[i].get<double>();
        ab += x * y;
        aa += x * x;
        bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

}  // namespace whospoke::test
