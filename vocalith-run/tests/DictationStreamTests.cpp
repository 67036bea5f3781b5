// Live dictation streams of the daemon as the host drives them: claims at ends of utterance, at
// forced splits and at the end, their "segment" events, previews, and the order of a stream's
// output up to "stream-ended".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::eouRoot;
using vocalith_run::testing::models;
using vocalith_run::testing::tdtDir;
using vocalith_run::testing::word;
namespace fs = std::filesystem;

std::vector<std::int16_t> operator+(std::vector<std::int16_t> a, const std::vector<std::int16_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::int16_t> level(std::size_t samples, std::int16_t value) { return std::vector<std::int16_t>(samples, value); }

// Sends the audio in frames of `frame` samples.
void sendFrames(Daemon& d, std::uint32_t sid, const std::vector<std::int16_t>& audio, std::size_t frame) {
    for (std::size_t at = 0; at < audio.size(); at += frame) {
        d.audio(sid, std::vector<std::int16_t>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), at + frame))));
    }
}

// Every line up to and including the one for which `last` holds.
template <class Pred>
std::vector<json> linesUntil(Daemon& d, Pred last) {
    std::vector<json> lines;
    for (;;) {
        json line = d.next();
        if (line.is_null()) {
            ADD_FAILURE() << "output stopped; stderr:\n" << d.process().stderrText();
            return lines;
        }
        lines.push_back(line);
        if (last(line)) return lines;
    }
}

std::vector<json> untilEnded(Daemon& d) {
    return linesUntil(d, [](const json& l) { return l["type"] == "stream-ended"; });
}

std::vector<json> ofType(const std::vector<json>& lines, const std::string& type) {
    std::vector<json> out;
    for (const auto& l : lines) {
        if (l["type"] == type) out.push_back(l);
    }
    return out;
}

std::size_t indexOf(const std::vector<json>& lines, const std::string& type) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i]["type"] == type) return i;
    }
    return lines.size();
}

// What every normal end must show: segments numbered 1, 2, ... back to back in stream time, all of
// them before "final", "final" right before "stream-ended", nothing of the stream after it.
void expectOrderlyEnd(const std::vector<json>& lines, std::int64_t totalMs) {
    const std::size_t final = indexOf(lines, "final");
    ASSERT_LT(final, lines.size());
    ASSERT_EQ(final + 2, lines.size()) << "final, then stream-ended last";
    std::int64_t ordinal = 0, lastEnd = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const json& l = lines[i];
        if (l["type"] != "segment" && l["type"] != "segment-error") continue;
        EXPECT_LT(i, final) << l;
        EXPECT_EQ(l["type"], "segment") << l;
        EXPECT_EQ(l["ordinal"], ++ordinal) << l;
        EXPECT_EQ(l["startMs"], lastEnd) << "claims follow each other: " << l;
        lastEnd = l.value("endMs", std::int64_t{-1});
    }
    EXPECT_EQ(lastEnd, totalMs) << "the last words of the stream got their segment";
}

class DictationStreamTest : public ::testing::Test {
protected:
    // The scripted recognizer over the tiny batch model, optionally with the voice activity
    // detector found in the daemon's model cache.
    std::unique_ptr<Daemon> start(bool withVad = false) {
        std::map<std::string, std::optional<std::string>> env;
        if (withVad) {
            const fs::path cached = fs::path(data_.path()) / "Vocalith" / "Models" / "silero-vad";
            fs::create_directories(cached);
            fs::copy(models() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
                     cached / "silero-vad-unified-256ms-v6.2.1.mlmodelc", fs::copy_options::recursive);
            env["XDG_DATA_HOME"] = data_.path();
        }
        auto d = std::make_unique<Daemon>(
            std::vector<std::string>{"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", eouRoot(dir_, "eou"), "-v"},
            "vocalith-run-scripted-eou", env);
        d->untilReady();
        if (withVad) {
            d->send({{"id", "v"}, {"type", "load-vad"}});
            linesUntil(*d, [](const json& l) { return l["type"] == "vad-loaded"; });
        }
        return d;
    }
    TempDir dir_;
    TempDir data_;
};

