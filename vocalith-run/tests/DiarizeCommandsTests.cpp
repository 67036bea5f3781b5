// A recorded meeting of two speakers diarized by a real daemon with the tiny diarizer models in
// its private model cache: "diarize" (with the tiny TDT model), "diarize-spans" and
// "diarize-segments", the status line, cleanup and the fallback from the frame engine.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "DaemonProcess.hpp"
#include "DiarizationEngines.hpp"
#include "diarization/online/DiarizationDER.hpp"
#include "ModelCaches.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/BuildKind.hpp"

namespace {

using nlohmann::json;
using tavro::testsupport::TempDir;
using vocalith_run::testing::Daemon;
using vocalith_run::testing::models;
using vocalith_run::testing::seedDiarizerCache;
using vocalith_run::testing::tdtDir;
namespace fs = std::filesystem;

// 12 s, four turns of 3 s: A (level 0.1, 500 Hz), B (0.2, 1000 Hz), A, B. The tiny TDT model
// reads 16 samples every 1280; those are its tokens (one word in each turn) or silence, and every
// 0.1 s frame keeps the mean level of its speaker, so the diarizer's models hear the turns.
const int kTokenFrames[] = {19, 56, 94, 131};

void writeMeeting(const std::string& path, int turns = 4, int turnSeconds = 3) {
    const int rate = 16000, turnSamples = turnSeconds * rate;
    std::vector<float> audio(static_cast<std::size_t>(turns * turnSamples));
    auto levelAt = [&](std::size_t i) { return (i / turnSamples) % 2 ? 0.2f : 0.1f; };
    for (std::size_t i = 0; i < audio.size(); ++i) {
        const double hz = (i / turnSamples) % 2 ? 1000.0 : 500.0;
        audio[i] = levelAt(i) + 0.05f * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / rate));
    }
    std::vector<bool> read(audio.size(), false);
    for (std::size_t k = 0; k * 1280 < audio.size(); ++k)
        for (std::size_t j = 0; j < 16; ++j) {
            audio[k * 1280 + j] = 0;
            read[k * 1280 + j] = true;
        }
    for (int n = 0; n < 4 && turns == 4; ++n) {
        float* a = audio.data() + static_cast<std::ptrdiff_t>(kTokenFrames[n]) * 1280;
        a[0] = static_cast<float>((n % 2 ? 101 : 100) + 1);
        a[1] = 1;
        a[2] = 0.9f;
        a[11] = 1;
    }
    for (std::size_t f = 0; f * 1600 < audio.size(); ++f) {
        double sum = 0;
        int free = 0;
        for (std::size_t i = f * 1600; i < (f + 1) * 1600; ++i) {
            sum += audio[i];
            free += read[i] ? 0 : 1;
        }
        const auto shift = static_cast<float>((levelAt(f * 1600) * 1600.0 - sum) / free);
        for (std::size_t i = f * 1600; i < (f + 1) * 1600; ++i)
            if (!read[i]) audio[i] += shift;
    }
    tavro::testsupport::writeWav(path, audio, 1, rate, true);
}

class DiarizeCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        seedDiarizerCache(data.path());
        meeting = dir.file("meeting.wav");
        writeMeeting(meeting);
    }
    Daemon start(std::vector<std::string> args) {
        return Daemon(std::move(args), "vocalith-run", {{"XDG_DATA_HOME", data.path()}});
    }
    // The reply, after the status line when one is expected.
    static json replyAfterStatus(Daemon& d, const json& command, bool status) {
        d.send(command);
        json line = d.next(std::chrono::milliseconds(120000));
        if (status) {
            EXPECT_EQ(line, (json{{"type", "status"}, {"message", "Preparing speaker diarization models..."}}));
            line = d.next(std::chrono::milliseconds(120000));
        }
        return line;
    }
    static std::string speakerAt(const json& spans, double t) {
        for (const auto& s : spans)
            if (s["start"].get<double>() <= t && t < s["end"].get<double>()) return s["speaker"];
        return "";
    }
    TempDir data, dir;
    std::string meeting;
};

}  // namespace

