// The daemon as the host drives it: a real vocalith-run process fed command frames on stdin,
// JSON lines read back from stdout, diagnostics and the exit status checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/MalformedAddresses.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::eouRoot;
using vocalith_run::testing::kWords;
using vocalith_run::testing::models;
using vocalith_run::testing::seedVadCache;
using vocalith_run::testing::tdtDir;
using vocalith_run::testing::word;
namespace fs = std::filesystem;

std::string mandarinDir(const std::string& name = "mandarin-ctc") { return (models() / "mandarin" / name).string(); }

json error(const std::string& id, const std::string& message) {
    return json{{"id", id}, {"type", "error"}, {"message", message}};
}

// Frame t of the tiny TDT model reads its answer from samples 1280 t .. 1280 t + 11.
void writeTdtSpeech(const std::string& path, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(32000, 0.0f);
    for (const auto& [frame, token] : frameTokens) {
        float* a = audio.data() + static_cast<std::ptrdiff_t>(frame) * 1280;
        a[0] = static_cast<float>(token + 1);
        a[1] = 1;      // one frame long
        a[2] = 0.9f;   // probability
        a[11] = 1;     // once
    }
    tavro::testsupport::writeWav(path, audio, 1, 16000, true);
}

TEST(DaemonStartTest, WithoutBatchModelTheReadyLineReportsTheFlags) {
    struct Case {
        std::vector<std::string> args;
        bool diarizeOnly;
        std::string startLine;
    };
    const Case cases[] = {
        {{"--daemon", "--diarize-only", "--no-asr", "-v"}, true,
         "[vocalith-run] Daemon starting without batch ASR (diarizeOnly=true, noAsr=true)"},
        {{"--daemon", "--no-asr", "-v"}, false,
         "[vocalith-run] Daemon starting without batch ASR (diarizeOnly=false, noAsr=true)"},
    };
    for (const auto& c : cases) {
        Daemon d(c.args);
        json ready;
        EXPECT_TRUE(d.untilReady(&ready).empty()) << "no status line without models";
        EXPECT_EQ(ready, (json{{"type", "ready"}, {"version", 1}, {"diarizeOnly", c.diarizeOnly}, {"nemotronLoaded", false}}));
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

    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", eou, "--nemotron-model-dir", nemotron.string(),
              "--nemotron-variant", "ML"},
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

TEST(DaemonCommandTest, EnvelopeErrorsAreAnsweredAndTheDaemonKeepsServing) {
    Daemon d({"--daemon", "--no-asr"});
    d.untilReady();
    const json malformed{{"type", "error"}, {"message", "Malformed command JSON"}};
    for (const char* body : {"", "[]", "5", "{\"id\":", "\"ping\""}) {
        d.sendRaw(body);
        EXPECT_EQ(d.next(), malformed) << body;
    }
    // Commands beyond the nesting or the length bound: the same answer, and the daemon goes on.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string ping = R"({"id":"x","type":"ping"})";
    for (const std::string& body : {R"({"type":"ping","id":)" + deep + "}", ping + std::string(5 << 20, ' ')}) {
        d.sendRaw(body);
        EXPECT_EQ(d.next(), malformed) << body.size();
    }
    EXPECT_EQ(d.ask({{"type", "ping"}}), (json{{"id", ""}, {"type", "pong"}}));
    EXPECT_EQ(d.ask({{"id", 7}, {"type", "ping"}}), (json{{"id", ""}, {"type", "pong"}})) << "a numeric id counts as absent";
    EXPECT_EQ(d.ask({{"id", "a"}}), error("a", "Unknown command type: "));
    EXPECT_EQ(d.ask({{"id", "b"}, {"type", "Ping"}}), error("b", "Unknown command type: Ping"));
    EXPECT_EQ(d.ask({{"id", "c"}, {"type", 3}}), error("c", "Unknown command type: "));
    // Audio frames that carry no stream or no session are ignored without output.
    ASSERT_TRUE(d.process().writeFrame(2, std::vector<std::uint8_t>{1, 2}));
    d.audio(99, {100, 200});
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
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

// A host that stops reading and then closes the input: the replies can go nowhere, and the daemon
// ends once its output has taken nothing for a while, saying why.
TEST(DaemonCommandTest, AHostThatStopsReadingAndClosesTheInputEndsIt) {
    Daemon d({"--daemon", "--no-asr"});
    d.untilReady();
    for (int i = 0; i < 5000; ++i) d.send({{"id", std::to_string(i)}, {"type", "ping"}});
    d.process().closeStdin();
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(d.process().stderrText(),
              "[vocalith-run] the host stopped reading: standard output took nothing for 5 s; ending with output unwritten\n");
}

TEST(DaemonCommandTest, DiarizeOnlyModeAndUnloadableModelsAnswerWithTheirErrors) {
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(1600, 0.0f), 1, 16000);
    Daemon d({"--daemon", "--diarize-only"});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "w"}, {"type", "warmup"}}), (json{{"id", "w"}, {"type", "warmed"}}));
    EXPECT_EQ(d.ask({{"id", "t"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", true}}),
              error("t", "Daemon running in diarize-only mode — transcribe is unavailable"));
    EXPECT_TRUE(fs::exists(wav)) << "a refused command deletes nothing";
    EXPECT_EQ(d.ask({{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}}),
              error("s", "Daemon running in diarize-only mode — streaming is unavailable"));
    EXPECT_EQ(d.ask({{"id", "e"}, {"type", "load-eou"}, {"modelDir", ""}}),
              error("e", "EOU streaming is not supported under the current model"));
    EXPECT_EQ(d.ask({{"id", "u"}, {"type", "unload-eou"}}), (json{{"id", "u"}, {"type", "unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "x"}, {"type", "stream-end"}, {"streamId", 4}}),
              (json{{"id", "x"}, {"type", "stream-ended"}, {"streamId", 4}}));
    EXPECT_EQ(d.ask({{"id", "x2"}, {"type", "stream-end"}, {"streamId", "4"}}), error("x2", "stream-end requires streamId"));

    // Nemotron: an empty folder does not load, and everything answers as for a model that is not
    // loaded, with the reason that load failed.
    EXPECT_EQ(d.ask({{"id", "n0"}, {"type", "load-nemotron"}, {"modelDir", ""}}), error("n0", "load-nemotron requires modelDir"));
    EXPECT_EQ(d.ask({{"id", "n1"}, {"type", "load-nemotron"}, {"modelDir", "/nonexistent/n"}}),
              error("n1", "load-nemotron failed: Daemon error: Nemotron model directory not found at /nonexistent/n"));
    EXPECT_EQ(d.ask({{"id", "n2"}, {"type", "load-nemotron"}, {"modelDir", dir.path()}, {"variant", "ML"}})["type"], "error");
    EXPECT_EQ(d.ask({{"id", "n3"}, {"type", "nemotron-language"}, {"language", 5}}), (json{{"id", "n3"}, {"type", "ok"}}));
    const std::string notLoaded = "Daemon error: Nemotron models are not loaded: the load of " + dir.path() +
                                  " failed: ASR processing failed: metadata.json not found at " + dir.file("metadata.json") +
                                  ". The multilingual variant requires it for prompt_dictionary and lang_tag_token_ids.";
    EXPECT_EQ(d.ask({{"id", "n4"}, {"type", "nemotron-stream-start"}, {"streamId", 3}, {"language", "de"}}),
              error("n4", "nemotron-stream-start failed: " + notLoaded));
    EXPECT_EQ(d.ask({{"id", "n5"}, {"type", "nemotron-stream-start"}}), error("n5", "nemotron-stream-start requires streamId"));
    d.send({{"id", "n6"}, {"type", "nemotron-stream-end"}, {"streamId", 3}});
    EXPECT_EQ(d.next(), (json{{"type", "final"}, {"streamId", 3}, {"text", ""}}));
    EXPECT_EQ(d.next(), (json{{"id", "n6"}, {"type", "stream-ended"}, {"streamId", 3}, {"text", ""}, {"samples", 0},
                              {"chunkErrors", 0}, {"finishFailed", true}}));
    EXPECT_EQ(d.ask({{"id", "n7"}, {"type", "nemotron-transcribe"}, {"filePath", 1}}),
              error("n7", "nemotron-transcribe requires filePath"));
    EXPECT_EQ(d.ask({{"id", "n8"}, {"type", "nemotron-transcribe"}, {"filePath", wav}}),
              error("n8", "nemotron-transcribe failed: " + notLoaded));
    EXPECT_EQ(d.ask({{"id", "n9"}, {"type", "unload-nemotron"}}), (json{{"id", "n9"}, {"type", "unloaded"}}));
    // Once unloaded, nothing is said of a load that is over.
    EXPECT_EQ(d.ask({{"id", "n10"}, {"type", "nemotron-transcribe"}, {"filePath", wav}}),
              error("n10", "nemotron-transcribe failed: Daemon error: Nemotron models are not loaded"));

    // Diarization: the models are neither in the (empty) cache nor reachable on a hub.
    EXPECT_EQ(d.ask({{"id", "d0"}, {"type", "load-diarizer"}, {"numSpeakers", "3"}}),
              (json{{"type", "status"}, {"message", "Loading speaker diarization models..."}}));
    const json loadFailed = d.next();
    EXPECT_EQ(loadFailed["type"], "error") << loadFailed;
    EXPECT_EQ(loadFailed["id"], "d0");
    EXPECT_EQ(loadFailed["message"].get<std::string>().rfind("load-diarizer failed: ", 0), 0u) << loadFailed;
    EXPECT_EQ(d.ask({{"id", "d1"}, {"type", "unload-diarizer"}}), (json{{"id", "d1"}, {"type", "diarizer-unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "d2"}, {"type", "diarize"}, {"filePath", wav}}),
              error("d2", "Daemon running in diarize-only mode — use `diarize-segments` (this RPC bundles ASR)"));
    EXPECT_EQ(d.ask({{"id", "d3"}, {"type", "diarize-spans"}}), error("d3", "diarize-spans requires filePath"));
    EXPECT_EQ(d.ask({{"id", "d4"}, {"type", "diarize-segments"}, {"filePath", wav}, {"segments", json::array()}}),
              error("d4", "diarize-segments requires a non-empty segments array"));
    const json spansFailed = d.ask({{"id", "d5"}, {"type", "diarize-spans"}, {"filePath", wav}});
    EXPECT_EQ(spansFailed["message"].get<std::string>().rfind("diarize-spans failed: ", 0), 0u) << spansFailed;

    // Voice activity: the detector is neither in the (empty) cache nor reachable on a hub.
    EXPECT_EQ(d.ask({{"id", "v0"}, {"type", "load-vad"}}),
              (json{{"type", "status"}, {"message", "Loading voice activity detector..."}}));
    EXPECT_EQ(d.next()["message"].get<std::string>().rfind("load-vad failed: ", 0), 0u);
    EXPECT_EQ(d.ask({{"id", "v1"}, {"type", "vad-segment"}, {"filePath", wav}})["message"].get<std::string>().rfind(
                  "vad-segment load failed: ", 0),
              0u);
    EXPECT_EQ(d.ask({{"id", "v2"}, {"type", "vad-segment"}}), error("v2", "vad-segment requires filePath"));
    EXPECT_EQ(d.ask({{"id", "v3"}, {"type", "unload-vad"}}), (json{{"id", "v3"}, {"type", "vad-unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "end"}, {"type", "ping"}}), (json{{"id", "end"}, {"type", "pong"}}));
}

// What the daemon tells the host of a hub it cannot reach, and what it writes to standard error,
// names no secret of the registry or proxy address, however the address is written.
TEST(DaemonCommandTest, ErrorRepliesShowNoSecretOfTheHubOrProxyAddress) {
    using tavro::testsupport::kAddressSettings;
    std::vector<std::map<std::string, std::optional<std::string>>> environments;
    for (const auto& s : kAddressSettings) {
        const std::string address = tavro::testsupport::refusingAddress(s.text);
        environments.push_back({{"REGISTRY_URL", address}});
        // A space after it: no address of the hub parses, and the error names the one given.
        environments.push_back({{"REGISTRY_URL", address + " "}});
        environments.push_back({{"https_proxy", address}, {"http_proxy", address}});
    }
    // A few daemons at a time, each asked for a model only the hub could give.
    constexpr std::size_t kAtOnce = 8;
    for (std::size_t first = 0; first < environments.size(); first += kAtOnce) {
        std::vector<std::unique_ptr<Daemon>> daemons;
        for (std::size_t i = first; i < std::min(environments.size(), first + kAtOnce); ++i)
            daemons.push_back(std::make_unique<Daemon>(std::vector<std::string>{"--daemon", "--diarize-only"}, "vocalith-run",
                                                       environments[i]));
        for (auto& d : daemons) d->send({{"id", "v"}, {"type", "load-vad"}});
        for (auto& d : daemons) {
            d->untilReady();
            EXPECT_EQ(d->next()["type"], "status");
            const json failed = d->next();
            EXPECT_EQ(failed["id"], "v") << failed;
            const std::string message = failed.value("message", "");
            EXPECT_EQ(message.rfind("load-vad failed: ", 0), 0u) << failed;
            EXPECT_FALSE(tavro::testsupport::showsCredentials(message)) << message;
            d->send({{"id", "q"}, {"type", "quit"}});
            EXPECT_EQ(d->process().wait(std::chrono::seconds(30)), 0);
            EXPECT_FALSE(tavro::testsupport::showsCredentials(d->process().stderrText())) << d->process().stderrText();
        }
    }
}

TEST(DaemonTranscribeTest, TdtFileTranscription) {
    TempDir dir;
    const std::string wav = dir.file("speech.wav");
    writeTdtSpeech(wav, {{4, 100}, {8, 101}});
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "-v"});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "1"}, {"type", "transcribe"}, {"filePath", wav}}),
              (json{{"id", "1"}, {"type", "result"}, {"text", "hello world"}}));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] transcribe 1 ok (11 chars, TDT)\n"));

    const json timed = d.ask({{"id", "2"}, {"type", "transcribe"}, {"filePath", wav}, {"timestamps", 1}});
    EXPECT_EQ(timed["type"], "result-segments") << timed;
    EXPECT_EQ(timed["text"], "hello world");
    ASSERT_EQ(timed["words"].size(), 2u);
    EXPECT_EQ(timed["words"][0]["word"], "hello");
    EXPECT_EQ(timed["words"][1]["word"], "world");
    EXPECT_LT(timed["words"][0]["start"].get<double>(), timed["words"][1]["start"].get<double>());
    ASSERT_EQ(timed["segments"].size(), 1u);
    EXPECT_EQ(timed["segments"][0]["text"], "hello world");
    EXPECT_LE(tavro::testsupport::longestFraction(timed.dump()), 3u) << "times to the millisecond: " << timed;

    // A word the model spells in pieces comes back whole, spanning its pieces.
    const std::string pieces = dir.file("pieces.wav");
    writeTdtSpeech(pieces, {{4, 102}, {6, 103}, {9, 101}});
    const json merged = d.ask({{"id", "2b"}, {"type", "transcribe"}, {"filePath", pieces}, {"timestamps", true}});
    EXPECT_EQ(merged["text"], "Hello world") << merged;
    ASSERT_EQ(merged["words"].size(), 2u) << merged;
    EXPECT_EQ(merged["words"][0]["word"], "Hello");
    // From the first piece's start (frame 4) to the last piece's end (frame 6, one frame long).
    const double start = merged["words"][0]["start"].get<double>();
    EXPECT_NEAR(merged["words"][0]["end"].get<double>() - start, 3 * 0.08, 1e-6);
    EXPECT_EQ(merged["words"][1]["word"], "world");
    EXPECT_NEAR(merged["words"][1]["start"].get<double>() - start, 5 * 0.08, 1e-6);
    EXPECT_LE(tavro::testsupport::longestFraction(merged.dump()), 3u) << "times to the millisecond: " << merged;

    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "transcribe"}}), error("3", "transcribe requires filePath"));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "transcribe"}, {"filePath", ""}}), error("4", "File not found: "));
    EXPECT_EQ(d.ask({{"id", "w"}, {"type", "warmup"}}), (json{{"id", "w"}, {"type", "warmed"}}));

    // Only the value true asks for the deletion: any other value keeps the file.
    for (const json& notTrue : {json(1), json("true"), json(false)}) {
        EXPECT_EQ(d.ask({{"id", "k"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", notTrue}})["text"], "hello world");
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}})["type"], "pong");
        EXPECT_TRUE(fs::exists(wav)) << notTrue;
    }
    // Cleanup deletes the file after the reply; it never deletes a folder.
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", true}})["text"], "hello world");
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}})["type"], "pong");  // the deletion follows the reply
    EXPECT_FALSE(fs::exists(wav));
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    EXPECT_EQ(d.ask({{"id", "6"}, {"type", "transcribe"}, {"filePath", folder}, {"cleanup", true}})["type"], "error");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(d.ask({{"id", "7"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", true}}),
              error("7", "File not found: " + wav));
    EXPECT_EQ(d.ask({{"id", "p1"}, {"type", "ping"}})["type"], "pong");  // its (vain) deletion is done
    // A link is never followed by the cleanup: neither it nor what it points at goes.
    writeTdtSpeech(wav, {{4, 100}});
    const std::string link = dir.file("link.wav");
    fs::create_symlink(wav, link);
    EXPECT_EQ(d.ask({{"id", "8"}, {"type", "transcribe"}, {"filePath", link}, {"cleanup", true}})["text"], "hello");
    EXPECT_EQ(d.ask({{"id", "p2"}, {"type", "ping"}})["type"], "pong");
    EXPECT_TRUE(fs::exists(wav));
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(DaemonTranscribeTest, MandarinTranscribesAFortySecondFileInFull) {
    TempDir dir;
    const std::string wav = dir.file("zh.wav");
    std::vector<float> audio(640000, 0.0f);
    for (const auto& [frame, id] : std::vector<std::pair<int, int>>{{10, 1}, {11, 2}, {200, 3}, {380, 4}}) {
        audio[static_cast<std::size_t>(frame) * 1600] = static_cast<float>(id);
    }
    tavro::testsupport::writeWav(wav, audio, 1, 16000, true);

    Daemon d({"--daemon", "--asr-version", "parakeet-zh-cn", "--asr-model-dir", mandarinDir(), "--eou-model-dir",
              dir.path(), "-v"});
    EXPECT_EQ(d.untilReady(), (std::vector<std::string>{"Loading Parakeet Mandarin model...", "Optimizing Parakeet model..."}));
    EXPECT_EQ(d.ask({{"id", "1"}, {"type", "transcribe"}, {"filePath", wav}}),
              (json{{"id", "1"}, {"type", "result"}, {"text", "\u4f60\u597d\u4e16\u754c"}}));
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "transcribe"}, {"filePath", wav}, {"timestamps", true}})["type"], "result");
    EXPECT_TRUE(d.process().waitForStderr(
        "[vocalith-run] transcribe 2 ok (4 chars, CTC zh-CN; timestamps requested but unavailable)\n"));
    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "stream-start"}, {"streamId", 1}}),
              error("3", "Streaming is not supported for the current model (TDT-only)"));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "load-eou"}, {"modelDir", dir.path()}}),
              error("4", "EOU streaming is not supported under the current model"));
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "diarize"}, {"filePath", wav}}),
              error("5", "Speaker diarization is not available with the Mandarin (CTC) model"));
    EXPECT_EQ(d.ask({{"id", "6"}, {"type", "warmup"}}), (json{{"id", "6"}, {"type", "warmed"}}));
    EXPECT_EQ(d.process().stderrText().find("EOU"), std::string::npos) << "--eou-model-dir is ignored";
}