TEST_F(DictationStreamTest, UtterancesAreClaimedAtTheirEndAndTheRestAtStreamEnd) {
    auto daemon = start();
    Daemon& d = *daemon;
    d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 7}});
    EXPECT_EQ(d.next(), (json{{"id", "s"}, {"type", "stream-started"}, {"streamId", 7}, {"vadEnabled", false}, {"preview", false}}));
    // Two words, four quiet chunks (the 1280 ms debounce): an end of utterance at 1920 ms.
    sendFrames(d, 7, word(0) + word(1) + level(4 * 5120, 0), 1600);
    auto lines = linesUntil(d, [](const json& l) { return l["type"] == "segment"; });
    const auto eou = ofType(lines, "eou");
    ASSERT_EQ(eou.size(), 1u);
    EXPECT_EQ(eou[0], (json{{"type", "eou"}, {"streamId", 7}, {"text", "alpha bravo"}}));
    const json first = lines.back();
    EXPECT_EQ(first["ordinal"], 1);
    EXPECT_EQ(first["startMs"], 0);
    // The claim takes what was received when the end was confirmed: up to the fourth quiet
    // chunk's end.
    EXPECT_EQ(first["endMs"], 1920);
    EXPECT_TRUE(first["text"].is_string());

    // More speech, 3-byte and 1-byte frames among it, then the end: the rest gets segment 2.
    d.audio(7, {0});             // one sample
    ASSERT_TRUE(d.process().writeFrame(2, std::vector<std::uint8_t>{7, 0, 0, 0, 9}));  // under 2 bytes: ignored
    sendFrames(d, 7, word(2) + word(3), 1600);
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 7}});
    auto rest = untilEnded(d);
    lines.insert(lines.end(), rest.begin(), rest.end());
    expectOrderlyEnd(lines, (30720 + 1 + 10240) / 16);
    EXPECT_EQ(ofType(lines, "final")[0], (json{{"type", "final"}, {"streamId", 7}, {"text", "alpha bravo charlie delta"}}));
    EXPECT_EQ(lines.back(), (json{{"id", "e"}, {"type", "stream-ended"}, {"streamId", 7}}));
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i]["type"] != "partial" || lines[i - 1]["type"] != "partial") continue;
        EXPECT_GE(lines[i]["text"].get<std::string>().size(), lines[i - 1]["text"].get<std::string>().size())
            << "partials in the order they were recognised";
    }
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] rectify trigger stream=7 reason=eou ordinal=1 dur=1.92s\n"));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] rectify ok stream=7 ordinal=2 "));
}

TEST_F(DictationStreamTest, AnEndWhileAClaimIsInFlightStillClaimsTheRest) {
    auto daemon = start();
    Daemon& d = *daemon;
    for (int round = 0; round < 3; ++round) {
        d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 2}});
        EXPECT_EQ(d.next()["type"], "stream-started");
        // An utterance claimed at its end, more speech right behind it and the end at once: the
        // in-flight claim is awaited, then the rest is claimed.
        const auto audio = level(12 * 5120, word(round)[0]) + level(4 * 5120, 0) + word(4) + word(5);
        sendFrames(d, 2, audio, 5120);
        d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 2}});
        expectOrderlyEnd(untilEnded(d), static_cast<std::int64_t>(audio.size()) / 16);
    }
}