TEST_F(DiarizeCommandsTest, AMeetingOfTwoThroughEachCommand) {
    Daemon d = start({"--daemon", "--asr-model-dir", tdtDir(), "-v"});
    d.untilReady();

    // "diarize": the transcript with a speaker for each turn.
    const json r =
        replyAfterStatus(d, {{"id", "d"}, {"type", "diarize"}, {"filePath", meeting}, {"numSpeakers", 2}}, true);
    ASSERT_EQ(r["type"], "diarize-result") << r << d.process().stderrText();
    EXPECT_EQ(r["id"], "d");
    EXPECT_EQ(r["text"], "hello world hello world");
    // Words, as every timed reply gives them: no word piece, no leading space.
    ASSERT_EQ(r["words"].size(), 4u) << r;
    EXPECT_EQ(r["words"][0]["word"], "hello");
    EXPECT_EQ(r["words"][1]["word"], "world");
    EXPECT_LT(r["words"][0]["end"].get<double>(), r["words"][1]["start"].get<double>());
    EXPECT_NEAR(r["words"][1]["start"].get<double>(), 56 * 0.08, 0.1);
    EXPECT_LE(tavro::testsupport::longestFraction(r.dump()), 3u) << "times to the millisecond: " << r;
    const json expected = json::array({"Speaker 1", "Speaker 2", "Speaker 1", "Speaker 2"});
    json labels = json::array(), texts = json::array();
    for (const auto& s : r["segments"]) {
        labels.push_back(s["speaker"]);
        texts.push_back(s["text"]);
    }
    EXPECT_EQ(labels, expected) << r;
    EXPECT_EQ(texts, json::array({"hello", "world", "hello", "world"}));
    const std::string a = speakerAt(r["spans"], 1.5), b = speakerAt(r["spans"], 4.5);
    EXPECT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(speakerAt(r["spans"], 7.5), a);
    EXPECT_EQ(speakerAt(r["spans"], 10.5), b);
    EXPECT_EQ(a.rfind("S", 0), 0u) << a;
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] diarize raw (community1, numSpeakers=2): "));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] diarize d ok (4 speaker-merged segments, "));

    // "diarize-spans" with an automatic count over a longer meeting; the frame engine without a
    // model folder falls back.
    const std::string longer = dir.file("longer.wav");
    writeMeeting(longer, 10, 4);
    const json spans = replyAfterStatus(
        d, {{"id", "s"}, {"type", "diarize-spans"}, {"filePath", longer}, {"diarizer", "nemotron3"}}, false);
    ASSERT_EQ(spans["type"], "diarize-result") << spans;
    EXPECT_EQ(spans["text"], "");
    EXPECT_EQ(spans["segments"], json::array());
    EXPECT_FALSE(spans.contains("words"));
    std::set<std::string> ids;
    for (const auto& s : spans["spans"]) ids.insert(s["speaker"]);
    EXPECT_EQ(ids.size(), 2u) << spans;
    EXPECT_NE(speakerAt(spans["spans"], 1.5), speakerAt(spans["spans"], 4.5));
    EXPECT_LE(tavro::testsupport::longestFraction(spans.dump()), 3u) << "times to the millisecond: " << spans;
    EXPECT_TRUE(
        d.process().waitForStderr("[vocalith-run] nemotron3 unavailable (Nemotron-3 model directory not provided or "
                                  "missing); using community-1\n"));

    // "diarize-segments": the caller's text, unreadable segments skipped, the file deleted after.
    const json segs =
        replyAfterStatus(d,
                         {{"id", "g"},
                          {"type", "diarize-segments"},
                          {"filePath", meeting},
                          {"cleanup", true},
                          {"numSpeakers", "2"},
                          {"maxSpeakers", 5},
                          {"segments", json::array({json{{"start", 6.5}, {"end", 8.5}, {"text", "third"}},
                                                    json{{"start", 0.5}, {"end", 2.5}, {"text", " first "}},
                                                    json{{"end", 3.0}, {"text", "no start"}},
                                                    json{{"start", 5.0}, {"end", 4.0}, {"text", "backwards"}},
                                                    json{{"start", "3.5"}, {"end", 5.5}, {"text", "second"}},
                                                    json{{"start", 9.5}, {"end", 11.5}, {"text", "fourth"}}})}},
                         true);
    ASSERT_EQ(segs["type"], "diarize-result") << segs;
    EXPECT_EQ(segs["text"], "first second third fourth");
    ASSERT_EQ(segs["segments"].size(), 4u);
    json segLabels = json::array();
    for (const auto& s : segs["segments"]) segLabels.push_back(s["speaker"]);
    EXPECT_EQ(segLabels, expected) << segs;
    EXPECT_EQ(segs["segments"][1]["start"], 3.5);
    EXPECT_LE(tavro::testsupport::longestFraction(segs.dump()), 3u) << "times to the millisecond: " << segs;
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] diarize-segments g ok (4 speaker-merged segments)"));
    EXPECT_EQ(d.ask({{"id", "p"}, {"type", "ping"}})["type"], "pong");
    EXPECT_FALSE(fs::exists(meeting));
}