TEST(DaemonTranscribeTest, AFailingWarmupIsReportedByTheCommand) {
    // A decoder whose scores are not finite loads, and fails every call.
    const std::string nan = (models() / "damaged" / "mandarin" / "logits-nan").string();
    Daemon d({"--daemon", "--asr-version", "parakeet-zh-cn", "--asr-model-dir", nan});
    d.untilReady();  // a failed warm-up at start is survived
    const std::string refusal =
        "Transcription failed: Mandarin decoder: output \"ctc_logits\" has [1, 150, 7008] float32, needed scores that "
        "are numbers or -inf (frame 149)";
    EXPECT_EQ(d.ask({{"id", "w"}, {"type", "warmup"}}), error("w", "warmup failed: " + refusal));
    TempDir dir;
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(1600, 0.0f), 1, 16000);
    EXPECT_EQ(d.ask({{"id", "t"}, {"type", "transcribe"}, {"filePath", wav}}), error("t", refusal));
}

TEST(DaemonTranscribeTest, ADecoderWithoutItsScoresIsRefusedAtStart) {
    Daemon d({"--daemon", "--asr-version", "parakeet-zh-cn", "--asr-model-dir", mandarinDir("mandarin-ctc-no-logits")});
    EXPECT_EQ(d.next(), (json{{"type", "status"}, {"message", "Loading Parakeet Mandarin model..."}}));
    EXPECT_EQ(d.process().wait(), 1);
    EXPECT_EQ(d.process().stderrText(), "[vocalith-run] Daemon error: Mandarin decoder: output \"ctc_logits\" is missing\n");
    EXPECT_TRUE(d.next().is_null()) << "no ready line";
}