TEST_F(DictationStreamTest, AReplacedStreamNeverSpeaksAmongTheNewOnesEvents) {
    auto daemon = start();
    Daemon& d = *daemon;
    d.send({{"id", "a"}, {"type", "stream-start"}, {"streamId", 5}});
    EXPECT_EQ(d.next()["type"], "stream-started");
    // 10.24 s of one word: a forced split claims it all and its re-transcription starts...
    sendFrames(d, 5, level(32 * 5120, word(0)[0]), 5120);
    // ...while the same id is started again.
    d.send({{"id", "b"}, {"type", "stream-start"}, {"streamId", 5}});
    auto before = linesUntil(d, [](const json& l) { return l["type"] == "stream-started"; });
    EXPECT_EQ(ofType(before, "eou").at(0)["source"], "max-duration");
    sendFrames(d, 5, word(1) + level(4 * 5120, 0), 1600);
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 5}});
    const auto after = untilEnded(d);
    for (const auto& l : after) {
        EXPECT_EQ(l["streamId"], 5) << l;
        if (l.contains("text") && l["type"] != "segment") {
            EXPECT_EQ(l["text"].get<std::string>().find("alpha"), std::string::npos) << l;
        }
        if (l["type"] == "segment") {
            EXPECT_LE(l["endMs"].get<int>(), 2000) << "a segment of the old stream: " << l;
        }
    }
    expectOrderlyEnd(after, (5120 + 4 * 5120) / 16);
    EXPECT_EQ(ofType(after, "final").at(0)["text"], "bravo");
}

TEST_F(DictationStreamTest, ADiscardedStreamEndsSilently) {
    auto daemon = start();
    Daemon& d = *daemon;
    d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 3}, {"preview", true}});
    EXPECT_EQ(d.next()["preview"], true);
    sendFrames(d, 3, level(32 * 5120, word(2)[0]), 5120);
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 3}, {"discard", true}});
    const auto lines = untilEnded(d);
    EXPECT_EQ(lines.back(), (json{{"id", "e"}, {"type", "stream-ended"}, {"streamId", 3}, {"discarded", true}}));
    EXPECT_TRUE(ofType(lines, "final").empty());
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] stream-end 3 ok (discarded, 1 rectify cancelled)\n"));
    // Whatever its cancelled work still finishes is not written: the next lines are the replies.
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}}), (json{{"id", "p"}, {"type", "pong"}}));
    EXPECT_EQ(d.ask({{"id", "x"}, {"type", "stream-end"}, {"streamId", 3}, {"discard", true}}),
              (json{{"id", "x"}, {"type", "stream-ended"}, {"streamId", 3}})) << "an unknown stream is not discarded";
}

// Samples whose 80 ms frames the tiny batch model decodes as one token.
std::vector<std::int16_t> batchPulses(std::size_t samples) {
    std::vector<std::int16_t> audio(samples, 0);
    for (std::size_t at = 0; at + 12 <= samples; at += 3 * 1280) {
        audio[at] = 32767;       // token 0 ("<unk>")
        audio[at + 1] = 32767;   // one frame long
        audio[at + 2] = 29490;   // probability 0.9
        audio[at + 11] = 32767;  // once
    }
    return audio;
}

TEST_F(DictationStreamTest, PreviewsShowTheBatchTextOfTheOpenUtterance) {
    auto daemon = start();
    Daemon& d = *daemon;
    d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 4}, {"preview", true}});
    EXPECT_EQ(d.next(), (json{{"id", "s"}, {"type", "stream-started"}, {"streamId", 4}, {"vadEnabled", false}, {"preview", true}}));
    d.audio(4, batchPulses(11999));
    // Under 12000 samples nothing is previewed; one more sample and the next pause gives a preview.
    ASSERT_TRUE(d.process().waitForStderr("[vocalith-run] stream-start 4 ok (vadEnabled=false, pooledEou=true)\n"));
    d.audio(4, {0});
    const auto lines = linesUntil(d, [](const json& l) { return l["type"] == "preview"; });
    EXPECT_EQ(lines.back(), (json{{"type", "preview"}, {"streamId", 4}, {"text", "<unk>"}}));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] preview stream=4 samples=12000 ms="));
    EXPECT_EQ(d.process().stderrText().find("samples=11999"), std::string::npos);
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 4}});
    auto rest = untilEnded(d);
    std::erase_if(rest, [](const json& l) { return l["type"] == "preview"; });
    expectOrderlyEnd(rest, 12000 / 16);
    EXPECT_EQ(ofType(rest, "segment").at(0)["text"], "<unk>");
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}})["type"], "pong") << "no preview after the stream's end";
}

