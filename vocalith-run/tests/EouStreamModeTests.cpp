// Stream mode of the real program over the package's end-of-utterance recognizer and the tiny
// energy-driven models: loud audio speaks tokens, the quiet after it ends the utterance.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "streaming/EouTestSupport.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using vocalith::StreamingChunkSize;

// Half a second of silence, a second of tone, four seconds of silence, as PCM16 samples.
std::vector<std::int16_t> burstSamples() {
    std::vector<float> audio = eoutest::silence(8000);
    const auto tone = eoutest::tone(16000);
    audio.insert(audio.end(), tone.begin(), tone.end());
    audio.resize(audio.size() + 64000, 0.0f);
    std::vector<std::int16_t> out;
    out.reserve(audio.size());
    for (float s : audio) out.push_back(static_cast<std::int16_t>(s * 32767.0f));
    return out;
}

std::string littleEndianBytes(const std::vector<std::int16_t>& samples) {
    std::string bytes;
    bytes.reserve(samples.size() * 2);
    for (std::int16_t s : samples) {
        const auto u = static_cast<std::uint16_t>(s);
        bytes.push_back(static_cast<char>(u & 0xff));
        bytes.push_back(static_cast<char>(u >> 8));
    }
    return bytes;
}

// What the program must print for the samples: the package's recognizer fed directly, with the
// same 1/32768 scaling, its callbacks recorded as the lines stream mode writes.
std::vector<json> expectedLines(StreamingChunkSize size, const std::vector<std::int16_t>& samples) {
    vocalith::StreamingEouAsrManager manager({}, size, 1280, false);
    std::vector<json> lines{{{"type", "ready"}}};
    manager.setPartialCallback([&](const std::string& t) { lines.push_back({{"type", "partial"}, {"text", t}}); });
    manager.setEouCallback([&](const std::string& t) { lines.push_back({{"type", "eou"}, {"text", t}}); });
    manager.loadModels(eoutest::energyFolder(size));
    std::vector<float> audio;
    for (std::int16_t s : samples) audio.push_back(static_cast<float>(s) / 32768.0f);
    manager.process(*eoutest::pcm(audio));
    lines.push_back({{"type", "final"}, {"text", manager.finish()}});
    return lines;
}

std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> lines;
    if (!out.empty()) {
        EXPECT_EQ(out.back(), '\n') << "last line not terminated";
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line, nullptr, false));
    return lines;
}

ProcessOptions streamOptions(std::vector<std::string> extra) {
    ProcessOptions options;
    options.args = {"--stream", "--model-dir", eoutest::energyBase().string()};
    options.args.insert(options.args.end(), extra.begin(), extra.end());
    return options;
}

TEST(EouStreamMode, EveryChunkSizeSpeaksTheRecognizersLines) {
    const auto samples = burstSamples();
    const std::string audio = littleEndianBytes(samples);
    const std::vector<std::pair<std::string, StreamingChunkSize>> cases = {
        {"160", StreamingChunkSize::ms160}, {"320", StreamingChunkSize::ms320}, {"1280", StreamingChunkSize::ms1280}};
    for (const auto& [chunkMs, size] : cases) {
        SCOPED_TRACE(chunkMs);
        ProcessDriver p(binPath("vocalith-run"), streamOptions({"--chunk-ms", chunkMs}));
        // "ready" comes once the models are loaded, before any audio is sent.
        const auto ready = p.readLine(std::chrono::seconds(60));
        ASSERT_TRUE(ready.has_value()) << p.stderrText();
        EXPECT_EQ(json::parse(*ready), (json{{"type", "ready"}}));
        ASSERT_TRUE(p.write(audio));
        p.closeStdin();
        const std::string out = *ready + "\n" + p.readAll(std::chrono::seconds(60));
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.stderrText();

        const auto lines = jsonLines(out);
        EXPECT_EQ(lines, expectedLines(size, samples));
        // The stand-in says something for the tone and confirms one end of utterance after it.
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[1]["type"], "partial");
        EXPECT_EQ(lines.back()["text"].get<std::string>().rfind("t1 t2", 0), 0u) << out;
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const json& l) { return l["type"] == "eou"; }), 1);
    }
}

TEST(EouStreamMode, AudioSplitInsideSamplesGivesTheSameLines) {
    const std::string audio = littleEndianBytes(burstSamples());
    ProcessDriver p(binPath("vocalith-run"), streamOptions({"--chunk-ms", "160"}));
    const std::size_t pieces[] = {1, 3, 4097, 5, 2001};
    for (std::size_t at = 0, k = 0; at < audio.size(); ++k) {
        const std::size_t n = std::min(pieces[k % 5], audio.size() - at);
        ASSERT_TRUE(p.write(audio.substr(at, n)));
        at += n;
        if (k % 16 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    p.closeStdin();
    const auto lines = jsonLines(p.readAll(std::chrono::seconds(60)));
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.stderrText();
    EXPECT_EQ(lines, expectedLines(StreamingChunkSize::ms160, burstSamples()));
}

TEST(EouStreamMode, EmptyInputAndBrokenModels) {
    {
        ProcessDriver p(binPath("vocalith-run"), streamOptions({}));
        p.closeStdin();
        const auto lines = jsonLines(p.readAll(std::chrono::seconds(60)));
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0) << p.stderrText();
        EXPECT_EQ(lines, (std::vector<json>{{{"type", "ready"}}, {{"type", "final"}, {"text", ""}}}));
    }
    {
        // A chunk folder without its models: the loader's reason, nothing on stdout, status 1.
        TempDir root;
        fs::create_directories(fs::path(root.path()) / "parakeet-eou-streaming" / "320ms");
        ProcessOptions options;
        options.args = {"--stream", "--model-dir", root.path()};
        ProcessDriver p(binPath("vocalith-run"), options);
        p.closeStdin();
        EXPECT_EQ(p.readAll(std::chrono::seconds(60)), "");
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 1);
        EXPECT_EQ(p.stderrText().rfind("[vocalith-run] Unexpected error: ", 0), 0u) << p.stderrText();
    }
}

// Standard output on a disk that takes nothing: said once, with its cause, and a non-zero end.
TEST(EouStreamMode, AnOutputThatCannotBeWrittenIsSaidAndEndsTheStream) {
    ProcessOptions options = streamOptions({});
    options.stdoutPath = "/dev/full";
    ProcessDriver p(binPath("vocalith-run"), options);
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(p.stderrText(),
              "[vocalith-run] cannot write standard output: No space left on device; 1 reply could not be written\n");
}

}  // namespace
