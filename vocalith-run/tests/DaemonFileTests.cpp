// Files the daemon transcribes or segments: batch transcription with its cleanup, voice activity
// over hours, headers that lie, and a long file fed in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/BuildKind.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::error;
using vocalith_run::testing::models;
using vocalith_run::testing::nemotronDir;
using vocalith_run::testing::seedVadCache;
using vocalith_run::testing::tdtDir;
namespace fs = std::filesystem;

std::string mandarinDir(const std::string& name = "mandarin-ctc") { return (models() / "mandarin" / name).string(); }

// Frame t of the tiny TDT model reads its answer from samples 1280 t .. 1280 t + 11.
void writeTdtSpeech(const std::string& path, const std::vector<std::pair<int, int>>& frameTokens) {
    std::vector<float> audio(32000, 0.0f);
    for (const auto& [frame, token] : frameTokens) {
        float* a = audio.data() + static_cast<std::ptrdiff_t>(frame) * 1280;
        a[0] = static_cast<float>(token + 1);
        a[1] = 1;     // one frame long
        a[2] = 0.9f;  // probability
        a[11] = 1;    // once
    }
    tavro::testsupport::writeWav(path, audio, 1, 16000, true);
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
        EXPECT_EQ(d.ask({{"id", "k"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", notTrue}})["text"],
                  "hello world");
        EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}})["type"], "pong");
        EXPECT_TRUE(fs::exists(wav)) << notTrue;
    }
    // Cleanup deletes the file after the reply; it never deletes a folder.
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "transcribe"}, {"filePath", wav}, {"cleanup", true}})["text"],
              "hello world");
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
    EXPECT_EQ(d.untilReady(),
              (std::vector<std::string>{"Loading Parakeet Mandarin model...", "Optimizing Parakeet model..."}));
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
    EXPECT_EQ(d.process().stderrText(),
              "[vocalith-run] Daemon error: Mandarin decoder: output \"ctc_logits\" is missing\n");
    EXPECT_TRUE(d.next().is_null()) << "no ready line";
}

// Voice activity keeps each window's speech probability and nothing of the samples: two hours (a
// FLAC of a minute with speech, then silence) cost what the minute does, with the same segments.
TEST(DaemonVadTest, ATwoHourFileCostsWhatAMinuteDoes) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    TempDir data, dir;
    seedVadCache(data.path());
    const std::string minute = dir.file("minute.wav"), hours = dir.file("hours.flac");
    {
        std::vector<float> audio(60 * 16000, 0.0f);
        for (std::size_t at = 16000; at + 48000 < audio.size(); at += 160000)
            std::fill(audio.begin() + at, audio.begin() + at + 48000, 0.9f);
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
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "load-vad"}}), (json{{"id", "2"}, {"type", "vad-loaded"}}))
        << "no status line";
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

// Runs nemotron-transcribe and vad-segment on each file in one daemon; returns the replies and the
// daemon's peak resident memory once it has quit.
struct DamagedAudioRun {
    std::vector<json> replies;
    long peakKb = 0;
};

DamagedAudioRun askAboutFiles(const std::vector<std::string>& files) {
    TempDir data;
    seedVadCache(data.path());
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", nemotronDir(), "--nemotron-variant", "ML"},
             "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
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
        tavro::testsupport::writeDamagedWav(files.back(), c.rate,
                                            std::string(c.name).find("stereo") != std::string::npos ? 2 : 1,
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

// A long file is read and fed slice by slice: the daemon never holds the whole recording, so no
// length is too long to transcribe (a whole 16 kHz float copy of this file would be 77 MB).
TEST(DaemonNemotronTest, ALongFileIsTranscribedInPiecesNotHeldWhole) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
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

}  // namespace