// Voice activity keeps each window's speech probability and nothing of the samples: two hours (a
// FLAC of a minute with speech, then silence) cost what the minute does, with the same segments.
TEST(DaemonVadTest, ATwoHourFileCostsWhatAMinuteDoes) {
    TempDir data, dir;
    seedVadCache(data.path());
    const std::string minute = dir.file("minute.wav"), hours = dir.file("hours.flac");
    {
        std::vector<float> audio(60 * 16000, 0.0f);
        for (std::size_t at = 16000; at + 48000 < audio.size(); at += 160000) std::fill(audio.begin() + at, audio.begin() + at + 48000, 0.9f);
        tavro::testsupport::writeWav(minute, audio, 1, 16000);
    }
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(minute, 7200, hours));
    const auto segmented = [&](const std::string& file, json& reply) {
        Daemon d({"--daemon", "--no-asr"}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
        d.untilReady();
        // Two hours take a while on a slow or loaded machine: the reply is waited for as long as the
        // status line's follow-up is.
        d.send({{"id", "v"}, {"type", "vad-segment"}, {"filePath", file}});
        reply = d.next(std::chrono::seconds(60));
        if (reply.value("type", "") == "status") reply = d.next(std::chrono::seconds(60));
        EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
        EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
        return d.process().peakResidentKilobytes().value_or(0);
    };
    json small, big;
    const long smallPeak = segmented(minute, small);
    const long bigPeak = segmented(hours, big);
    ASSERT_EQ(big["type"], "vad-segments") << big;
    EXPECT_EQ(big["totalDurationMs"], 7200000);
    EXPECT_EQ(small["segments"].size(), 6u) << small;
    EXPECT_EQ(big["segments"], small["segments"]);
    EXPECT_LT(bigPeak, smallPeak + 64 * 1024) << "one minute: " << smallPeak << " KB";
}

