// The daemon's loop as the host drives it: start-up to the ready line, "quit", the end of input
// and a broken command stream, each checked on a real vocalith-run process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/HostPaces.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::eouRoot;
using vocalith_run::testing::error;
using vocalith_run::testing::models;
using vocalith_run::testing::seedVadCache;
using vocalith_run::testing::tdtDir;
namespace fs = std::filesystem;

TEST(DaemonStartTest, WithoutBatchModelTheReadyLineReportsTheFlags) {
    struct Case {
        std::vector<std::string> args;
        bool diarizeOnly;
        std::string startLine;
    };
    const Case cases[] = {
        {{"--daemon", "--diarize-only", "--no-asr", "-v"},
         true,
         "[vocalith-run] Daemon starting without batch ASR (diarizeOnly=true, noAsr=true)"},
        {{"--daemon", "--no-asr", "-v"},
         false,
         "[vocalith-run] Daemon starting without batch ASR (diarizeOnly=false, noAsr=true)"},
    };
    for (const auto& c : cases) {
        Daemon d(c.args);
        json ready;
        EXPECT_TRUE(d.untilReady(&ready).empty()) << "no status line without models";
        EXPECT_EQ(ready,
                  (json{{"type", "ready"}, {"version", 1}, {"diarizeOnly", c.diarizeOnly}, {"nemotronLoaded", false}}));
        d.process().closeStdin();
        EXPECT_EQ(d.process().wait(), 0);
        EXPECT_NE(d.process().stderrText().find(c.startLine + "\n"), std::string::npos) << d.process().stderrText();
        EXPECT_NE(d.process().stderrText().find("[vocalith-run] Daemon shutting down\n"), std::string::npos);
    }
}

TEST(DaemonStartTest, ANemotronFolderThatFailsToLoadStillEndsInReady) {
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", "/nonexistent/nemotron"});
    json ready;
    EXPECT_EQ(d.untilReady(&ready), std::vector<std::string>{"Loading Nemotron model..."});
    EXPECT_EQ(ready["nemotronLoaded"], false);
    EXPECT_TRUE(d.process().waitForStderr(
        "[vocalith-run] Boot-time Nemotron load failed: Daemon error: Nemotron model directory not found at "
        "/nonexistent/nemotron\n"));
}

// A model that fails to load at start-up: every later command that needs it is refused with the
// reason, not only the start-up line on standard error.
TEST(DaemonStartTest, AStartUpLoadFailureIsInTheErrorOfEveryCommandThatNeedsTheModel) {
    TempDir dir;
    const fs::path nemotron = fs::path(dir.path()) / "nemotron";
    fs::copy(models() / "nemotron_multilingual" / "bare", nemotron, fs::copy_options::recursive);
    // Without its chunk length the folder reads the default one, which the encoder's window cannot hold.
    json metadata = json::parse(std::ifstream(nemotron / "metadata.json"));
    metadata.erase("chunk_mel_frames");
    fs::remove(nemotron / "metadata.json");
    std::ofstream(nemotron / "metadata.json") << metadata.dump();
    const std::string eou = eouRoot(dir, "eou", false);  // no "320ms" folder
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(1600, 0.0f), 1, 16000);

    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", eou, "--nemotron-model-dir",
              nemotron.string(), "--nemotron-variant", "ML"},
             "vocalith-run-scripted-eou");
    json ready;
    d.untilReady(&ready);
    EXPECT_EQ(ready["nemotronLoaded"], false);
    const std::string nemotronReason = "the load of " + nemotron.string() + " failed: ";
    for (const json& command : {json{{"id", "a"}, {"type", "nemotron-stream-start"}, {"streamId", 3}},
                                json{{"id", "b"}, {"type", "nemotron-transcribe"}, {"filePath", wav}},
                                json{{"id", "c"}, {"type", "nemotron-stream-start"}, {"streamId", 4}}}) {
        const json reply = d.ask(command);
        const std::string message = reply.value("message", "");
        EXPECT_EQ(reply["type"], "error") << reply;
        EXPECT_NE(message.find("Nemotron models are not loaded: " + nemotronReason), std::string::npos) << message;
        EXPECT_NE(message.find("chunk_mel_frames (112) must be total_mel_frames"), std::string::npos) << message;
    }
    for (const char* id : {"s1", "s2"}) {
        EXPECT_EQ(d.ask({{"id", id}, {"type", "stream-start"}, {"streamId", 1}}),
                  error(id, "EOU model dir not configured: the load of " + eou + " failed: EOU dir not found: " + eou +
                                "/320ms"));
    }
    // A later load that succeeds leaves nothing of the failure.
    EXPECT_EQ(d.ask({{"id", "l"}, {"type", "load-eou"}, {"modelDir", eouRoot(dir, "good")}}),
              (json{{"id", "l"}, {"type", "loaded"}}));
    EXPECT_EQ(d.ask({{"id", "s3"}, {"type", "stream-start"}, {"streamId", 1}})["type"], "stream-started");
}

