// vocalith-run as the host runs it: real processes, real pipes, exit statuses.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "CLIArguments.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using tavro::testsupport::binPath;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

Outcome runProgram(const std::string& program, std::vector<std::string> args, const std::string& input = {},
                   std::size_t piece = 0) {
    ProcessOptions options;
    options.args = std::move(args);
    ProcessDriver p(binPath(program), options);
    for (std::size_t at = 0; at < input.size();) {
        const std::size_t n = piece == 0 ? input.size() - at : std::min(piece, input.size() - at);
        EXPECT_TRUE(p.write(input.substr(at, n)));
        at += n;
        if (piece != 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    p.closeStdin();
    Outcome o;
    o.out = p.readAll();
    auto status = p.wait();
    EXPECT_TRUE(status.has_value()) << "did not exit";
    o.status = status.value_or(-1);
    o.err = p.stderrText();
    return o;
}

// Every stdout byte is protocol: whole lines, each one JSON object.
std::vector<json> jsonLines(const std::string& out) {
    std::vector<json> lines;
    if (!out.empty()) {
        EXPECT_EQ(out.back(), '\n') << "last line not terminated";
    }
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        auto j = json::parse(line, nullptr, false);
        EXPECT_TRUE(j.is_object()) << "not a JSON object line: " << line;
        lines.push_back(j);
    }
    return lines;
}

// Every stderr line carries the program's prefix.
void expectPrefixedStderr(const std::string& err) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) EXPECT_EQ(line.rfind("[vocalith-run] ", 0), 0u) << line;
}

TEST(ProgramEntry, UsageErrorsEndWithOneLineAndStatus1) {
    TempDir dir;
    const std::string missing = dir.file("missing.wav");
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "[vocalith-run] Missing required argument: -m/--model\n"},
        {{"-f", "-"}, "[vocalith-run] Missing required argument: -m/--model\n"},
        {{"-m", "x"}, "[vocalith-run] Missing required argument: -f/--file\n"},
        {{"-f", "x", "-m"}, "[vocalith-run] Missing required argument: -m/--model\n"},
        {{"-m", "x", "-f", missing}, "[vocalith-run] Invalid or missing file: " + missing + "\n"},
        {{"--bogus", "-m", "x", "-f", missing, "-l", "--daemon"},
         "[vocalith-run] Invalid or missing file: " + missing + "\n"},
    };
    for (const auto& [args, err] : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto o = runProgram("vocalith-run", args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, err);
    }
}

TEST(ProgramEntry, HelpGoesToStdoutWithStatus0) {
    const std::string help = std::string(vocalith_run::helpText()) + "\n";
    EXPECT_EQ(help.rfind("Vocalith CLI — Parakeet Transcription\n\nModes:\n", 0), 0u);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"-v", "--help", "--bogus"},
                                                                   {"--daemon", "-h"}}) {
        SCOPED_TRACE(testing::PrintToString(args));
        const auto o = runProgram("vocalith-run", args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, help);
        EXPECT_EQ(o.err, "");
    }
}

// --- stream mode over the scripted recognizer ---------------------------------------------------

class StreamMode : public testing::Test {
protected:
    // <root>/parakeet-eou-streaming/<chunk>/vocab.json
    std::string makeModelRoot(const std::string& chunk = "320ms", bool finishFails = false, bool vocab = true) {
        const auto folder = std::filesystem::path(dir_.path()) / "parakeet-eou-streaming" / chunk;
        std::filesystem::create_directories(folder);
        if (vocab) std::ofstream(folder / "vocab.json") << R"(["alpha","bravo","charlie","delta","echo","foxtrot","golf"])";
        if (finishFails) std::ofstream(folder / "finish-fails") << "";
        return dir_.path();
    }
    TempDir dir_;
};

// 16 kHz PCM16: runs of constant-magnitude samples (alternating sign) and silence.
std::string pcm(const std::vector<std::pair<std::int16_t, double>>& runs) {
    std::string bytes;
    for (const auto& [value, seconds] : runs) {
        const int count = static_cast<int>(seconds * 16000);
        for (int i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint16_t>(i % 2 ? -value : value);
            bytes.push_back(static_cast<char>(v & 0xFF));
            bytes.push_back(static_cast<char>(v >> 8));
        }
    }
    return bytes;
}

TEST_F(StreamMode, EmptyInputGivesReadyThenFinal) {
    const auto o = runProgram("vocalith-run-scripted-eou", {"--stream", "--model-dir", makeModelRoot()});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jsonLines(o.out), (std::vector<json>{{{"type", "ready"}}, {{"type", "final"}, {"text", ""}}}));
    EXPECT_EQ(o.err, "");
}

TEST_F(StreamMode, MissingModelFolderIsAnErrorLineAndStatus1) {
    makeModelRoot("160ms");  // only another chunk size exists
    const std::string expectedFolder = dir_.path() + "/parakeet-eou-streaming/320ms";
    // 500 is no model size of its own: the 320 ms folder is looked for.
    const auto o = runProgram("vocalith-run-scripted-eou", {"--stream", "--chunk-ms", "500", "--model-dir", dir_.path()});
    EXPECT_EQ(o.status, 1);
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (json{{"type", "error"}, {"message", "Streaming model directory not found: " + expectedFolder}}));
    EXPECT_EQ(o.err, "[vocalith-run] Streaming error: Streaming model not found at " + expectedFolder + "\n");
}

