#include "BenchSupport.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdlib.h>

#include "ModelCaches.hpp"
#include "testsupport/AnonymousPeak.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace vocalith_run::bench {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;

namespace {

std::string programPath(const std::string& program) {
    return program.find('/') == std::string::npos ? tavro::testsupport::binPath(program) : program;
}

ProcessOptions optionsOf(std::vector<std::string> args, Environment env) {
    ProcessOptions o;
    o.args = std::move(args);
    o.env = std::move(env);
    o.env.try_emplace("REGISTRY_URL", "http://127.0.0.1:9");
    o.env.try_emplace("MODEL_REGISTRY_URL", std::nullopt);
    return o;
}

// A run can take long: twenty hours of audio, or today's quadratic clustering of them.
constexpr auto kRunLimit = std::chrono::hours(3);

}  // namespace

Peak oneShot(const std::string& program, std::vector<std::string> args, Environment env) {
    auto options = optionsOf(std::move(args), std::move(env));
    options.stdinFromDevNull = true;
    const auto start = std::chrono::steady_clock::now();
    ProcessDriver p(programPath(program), options);
    tavro::testsupport::AnonymousPeak poller(p.pid());
    const std::string out = p.readAll(std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit));
    const auto status = p.wait(std::chrono::minutes(1));
    Peak r;
    r.anonMB = poller.stopMB();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.residentMB = static_cast<double>(p.peakResidentKilobytes().value_or(0)) / 1024.0;
    r.ok = status == 0;
    if (!r.ok) r.failure = program + " ended with " + std::to_string(status.value_or(-1)) + ": " + p.stderrText();
    return r;
}

Peak daemon(const std::string& program, std::vector<std::string> args, Environment env, const json& command,
            const std::string& replyType, bool framed) {
    const auto start = std::chrono::steady_clock::now();
    ProcessDriver p(programPath(program), optionsOf(std::move(args), std::move(env)));
    tavro::testsupport::AnonymousPeak poller(p.pid());
    Peak r;
    const auto line = [&] {
        const auto l = p.readLine(std::chrono::duration_cast<std::chrono::milliseconds>(kRunLimit));
        return l ? json::parse(*l, nullptr, false) : json();
    };
    json reply = line();  // ready
    if (framed) p.writeFrame(1, command.dump());
    else p.writeLine(command.dump());
    do reply = line();
    while (reply.is_object() && (reply.value("type", "") == "status" || reply.value("type", "") == "ready"));
    p.closeStdin();
    const auto status = p.wait(std::chrono::minutes(1));
    r.anonMB = poller.stopMB();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.residentMB = static_cast<double>(p.peakResidentKilobytes().value_or(0)) / 1024.0;
    r.ok = reply.is_object() && reply.value("type", "") == replyType && status == 0;
    if (!r.ok) r.failure = program + ": " + reply.dump() + " " + p.stderrText();
    r.reply = std::move(reply);
    return r;
}

std::vector<Turn> writeMeeting(const std::string& path, double seconds, Voices voices) {
    const auto total = static_cast<std::size_t>(seconds * 16000);
    std::ofstream out(path, std::ios::binary);
    const auto put = [&](std::uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    out.write("RIFF", 4);
    put(static_cast<std::uint32_t>(36 + total * 2), 4);
    out.write("WAVEfmt ", 8);
    put(16, 4), put(1, 2), put(1, 2), put(16000, 4), put(32000, 4), put(2, 2), put(16, 2);
    out.write("data", 4);
    put(static_cast<std::uint32_t>(total * 2), 4);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    std::vector<std::int16_t> turn;
    std::vector<Turn> turns;
    std::size_t at = 0;
    // The third voice's stretches of a returning meeting: the same in the first hour of every
    // length, and again in the next to last hour of one of three hours or more.
    const double lastHours = std::floor(seconds / 3600);
    const auto third = [&](double t) {
        return voices == Voices::returning &&
               ((t >= 600 && t < 1200) ||
                (lastHours >= 3 && t >= (lastHours - 2) * 3600 && t < (lastHours - 1) * 3600));
    };
    for (int k = 0, c = 0; at < total; ++k) {
        const std::size_t n = std::min(total - at, static_cast<std::size_t>(length(rng) * 16000));
        const int who = third(static_cast<double>(at) / 16000.0) ? c++ % 3 : k % 2;
        const bool b = who == 1;
        const float level = who == 2 ? 0.3f : b ? 0.2f : 0.1f;
        const double hz = who == 2 ? 1500.0 : b ? 1000.0 : 500.0;
        turn.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(at + i) / 16000.0;
            const float v =
                voices != Voices::tones
                    ? level + 0.05f * static_cast<float>(std::sin(2.0 * M_PI * hz * t)) + noise(rng)
                    : 0.5f * static_cast<float>(std::sin(2.0 * M_PI * (b ? 950.0 : 570.0) * t)) + noise(rng);
            turn[i] = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        }
        out.write(reinterpret_cast<const char*>(turn.data()), static_cast<std::streamsize>(n * 2));
        turns.push_back({static_cast<double>(at) / 16000.0, static_cast<double>(at + n) / 16000.0, who});
        at += n;
    }
    return turns;
}

std::optional<Workspace> makeWorkspace(const fs::path& root, const std::string& prefix) {
    std::string pattern = (fs::absolute(root) / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    Workspace w{pattern, {}};
    const fs::path data = w.folder / "data";
    testing::seedVadCache(data.string());
    testing::seedDiarizerCache(data.string());
    w.env = {{"XDG_DATA_HOME", data.string()}, {"HOME", data.string()}, {"TMPDIR", w.folder.string()}};
    return w;
}

}  // namespace vocalith_run::bench