TEST(DaemonStartTest, BatchModelStatusLinesAndFailures) {
    {
        Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "-v"});
        EXPECT_EQ(d.untilReady(), std::vector<std::string>{"Optimizing Parakeet model..."});
        EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] ASR models loaded (TDT version: v3)\n"));
        EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] ASR warmup complete\n"));
    }
    {
        // A folder without the models is fetched first; with no hub to reach, start-up fails.
        TempDir dir;
        Daemon d({"--daemon", "--asr-model-dir", dir.file("parakeet-tdt-0.6b-v3")});
        EXPECT_EQ(d.next(), (json{{"type", "status"}, {"message", "Downloading Parakeet ASR model..."}}));
        EXPECT_EQ(d.process().wait(), 1);
        EXPECT_TRUE(d.next().is_null()) << "no ready line";
    }
    {
        Daemon d({"--daemon", "--asr-version", "parakeet-zh-cn"});
        EXPECT_EQ(d.process().wait(), 1);
        EXPECT_EQ(d.process().stderrText(), "[vocalith-run] Daemon error: --asr-model-dir required for zh-cn flavor\n");
        EXPECT_TRUE(d.next().is_null());
    }
    {
        Daemon d({"--daemon", "--asr-version", "parakeet-zh-cn", "--asr-model-dir", "/nonexistent/zh"});
        EXPECT_EQ(d.next(), (json{{"type", "status"}, {"message", "Loading Parakeet Mandarin model..."}}));
        EXPECT_EQ(d.process().wait(), 1);
        EXPECT_NE(d.process().stderrText().find("Mandarin model file missing: /nonexistent/zh/Preprocessor.mlmodelc"),
                  std::string::npos);
    }
}