TEST_F(StreamMode, DefaultRootIsUnderTheHomeFolder) {
    ProcessOptions options;
    options.args = {"--stream"};
    options.env["HOME"] = dir_.path();
    ProcessDriver p(binPath("vocalith-run-scripted-eou"), options);
    p.closeStdin();
    const auto out = p.readAll();
    EXPECT_EQ(p.wait(), 1);
    EXPECT_NE(out.find(dir_.path() + "/.cache/vocalith/Models/parakeet-eou-streaming/320ms"), std::string::npos) << out;
}

TEST_F(StreamMode, ModelsThatFailToLoadAreAnUnexpectedError) {
    const auto root = makeModelRoot("1280ms", false, /*vocab=*/false);
    const auto o = runProgram("vocalith-run-scripted-eou", {"--stream", "--chunk-ms", "1280", "--model-dir", root});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "[vocalith-run] Unexpected error: vocab.json missing in " + root +
                         "/parakeet-eou-streaming/1280ms\n");
}

TEST_F(StreamMode, PartialsEndsOfUtteranceAndFinalInOrder) {
    const auto root = makeModelRoot();
    // 0.64 s of magnitude 1000 (two chunks), 1.28 s of silence (an end of utterance), 0.32 s of 3000.
    const std::string audio = pcm({{1000, 0.64}, {0, 1.28}, {3000, 0.32}});
    const auto o = runProgram("vocalith-run-scripted-eou", {"--stream", "--model-dir", root, "-v"}, audio);
    EXPECT_EQ(o.status, 0) << o.err;
    // mean 1000/32768 -> word 30 % 7 = 2 (charlie); 3000/32768 -> 91 % 7 = 0 (alpha).
    const std::vector<json> expected = {
        {{"type", "ready"}},
        {{"type", "partial"}, {"text", "charlie"}},
        {{"type", "partial"}, {"text", "charlie charlie"}},
        {{"type", "eou"}, {"text", "charlie charlie"}},
        {{"type", "partial"}, {"text", "alpha"}},
        {{"type", "final"}, {"text", "charlie charlie alpha"}},
    };
    EXPECT_EQ(jsonLines(o.out), expected);
    EXPECT_EQ(o.err, "[vocalith-run] Streaming ready\n");
}

TEST_F(StreamMode, AudioSplitAtOddByteBoundariesGivesTheSameLines) {
    const auto root = makeModelRoot();
    const std::string audio = pcm({{700, 0.5}, {0, 1.4}, {2100, 0.7}, {12000, 0.2}});
    const std::vector<std::string> args = {"--stream", "--model-dir", root};
    const auto whole = runProgram("vocalith-run-scripted-eou", args, audio);
    ASSERT_EQ(whole.status, 0);
    ASSERT_GE(jsonLines(whole.out).size(), 5u);

    // Writes of 1, 2, 3, 1001, 5 and 777 bytes in turn: most reads end inside a sample.
    ProcessOptions options;
    options.args = args;
    ProcessDriver p(binPath("vocalith-run-scripted-eou"), options);
    const std::size_t pieces[] = {1, 2, 3, 1001, 5, 777};
    for (std::size_t at = 0, k = 0; at < audio.size(); ++k) {
        const std::size_t n = std::min(pieces[k % 6], audio.size() - at);
        ASSERT_TRUE(p.write(audio.substr(at, n)));
        at += n;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    p.closeStdin();
    EXPECT_EQ(p.readAll(), whole.out);
    EXPECT_EQ(p.wait(), 0);

    // A stray byte at the very end never becomes a sample.
    const auto trailing = runProgram("vocalith-run-scripted-eou", args, audio + std::string(1, '\x7f'));
    EXPECT_EQ(trailing.status, 0);
    EXPECT_EQ(trailing.out, whole.out);
}

TEST_F(StreamMode, AFailingChunkIsReportedOnlyWhenVerboseAndTheStreamGoesOn) {
    const auto root = makeModelRoot();
    // The middle chunk holds -32768 (full scale), which the scripted model refuses.
    const std::string audio = pcm({{1000, 0.32}, {-32768, 0.32}, {1000, 0.32}});
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        std::vector<std::string> args = {"--stream", "--model-dir", root};
        if (verbose) args.push_back("--verbose");
        const auto o = runProgram("vocalith-run-scripted-eou", args, audio);
        EXPECT_EQ(o.status, 0);
        const auto lines = jsonLines(o.out);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), (json{{"type", "final"}, {"text", "charlie charlie"}}));
        const bool reported = o.err.find("[vocalith-run] Stream chunk error: clipped chunk\n") != std::string::npos;
        EXPECT_EQ(reported, verbose) << o.err;
        expectPrefixedStderr(o.err);
    }
}

TEST_F(StreamMode, FinishingThatFailsWritesTheErrorLineAndStatus1) {
    const auto root = makeModelRoot("320ms", /*finishFails=*/true);
    const auto o = runProgram("vocalith-run-scripted-eou", {"--stream", "--model-dir", root}, pcm({{1000, 0.32}}));
    EXPECT_EQ(o.status, 1);
    const auto lines = jsonLines(o.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], (json{{"type", "ready"}}));
    EXPECT_EQ(lines[1], (json{{"type", "partial"}, {"text", "charlie"}}));
    EXPECT_EQ(lines[2], (json{{"type", "error"}, {"message", "Finalization failed: decoder state lost"}}));
    EXPECT_EQ(o.err, "[vocalith-run] Streaming error: decoder state lost\n");
}

TEST_F(StreamMode, StreamWinsOverDownload) {
    const auto root = makeModelRoot();
    const auto o = runProgram("vocalith-run-scripted-eou", {"--download-model", "--stream", "--model-dir", root});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(jsonLines(o.out), (std::vector<json>{{{"type", "ready"}}, {{"type", "final"}, {"text", ""}}}));
}

}  // namespace