TEST_F(DictationStreamTest, ForcedSplitCutsAtTheQuietestRecordedPoint) {
    auto daemon = start(true);
    Daemon& d = *daemon;
    d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 6}});
    EXPECT_EQ(d.next()["vadEnabled"], true);
    // 100 frames of 100 ms at speech probability 0.9, except frame 40 at 0.5: at 10 s the
    // utterance is cut at that frame's end (sample 65600), which lies inside the allowed range.
    std::vector<std::int16_t> audio;
    for (int f = 0; f < 100; ++f) audio = audio + level(1600, f == 40 ? 16384 : 29491);
    sendFrames(d, 6, audio, 1600);
    auto lines = linesUntil(d, [](const json& l) { return l["type"] == "segment"; });
    const auto eou = ofType(lines, "eou");
    ASSERT_EQ(eou.size(), 1u);
    EXPECT_EQ(eou[0]["source"], "max-duration");
    EXPECT_EQ(lines.back()["startMs"], 0);
    EXPECT_EQ(lines.back()["endMs"], 65600 / 16);
    EXPECT_TRUE(d.process().waitForStderr(
        "[vocalith-run] rectify trigger stream=6 reason=max-duration ordinal=1 prefixDur=4.10s suffixKept=5.90s\n"));
    // Speech ends: the detector's end of speech claims the rest, once the first claim is settled.
    ASSERT_TRUE(d.process().waitForStderr("[vocalith-run] rectify ok stream=6 ordinal=1 "));
    sendFrames(d, 6, level(16000, 0), 1600);
    auto more = linesUntil(d, [](const json& l) { return l["type"] == "eou" && l.value("source", "") == "vad"; });
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 6}});
    auto rest = untilEnded(d);
    lines.insert(lines.end(), more.begin(), more.end());
    lines.insert(lines.end(), rest.begin(), rest.end());
    // The end of speech is confirmed in the ninth quiet frame; the last 100 ms, under the least
    // claim, get no segment of their own.
    expectOrderlyEnd(lines, 10900);
    EXPECT_TRUE(d.process().waitForStderr("reason=vad-speechEnd ordinal=2"));
}

}  // namespace

namespace {

// A loud rectified tone (the tiny batch model reads negative samples as impossible durations).
std::vector<std::int16_t> loudTone(std::size_t samples) {
    std::vector<std::int16_t> v(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        v[i] = static_cast<std::int16_t>(std::lround(30000 * std::fabs(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 16000))));
    }
    return v;
}