// A batch model set whose vocabulary belongs to another model ends start-up and batch mode with
// the loader's error naming the file, whichever way the folder arrives: named (and found complete
// by the hub loader), the package cache, or local-only.
TEST(DaemonStartTest, AVocabularyOfAnotherSizeFailsEveryBatchLoadPath) {
    std::optional<tavro::testsupport::DamagedModel> skip;
    for (auto& d : tavro::testsupport::damagedModels("asr"))
        if (d.entry == "tdt-v3-vocab" && d.variant == "vocab-skip") skip = d;
    ASSERT_TRUE(skip);
    TempDir dir;
    const fs::path named = fs::path(dir.path()) / "named" / "parakeet-tdt-0.6b-v3";
    fs::create_directories(named.parent_path());
    fs::copy(skip->path, named, fs::copy_options::recursive);
    const fs::path data = fs::path(dir.path()) / "data";
    fs::create_directories(data / "Vocalith" / "Models");
    fs::copy(skip->path, data / "Vocalith" / "Models" / "parakeet-tdt-0.6b-v3", fs::copy_options::recursive);
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(16000, 0.0f), 1, 16000);
    const std::string refusal = "Failed to load ASR models: parakeet_vocab.json: ";
    const struct {
        const char* path;
        std::vector<std::string> args;
    } cases[] = {
        {"daemon, named folder", {"--daemon", "--asr-model-dir", named.string()}},
        {"daemon, package cache", {"--daemon"}},
        {"daemon, local-only", {"--daemon", "--asr-version", "ultra", "--asr-model-dir", skip->path.string()}},
        {"batch, named folder", {"-m", "x", "-f", wav, "--model-dir", named.string()}},
        {"batch, package cache", {"-m", "x", "-f", wav}},
        {"batch, local-only", {"-m", "x", "-f", wav, "--asr-version", "ultra", "--model-dir", skip->path.string()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Daemon d(c.args, "vocalith-run", {{"XDG_DATA_HOME", data.string()}});
        EXPECT_EQ(d.process().wait(), 1);
        const std::string err = d.process().stderrText();
        EXPECT_NE(err.find(refusal), std::string::npos) << err;
        EXPECT_EQ(err.find("\"ready\""), std::string::npos);
    }
}

TEST(DaemonCommandTest, QuitAnswersAndExitsWithoutWaitingForMoreInput) {
    Daemon d({"--daemon", "--no-asr", "-v"});
    d.untilReady();
    // quit and a ping in one write: the ping is never answered.
    d.send({{"id", "q"}, {"type", "quit"}});
    d.send({{"id", "late"}, {"type", "ping"}});
    EXPECT_EQ(d.next(), (json{{"id", "q"}, {"type", "quitting"}}));
    // stdin stays open: the process ends by itself.
    EXPECT_EQ(d.process().wait(std::chrono::milliseconds(5000)), 0);
    EXPECT_TRUE(d.next(std::chrono::milliseconds(500)).is_null());
    EXPECT_NE(d.process().stderrText().find("Daemon shutting down"), std::string::npos);
}

TEST(DaemonCommandTest, ABrokenCommandStreamEndsTheDaemonLikeTheEndOfInput) {
    // A bad frame ends the daemon as the end of input does: status 0, nothing written about it, and
    // no command after it is read.
    struct Case {
        std::uint8_t type;
        std::uint32_t length;
    };
    const Case cases[] = {{9, 1}, {0, 0x4000001}, {3, 0}, {255, 4}, {1, 0x4000001}, {2, 0xffffffff}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.length));
        Daemon d({"--daemon", "--no-asr"});
        d.untilReady();
        EXPECT_EQ(d.ask({{"id", "1"}, {"type", "ping"}}), (json{{"id", "1"}, {"type", "pong"}}));
        std::string header(5, '\0');
        header[0] = static_cast<char>(c.type);
        for (int i = 0; i < 4; ++i) header[1 + i] = static_cast<char>((c.length >> (8 * i)) & 0xff);
        ASSERT_TRUE(d.process().write(header + "x"));
        d.send({{"id", "after"}, {"type", "ping"}});
        EXPECT_EQ(d.process().wait(), 0);
        EXPECT_TRUE(d.next(std::chrono::milliseconds(300)).is_null());
        EXPECT_EQ(d.process().stderrText(), "");
    }
    // A read that fails (stdin is a folder) ends it the same way.
    ProcessOptions o;
    o.args = {"-c", "exec \"$0\" --daemon --no-asr < /", binPath("vocalith-run")};
    ProcessDriver shell("/bin/sh", o);
    EXPECT_EQ(shell.wait(), 0);
    EXPECT_EQ(shell.stderrText(), "");
}

TEST(DaemonCommandTest, EndOfInputAtAFrameBoundaryIsACleanEnd) {
    Daemon d({"--daemon", "--no-asr"});
    d.untilReady();
    d.send({{"id", "1"}, {"type", "ping"}});
    d.process().closeStdin();
    EXPECT_EQ(d.next(), (json{{"id", "1"}, {"type", "pong"}}));
    EXPECT_EQ(d.process().wait(), 0);
    EXPECT_EQ(d.process().stderrText(), "");
}

