// Streams as the host runs them over the daemon: end-of-utterance streams over the scripted and
// the package's recognizers, and a Nemotron stream from its start to its final text.
#include <gtest/gtest.h>

#include <atomic>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "testsupport/AudioFixtures.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::eouRoot;
using vocalith_run::testing::error;
using vocalith_run::testing::kWords;
using vocalith_run::testing::models;
using vocalith_run::testing::nemotronDir;
using vocalith_run::testing::tdtDir;
using vocalith_run::testing::word;
namespace fs = std::filesystem;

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
    EXPECT_EQ(
        d.ask({{"id", "s1"}, {"type", "stream-start"}, {"streamId", 1}}),
        (json{{"id", "s1"}, {"type", "stream-started"}, {"streamId", 1}, {"vadEnabled", false}, {"preview", false}}));
    EXPECT_EQ(
        d.ask({{"id", "s2"}, {"type", "stream-start"}, {"streamId", 2}, {"chunkMs", 160}, {"preview", true}}),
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
        EXPECT_EQ(d.next(),
                  (json{{"type", "partial"}, {"streamId", 5}, {"text", kWords[static_cast<std::size_t>(round)]}}));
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
    EXPECT_EQ(d.ask({{"id", "2"}, {"type", "stream-start"}, {"mode", "rolling"}}),
              error("2", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "3"}, {"type", "stream-start"}, {"streamId", "5"}}),
              error("3", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "stream-start"}, {"streamId", -1}}),
              error("4", "stream-start requires streamId"));
    EXPECT_EQ(d.ask({{"id", "5"}, {"type", "load-eou"}, {"modelDir", ""}}), error("5", "load-eou requires modelDir"));

    const std::string root = eouRoot(dir_, "only160", false);
    EXPECT_EQ(d.ask({{"id", "6"}, {"type", "load-eou"}, {"modelDir", root}}),
              error("6", "load-eou failed: EOU dir not found: " + root + "/320ms"));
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
    EXPECT_EQ(d.ask({{"id", "4"}, {"type", "stream-start"}, {"streamId", 4}}),
              error("4", "EOU model dir not configured"));
    // The stream opened before the unload keeps its recognizer.
    d.audio(3, word(5));
    EXPECT_EQ(d.next(), (json{{"type", "partial"}, {"streamId", 3}, {"text", "echo foxtrot"}}));
}

// A host that stops reading while it goes on sending audio to 16 streams: once what waits for it
// passes the bound the daemon stops reading, so the host's writes wait in the pipe and the daemon's
// memory stays flat however long the stall; once the host reads again every reply arrives, in order.
TEST_F(DaemonStreamTest, AHostThatStallsHoldsBackItsOwnInputAndGetsEveryReplyOnceItReads) {
    constexpr int kStreams = 16, kRounds = 220;
    auto daemon = start(eouRoot(dir_, "eou"));
    Daemon& d = *daemon;
    for (int s = 0; s < kStreams; ++s)
        ASSERT_EQ(d.ask({{"id", "s"}, {"type", "stream-start"}, {"streamId", s}})["type"], "stream-started");
    const auto residentKb = [&] {
        std::ifstream status("/proc/" + std::to_string(d.process().pid()) + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
        return 0L;
    };
    std::atomic<int> rounds{0};
    std::thread host([&] {
        for (int r = 0; r < kRounds; ++r) {
            for (int s = 0; s < kStreams; ++s) d.audio(static_cast<std::uint32_t>(s), word(r % 10));
            d.send({{"id", std::to_string(r)}, {"type", "ping"}});
            ++rounds;
        }
    });
    struct Join {  // a failed check leaves the host blocked in a write: the daemon goes first
        std::thread& host;
        Daemon& d;
        ~Join() {
            if (host.joinable() && rounds() < kRounds) d.process().kill();
            host.join();
        }
        std::function<int()> rounds;
    } join{host, d, [&] { return rounds.load(); }};
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int stalledAt = rounds;
    const long before = residentKb();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    EXPECT_EQ(rounds, stalledAt) << "the host's writes wait while it does not read";
    EXPECT_LT(stalledAt, kRounds);
    EXPECT_LT(residentKb() - before, 4096) << "resident memory grew while the host stalled";

    std::vector<int> partials(kStreams, 0);
    int pongs = 0;
    while (pongs < kRounds) {
        const json line = d.next();
        ASSERT_FALSE(line.is_null()) << "after " << pongs << " pongs";
        if (line.value("type", "") == "pong") {
            ASSERT_EQ(line.value("id", ""), std::to_string(pongs));
            ++pongs;
            continue;
        }
        // An utterance at its longest ends, and its re-transcription follows.
        if (line.value("type", "") == "eou" || line.value("type", "") == "segment") continue;
        ASSERT_EQ(line.value("type", ""), "partial") << line;
        const int s = line.value("streamId", -1);
        ASSERT_TRUE(s >= 0 && s < kStreams) << line;
        const std::string text = line.value("text", "");
        const std::size_t at = text.rfind(' ');
        EXPECT_EQ(text.substr(at == std::string::npos ? 0 : at + 1),
                  kWords[static_cast<std::size_t>(partials[s] % 10)]);
        ++partials[s];
    }
    for (int s = 0; s < kStreams; ++s) EXPECT_EQ(partials[s], kRounds) << "stream " << s;
}

// --- the package's end-of-utterance recognizer over its tiny models ---------------------------

std::vector<std::int16_t> tone(std::size_t samples) {
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        v[i] =
            static_cast<std::int16_t>(std::lround(16000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000)));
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

TEST(DaemonNemotronTest, AStreamFromStartToItsFinalText) {
    TempDir dir;
    Daemon d({"--daemon", "--no-asr", "--nemotron-model-dir", nemotronDir(), "--nemotron-variant", "ML",
              "--nemotron-language", "en"});
    json ready;
    EXPECT_EQ(d.untilReady(&ready),
              (std::vector<std::string>{"Loading Nemotron model...", "Optimizing Nemotron model..."}));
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
    EXPECT_EQ(unloadReply, error("u",
                                 "unload-nemotron failed: Daemon error: Nemotron stream 9 is live; end it before "
                                 "unloading the Nemotron model"));
    EXPECT_EQ(final, (json{{"type", "final"}, {"streamId", 9}, {"text", "hallo welt bonjour"}}));
    EXPECT_EQ(ended, (json{{"id", "e"},
                           {"type", "stream-ended"},
                           {"streamId", 9},
                           {"text", "hallo welt bonjour"},
                           {"samples", 4 * 2560},
                           {"chunkErrors", 0},
                           {"finishFailed", false}}));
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
    EXPECT_EQ(bad["message"].get<std::string>().rfind(
                  "nemotron-transcribe failed: Daemon error: Audio conversion failed: ", 0),
              0u)
        << bad;
    EXPECT_EQ(d.ask({{"id", "u2"}, {"type", "unload-nemotron"}}), (json{{"id", "u2"}, {"type", "unloaded"}}));
}

}  // namespace