TEST_F(DiarizeCommandsTest, APreloadedDiarizerServesOneCommandAndSilenceHasNoSpeakers) {
    Daemon d = start({"--daemon", "--diarize-only", "-v"});
    d.untilReady();
    EXPECT_EQ(d.ask({{"id", "l"}, {"type", "load-diarizer"}, {"numSpeakers", 2}}),
              (json{{"type", "status"}, {"message", "Loading speaker diarization models..."}}));
    EXPECT_EQ(d.next(std::chrono::milliseconds(120000)), (json{{"id", "l"}, {"type", "diarizer-loaded"}}));
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] diarizer loaded (numSpeakers=2)\n"));
    const json segments = json::array({json{{"start", 0.5}, {"end", 2.5}, {"text", "hi"}}});
    // The loaded key serves the command without a status line; the command unloads it at its end.
    const json first = replyAfterStatus(
        d,
        {{"id", "1"}, {"type", "diarize-segments"}, {"filePath", meeting}, {"numSpeakers", 2}, {"segments", segments}},
        false);
    EXPECT_EQ(first["type"], "diarize-result") << first;
    const json second = replyAfterStatus(
        d,
        {{"id", "2"}, {"type", "diarize-segments"}, {"filePath", meeting}, {"numSpeakers", 2}, {"segments", segments}},
        true);
    EXPECT_EQ(second["segments"],
              json::array({json{{"start", 0.5}, {"end", 2.5}, {"text", "hi"}, {"speaker", "Speaker 1"}}}));

    // A file without speech: no spans, and every caller segment is "Speaker 1".
    const std::string quiet = dir.file("quiet.wav");
    tavro::testsupport::writeWav(quiet, std::vector<float>(16000 * 4, 0.0f), 1, 16000);
    EXPECT_EQ(replyAfterStatus(d, {{"id", "q"}, {"type", "diarize-spans"}, {"filePath", quiet}}, false),
              (json{{"id", "q"},
                    {"type", "diarize-result"},
                    {"text", ""},
                    {"segments", json::array()},
                    {"spans", json::array()}}));
    // "diarize" stays refused in this mode, and the file stays.
    EXPECT_EQ(d.ask({{"id", "x"}, {"type", "diarize"}, {"filePath", quiet}, {"cleanup", true}})["message"],
              "Daemon running in diarize-only mode — use `diarize-segments` (this RPC bundles ASR)");
    EXPECT_TRUE(fs::exists(quiet));
    // Missing file after the path check: the unusable segments do not matter; a folder is never deleted.
    EXPECT_EQ(d.ask({{"id", "m"}, {"type", "diarize-segments"}, {"filePath", dir.file("none.wav")}})["message"],
              "File not found: " + dir.file("none.wav"));
    fs::create_directory(dir.file("folder"));
    EXPECT_EQ(d.ask({{"id", "f"},
                     {"type", "diarize-segments"},
                     {"filePath", dir.file("folder")},
                     {"cleanup", true},
                     {"segments", json::array({1})}})["message"],
              "diarize-segments requires a non-empty segments array");
    EXPECT_TRUE(fs::is_directory(dir.file("folder")));
}

TEST_F(DiarizeCommandsTest, TheNemotron3EngineWithItsBoundAndFallback) {
    // Tones the stand-in Nemotron-3 model hears as slots 0 to 2, at a level the offline models hear as silence.
    std::vector<float> audio;
    const std::pair<double, double> turns[] = {{1.5, 200}, {1.0, 0}, {1.2, 570}, {0.8, 950}, {1.0, 200}};
    for (const auto& [seconds, hz] : turns) {
        const auto n = static_cast<std::size_t>(seconds * 16000);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(audio.size()) / 16000.0;
            audio.push_back(hz > 0 ? 0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * t)) : 0.0f);
        }
    }
    const std::string wav = dir.file("tones.wav");
    tavro::testsupport::writeWav(wav, audio, 1, 16000, true);
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const std::string probs = dir.file("probs.bin");
    Daemon d = start({"--daemon", "--diarize-only"});
    d.untilReady();

    const json options = {{"preset", "fast"}, {"probsPath", probs}, {"minDuration", "0.2"}};
    const json r = replyAfterStatus(d,
                                    {{"id", "n"},
                                     {"type", "diarize-spans"},
                                     {"filePath", wav},
                                     {"diarizer", "nemotron3"},
                                     {"nemotron3ModelDir", modelDir},
                                     {"nemotron3", options}},
                                    false);
    ASSERT_EQ(r["type"], "diarize-result") << r << d.process().stderrText();
    json ids = json::array();
    for (const auto& s : r["spans"]) ids.push_back(s["speaker"]);
    EXPECT_EQ(ids, json::array({"N0", "N1", "N2", "N0"})) << r;
    ASSERT_EQ(r["spans"].size(), 4u);
    EXPECT_NEAR(r["spans"][1]["start"].get<double>(), 2.5, 0.1);
    EXPECT_NEAR(r["spans"][3]["end"].get<double>(), 5.5, 0.1);
    // The raw probabilities: 8 slots of 4 bytes for every 10 ms frame.
    const auto frames = static_cast<std::uintmax_t>(audio.size() / 160 + 1);
    EXPECT_EQ(fs::file_size(probs), frames * 8 * 4);

    // The host's bound on the speaker count holds: the one who spoke least goes.
    const json bounded = replyAfterStatus(d,
                                          {{"id", "b"},
                                           {"type", "diarize-spans"},
                                           {"filePath", wav},
                                           {"diarizer", "nemotron3"},
                                           {"maxSpeakers", 2},
                                           {"nemotron3ModelDir", modelDir},
                                           {"nemotron3", options}},
                                          false);
    json boundedIds = json::array();
    for (const auto& s : bounded["spans"]) boundedIds.push_back(s["speaker"]);
    EXPECT_EQ(boundedIds, json::array({"N0", "N1", "N0"})) << bounded;

    // A folder without the model falls back to community-1, which hears no speech here; the
    // status line comes because no Nemotron-3 diarizer is loaded after a command.
    const json fallback =
        replyAfterStatus(d,
                         {{"id", "f"},
                          {"type", "diarize-segments"},
                          {"filePath", wav},
                          {"diarizer", "nemotron3"},
                          {"nemotron3ModelDir", dir.path()},
                          {"nemotron3", {{"preset", "fast"}}},
                          {"segments", json::array({json{{"start", 0}, {"end", 1}, {"text", "hi"}}})}},
                         true);
    EXPECT_EQ(fallback["spans"], json::array()) << fallback;
    EXPECT_EQ(fallback["segments"][0]["speaker"], "Speaker 1");
    EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] nemotron3 unavailable ("));
    EXPECT_NE(d.process().stderrText().find("); using community-1"), std::string::npos);
}