TEST(DaemonVadTest, DetectorLoadsOnceAndSegmentsFiles) {
    // The detector is found in the model cache under the daemon's data folder.
    TempDir data;
    seedVadCache(data.path());
    TempDir dir;
    const std::string wav = dir.file("speech.wav");
    std::vector<float> audio(64000, 0.0f);
    std::fill(audio.begin() + 16000, audio.begin() + 48000, 0.9f);
    tavro::testsupport::writeWav(wav, audio, 1, 16000);

    Daemon d({"--daemon", "--no-asr", "-v"}, "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();
    // vad-segment loads the detector itself and keeps it.
    const json segments = d.ask({{"id", "1"}, {"type", "vad-segment"}, {"filePath", wav}, {"cleanup", true}});
    EXPECT_EQ(segments["type"], "vad-segments") << segments;
    EXPECT_EQ(segments["totalDurationMs"], 4000);
    ASSERT_EQ(segments["segments"].size(), 1u) << segments;
    EXPECT_LT(segments["segments"][0]["startMs"].get<int>(), 1000);
    EXPECT_GT(segments["segments"][0]["endMs"].get<int>(), 3000);
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] VAD lazy-loaded via vad-segment\n"));
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "load-vad"}}), (json{{"id", "2"}, {"type", "vad-loaded"}})) << "no status line";
    EXPECT_FALSE(fs::exists(wav));
    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "unload-vad"}}), (json{{"id", "3"}, {"type", "vad-unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "load-vad"}}),
              (json{{"type", "status"}, {"message", "Loading voice activity detector..."}}));
    EXPECT_EQ(d.next(), (json{{"id", "4"}, {"type", "vad-loaded"}}));
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "vad-segment"}, {"filePath", wav}}), error("5", "File not found: " + wav));
    // Cleanup removes regular files only: a folder named with it survives its failed request.
    const std::string folder = dir.file("folder");
    fs::create_directory(folder);
    EXPECT_EQ(d.ask({{"id", "6"}, {"type", "vad-segment"}, {"filePath", folder}, {"cleanup", true}})["message"]
                  .get<std::string>()
                  .rfind("vad-segment failed: ", 0),
              0u);
    EXPECT_EQ(d.ask({{"id", "7"}, {"type", "ping"}})["type"], "pong");
    EXPECT_TRUE(fs::is_directory(folder));
}

