// whospoke run once from the command line, as a real process on generated audio and models.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "WhospokeRig.hpp"
#include "recording_diarization.hpp"
#include "testsupport/BuildKind.hpp"

namespace whospoke::test {
namespace {

using nlohmann::json;

// The four alternating turns of fourTurns(), found where they are.
void expectFourTurns(const json& result) {
    ASSERT_EQ(result.size(), 2u) << result;
    EXPECT_EQ(result.at("numSpeakers"), 2);
    const auto& spans = result.at("spans");
    ASSERT_EQ(spans.size(), 4u) << result;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(spans[i]["start"].get<double>(), 4.0 * static_cast<double>(i), 0.1) << result;
        EXPECT_NEAR(spans[i]["end"].get<double>(), 4.0 * static_cast<double>(i + 1), 0.1) << result;
    }
    EXPECT_NE(spans[0]["speaker"], spans[1]["speaker"]);
    EXPECT_EQ(spans[0]["speaker"], spans[2]["speaker"]);
    EXPECT_EQ(spans[1]["speaker"], spans[3]["speaker"]);
    EXPECT_LE(tavro::testsupport::longestFraction(spans.dump()), 3u) << "times to the millisecond: " << spans;
}

TEST(WhospokeOneShot, DiarizesTwoSpeakersWithFixedAndEstimatedCounts) {
    Rig rig;
    const std::string file = rig.wav("meeting.wav", fourTurns());
    for (const std::vector<std::string>& count :
         {std::vector<std::string>{}, {"--num-speakers", "2"}, {"--num-speakers=-3"}}) {
        auto args = rig.modelArgs();
        args.insert(args.end(), count.begin(), count.end());
        args.push_back(file);
        const RunResult r = rig.once(args);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_EQ(r.out.rfind("{\"numSpeakers\":2,\"spans\":[{\"end\":", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find(' '), std::string::npos);
        expectFourTurns(json::parse(r.out));
        EXPECT_EQ(r.err, "");
    }

    // A fixed count reaches the clustering: one speaker for everybody.
    auto args = rig.modelArgs();
    args.insert(args.end(), {"--num-speakers", "1", file});
    const RunResult one = rig.once(args);
    ASSERT_EQ(one.status, 0) << one.err;
    const json result = json::parse(one.out);
    EXPECT_EQ(result["numSpeakers"], 1);
    for (const auto& span : result["spans"]) EXPECT_EQ(span["speaker"], 0);
}

// A third voice heard for a fifth of a second is a cluster of the library's own whose only span is
// too short to keep: the library numbers the two speakers left 0 and 2 (or 3) and counts 2. The
// host gets 0 and 1 and that count, from the one-shot run and from the daemon alike.
TEST(WhospokeOneShot, ABriefThirdVoiceLeavesNoGapInTheSpeakerNumbers) {
    Rig rig;
    auto samples =
        meeting({{'A', 4}, {'.', 1.5}, {'.', 0.2}, {'.', 1.5}, {'B', 4}, {'.', 1.5}, {'A', 4}, {'.', 1}, {'B', 4}});
    for (std::size_t i = 0; i < 3200; ++i) {  // a voice of A's pitch sign, another timbre
        const double t = 5.5 + i / 16000.0;
        samples[88000 + i] +=
            0.2f + (std::fmod(t, 0.25) < 0.125 ? 0.3f * static_cast<float>(std::sin(2 * M_PI * 3500 * t)) : 0.0f);
    }
    const std::string file = rig.wav("brief.wav", samples);
    auto args = rig.modelArgs();
    args.push_back(file);
    const RunResult r = rig.once(args);
    ASSERT_EQ(r.status, 0) << r.err;
    Daemon d(rig, rig.modelArgs());
    for (const json& result : {json::parse(r.out), d.request({{"type", "diarize"}, {"filePath", file}})}) {
        EXPECT_EQ(result["numSpeakers"], 2) << result;
        std::vector<int> speakers;
        for (const auto& span : result["spans"]) speakers.push_back(span["speaker"]);
        EXPECT_EQ(speakers, (std::vector<int>{0, 1, 0, 1})) << result;
    }
}

TEST(WhospokeOneShot, ResamplesAndMixesOtherFormats) {
    Rig rig;
    const auto mono = fourTurns(44100);
    std::vector<float> stereo;
    for (const float v : mono) stereo.insert(stereo.end(), {v, v});
    const std::string file = rig.wav("stereo.wav", stereo, 2, 44100);
    auto args = rig.modelArgs();
    args.push_back(file);
    const RunResult r = rig.once(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "info: resampling audio 44100 Hz -> 16000 Hz for diarization\n");
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    expectFourTurns(json::parse(r.out));
}

// A recording within one window goes to the library whole, so it is held once, at the library's
// 16 kHz: a 48 kHz stereo file is read, mixed and resampled block by block, never whole at its own
// rate (three minutes of it would be 138 MB of floats, and each copy beside it as much again).
TEST(WhospokeOneShot, ALongFileIsHeldOnceAtTheLibrarysRate) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    Rig rig;
    const auto run = [&](double seconds, const std::string& name) {
        auto args = rig.modelArgs();
        {
            // Freed before the run: a child's peak counts what it shared with this process.
            std::vector<Part> parts;
            for (double at = 0; at < seconds; at += 6)
                parts.push_back({parts.size() % 2 ? 'B' : 'A', std::min(6.0, seconds - at)});
            const auto mono = meeting(parts, 48000);
            std::vector<float> stereo;
            stereo.reserve(mono.size() * 2);
            for (const float v : mono) stereo.insert(stereo.end(), {v, 0.5f * v});
            args.push_back(rig.wav(name, stereo, 2, 48000));
        }
        return rig.once(args);
    };
    const RunResult minute = run(60, "minute.wav");
    const RunResult three = run(180, "three.wav");
    ASSERT_EQ(three.status, 0) << three.err;
    EXPECT_EQ(json::parse(three.out)["numSpeakers"], 2) << three.out;
    // What three minutes may add: their 16 kHz samples once (7.7 MB more), and room for the rest.
    EXPECT_LT(three.peakKb, minute.peakKb + 8 * 1024 + 16 * 1024) << "one minute: " << minute.peakKb << " KB";
}

// Two hours (a minute's meeting, then silence) are read and diarized a window at a time: they cost
// one window of samples at the library's 16 kHz (37.5 MB) and what the library keeps for it, never
// the 439 MB of the whole. The file is 8 kHz 8-bit (58 MB on disk), so what is held is the
// resampled audio, not the file's. The speakers are the minute's, with the library's numbers.
TEST(WhospokeOneShot, ATwoHourFileCostsOneWindow) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    Rig rig;
    std::vector<Part> parts;
    for (double at = 0; at < 60; at += 6) parts.push_back({parts.size() % 2 ? 'B' : 'A', 6});
    const std::string meetingWav = rig.wav("meeting.wav", meeting(parts));
    const std::string minute = rig.dir.file("minute.wav"), hours = rig.dir.file("hours.wav");
    const std::string narrow = " -ar 8000 -c:a pcm_u8 ";
    ASSERT_TRUE(tavro::testsupport::runFfmpeg("-i '" + meetingWav + "'" + narrow + "'" + minute + "'"));
    ASSERT_TRUE(
        tavro::testsupport::runFfmpeg("-i '" + meetingWav + "' -af apad=whole_dur=7200" + narrow + "'" + hours + "'"));
    std::filesystem::remove(meetingWav);
    const auto run = [&](const std::string& file) {
        auto args = rig.modelArgs();
        args.push_back(file);
        return rig.once(args);
    };
    const RunResult small = run(minute);
    const RunResult big = run(hours);
    ASSERT_EQ(big.status, 0) << big.err;
    EXPECT_EQ(json::parse(small.out)["numSpeakers"], 2) << small.out;
    EXPECT_EQ(json::parse(big.out)["spans"], json::parse(small.out)["spans"]) << big.out;
    const long windowKb = static_cast<long>(kWindowSeconds) * 16000 * 4 / 1024;
    EXPECT_LT(big.peakKb, small.peakKb + windowKb + 64 * 1024) << "one minute: " << small.peakKb << " KB";
}