// The frame probabilities replace the one file the host named: the other files of its folder,
// temporaries of other files included, stay whoever owns them, in a shared sticky folder too; a
// write that cannot be made is the command's error, not a success without the file.
TEST_F(DiarizeCommandsTest, TheFrameProbabilitiesReplaceOnlyTheirFileOrTheCommandFails) {
    const std::string wav = dir.file("tones.wav");
    std::vector<float> audio(32000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200 * i / 16000.0));
    tavro::testsupport::writeWav(wav, audio, 1, 16000, true);
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const fs::path shared = fs::path(dir.path()) / "shared";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    const fs::path probs = shared / "probs.bin";
    const bool root = ::geteuid() == 0;
    // Named like temporaries of some file, the probabilities' own among them, but not ours to take.
    const std::vector<std::string> mine = {"notes.tmp.backup", "report.wav.tmp.Ab12Cd", "probs.tmp.Zz9Yy8",
                                           "probs.bin.tmp.notours"};
    const std::vector<std::string> theirs = {"private.tmp.Q1w2E3", "probs.bin.tmp.Ot4Er5"};
    for (const auto& name : mine) std::ofstream(shared / name) << "mine";
    for (const auto& name : theirs) {
        std::ofstream(shared / name) << "theirs";
        ::chmod((shared / name).c_str(), 0600);
        if (root) {
            ASSERT_EQ(::chown((shared / name).c_str(), 65534, 65534), 0);
        }
    }
    std::ofstream(shared / "probs.bin.tmp.Ab3dEf") << "left by a killed write of ours";

    Daemon d = start({"--daemon", "--diarize-only"});
    d.untilReady();
    const auto diarize = [&](const fs::path& target) {
        return replyAfterStatus(d,
                                {{"id", "n"},
                                 {"type", "diarize-spans"},
                                 {"filePath", wav},
                                 {"diarizer", "nemotron3"},
                                 {"nemotron3ModelDir", modelDir},
                                 {"nemotron3", {{"preset", "fast"}, {"probsPath", target.string()}}}},
                                false);
    };
    const json r = diarize(probs);
    ASSERT_EQ(r["type"], "diarize-result") << r << d.process().stderrText();
    EXPECT_EQ(fs::file_size(probs), static_cast<std::uintmax_t>(audio.size() / 160 + 1) * 8 * 4);
    for (const auto& name : mine) EXPECT_TRUE(fs::exists(shared / name)) << name;
    for (const auto& name : theirs) EXPECT_TRUE(fs::exists(shared / name)) << name;
    EXPECT_FALSE(fs::exists(shared / "probs.bin.tmp.Ab3dEf")) << "its own abandoned temporary goes";

    // A link in the way, a folder, a folder that is not there: each is the command's error, naming the
    // file, and the diarizer does not answer another way instead.
    const fs::path victim = shared / "notes.tmp.backup", link = shared / "link.bin";
    fs::create_symlink(victim, link);
    fs::create_directory(shared / "folder.bin");
    const std::pair<fs::path, std::string> failures[] = {
        {link, "a symbolic link is in the way"},
        {shared / "folder.bin", "Is a directory"},
        {shared / "missing" / "probs.bin", "No such file or directory"}};
    for (const auto& [target, why] : failures) {
        const json failed = diarize(target);
        EXPECT_EQ(failed, (json{{"id", "n"},
                                {"type", "error"},
                                {"message", "diarize-spans failed: could not write the frame probabilities to " +
                                                target.string() + ": " + why}}));
    }
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream kept(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "mine");
    EXPECT_EQ(d.process().stderrText().find("using community-1"), std::string::npos) << d.process().stderrText();
}