// --- end-of-utterance streams over the scripted recognizer -------------------------------------

class DaemonStreamTest : public ::testing::Test {
protected:
    std::unique_ptr<Daemon> start(const std::string& root) {
        auto d = std::make_unique<Daemon>(
            std::vector<std::string>{"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", root, "-v"},
            "vocalith-run-scripted-eou");
        d->untilReady();
        return d;
    }
    TempDir dir_;
};

TEST_F(DaemonStreamTest, StreamEventsCarryTheirStreamId) {
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", eouRoot(dir_, "eou"), "-v"},
             "vocalith-run-scripted-eou");
    d.untilReady();
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] EOU streaming model loaded + warmed\n"));
    EXPECT_EQ(d.ask({{"id", "s1"}, {"type", "stream-start"}, {"streamId", 1}}),
              (json{{"id", "s1"}, {"type", "stream-started"}, {"streamId", 1}, {"vadEnabled", false}, {"preview", false}}));
    EXPECT_EQ(d.ask({{"id", "s2"}, {"type", "stream-start"}, {"streamId", 2}, {"chunkMs", 160}, {"preview", true}}),
              (json{{"id", "s2"}, {"type", "stream-started"}, {"streamId", 2}, {"vadEnabled", false}, {"preview", true}}));
    d.audio(1, word(0));
    EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 1}, {"text", "alpha"}}));
    d.audio(2, std::vector<std::int16_t>(2560, word(1)[0]));
    EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 2}, {"text", "bravo"}}));

    d.send({{"id", "e1"}, {"type", "stream-end"}, {"streamId", 1}});
    EXPECT_EQ(d.next(), (json{{"type", "final"}, {"streamId", 1}, {"text", "alpha"}}));
    EXPECT_EQ(d.next(), (json{{"id", "e1"}, {"type", "stream-ended"}, {"streamId", 1}}));
    EXPECT_EQ(d.ask({{"id", "e2"}, {"type", "stream-end"}, {"streamId", 2}, {"discard", true}}),
              (json{{"id", "e2"}, {"type", "stream-ended"}, {"streamId", 2}, {"discarded", true}}));
    EXPECT_EQ(d.ask({{"id", "e3"}, {"type", "stream-end"}, {"streamId", 1}}),
              (json{{"id", "e3"}, {"type", "stream-ended"}, {"streamId", 1}}));
    // Audio for an ended stream is ignored.
    d.audio(1, word(2));
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
}