TEST_F(DictationStreamTest, ThePackageRecognizerAndDetectorDriveTheClaims) {
    const fs::path cached = fs::path(data_.path()) / "Vocalith" / "Models" / "silero-vad";
    fs::create_directories(cached);
    fs::copy(models() / "vad" / "silero-vad-unified-256ms-v6.2.1.mlmodelc", cached / "silero-vad-unified-256ms-v6.2.1.mlmodelc",
             fs::copy_options::recursive);
    const std::string root = (models() / "eou" / "energy" / "parakeet-eou-streaming").string();
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", root, "-v"}, "vocalith-run",
             {{"XDG_DATA_HOME", data_.path()}});
    d.untilReady();
    d.send({{"id", "v"}, {"type", "load-vad"}});
    linesUntil(d, [](const json& l) { return l["type"] == "vad-loaded"; });
    for (int round = 0; round < 2; ++round) {
        d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 9}, {"chunkMs", 160}});
        EXPECT_EQ(d.next(), (json{{"id", "s"}, {"type", "stream-started"}, {"streamId", 9}, {"vadEnabled", true}, {"preview", false}}));
        ASSERT_TRUE(d.process().waitForStderr(std::string("[vocalith-run] stream-start 9 ok (vadEnabled=true, pooledEou=") +
                                              (round == 0 ? "false" : "true") + ")\n"));
        d.audio(9, {1000});  // a 3-byte frame: one sample
        ASSERT_TRUE(d.process().writeFrame(2, std::vector<std::uint8_t>{9, 0, 0, 0, 1}));  // 1 byte: ignored
        sendFrames(d, 9, loudTone(16000) + level(32000, 0), 1600);
        auto lines = linesUntil(d, [](const json& l) { return l["type"] == "segment" || l["type"] == "segment-error"; });
        ASSERT_FALSE(ofType(lines, "eou").empty());
        EXPECT_EQ(ofType(lines, "eou")[0]["source"], "vad") << "the detector hears the end first";
        EXPECT_EQ(lines.back()["type"], "segment") << lines.back();
        EXPECT_EQ(lines.back()["ordinal"], 1);
        EXPECT_EQ(lines.back()["startMs"], 0);
        EXPECT_GT(lines.back()["endMs"].get<int>(), 1000);
        d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 9}});
        auto rest = untilEnded(d);
        lines.insert(lines.end(), rest.begin(), rest.end());
        const std::size_t final = indexOf(lines, "final");
        ASSERT_LT(final, lines.size());
        EXPECT_FALSE(lines[final]["text"].get<std::string>().empty());
        EXPECT_EQ(final + 2, lines.size());
        for (std::size_t i = 0; i < final; ++i) EXPECT_EQ(lines[i]["streamId"], 9) << lines[i];
        const auto segments = ofType(lines, "segment");
        EXPECT_EQ(segments.back()["endMs"], (1 + 48000) / 16) << "the rest was claimed at the end";
    }
}

// A stream of several minutes through the package recognizer: every "partial" is the text of all
// the stream's tokens so far (the stand-in speaks ids 1, 2, ... 20, 1, ... while the audio is loud),
// and "final" is the last of them. The text is built as the tokens arrive; this holds it to the
// text the whole list decodes to.
TEST_F(DictationStreamTest, ALongStreamsPartialsAreItsWholeTextAtEveryChunk) {
    const std::string root = (models() / "eou" / "energy" / "parakeet-eou-streaming").string();
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "--eou-model-dir", root}, "vocalith-run");
    d.untilReady();
    // The text of the first n tokens is the prefix of `spoken` up to `ends[n]`, less its leading space.
    std::string spoken;
    std::vector<std::size_t> ends{0};
    for (int k = 0; k < 20000; ++k) {
        const int id = 1 + k % 20;
        spoken += id == 11 ? " hel" : id == 12 ? "lo" : id == 13 ? "s" : " t" + std::to_string(id);
        ends.push_back(spoken.size());
    }
    const auto tokensIn = [&](const std::string& text) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(ends.begin(), ends.end(), text.size() + 1);
        if (it == ends.end() || *it != text.size() + 1 || spoken.compare(1, text.size(), text) != 0) return std::nullopt;
        return static_cast<std::size_t>(it - ends.begin());
    };
    d.send({{"id", "s"}, {"type", "stream-start"}, {"streamId", 3}, {"chunkMs", 320}});
    EXPECT_EQ(d.next()["type"], "stream-started");
    std::size_t lastTokens = 0, partials = 0;
    const auto take = [&](const json& line) {
        if (line["type"] != "partial") return;
        ++partials;
        const auto text = line["text"].get<std::string>();
        const auto n = tokensIn(text);
        ASSERT_TRUE(n) << "not the stream's text: ..." << text.substr(text.size() > 80 ? text.size() - 80 : 0);
        EXPECT_GT(*n, lastTokens) << "a partial repeats or shrinks the text";
        lastTokens = *n;
    };
    const auto speech = loudTone(32000), pause = level(16000, 0);
    for (int stretch = 0; stretch < 60; ++stretch) {  // three minutes
        sendFrames(d, 3, speech + pause, 320);
        d.send({{"id", "p" + std::to_string(stretch)}, {"type", "ping"}});
        for (const json& line : linesUntil(d, [&](const json& l) { return l["type"] == "pong"; })) take(line);
    }
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 3}});
    std::string final;
    for (const json& line : untilEnded(d)) {
        take(line);
        if (line["type"] == "final") final = line["text"];
    }
    EXPECT_GT(partials, 300u);
    EXPECT_GT(lastTokens, 3000u);
    const auto n = tokensIn(final);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, lastTokens);
}

}  // namespace