namespace {

struct Measured {
    json reply;
    long peakKb = 0;
};

struct MeasuredAll {
    std::vector<json> replies;
    long peakKb = 0;
};

// Commands on files by one daemon that then quits: their replies (past status lines) and the
// peak resident memory of the whole run.
MeasuredAll measuredAll(const std::vector<std::string>& args, const std::string& dataHome,
                        const std::vector<json>& commands) {
    Daemon d(args, "vocalith-run", {{"XDG_DATA_HOME", dataHome}});
    d.untilReady();
    MeasuredAll m;
    for (const auto& command : commands) {
        d.send(command);
        json reply;
        do reply = d.next(std::chrono::milliseconds(300000));
        while (reply.is_object() && reply.value("type", "") == "status");
        m.replies.push_back(std::move(reply));
    }
    EXPECT_EQ(d.ask({{"id", "q"}, {"type", "quit"}}).value("type", ""), "quitting");
    EXPECT_EQ(d.process().wait(std::chrono::seconds(30)), 0);
    m.peakKb = d.process().peakResidentKilobytes().value_or(0);
    return m;
}

Measured measured(const std::vector<std::string>& args, const std::string& dataHome, const json& command) {
    const auto all = measuredAll(args, dataHome, {command});
    return {all.replies.front(), all.peakKb};
}

}  // namespace

// A long recording costs the batch diarizer its windows' results, not its samples: two hours (a
// 1.3 MB FLAC: a minute's meeting, then silence) against the minute alone, the same speakers.
TEST_F(DiarizeCommandsTest, TheBatchDiarizerOfATwoHourFileCostsWhatAMinuteDoes) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    const std::string minute = dir.file("minute.wav"), hours = dir.file("hours.flac");
    writeMeeting(minute, 20, 3);
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(minute, 7200, hours));
    const std::vector<std::string> args = {"--daemon", "--diarize-only"};
    const Measured small = measured(args, data.path(), {{"id", "m"}, {"type", "diarize-spans"}, {"filePath", minute}});
    const Measured big = measured(args, data.path(), {{"id", "m"}, {"type", "diarize-spans"}, {"filePath", hours}});
    ASSERT_EQ(big.reply["type"], "diarize-result") << big.reply;
    EXPECT_EQ(big.reply["spans"], small.reply["spans"]);
    EXPECT_GE(small.reply["spans"].size(), 10u) << small.reply;
    EXPECT_LT(big.peakKb, small.peakKb + 64 * 1024) << "one minute: " << small.peakKb << " KB";
}

// "diarize" transcribes and diarizes the same file at once; twenty minutes cost what the meeting
// alone does, with the same transcript and speakers.
TEST_F(DiarizeCommandsTest, TranscriptAndSpeakersOfALongFileCostWhatTheMeetingDoes) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    // Its tokens are exact sample values: float samples keep them.
    const std::string longer = dir.file("longer.wav");
    ASSERT_TRUE(tavro::testsupport::makeLongFloatWav(meeting, 1200, longer));
    const std::vector<std::string> args = {"--daemon", "--asr-model-dir", tdtDir()};
    const Measured small =
        measured(args, data.path(), {{"id", "d"}, {"type", "diarize"}, {"filePath", meeting}, {"numSpeakers", 2}});
    const Measured big =
        measured(args, data.path(), {{"id", "d"}, {"type", "diarize"}, {"filePath", longer}, {"numSpeakers", 2}});
    ASSERT_EQ(big.reply["type"], "diarize-result") << big.reply;
    EXPECT_EQ(big.reply["text"], "hello world hello world");
    EXPECT_EQ(big.reply["segments"], small.reply["segments"]);
    EXPECT_EQ(big.reply["spans"], small.reply["spans"]);
    EXPECT_LT(big.peakKb, small.peakKb + 64 * 1024) << "the meeting: " << small.peakKb << " KB";
}

namespace {

// The spans within `period` seconds from `from`, in frames of 10 ms from there, with their speakers.
std::vector<std::tuple<long, long, std::string>> spansOfPeriod(const json& spans, double from, double period) {
    std::vector<std::tuple<long, long, std::string>> out;
    for (const auto& s : spans) {
        const double start = s["start"].get<double>(), end = s["end"].get<double>();
        if (start > from - 0.005 && end < from + period + 0.005)
            out.emplace_back(std::lround((start - from) * 100), std::lround((end - from) * 100),
                             s["speaker"].get<std::string>());
    }
    return out;
}

}  // namespace

namespace {

// Turns of the three voices the stand-in Nemotron-3 model hears, 6.48 s in all, in whole 80 ms
// encoder frames, so that every repetition is read alike.
void writeThreeVoiceTurns(const std::string& path) {
    std::vector<float> audio;
    const std::pair<double, double> turns[] = {{1.6, 200}, {1.2, 570}, {0.8, 950}, {1.2, 200}, {1.68, 570}};
    for (const auto& [seconds, hz] : turns)
        for (auto n = std::lround(seconds * 16000); n > 0; --n) {
            const double t = static_cast<double>(audio.size()) / 16000.0;
            audio.push_back(0.5f * static_cast<float>(std::sin(2.0 * M_PI * hz * t)));
        }
    tavro::testsupport::writeWav(path, audio, 1, 16000);
}

}  // namespace