TEST_F(DaemonStreamTest, ADuplicateStreamIdEndsTheOldStreamAndNeverMixesText) {
    auto daemon = start(eouRoot(dir_, "eou"));
    Daemon& d = *daemon;
    for (int round = 0; round < 3; ++round) {
        // The same id started again and again: each stream hears only its own words, whether
        // or not the previous one was ended, and a pooled recognizer carries nothing over.
        EXPECT_EQ(d.ask({{"id", "s"}, {"type", "stream-start"}, {"streamId", 5}})["type"], "stream-started");
        d.audio(5, word(round));
        EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 5}, {"text", kWords[static_cast<std::size_t>(round)]}}));
        if (round == 1) {
            d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 5}});
            EXPECT_EQ(d.next(), (json{{"type", "final"}, {"streamId", 5}, {"text", "bravo"}}));
            EXPECT_EQ(d.next()["type"], "stream-ended");
        }
    }
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 5}});
    EXPECT_EQ(d.next(), (json{{"type", "final"}, {"streamId", 5}, {"text", "charlie"}}));
    EXPECT_EQ(d.next(), (json{{"id", "e"}, {"type", "stream-ended"}, {"streamId", 5}}));
}

TEST_F(DaemonStreamTest, StreamStartRefusals) {
    Daemon d({"--daemon", "--asr-model-dir", tdtDir()}, "vocalith-run-scripted-eou");
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "1"}, {"type", "stream-start"}, {"streamId", 1}, {"mode", "Rolling"}}),
              error("1", "EOU model dir not configured"));
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "stream-start"}, {"mode", "rolling"}}), error("2", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "stream-start"}, {"streamId", "5"}}), error("3", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "stream-start"}, {"streamId", -1}}), error("4", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "load-eou"}, {"modelDir", ""}}), error("5", "load-eou requires modelDir"));

    const std::string root = eouRoot(dir_, "only160", false);
    EXPECT_EQ(d.ask({{"id", "6"}, {"type", "load-eou"}, {"modelDir", root}}), error("6", "load-eou failed: EOU dir not found: " + root + "/320ms"));
    const std::string good = eouRoot(dir_, "good");
    EXPECT_EQ(d.ask({{"id", "7"}, {"type", "load-eou"}, {"modelDir", good}}), (json{{"id", "7"}, {"type", "loaded"}}));
    fs::remove_all(fs::path(good) / "160ms");
    EXPECT_EQ(d.ask({{"id", "8"}, {"type", "stream-start"}, {"streamId", 1}, {"chunkMs", 160}}),
              error("8", "EOU model not found at " + good + "/160ms"));
}

TEST_F(DaemonStreamTest, AFailedReloadIsReportedAndKeepsTheEarlierModel) {
    auto daemon = start(eouRoot(dir_, "eou"));
    Daemon& d = *daemon;
    EXPECT_EQ(d.ask({{"id", "1"}, {"type", "load-eou"}, {"modelDir", dir_.file("missing")}}),
              error("1", "load-eou failed: EOU dir not found: " + dir_.file("missing") + "/320ms"));
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "stream-start"}, {"streamId", 3}})["type"], "stream-started");
    d.audio(3, word(4));
    EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 3}, {"text", "echo"}}));
    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "unload-eou"}}), (json{{"id", "3"}, {"type", "unloaded"}}));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "stream-start"}, {"streamId", 4}}), error("4", "EOU model dir not configured"));
    // The stream opened before the unload keeps its recognizer.
    d.audio(3, word(5));
    EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 3}, {"text", "echo foxtrot"}}));
}

// --- the package's end-of-utterance recognizer over its tiny models ---------------------------

std::vector<std::int16_t> tone(std::size_t samples) {
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        v[i] = static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000)));
    }
    return v;
}