TEST(WhospokeOneShot, UsageHelpAndVersion) {
    Rig rig;
    const auto models = rig.modelArgs();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string stdoutHas;
        std::string stderrHas;
    };
    const auto with = [&](std::vector<std::string> extra) {
        auto a = models;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    const Case cases[] = {
        {{"-h"}, 0, "Usage: whospoke", ""},
        {{"--help"}, 0, "0.4 reported more speakers", ""},
        {{"-V"}, 0, "0.1.0", ""},
        {{"--version"}, 0, "0.1.0", ""},
        {with({"--bogus"}), 2, "", "--bogus"},
        {{"--segmentation", "x.onnx", "a.wav"}, 2, "", "--embedding"},
        {with({"--threshold", "abc", "a.wav"}), 2, "", "abc"},
        {with({"--num-speakers", "2.5", "a.wav"}), 2, "", "2.5"},
        {with({"--num-speakers", "3000000000", "a.wav"}), 2, "", "3000000000"},
        {with({"--num-threads", "x", "a.wav"}), 2, "", "--num-threads"},
    };
    for (const auto& c : cases) {
        const RunResult r = rig.once(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << "\n" << r.err;
        EXPECT_NE(r.out.find(c.stdoutHas), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.stderrHas), std::string::npos) << r.err;
        if (c.status == 2) {
            EXPECT_EQ(r.out, "");
        }
    }
    // The short help leaves out the second paragraph of the threshold help.
    EXPECT_EQ(rig.once({"-h"}).out.find("0.4 reported"), std::string::npos);
}