// The Nemotron-3 engine reads its file in windows and makes its spans as the probabilities come:
// two hours of turns throughout (three voices over and over) keep every turn, the same in the
// last hour as in the first, and cost their spans, not two hours of probabilities (58 MB).
TEST_F(DiarizeCommandsTest, TheNemotron3EngineKeepsALongMeetingAtTheCostOfItsSpans) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    const double period = 6.48;
    const std::string tones = dir.file("tones.wav"), shorter = dir.file("shorter.flac"),
                      longer = dir.file("longer.flac");
    writeThreeVoiceTurns(tones);
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(tones, 10, shorter, true));
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(tones, 1111, longer, true));  // 7199 s
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const auto command = [&](const std::string& file) {
        return json{{"id", "n"},
                    {"type", "diarize-spans"},
                    {"filePath", file},
                    {"diarizer", "nemotron3"},
                    {"nemotron3ModelDir", modelDir},
                    {"nemotron3", {{"preset", "fast"}}}};
    };
    const std::vector<std::string> args = {"--daemon", "--diarize-only"};
    const Measured small = measured(args, data.path(), command(shorter));
    const Measured big = measured(args, data.path(), command(longer));
    ASSERT_EQ(big.reply["type"], "diarize-result") << big.reply;
    const auto first = spansOfPeriod(small.reply["spans"], period, period);
    ASSERT_EQ(first.size(), 5u) << small.reply;
    EXPECT_NE(std::get<2>(first[0]), std::get<2>(first[1]));
    EXPECT_EQ(std::get<2>(first[0]), std::get<2>(first[3]));
    for (const double at : {period, 555 * period, 1109 * period})
        EXPECT_EQ(spansOfPeriod(big.reply["spans"], at, period), first) << "at " << at << " s";
    EXPECT_EQ(big.reply["spans"].size(), 5u * 1111) << "every turn";
    EXPECT_LT(big.peakKb, small.peakKb + 16 * 1024)
        << "a minute: " << small.peakKb << " KB, two hours: " << big.peakKb << " KB";
}

// With the frame probabilities asked for, they go to their file as they come: two hours of turns
// cost what a minute does, not two hours of probabilities held to the end (23 MB, and as much
// again for their bytes), and the file holds the values the reply's spans were made from.
TEST_F(DiarizeCommandsTest, TheFrameProbabilitiesOfALongMeetingGoToTheirFileAsTheyCome) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    const std::string tones = dir.file("tones.wav"), shorter = dir.file("shorter.flac"),
                      longer = dir.file("longer.flac");
    writeThreeVoiceTurns(tones);
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(tones, 10, shorter, true));
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(tones, 1111, longer, true));  // 7199 s
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const json options = {{"preset", "fast"}, {"probsPath", dir.file("probs.bin")}};
    const auto command = [&](const std::string& file) {
        return json{{"id", "n"},
                    {"type", "diarize-spans"},
                    {"filePath", file},
                    {"diarizer", "nemotron3"},
                    {"nemotron3ModelDir", modelDir},
                    {"nemotron3", options}};
    };
    // The spans of the file's probabilities, to the reply's 10 ms.
    const auto spansOfFile = [&] {
        std::ifstream in(dir.file("probs.bin"), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::vector<float> probs(bytes.size() / 4);
        std::memcpy(probs.data(), bytes.data(), probs.size() * 4);
        const auto frames = static_cast<std::int64_t>(probs.size() / 8);
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(frames) * 8 * 4);
        std::vector<std::tuple<long, long, std::string>> out;
        for (const auto& s :
             vocalith_run::nemotron3Spans(probs, frames, 8, vocalith_run::Nemotron3Options::from(&options)))
            out.emplace_back(std::lround(s.startTimeSeconds * 100), std::lround(s.endTimeSeconds * 100), s.speakerId);
        return std::make_pair(frames, out);
    };
    const std::vector<std::string> args = {"--daemon", "--diarize-only"};
    const Measured small = measured(args, data.path(), command(shorter));
    const auto [smallFrames, smallSpans] = spansOfFile();
    const Measured big = measured(args, data.path(), command(longer));
    const auto [bigFrames, bigSpans] = spansOfFile();
    ASSERT_EQ(big.reply["type"], "diarize-result") << big.reply;
    EXPECT_EQ(smallFrames, 10 * 103680 / 160 + 1);
    EXPECT_EQ(bigFrames, 1111 * 103680 / 160 + 1);
    EXPECT_EQ(smallSpans, spansOfPeriod(small.reply["spans"], 0, 10 * 6.48 + 1));
    EXPECT_EQ(bigSpans, spansOfPeriod(big.reply["spans"], 0, 1111 * 6.48 + 1));
    EXPECT_EQ(bigSpans.size(), 5u * 1111) << "every turn";
    EXPECT_EQ(fs::file_size(dir.file("probs.bin")), static_cast<std::uintmax_t>(bigFrames) * 8 * 4);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 5u) << "the meeting, three recordings and the file";
    EXPECT_LT(big.peakKb, small.peakKb + 16 * 1024)
        << "a minute: " << small.peakKb << " KB, two hours: " << big.peakKb << " KB";
}