TEST(DaemonPackageStreamTest, StreamsOverTheRealRecognizerStartClean) {
    const std::string root = (models() / "eou" / "energy" / "parakeet-eou-streaming").string();
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", root, "-v"});
    d.untilReady();
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] EOU streaming model loaded + warmed\n"));
    std::vector<std::string> finals;
    for (int round = 0; round < 2; ++round) {
        // The second stream gets the pooled recognizer of the first back: it must hear only its own audio.
        EXPECT_EQ(d.ask({{"id", "s"}, {"type", "stream-start"}, {"streamId", 1}})["type"], "stream-started");
        d.audio(1, tone(16000));
        d.audio(1, std::vector<std::int16_t>(16000, 0));
        d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 1}});
        std::string lastPartial;
        for (;;) {
            const json line = d.next();
            ASSERT_FALSE(line.is_null()) << d.process().stderrText();
            if (line["type"] == "stream-ended") break;
            EXPECT_EQ(line["streamId"], 1) << line;
            if (line["type"] == "partial") lastPartial = line["text"];
            if (line["type"] == "final") {
                EXPECT_EQ(line["text"], lastPartial);
                finals.push_back(line["text"]);
            }
        }
    }
    ASSERT_EQ(finals.size(), 2u);
    EXPECT_FALSE(finals[0].empty());
    EXPECT_EQ(finals[0], finals[1]) << "nothing of the first stream carried into the second";
}

}  // namespace

namespace {

std::string nemotronDir() { return (models() / "nemotron_multilingual" / "bare").string(); }

}  // namespace

TEST(DaemonNemotronTest, AStreamFromStartToItsFinalText) {
    TempDir dir;
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", nemotronDir(), "--nemotron-variant", "ML",
              "--nemotron-language", "en"});
    json ready;
    EXPECT_EQ(d.untilReady(&ready), (std::vector<std::string>{"Loading Nemotron model...", "Optimizing Nemotron model..."}));
    EXPECT_EQ(ready["nemotronLoaded"], true);
    // The same folder again keeps the loaded model.
    EXPECT_EQ(d.ask({{"id", "l"}, {"type", "load-nemotron"}, {"modelDir", nemotronDir()}, {"variant", "multilingual"}}),
              (json{{"id", "l"}, {"type", "loaded"}, {"variant", "multilingual"}}));

    EXPECT_EQ(d.ask({{"id", "s"}, {"type", "nemotron-stream-start"}, {"streamId", 9}, {"language", "en"}}),
              (json{{"id", "s"}, {"type", "stream-started"}, {"streamId", 9}, {"engine", "nemotron"}}));
    d.audio(9, std::vector<std::int16_t>(2 * 2560, 0));
    d.audio(9, std::vector<std::int16_t>(2 * 2560, 0));
    // While the stream is live nothing may take its recognizer away.
    d.send({{"id", "u"}, {"type", "unload-nemotron"}});
    d.send({{"id", "e"}, {"type", "nemotron-stream-end"}, {"streamId", 9}});
    std::vector<std::string> partials;
    json unloadReply, final, ended;
    while (ended.is_null()) {
        const json line = d.next();
        ASSERT_FALSE(line.is_null()) << d.process().stderrText();
        if (line["type"] == "partial") {
            EXPECT_EQ(line["streamId"], 9);
            partials.push_back(line["text"]);
        } else if (line.value("id", "") == "u") {
            unloadReply = line;
        } else if (line["type"] == "final") {
            final = line;
        } else if (line["type"] == "stream-ended") {
            ended = line;
        }
    }
    EXPECT_EQ(unloadReply, error("u", "unload-nemotron failed: Daemon error: Nemotron stream 9 is live; end it before "
                                      "unloading the Nemotron model"));
    EXPECT_EQ(final, (json{{"type", "final"}, {"streamId", 9}, {"text", "hallo welt bonjour"}}));
    EXPECT_EQ(ended, (json{{"id", "e"}, {"type", "stream-ended"}, {"streamId", 9}, {"text", "hallo welt bonjour"},
                           {"samples", 4 * 2560}, {"chunkErrors", 0}, {"finishFailed", false}}));
    EXPECT_FALSE(partials.empty());

    // Files: a whole one transcribes, a truncated one is an error.
    const std::string wav = dir.file("a.wav");
    tavro::testsupport::writeWav(wav, std::vector<float>(4 * 2560, 0.0f), 1, 16000);
    EXPECT_EQ(d.ask({{"id", "t"}, {"type", "nemotron-transcribe"}, {"filePath", wav}}),
              (json{{"id", "t"}, {"type", "result"}, {"text", "hallo welt bonjour"}}));
    const std::string cut = dir.file("cut.wav");
    {
        std::ifstream in(wav, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 1000);
    }
    const json bad = d.ask({{"id", "c"}, {"type", "nemotron-transcribe"}, {"filePath", cut}});
    EXPECT_EQ(bad["type"], "error");
    EXPECT_EQ(bad["message"].get<std::string>().rfind("nemotron-transcribe failed: Daemon error: Audio conversion failed: ", 0),
              0u)
        << bad;
    EXPECT_EQ(d.ask({{"id", "u2"}, {"type", "unload-nemotron"}}), (json{{"id", "u2"}, {"type", "unloaded"}}));
}