namespace {

TEST(RollingDaemonTest, ARollingStreamRunsOverTheBatchModel) {
    Daemon d({"--daemon", "--asr-model-dir", tdtDir(), "-v"});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "r"}, {"type", "stream-start"}, {"streamId", 3}, {"mode", "rolling"}}),
              (json{{"type", "stream-started"}, {"id", "r"}, {"streamId", 3}, {"mode", "rolling"}}));
    d.audio(3, batchPulses(48000));
    // The loop shows the window's text as tentative; nothing is committed with 3 s open.
    EXPECT_EQ(d.next(), (json{{"type", "rolling"}, {"streamId", 3}, {"tentative", "<unk>"}}));
    d.send({{"id", "e"}, {"type", "stream-end"}, {"streamId", 3}});
    EXPECT_EQ(d.next(), (json{{"type", "rolling"},
                              {"streamId", 3},
                              {"tentative", ""},
                              {"final", true},
                              {"commit", {{"text", "<unk>"}, {"startMs", 0}, {"endMs", 80}, {"cutMs", 3000}}}}));
    EXPECT_EQ(d.next(), (json{{"type", "stream-ended"}, {"id", "e"}, {"streamId", 3}}));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] stream-start 3 ok (rolling)\n"));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] stream-end 3 ok (rolling)\n"));

    // A second start on a live id ends the first stream silently; only the new one answers.
    d.send({{"id", "a"}, {"type", "stream-start"}, {"streamId", 3}, {"mode", "rolling"}});
    EXPECT_EQ(d.next()["id"], "a");
    d.audio(3, batchPulses(48000));
    d.send({{"id", "b"}, {"type", "stream-start"}, {"streamId", 3}, {"mode", "rolling"}});
    auto lines = linesUntil(d, [](const json& l) { return l["type"] == "stream-started"; });
    EXPECT_EQ(lines.back()["id"], "b");
    d.send({{"id", "e2"}, {"type", "stream-end"}, {"streamId", 3}});
    EXPECT_EQ(d.next(), (json{{"type", "rolling"}, {"streamId", 3}, {"tentative", ""}, {"final", true}}))
        << "the new stream heard nothing";
    EXPECT_EQ(d.next(), (json{{"type", "stream-ended"}, {"id", "e2"}, {"streamId", 3}}));

    // Discarded: only "stream-ended"; the id then belongs to no stream.
    EXPECT_EQ(d.ask({{"id", "c"}, {"type", "stream-start"}, {"streamId", 8}, {"mode", "rolling"}})["type"], "stream-started");
    EXPECT_EQ(d.ask({{"id", "x"}, {"type", "stream-end"}, {"streamId", 8}, {"discard", true}}),
              (json{{"type", "stream-ended"}, {"id", "x"}, {"streamId", 8}, {"discarded", true}}));
    EXPECT_EQ(d.ask({{"id", "y"}, {"type", "stream-end"}, {"streamId", 8}}),
              (json{{"id", "y"}, {"type", "stream-ended"}, {"streamId", 8}}));
}

}  // namespace