// A run that fails leaves the frame probabilities' file as it was and no temporary beside it: a
// recording that ends before its header says it does (Nemotron-3 fails part way, community-1
// answers), and a write that fails part way (past the file size limit), which is the command's
// error.
TEST_F(DiarizeCommandsTest, AFailedRunLeavesTheFrameProbabilitiesAsTheyWere) {
    const std::string damaged = dir.file("damaged.wav"), tone = dir.file("tone.wav");
    tavro::testsupport::writeDamagedWav(damaged, 16000, 1, 60 * 32000, 30 * 32000);  // 30 of 60 s
    std::vector<float> audio(30 * 16000);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200 * i / 16000.0));
    tavro::testsupport::writeWav(tone, audio, 1, 16000);
    const fs::path folder = fs::path(dir.path()) / "out";
    fs::create_directory(folder);
    const fs::path probs = folder / "probs.bin";
    std::ofstream(probs) << "old";
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const auto diarize = [&](Daemon& d, const std::string& file) {
        d.send({{"id", "n"},
                {"type", "diarize-spans"},
                {"filePath", file},
                {"diarizer", "nemotron3"},
                {"nemotron3ModelDir", modelDir},
                {"nemotron3", {{"preset", "fast"}, {"probsPath", probs.string()}}}});
        json reply;
        do reply = d.next(std::chrono::milliseconds(120000));
        while (reply.is_object() && reply.value("type", "") == "status");
        return reply;
    };
    const auto left = [&] {
        std::ifstream in(probs, std::ios::binary);
        std::string names;
        for (const auto& e : fs::directory_iterator(folder)) names += e.path().filename().string() + " ";
        return names + std::string((std::istreambuf_iterator<char>(in)), {});
    };
    {
        Daemon d = start({"--daemon", "--diarize-only"});
        d.untilReady();
        const json r = diarize(d, damaged);
        EXPECT_TRUE(d.process().waitForStderr("[vocalith-run] nemotron3 unavailable (")) << r;
        EXPECT_EQ(left(), "probs.bin old");
    }
    // The daemon's files may grow to 64 kB; the tone's probabilities are 96 kB.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    Daemon d = start({"--daemon", "--diarize-only"});
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldSignal);
    d.untilReady();
    EXPECT_EQ(diarize(d, tone), (json{{"id", "n"},
                                      {"type", "error"},
                                      {"message", "diarize-spans failed: could not write the frame probabilities to " +
                                                      probs.string() + ": File too large"}}));
    EXPECT_EQ(left(), "probs.bin old");
    EXPECT_EQ(d.process().stderrText().find("using community-1"), std::string::npos) << d.process().stderrText();
}

// Killed while it writes the frame probabilities, the daemon leaves the file it replaces as it was
// and its half-written temporary beside it; the next run for that file takes that temporary away.
TEST_F(DiarizeCommandsTest, AKilledRunLeavesTheFrameProbabilitiesAndTheNextRunItsTemporary) {
    const std::string tones = dir.file("tones.wav"), longer = dir.file("longer.flac");
    writeThreeVoiceTurns(tones);
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(tones, 300, longer, true));  // 32 min
    const fs::path folder = fs::path(dir.path()) / "out";
    fs::create_directory(folder);
    const fs::path probs = folder / "probs.bin";
    std::ofstream(probs) << "old";
    const std::string modelDir = (models() / "diarization" / "nemotron3").string();
    const auto command = [&](const std::string& file) {
        return json{{"id", "n"},
                    {"type", "diarize-spans"},
                    {"filePath", file},
                    {"diarizer", "nemotron3"},
                    {"nemotron3ModelDir", modelDir},
                    {"nemotron3", {{"preset", "fast"}, {"probsPath", probs.string()}}}};
    };
    const auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
        return out;
    };
    // The one temporary, once bytes have reached it.
    const auto written = [&]() -> std::optional<fs::path> {
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().rfind("probs.bin.tmp.", 0) == 0 && e.file_size() > 0) return e.path();
        return std::nullopt;
    };
    std::optional<fs::path> half;
    {
        Daemon d = start({"--daemon", "--diarize-only"});
        d.untilReady();
        d.send(command(longer));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!(half = written()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(half) << d.process().stderrText();
        d.process().kill();
        ASSERT_EQ(d.process().wait(), 128 + SIGKILL);
    }
    const std::uintmax_t whole = 300 * 103680 / 160 * 8 * 4;
    EXPECT_LT(fs::file_size(*half), whole) << "killed part way";
    EXPECT_EQ(names(), (std::set<std::string>{"probs.bin", half->filename().string()}));
    std::ifstream old(probs, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(old)), {}), "old");

    Daemon d = start({"--daemon", "--diarize-only"});
    d.untilReady();
    d.send(command(tones));
    const json r = d.next(std::chrono::milliseconds(120000));
    ASSERT_EQ(r["type"], "diarize-result") << r << d.process().stderrText();
    EXPECT_EQ(names(), std::set<std::string>{"probs.bin"});
    EXPECT_EQ(fs::file_size(probs), static_cast<std::uintmax_t>(103680 / 160 + 1) * 8 * 4);
}