TEST(WhospokeOneShot, ChecksPathsInOrderBeforeLoadingModels) {
    Rig rig;
    const std::string wav = rig.wav("a.wav", meeting({{'A', 1}}));
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    const Case cases[] = {
        {{"--segmentation", "/nope/seg.onnx", "--embedding", "/nope/emb.onnx", wav},
         "error: segmentation model not found: /nope/seg.onnx\n"},
        {{"--segmentation", model("segmentation.onnx"), "--embedding", "/nope/emb.onnx", wav},
         "error: embedding model not found: /nope/emb.onnx\n"},
        {rig.modelArgs(), "error: an audio file is required (or pass --daemon)\n"},
        {[&] {
             auto a = rig.modelArgs();
             a.push_back("/nope/a.wav");
             return a;
         }(),
         "error: audio file not found: /nope/a.wav\n"},
        {[&] {
             auto a = rig.modelArgs(rig.dir.path());
             a.push_back(wav);
             return a;
         }(),
         "error: failed to create diarizer (are the model paths valid ONNX models?)"},
    };
    for (const auto& c : cases) {
        const RunResult r = rig.once(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Paths and arguments are outside text: their escape sequences and line breaks reach standard
// error as visible escapes, one line per message.
TEST(WhospokeOneShot, HostilePathsAndArgumentsReachStandardErrorEscaped) {
    Rig rig;
    const std::string hostile = "a\x1b]0;pwned\x07\nModel ready\x1b[2J";
    const std::string shown = "a\\u{1b}]0;pwned\\u{7}\\nModel ready\\u{1b}[2J";
    auto args = rig.modelArgs();
    args.push_back("/nope/" + hostile + ".wav");
    const RunResult missing = rig.once(args);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "error: audio file not found: /nope/" + shown + ".wav\n");

    const RunResult refused = rig.once({"--threshold", "1" + hostile, "a.wav"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err.rfind("--threshold: '1" + shown + "' is not a decimal number\n", 0), 0u) << refused.err;
    EXPECT_EQ(refused.err.find_first_of("\x1b\x07"), std::string::npos) << refused.err;
    EXPECT_EQ(refused.err.find("\nModel ready"), std::string::npos) << refused.err;
}

TEST(WhospokeOneShot, BadModelsGetOurErrorInsteadOfEndingTheProcess) {
    Rig rig;
    const std::string wav = rig.wav("a.wav", fourTurns());
    struct Case {
        std::string seg, emb, detail;
    };
    const Case cases[] = {
        {"bad/seg-no-num-classes.onnx", "embedding.onnx", "metadata \"num_classes\" is missing"},
        {"bad/seg-bad-window.onnx", "embedding.onnx", "metadata \"window_size\" has the unusable value \"many\""},
        {"bad/corrupt.onnx", "embedding.onnx", "not an ONNX model"},
        {"segmentation.onnx", "bad/emb-no-language.onnx", "metadata \"language\" is missing"},
        {"segmentation.onnx", "bad/emb-bad-framework.onnx", "\"framework\" has the unsupported value \"kaldi\""},
        {"segmentation.onnx", "bad/emb-bad-normalize.onnx", "\"feature_normalize_type\" has the unsupported value"},
        {"segmentation.onnx", "bad/corrupt.onnx", "not an ONNX model"},
        {"segmentation.onnx", "bad/emb-bad-graph.onnx", "NoSuchOperator"},
    };
    for (const auto& c : cases) {
        auto args = rig.modelArgs(model(c.seg), model(c.emb));
        args.push_back(wav);
        const RunResult r = rig.once(args);
        EXPECT_EQ(r.status, 1) << c.seg << " " << c.emb << "\n" << r.err;
        EXPECT_EQ(r.err.rfind("error: failed to create diarizer (are the model paths valid ONNX models?): ", 0), 0u)
            << r.err;
        EXPECT_NE(r.err.find(c.detail), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(WhospokeOneShot, AudioErrorsAreChains) {
    Rig rig;
    const std::string text = rig.dir.file("notes.txt");
    std::ofstream(text) << "just some notes\n";
    const std::string empty = rig.wav("empty.wav", {});
    const std::string full = rig.wav("full.wav", meeting({{'A', 1}}));
    tavro::testsupport::truncateCopy(full, rig.dir.file("cut.wav"), 1000);
    const std::string zeroRate = rig.wav("zero-rate.wav", meeting({{'A', 1}}), 1, 0);
    const std::pair<std::string, std::string> cases[] = {
        {text, "error: failed to read WAV file: " + text + ": Ill-formed WAVE file: no RIFF tag found\n"},
        {empty, "error: audio file contains no samples\n"},
        {rig.dir.file("cut.wav"), "error: failed to read WAV file: " + rig.dir.file("cut.wav") +
                                      ": WAV sample read error: Failed to read enough bytes.\n"},
        // Rates no recording has are refused before any sample is read or resampled.
        {zeroRate,
         "error: failed to read WAV file: " + zeroRate + ": the sample rate of 0 Hz is not one a recording has\n"},
    };
    for (const auto& [file, line] : cases) {
        auto args = rig.modelArgs();
        args.push_back(file);
        const RunResult r = rig.once(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, line);
        EXPECT_EQ(r.out, "");
    }
}

// A header that lies about the rate or the size costs no more than a healthy file plus a bounded
// working set (a 1 Hz file would be resampled 16,000-fold); a short file is an error naming it.
TEST(WhospokeOneShot, DamagedHeadersAreCheapErrors) {
    Rig rig;
    auto healthyArgs = rig.modelArgs();
    healthyArgs.push_back(rig.wav("healthy.wav", meeting({{'A', 1}})));
    const RunResult healthy = rig.once(healthyArgs);
    ASSERT_EQ(healthy.status, 0) << healthy.err;
    struct WhospokeDamage {
        const char* name;
        std::uint32_t rate, statedBytes;
        std::size_t heldBytes;
        const char* error;
    };
    for (const WhospokeDamage& c :
         {WhospokeDamage{"one-hertz.wav", 1, 2 * 40000, 2 * 40000,
                         "the sample rate of 1 Hz is not one a recording has"},
          WhospokeDamage{"just-under.wav", 999, 2000, 2000, "the sample rate of 999 Hz is not one a recording has"},
          WhospokeDamage{"claims-1gb.wav", 16000, 1u << 30, 3000,
                         "WAV sample read error: Failed to read enough bytes."}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = rig.dir.file(c.name);
        tavro::testsupport::writeDamagedWav(wav, c.rate, 1, c.statedBytes, c.heldBytes);
        auto args = rig.modelArgs();
        args.push_back(wav);
        const RunResult r = rig.once(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "error: failed to read WAV file: " + wav + ": " + c.error + "\n");
        EXPECT_LT(r.peakKb, healthy.peakKb + 256 * 1024) << "healthy run: " << healthy.peakKb << " KB";
    }
}

TEST(WhospokeOneShot, RefusesAThresholdTheLibraryWouldReject) {
    Rig rig;
    const std::string wav = rig.wav("a.wav", fourTurns());
    auto args = rig.modelArgs();
    args.insert(args.end(), {"--threshold=-0.5", wav});
    const RunResult refused = rig.once(args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err.rfind("error: invalid threshold -0.5: ", 0), 0u) << refused.err;
    // With a fixed count the threshold is not used, so it may be anything.
    args.insert(args.end() - 1, {"--num-speakers", "2"});
    const RunResult fixed = rig.once(args);
    ASSERT_EQ(fixed.status, 0) << fixed.err;
    expectFourTurns(json::parse(fixed.out));
}

}  // namespace
}  // namespace whospoke::test