// Every command written before the input closes is answered, in order, however long one works:
// voice activity over hours of audio takes seconds, and the commands behind it wait their turn.
// "quit" among them is answered once, and nothing after it is read.
TEST(DaemonCommandTest, EveryCommandBeforeTheEndOfInputIsAnsweredInOrder) {
    TempDir data, dir;
    seedVadCache(data.path());
    // Three hours for the end of input, one before a "quit".
    const std::string head = dir.file("head.wav"), three = dir.file("three.flac"), one = dir.file("one.flac");
    tavro::testsupport::writeWav(head, std::vector<float>(16000, 0.0f), 1, 16000);
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(head, 3 * 3600, three));
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(head, 3600, one));
    for (const bool quitFirst : {false, true}) {
        SCOPED_TRACE(quitFirst ? "quit, then the end of input" : "the end of input");
        const std::string& hours = quitFirst ? one : three;
        Daemon d({"--daemon", "--no-asr"}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
        d.untilReady();
        EXPECT_EQ(d.ask({{"id", "l"}, {"type", "load-vad"}}).value("type", ""), "status");
        EXPECT_EQ(d.next(), (json{{"id", "l"}, {"type", "vad-loaded"}}));
        d.send({{"id", "v"}, {"type", "vad-segment"}, {"filePath", hours}});
        d.send({{"id", "p"}, {"type", "ping"}});
        d.sendRaw("not json");
        d.send({{"id", "x"}, {"type", "no-such-command"}});
        if (quitFirst) {
            d.send({{"id", "q"}, {"type", "quit"}});
            d.send({{"id", "late"}, {"type", "ping"}});
        }
        d.process().closeStdin();
        const json segments = d.next(std::chrono::seconds(120));
        EXPECT_EQ(segments.value("id", ""), "v") << segments << d.process().stderrText();
        EXPECT_EQ(segments.value("type", ""), "vad-segments") << segments;
        EXPECT_EQ(segments.value("totalDurationMs", 0), (quitFirst ? 1 : 3) * 3600 * 1000) << segments;
        EXPECT_EQ(d.next(), (json{{"id", "p"}, {"type", "pong"}}));
        EXPECT_EQ(d.next().value("type", ""), "error");
        const json unknown = d.next();
        EXPECT_EQ(unknown.value("id", ""), "x") << unknown;
        EXPECT_EQ(unknown.value("type", ""), "error") << unknown;
        if (quitFirst) {
            EXPECT_EQ(d.next(), (json{{"id", "q"}, {"type", "quitting"}}));
        }
        EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(d.process().readAll(), "");
        EXPECT_EQ(d.process().stderrText(), "");
    }
}

// After the end of input every reply is owed, however slowly or late the host reads; a host that
// closes its end is gone, and the daemon ends at once, saying how many replies it could not write
// (those of the commands it had not come to yet included).
TEST(DaemonCommandTest, EveryReplyOwedAfterTheEndOfInputWaitsForTheHostUntilItIsGone) {
    tavro::testsupport::expectEveryPaceServed(
        [] {
            auto d = std::make_shared<Daemon>(std::vector<std::string>{"--daemon", "--no-asr"});
            d->untilReady();
            tavro::testsupport::OwingDaemon owing{d, &d->process(), {}};
            for (int i = 0; i < 8000; ++i) {
                const json ping{{"id", std::to_string(i)}, {"type", "ping"}};
                d->send(ping);
                owing.owed.push_back(json{{"id", std::to_string(i)}, {"type", "pong"}}.dump());
            }
            d->process().closeStdin();
            return owing;
        },
        "[vocalith-run] ");
}

// Standard output on a disk that takes nothing: said once, with its cause, and a non-zero end.
TEST(DaemonCommandTest, AnOutputThatCannotBeWrittenIsSaidAndEndsTheDaemon) {
    ProcessOptions options;
    options.args = {"--daemon", "--no-asr"};
    options.stdoutPath = "/dev/full";
    ProcessDriver p(binPath("vocalith-run"), options);
    EXPECT_EQ(p.wait(std::chrono::seconds(20)), 1);
    EXPECT_EQ(p.stderrText(),
              "[vocalith-run] cannot write standard output: No space left on device; 1 reply could not be written\n");
}

}  // namespace