namespace {

// Three alternating turns of 3 s, in frames of 10 ms; speaker 0 first.
double derAgainstTurns(const json& spans, double seconds) {
    std::vector<vocalith::DERSpeakerSegment> truth, found;
    for (double t = 0; t < seconds; t += 3)
        truth.emplace_back(static_cast<int>(t / 3) % 2 ? "B" : "A", t, std::min(t + 3, seconds));
    for (const auto& s : spans)
        found.emplace_back(s["speaker"].get<std::string>(), s["start"].get<double>(), s["end"].get<double>());
    return vocalith::DiarizationDER::compute(truth, found, 0.01, 0.0).der;
}

}  // namespace

// A meeting of more than an hour of speech is clustered in pieces: through "diarize-spans",
// "diarize-segments" and "diarize" (transcript with speakers) its two speakers keep their names
// from the first turn to the last. What a run holds beside the twelve-second meeting is one
// piece's working set and its results; "diarize" runs apart, since its recognizer's windows of
// an hour weigh on its peak besides.
TEST_F(DiarizeCommandsTest, AMeetingOfMoreThanAnHourKeepsItsSpeakersThroughEveryBatchCommand) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    const std::string longer = dir.file("longer.wav");
    const int loops = 310;  // 62 min of the four-turn meeting, its words at exact sample values
    ASSERT_TRUE(tavro::testsupport::makeLoopedAudio(meeting, loops, longer));
    const double seconds = 12.0 * loops;
    const auto speakerCommands = [&](const std::string& file, int turns) {
        json segments = json::array();
        for (int t = 0; t < turns; ++t)
            segments.push_back(json{{"start", 3 * t + 1}, {"end", 3 * t + 2}, {"text", "t" + std::to_string(t)}});
        return std::vector<json>{{{"id", "s"}, {"type", "diarize-spans"}, {"filePath", file}, {"numSpeakers", 2}},
                                 {{"id", "g"},
                                  {"type", "diarize-segments"},
                                  {"filePath", file},
                                  {"numSpeakers", 2},
                                  {"segments", segments}}};
    };
    const auto transcript = [&](const std::string& file) {
        return std::vector<json>{{{"id", "d"}, {"type", "diarize"}, {"filePath", file}, {"numSpeakers", 2}}};
    };
    const std::vector<std::string> args = {"--daemon", "--asr-model-dir", tdtDir()};
    const auto small = measuredAll(args, data.path(), speakerCommands(meeting, 4));
    const auto big = measuredAll(args, data.path(), speakerCommands(longer, 4 * loops));
    const auto smallTranscript = measuredAll(args, data.path(), transcript(meeting));
    const auto bigTranscript = measuredAll(args, data.path(), transcript(longer));
    ASSERT_EQ(big.replies.size(), 2u);
    ASSERT_EQ(bigTranscript.replies.size(), 1u);
    const std::vector<json> replies = {big.replies[0], big.replies[1], bigTranscript.replies[0]};
    for (const auto& reply : replies) {
        ASSERT_EQ(reply["type"], "diarize-result") << reply.dump().substr(0, 400);
        EXPECT_LT(derAgainstTurns(reply["spans"], seconds), 0.02) << reply["id"];
        std::set<std::string> names;
        for (const auto& s : reply["spans"]) names.insert(s["speaker"]);
        EXPECT_EQ(names.size(), 2u) << reply["id"];
    }
    // Each caller segment and each word lies in one turn: the names alternate to the end.
    for (const auto& reply : {replies[1], replies[2]}) {
        const auto& segments = reply["segments"];
        ASSERT_EQ(segments.size(), 4u * loops) << reply["id"];
        for (std::size_t i = 0; i < segments.size(); ++i)
            ASSERT_EQ(segments[i]["speaker"], i % 2 ? "Speaker 2" : "Speaker 1") << reply["id"] << " turn " << i;
    }
    EXPECT_EQ(replies[2]["segments"].back()["text"], "world");
    EXPECT_LT(big.peakKb, small.peakKb + 64 * 1024)
        << "the meeting: " << small.peakKb << " KB, an hour: " << big.peakKb << " KB";
    EXPECT_LT(bigTranscript.peakKb, smallTranscript.peakKb + 96 * 1024)
        << "the meeting: " << smallTranscript.peakKb << " KB, an hour: " << bigTranscript.peakKb << " KB";
}