namespace {

// Runs nemotron-transcribe and vad-segment on each file in one daemon; returns the replies and the
// daemon's peak resident memory once it has quit.
struct DamagedAudioRun {
    std::vector<json> replies;
    long peakKb = 0;
};

DamagedAudioRun askAboutFiles(const std::vector<std::string>& files) {
    TempDir data;
    const fs::path cached = fs::path(data.path()) / "Vocalith" / "Models" / "silero-vad";
    fs::create_directories(cached);
    fs::copy(models() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
             cached / "silero-vad-unified-256ms-v6.2.1.mlmodelc", fs::copy_options::recursive);
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", nemotronDir(), "--nemotron-variant", "ML"}, "vocalith-run",
             {{"XDG_DATA_HOME", data.path()}});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "v"}, {"type", "load-vad"}}).value("type", ""), "status");
    EXPECT_EQ(d.next()["type"], "vad-loaded");
    DamagedAudioRun run;
    for (const auto& file : files) {
        run.replies.push_back(d.ask({{"id", "n"}, {"type", "nemotron-transcribe"}, {"filePath", file}}));
        run.replies.push_back(d.ask({{"id", "s"}, {"type", "vad-segment"}, {"filePath", file}}));
    }
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    run.peakKb = d.process().peakResidentKilobytes().value_or(0);
    return run;
}

}  // namespace

// A header that lies about the rate or the size costs the daemon no more than a healthy file plus a
// bounded working set; a file that ends before its stated length is an error naming it, never a
// result with empty text; the daemon goes on serving.
TEST(DaemonDamagedAudioTest, NemotronAndVadRefuseLyingHeadersCheaply) {
    TempDir dir;
    const std::string healthy = dir.file("healthy.wav");
    tavro::testsupport::writeWav(healthy, std::vector<float>(4 * 2560, 0.0f), 1, 16000);
    const DamagedAudioRun baseline = askAboutFiles({healthy});
    ASSERT_EQ(baseline.replies[0]["type"], "result") << baseline.replies[0];
    ASSERT_EQ(baseline.replies[1]["type"], "vad-segments") << baseline.replies[1];

    struct DaemonDamage {
        const char* name;
        std::uint32_t rate, statedBytes;
        std::size_t heldBytes;
        const char* error;
    };
    const DaemonDamage cases[] = {
        {"one-hertz.wav", 1, 8, 8, "claims a sample rate of 1 Hz"},  // 52 bytes
        {"claims-1gb.wav", 16000, 1u << 30, 3000, "ends after 1500 of its"},
        {"claims-2e30-frames.wav", 16000, 0x80000010u, 4000, "ends after 2000 of its"},
        {"two-hertz-stereo.wav", 2, 1u << 20, 22, "claims a sample rate of 2 Hz"},
    };
    std::vector<std::string> files;
    for (const auto& c : cases) {
        files.push_back(dir.file(c.name));
        tavro::testsupport::writeDamagedWav(files.back(), c.rate, std::string(c.name).find("stereo") != std::string::npos ? 2 : 1,
                                            c.statedBytes, c.heldBytes);
    }
    const DamagedAudioRun damaged = askAboutFiles(files);
    ASSERT_EQ(damaged.replies.size(), 2 * files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const json& reply : {damaged.replies[2 * i], damaged.replies[2 * i + 1]}) {
            EXPECT_EQ(reply.value("type", ""), "error") << reply;
            const std::string message = reply.value("message", "");
            EXPECT_NE(message.find(cases[i].error), std::string::npos) << message;
            EXPECT_NE(message.find(files[i]), std::string::npos) << message;
        }
    }
    EXPECT_LT(damaged.peakKb, baseline.peakKb + 256 * 1024) << "healthy run: " << baseline.peakKb << " KB";
}

namespace {

// Peak resident memory of a daemon that transcribes one file with Nemotron and quits.
long nemotronTranscribePeakKb(const std::string& file, json& reply) {
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", nemotronDir(), "--nemotron-variant", "ML"});
    d.untilReady();
    d.send({{"id", "n"}, {"type", "nemotron-transcribe"}, {"filePath", file}});
    reply = d.next(std::chrono::minutes(5));
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    return d.process().peakResidentKilobytes().value_or(0);
}

}  // namespace

// A long file is read and fed slice by slice: the daemon never holds the whole recording, so no
// length is too long to transcribe (a whole 16 kHz float copy of this file would be 77 MB).
TEST(DaemonNemotronTest, ALongFileIsTranscribedInPiecesNotHeldWhole) {
    TempDir dir;
    const std::string shortWav = dir.file("short.wav");
    tavro::testsupport::writeWav(shortWav, std::vector<float>(4 * 2560, 0.0f), 1, 16000, true);
    json shortReply;
    const long shortPeak = nemotronTranscribePeakKb(shortWav, shortReply);
    ASSERT_EQ(shortReply.value("type", ""), "result") << shortReply;

    const std::string longWav = dir.file("long.wav");
    tavro::testsupport::writeWav(longWav, std::vector<float>(16000 * 60 * 20, 0.0f), 1, 16000, true);
    json longReply;
    const long longPeak = nemotronTranscribePeakKb(longWav, longReply);
    EXPECT_EQ(longReply.value("type", ""), "result") << longReply;
    EXPECT_LT(longPeak, shortPeak + 32 * 1024) << "short file: " << shortPeak << " KB";
}
