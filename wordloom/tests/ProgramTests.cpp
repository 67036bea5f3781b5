// wordloom run as the host runs it: the command line and the daemon over real pipes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "testsupport/AudioFixtures.hpp"
#include "testsupport/BuildKind.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/JsonFields.hpp"
#include "testsupport/HostPaces.hpp"
#include "testsupport/LargeJson.hpp"
#include "testsupport/ProcessDriver.hpp"

using nlohmann::json;
using tavro::testsupport::binPath;
using tavro::testsupport::ProcessDriver;
using tavro::testsupport::ProcessOptions;
using tavro::testsupport::TempDir;

namespace {

std::string tinyModel() { return (std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "wordloom-tiny").string(); }

ProcessOptions withArgs(std::vector<std::string> args, bool devNullInput = false) {
    ProcessOptions o;
    o.args = std::move(args);
    o.stdinFromDevNull = devNullInput;
    return o;
}

struct Outcome {
    int status;
    std::string out, err;
    long peakKb = 0;  // the run's peak resident memory
};

Outcome run(const std::vector<std::string>& args, std::chrono::milliseconds timeout = ProcessDriver::kDefaultTimeout) {
    ProcessDriver p(binPath("wordloom"), withArgs(args, true));
    Outcome r;
    r.out = p.readAll(timeout);
    r.status = p.wait(timeout).value_or(-1);
    if (!p.stdoutClosed()) r.status = -1;  // its output was cut by the wait, however it then ended
    r.err = p.stderrText();
    r.peakKb = p.peakResidentKilobytes().value_or(0);
    return r;
}

std::string toneWav(const TempDir& dir, const std::string& name, double seconds, double amplitude = 0.3) {
    const std::string path = dir.file(name);
    tavro::testsupport::writeWav(
        path, tavro::testsupport::toneFrames(static_cast<std::size_t>(seconds * 16000), 16000, {300.0}, amplitude), 1,
        16000);
    return path;
}

std::vector<std::uint8_t> pcmFrame(std::uint32_t streamId, double seconds, double amplitude) {
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(streamId), static_cast<std::uint8_t>(streamId >> 8),
                                      static_cast<std::uint8_t>(streamId >> 16),
                                      static_cast<std::uint8_t>(streamId >> 24)};
    const auto n = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(0.11 * static_cast<double>(i)));
        body.push_back(static_cast<std::uint8_t>(v & 0xFF));
        body.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return body;
}

json nextLine(ProcessDriver& p, std::chrono::milliseconds timeout = ProcessDriver::kDefaultTimeout) {
    const auto line = p.readLine(timeout);
    if (!line) return json();
    return json::parse(*line);
}

// A copy of the tiny model folder whose JSON files a test edits.
struct EditedWordloomModel {
    TempDir dir;
    std::string path = dir.file("model");
    EditedWordloomModel() { std::filesystem::copy(tinyModel(), path, std::filesystem::copy_options::recursive); }
    void edit(const std::string& file, const std::function<void(json&)>& change) const {
        std::ifstream in(path + "/" + file);
        json j = json::parse(in);
        change(j);
        std::ofstream(path + "/" + file) << j.dump();
    }
};

// A wordloom run whose peak memory is read from its resource usage. A small interpreter starts it,
// because a child forked straight from the test inherits the test's resident pages in its peak.
struct MeasuredRun {
    int status = -1;
    std::string err;
    long peakKiB = -1;
};

MeasuredRun runMeasured(const std::vector<std::string>& args) {
    std::vector<std::string> all = {
        "-c",
        "import resource, subprocess, sys\n"
        "status = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL).returncode\n"
        "print(status, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
        binPath("wordloom")};
    all.insert(all.end(), args.begin(), args.end());
    ProcessDriver p("/usr/bin/python3", withArgs(all, true));
    MeasuredRun r;
    if (const auto line = p.readLine(std::chrono::seconds(60)))
        std::sscanf(line->c_str(), "%d %ld", &r.status, &r.peakKiB);
    p.wait();
    r.err = p.stderrText();
    return r;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

int stressRounds(int usual) {
    const char* stress = std::getenv("TAVRO_STRESS");
    return stress && std::string(stress) == "1" ? 200 : usual;
}

}  // namespace

TEST(WordloomCommandLine, UsageErrorsAndStatuses) {
    TempDir dir;
    const std::string wav = toneWav(dir, "a.wav", 1.0);
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "wordloom: usage: wordloom transcribe|daemon --model <dir> ...\n"},
        {{"transcribe"}, "wordloom: --model required\n"},
        {{"transcribe", "--audio", wav, "--model"}, "wordloom: --model required\n"},
        {{"transcribe", "--model", tinyModel()}, "wordloom: --audio required\n"},
        {{"daemon"}, "wordloom: --model required\n"},
        {{"bogus", "--model", tinyModel()}, "wordloom: unknown command bogus\n"},
    };
    for (const auto& [args, err] : cases) {
        const Outcome r = run(args);
        EXPECT_EQ(r.status, 1) << err;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
    }
    // "--audio" taken as the model folder fails to load.
    const Outcome load = run({"transcribe", "--model", "--audio", wav});
    EXPECT_EQ(load.status, 1);
    EXPECT_EQ(load.err.rfind("wordloom: ", 0), 0u);
    const Outcome missing = run({"transcribe", "--model", tinyModel(), "--audio", dir.file("nope.wav")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.rfind("wordloom: could not read audio: " + dir.file("nope.wav") + ": cannot open: ", 0), 0u)
        << missing.err;
    EXPECT_EQ(occurrences(missing.err, "nope.wav"), 1u) << missing.err;
}

// The help names every command and option, on standard output, however it is asked for.
TEST(WordloomCommandLine, HelpListsTheCommandsAndOptions) {
    const Outcome first = run({"--help"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    for (const char* named : {"wordloom transcribe --model <dir> --audio <file>", "wordloom daemon --model <dir>",
                              "  transcribe ", "  daemon ", "  help ", "--model <dir> ", "--audio <file> ",
                              "--language <code> ", "default: auto", "--json "})
        EXPECT_NE(first.out.find(named), std::string::npos) << named << "\n" << first.out;
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"help"}, {"-h"}, {"transcribe", "--help"}, {"daemon", "-h"}, {"bogus", "--help"}}) {
        const Outcome r = run(asked);
        EXPECT_EQ(r.status, 0) << asked[0];
        EXPECT_EQ(r.out, first.out) << asked[0];
        EXPECT_EQ(r.err, "") << asked[0];
    }
    // An option's value is taken as it is, even "--help".
    EXPECT_EQ(run({"transcribe", "--model", tinyModel(), "--audio", "--help"})
                  .err.rfind("wordloom: could not read audio: ", 0),
              0u);
}

TEST(WordloomCommandLine, TranscribesAFileAsTextAndAsJson) {
    TempDir dir;
    const std::string wav = toneWav(dir, "a.wav", 3.0);
    // The first "--model" counts.
    const Outcome plain = run({"transcribe", "--model", tinyModel(), "--audio", wav, "--model", dir.file("absent")});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "hello world\n");
    EXPECT_EQ(plain.err.rfind("[fr] load ", 0), 0u) << plain.err;
    EXPECT_NE(plain.err.find("s for 3.0s audio\n"), std::string::npos) << plain.err;

    const Outcome forced = run({"transcribe", "--language", "xx", "--model", tinyModel(), "--audio", wav});
    EXPECT_EQ(forced.err.rfind("[xx] ", 0), 0u) << forced.err;

    const Outcome j = run({"transcribe", "--json", "--model", tinyModel(), "--audio", wav});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.err, "");
    ASSERT_FALSE(j.out.empty());
    EXPECT_EQ(j.out.rfind("{\"audioSeconds\":3.0,\"language\":\"fr\",\"loadSeconds\":", 0), 0u) << j.out;
    const json o = json::parse(j.out);
    EXPECT_EQ(o["text"], "hello world");
    ASSERT_EQ(o["segments"].size(), 1u);
    EXPECT_EQ(o["segments"][0]["start"], 0.0);
    EXPECT_EQ(o["segments"][0]["end"], 3.0);
    EXPECT_FALSE(o["segments"][0].contains("languageConfidence"));
    EXPECT_TRUE(o["transcribeSeconds"].is_number());
    // Audio that ends between two milliseconds (40001 samples): the end written to the millisecond.
    const json odd = json::parse(
        run({"transcribe", "--json", "--model", tinyModel(), "--audio", toneWav(dir, "odd.wav", 40001.0 / 16000.0)})
            .out);
    ASSERT_EQ(odd["segments"].size(), 1u) << odd;
    EXPECT_EQ(odd["segments"][0]["end"], 2.5) << odd;
    EXPECT_LE(tavro::testsupport::longestFraction(odd["segments"].dump()), 3u) << odd;

    const std::string quiet = toneWav(dir, "quiet.wav", 2.0, 0.0);
    const Outcome s = run({"transcribe", "--model", tinyModel(), "--audio", quiet});
    EXPECT_EQ(s.out, "\n");
    EXPECT_EQ(s.err.rfind("[en] ", 0), 0u);
    const json sj = json::parse(run({"transcribe", "--model", tinyModel(), "--audio", quiet, "--json"}).out);
    EXPECT_EQ(sj["text"], "");
    EXPECT_TRUE(sj["segments"].empty());
}

// A header that lies about the rate or the size costs a run no more than a healthy file plus a
// bounded working set; a file that ends before its stated length fails naming it.
TEST(WordloomCommandLine, DamagedAudioHeadersAreCheapErrors) {
    TempDir dir;
    const Outcome healthy = run({"transcribe", "--model", tinyModel(), "--audio", toneWav(dir, "a.wav", 3.0)});
    ASSERT_EQ(healthy.status, 0) << healthy.err;
    struct WordloomDamage {
        const char* name;
        std::uint32_t rate, statedBytes;
        std::size_t heldBytes;
        const char* error;
    };
    for (const WordloomDamage& c :
         {WordloomDamage{"two-hertz.wav", 2, 22, 22, "claims a sample rate of 2 Hz"},  // 66 bytes
          WordloomDamage{"claims-1gb.wav", 16000, 1u << 30, 3000, "ends after 1500 of its"},
          WordloomDamage{"cut.wav", 48000, 2 * 480000, 2 * 200000, "ends after 200000 of its"}}) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file(c.name);
        tavro::testsupport::writeDamagedWav(wav, c.rate, 1, c.statedBytes, c.heldBytes);
        const Outcome r = run({"transcribe", "--model", tinyModel(), "--audio", wav});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("wordloom: could not read audio: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(occurrences(r.err, c.name), 1u) << r.err;
        EXPECT_LT(r.peakKb, healthy.peakKb + 256 * 1024) << "healthy run: " << healthy.peakKb << " KB";
    }
}

// A file is opened for its audio alone: cover pictures and a video track cost nothing and the
// text is that of the same audio without them; of several audio streams the default one is read
// and standard error says that the others were left.
TEST(WordloomCommandLine, PicturesVideoAndOtherStreamsAreLeftUnread) {
    TempDir dir;
    namespace ts = tavro::testsupport;
    const std::string wav = toneWav(dir, "a.wav", 3.0);
    const std::string mp3 = dir.file("plain.mp3"), covers = dir.file("covers.mp3");
    const std::string m4a = dir.file("plain.m4a"), movie = dir.file("movie.mov");
    ASSERT_TRUE(ts::encodeAudio(wav, mp3, "-c:a libmp3lame -b:a 128k"));
    ASSERT_TRUE(ts::makeMp3WithCoverPictures(wav, covers, 3, 4000));  // 64 MB a picture once decoded
    ASSERT_TRUE(ts::encodeAudio(wav, m4a, "-c:a aac -b:a 96k"));
    ASSERT_TRUE(ts::makeMovieWithPictureVideo(wav, movie, 4000));
    for (const auto& [plainFile, carrying] : {std::pair{mp3, covers}, std::pair{m4a, movie}}) {
        SCOPED_TRACE(carrying);
        const Outcome plain = run({"transcribe", "--json", "--model", tinyModel(), "--audio", plainFile});
        const Outcome other = run({"transcribe", "--json", "--model", tinyModel(), "--audio", carrying});
        ASSERT_EQ(plain.status, 0) << plain.err;
        ASSERT_EQ(other.status, 0) << other.err;
        EXPECT_EQ(json::parse(other.out)["text"], json::parse(plain.out)["text"]);
        EXPECT_EQ(json::parse(other.out)["segments"], json::parse(plain.out)["segments"]);
        EXPECT_LT(other.peakKb, plain.peakKb + 32 * 1024) << "without: " << plain.peakKb << " KB";
    }
    const std::string two = dir.file("two.mkv");
    ASSERT_TRUE(ts::runFfmpeg("-f lavfi -i anullsrc=r=16000:cl=mono:d=3 -i '" + wav +
                              "' -map 0:a -map 1:a -c:a flac -disposition:a:0 0 -disposition:a:1 default '" + two +
                              "'"));
    const Outcome both = run({"transcribe", "--model", tinyModel(), "--audio", two});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, "hello world\n") << "the default stream, the tone, is read";
    EXPECT_NE(both.err.find("[wordloom] The audio file at " + two +
                            " holds 2 audio streams: its default one is read, the other one is left\n"),
              std::string::npos)
        << both.err;
}

// A float sample that is no number, and a compressed file cut short of the length its header
// states, are the file's errors naming it: on the command line, and for the daemon's file jobs
// whole or in segments, after which the daemon serves on. (Audio frames carry 16-bit samples.)
TEST(WordloomCommandLine, NoNumberSamplesAndCutCompressedFilesAreErrorsNamingTheFile) {
    TempDir dir;
    namespace ts = tavro::testsupport;
    std::vector<float> samples = ts::toneFrames(3 * 16000, 16000, {300.0}, 0.3);
    samples[20000] = std::numeric_limits<float>::quiet_NaN();
    const std::string nan = dir.file("nan.wav");
    ts::writeWav(nan, samples, 1, 16000, true);
    samples[20000] = -std::numeric_limits<float>::infinity();
    const std::string inf = dir.file("inf.wav");
    ts::writeWav(inf, samples, 1, 16000, true);
    const std::string mp3 = dir.file("tone.mp3"), cut = dir.file("cut.mp3");
    ASSERT_TRUE(ts::encodeAudio(toneWav(dir, "a.wav", 3.0), mp3, "-c:a libmp3lame -b:a 128k"));
    ts::truncateCopy(mp3, cut, ts::fileSize(mp3) / 2);
    const struct {
        std::string file, says;
    } bad[] = {{nan, " holds a sample that is not a finite number, at frame 20000 of channel 1"},
               {inf, " holds a sample that is not a finite number, at frame 20000 of channel 1"},
               {cut, " ends after "}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.file);
        const Outcome r = run({"transcribe", "--model", tinyModel(), "--audio", b.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("wordloom: could not read audio: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(b.file + b.says), std::string::npos) << r.err;
        EXPECT_EQ(occurrences(r.err, b.file), 1u) << r.err;
    }
    EXPECT_EQ(run({"transcribe", "--model", tinyModel(), "--audio", mp3}).out, "hello world\n");

    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
    ASSERT_EQ(nextLine(p)["type"], "ready");
    for (const auto& b : bad) {
        for (const json& job :
             {json{{"type", "transcribe-file"}, {"id", "f"}, {"filePath", b.file}},
              json{{"type", "transcribe-file"}, {"id", "s"}, {"filePath", b.file}, {"segments", {{0.0, 2.9}}}}}) {
            SCOPED_TRACE(job.dump());
            p.writeFrame(1, job.dump());
            const json reply = nextLine(p);
            EXPECT_EQ(reply["type"], "error") << reply;
            EXPECT_NE(reply.value("message", "").find(b.file + b.says), std::string::npos) << reply;
            p.writeFrame(1, R"({"type":"ping","id":1})");
            EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 1}}));
        }
    }
    p.closeStdin();
    EXPECT_EQ(p.wait(), 0);
}

TEST(WordloomDaemon, ProtocolFramesAndCommands) {
    TempDir dir;
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--json", "--model", tinyModel()}));
    const json ready = nextLine(p);
    EXPECT_EQ(ready["type"], "ready");
    EXPECT_EQ(ready["languages"], json({"en", "fr", "de"}));
    EXPECT_TRUE(ready["loadMs"].is_number());
    EXPECT_TRUE(p.waitForStderr("[wordloom] ready (load "));

    p.writeFrame(1, R"({"type":"ping","id":7})");
    EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 7}}));
    p.writeFrame(1, R"({"type":"ping"})");
    EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", nullptr}}));
    p.writeFrame(1, "{}");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", nullptr}, {"message", "unknown command ''"}}));
    p.writeFrame(1, R"({"type":"pi\u0000ng\u202e\u2028x"})");
    EXPECT_EQ(
        nextLine(p),
        json({{"type", "error"}, {"id", nullptr}, {"message", "unknown command 'pi\\u{0}ng\\u{202e}\\u{2028}x'"}}));
    p.writeFrame(1, "[1, 2]");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"message", "bad JSON command"}}));
    p.writeFrame(1, "\"text\"");
    EXPECT_EQ(nextLine(p)["message"], "bad JSON command");
    p.writeFrame(3, "abc");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"message", "unknown frame type 3"}}));
    p.writeFrame(2, std::vector<std::uint8_t>{1, 2, 3});  // too short for a stream id: ignored

    // Bad stream ids always get a reply.
    p.writeFrame(1, R"({"type":"stream-start","id":1})");
    EXPECT_EQ(nextLine(p)["message"], "streamId required");
    p.writeFrame(1, R"({"type":"stream-finish","id":2,"streamId":"5"})");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", 2}, {"message", "streamId required"}}));
    p.writeFrame(1, R"({"type":"stream-close","id":3,"streamId":-1})");
    EXPECT_EQ(nextLine(p)["message"], "streamId out of range");
    p.writeFrame(1, R"({"type":"stream-start","id":4,"streamId":4294967296})");
    EXPECT_EQ(nextLine(p)["message"], "streamId out of range");
    p.writeFrame(1, R"({"type":"stream-start","id":5,"streamId":9,"language":"xx"})");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", 5}, {"message", "unsupported language 'xx'"}}));
    p.writeFrame(1, R"({"type":"stream-finish","id":6,"streamId":9})");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", 6}, {"message", "no stream 9"}}));

    // File jobs.
    const std::string wav = toneWav(dir, "a.wav", 2.0);
    p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", "f1"}, {"filePath", wav}}).dump());
    const json result = nextLine(p);
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["id"], "f1");
    EXPECT_EQ(result["text"], "hello world");
    EXPECT_EQ(result["timings"]["audioSeconds"], 2.0);
    p.writeFrame(1, R"({"type":"transcribe-file","id":"f2"})");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", "f2"}, {"message", "filePath required"}}));
    // A path holding a NUL is refused as sent, naming it: never cut to the file before the NUL.
    for (const auto& [cut, shown] : {std::pair{wav + std::string("\0.txt", 5), wav + "\\0.txt"},
                                     std::pair{std::string("\0", 1) + wav, "\\0" + wav}}) {
        p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", "nul"}, {"filePath", cut}}).dump());
        EXPECT_EQ(nextLine(p), json({{"type", "error"},
                                     {"id", "nul"},
                                     {"message", "filePath holds a NUL character, which no path can: " + shown}}));
    }
    p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", "f3"}, {"filePath", dir.file("none.wav")}}).dump());
    EXPECT_EQ(nextLine(p)["message"],
              "could not read audio: " + dir.file("none.wav") + ": cannot open: No such file or directory");
    p.writeFrame(
        1, json({{"type", "transcribe-file"}, {"id", "f4"}, {"filePath", wav}, {"segments", {{-1.0, 2.0}}}}).dump());
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", "f4"}, {"message", "segment out of range"}}));
    p.writeFrame(
        1, json({{"type", "transcribe-file"}, {"id", "f5"}, {"filePath", wav}, {"segments", {{0.5, 1.5}, {2.0, 1.0}}}})
               .dump());
    const json spanned = nextLine(p);
    ASSERT_EQ(spanned["segments"].size(), 1u);
    EXPECT_EQ(spanned["segments"][0]["start"], 0.5);
    // A span that starts between two milliseconds starts on its sample (8375 / 16000 s), written
    // to the millisecond.
    p.writeFrame(
        1, json({{"type", "transcribe-file"}, {"id", "f6"}, {"filePath", wav}, {"segments", {{0.52345, 1.5}}}}).dump());
    const json between = nextLine(p);
    ASSERT_EQ(between["segments"].size(), 1u) << between;
    EXPECT_EQ(between["segments"][0]["start"], 0.523) << between;
    EXPECT_LE(tavro::testsupport::longestFraction(between["segments"].dump()), 3u) << between;
    // Segments that name the file's audio many times over would each be encoded: refused at once.
    p.writeFrame(1, json({{"type", "transcribe-file"},
                          {"id", "f7"},
                          {"filePath", wav},
                          {"segments", json(std::vector<std::vector<double>>(1000, {0.0, 2.0}))}})
                        .dump());
    const json repeated = nextLine(p);
    EXPECT_EQ(repeated["type"], "error");
    EXPECT_EQ(repeated["message"], "the segments name 2000.0 s of audio, more than 4 times the file's 2.0 s");

    // A frame longer than the cap is skipped whole and the daemon goes on.
    std::vector<std::uint8_t> header = {1, 0x01, 0x00, 0x00, 0x04};  // 64 MiB + 1
    p.write(header);
    p.write(std::vector<std::uint8_t>(67108865, ' '));
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"message", "frame too large: 67108865"}}));
    p.writeFrame(1, R"({"type":"ping","id":8})");
    EXPECT_EQ(nextLine(p)["id"], 8);

    p.writeFrame(1, R"({"type":"quit"})");
    EXPECT_EQ(p.wait(), 0);
}

TEST(WordloomDaemon, CommandsBeyondTheNestingOrLengthBoundAreRefusedAndServingGoesOn) {
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
    ASSERT_EQ(nextLine(p)["type"], "ready");
    const json refused = {{"type", "error"}, {"message", "bad JSON command"}};
    // An "id" nested 100,000 deep, about 200 KB.
    p.writeFrame(1, R"({"type":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(nextLine(p), refused);
    p.writeFrame(1, R"({"type":"ping","id":1})" + std::string(5 << 20, ' '));
    EXPECT_EQ(nextLine(p), refused);
    p.writeFrame(1, R"({"type":"ping","id":2})");
    EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 2}}));
    p.closeStdin();
    EXPECT_EQ(p.wait(), 0);
}

// An id comes back as it was sent: a number the JSON library would read as a float keeps its digits,
// on the main thread's replies and on the work queue's alike.
TEST(WordloomDaemon, IdsAreEchoedAsTheyWereReceived) {
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
    ASSERT_EQ(nextLine(p)["type"], "ready");
    const auto line = [&] {
        const auto l = p.readLine();
        return l ? *l : std::string("(no line)");
    };
    for (const std::string id :
         {"18446744073709551616", "18446744073709551615", "-9223372036854775809", "123456789012345678901234567890",
          "1e2", "1.50", "-0", "-0.0", "2E+3", "0.1000000000000000055511151231257827", "7"}) {
        p.writeFrame(1, R"({"type":"ping","id":)" + id + "}");
        EXPECT_EQ(line(), R"({"id":)" + id + R"(,"type":"pong"})");
        // Spaces around it, an escaped key and an earlier "id" that the later one replaces.
        p.writeFrame(1, R"({ "id" : "first", "type":"stream-start", "\u0069d" : )" + id + " }");
        EXPECT_EQ(line(), R"({"id":)" + id + R"(,"message":"streamId required","type":"error"})");
        p.writeFrame(1, R"({"type":"transcribe-file","id":)" + id + "}");
        EXPECT_EQ(line(), R"({"id":)" + id + R"(,"message":"filePath required","type":"error"})");
        p.writeFrame(1, R"({"type":"stream-finish","streamId":9,"id":)" + id + "}");
        EXPECT_EQ(line(), R"({"id":)" + id + R"(,"message":"no stream 9","type":"error"})");
    }
    // Other ids are written as values.
    p.writeFrame(1, R"({"type":"ping","id":{"a": [1, 2]}})");
    EXPECT_EQ(line(), R"({"id":{"a":[1,2]},"type":"pong"})");
    p.writeFrame(1, R"({"type":"ping","id":"\u0061"})");
    EXPECT_EQ(line(), R"({"id":"a","type":"pong"})");
    p.writeFrame(1, R"({"type":"ping"})");
    EXPECT_EQ(line(), R"({"id":null,"type":"pong"})");
    p.writeFrame(1, R"({"type":"quit"})");
    EXPECT_EQ(p.wait(), 0);
}

TEST(WordloomDaemon, LiveStreamPartialsAndFinal) {
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
    ASSERT_EQ(nextLine(p)["type"], "ready");
    p.writeFrame(1, R"({"type":"stream-start","id":"s","streamId":5})");
    EXPECT_EQ(nextLine(p), json({{"type", "ok"}, {"id", "s"}}));
    p.writeFrame(2, pcmFrame(5, 1.5, 0.3));
    p.writeFrame(2, pcmFrame(77, 1.0, 0.3));  // no such stream: dropped
    const json partial = nextLine(p);
    EXPECT_EQ(partial["type"], "partial");
    EXPECT_EQ(partial["streamId"], 5);
    EXPECT_EQ(partial["finalText"], "");
    EXPECT_EQ(partial["nonFinalText"], "hello world");
    EXPECT_FALSE(partial.contains("id"));
    p.writeFrame(1, R"({"type":"stream-finish","id":"f","streamId":5})");
    const json final = nextLine(p);
    EXPECT_EQ(final["type"], "stream-final");
    EXPECT_EQ(final["id"], "f");
    EXPECT_EQ(final["streamId"], 5);
    EXPECT_EQ(final["text"], "hello world");
    EXPECT_EQ(final["audioSeconds"], 1.5);
    p.writeFrame(1, R"({"type":"stream-finish","id":"g","streamId":5})");
    EXPECT_EQ(nextLine(p)["message"], "no stream 5");
    // End of input inside a header ends the daemon quietly.
    p.write(std::vector<std::uint8_t>{1, 0});
    p.closeStdin();
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.readAll(), "");
}

TEST(WordloomDaemon, FailedLoadIsFatalWithStatusTwo) {
    TempDir dir;
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", dir.path()}));
    const json line = nextLine(p);
    EXPECT_EQ(line["type"], "error");
    EXPECT_EQ(line["fatal"], true);
    EXPECT_EQ(line["message"].get<std::string>().rfind("load failed: ", 0), 0u);
    EXPECT_EQ(p.wait(), 2);
}

// "quit" while file jobs run and a stream is live ends the daemon with status 0: the jobs still
// queued never answer and the engine is not torn down under the work thread. At the end of input
// instead every job and finish asked for answers first, in order. Either way what is written is
// whole lines. The jobs' long ids overfill the output pipe, so the end arrives while replies wait.
TEST(WordloomDaemon, QuitAbandonsQueuedJobsAndTheEndOfInputAnswersThemAll) {
    TempDir dir;
    const std::string shortWav = toneWav(dir, "short.wav", 0.5), hours = dir.file("hours.flac");
    // An hour of audio: seconds of work, still running when the end comes.
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(toneWav(dir, "minute.wav", 60.0), 3600, hours));
    const std::string longId(100000, 'i');
    const int rounds = stressRounds(4);
    for (int i = 0; i < rounds; ++i) {
        const bool quit = i % 2 == 0;
        SCOPED_TRACE("round " + std::to_string(i) + (quit ? " (quit)" : " (end of input)"));
        ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
        ASSERT_EQ(nextLine(p)["type"], "ready");
        p.writeFrame(1, R"({"type":"stream-start","id":"s","streamId":1})");
        ASSERT_EQ(nextLine(p)["type"], "ok");
        p.writeFrame(2, pcmFrame(1, 1.5, 0.3));
        std::vector<std::string> asked;
        for (int j = 0; j < 4; ++j) {
            asked.push_back(longId + std::to_string(j));
            p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", asked.back()}, {"filePath", shortWav}}).dump());
        }
        p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", "last"}, {"filePath", hours}}).dump());
        p.writeFrame(1, R"({"type":"stream-finish","id":"f","streamId":1})");
        asked.insert(asked.end(), {"last", "f"});
        const auto begun = p.readBytes(1000);
        ASSERT_TRUE(begun);
        if (quit) p.writeFrame(1, R"({"type":"quit"})");
        else p.closeStdin();
        // Lets the daemon take the end while its output still waits (an ordering aid only).
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + i % 7));
        const std::string rest = std::string(begun->begin(), begun->end()) + p.readAll(std::chrono::seconds(120));
        EXPECT_EQ(p.wait(), 0) << p.stderrText();
        std::vector<std::string> answered;
        std::size_t at = 0;
        for (std::size_t nl; (nl = rest.find('\n', at)) != std::string::npos; at = nl + 1) {
            const json line = json::parse(rest.substr(at, nl - at));
            if (line.contains("id")) answered.push_back(line["id"].get<std::string>());
            const json id = line.value("id", json());
            if (id == "last") {
                EXPECT_EQ(line["type"], "result") << line.dump().substr(0, 300);
            } else if (id == "f") {
                EXPECT_EQ(line["type"], "stream-final") << line;
            }
        }
        EXPECT_EQ(at, rest.size()) << "a partial line at the end";
        if (quit) {
            EXPECT_EQ(std::count(answered.begin(), answered.end(), "last"), 0);
            EXPECT_EQ(std::count(answered.begin(), answered.end(), "f"), 0);
        } else {
            EXPECT_EQ(answered, asked);
        }
        // Standard error holds the daemon's own lines and nothing else (no fault report).
        const std::string err = p.stderrText();
        for (std::size_t b = 0, e; b < err.size(); b = e + 1) {
            e = err.find('\n', b);
            if (e == std::string::npos) e = err.size();
            EXPECT_EQ(err.compare(b, 11, "[wordloom] "), 0) << err.substr(b, 300);
            if (err.compare(b, 11, "[wordloom] ") != 0) break;
        }
    }
}

// Every reply owed when the host sends "quit" or closes the input is written, however slowly or
// late the host reads; a host that closes its end is gone, and the daemon ends at once, saying how
// many replies it could not write.
TEST(WordloomDaemon, EveryReplyOwedAtQuitOrTheEndOfInputWaitsForTheHostUntilItIsGone) {
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "quit, the input left open" : "the end of input");
        tavro::testsupport::expectEveryPaceServed(
            [quit] {
                auto p =
                    std::make_shared<ProcessDriver>(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
                EXPECT_EQ(nextLine(*p)["type"], "ready");
                tavro::testsupport::OwingDaemon owing{p, p.get(), {}};
                for (int i = 0; i < 8000; ++i) {
                    p->writeFrame(1, json({{"type", "ping"}, {"id", i}}).dump());
                    owing.owed.push_back(json({{"type", "pong"}, {"id", i}}).dump());
                }
                if (quit) p->writeFrame(1, R"({"type":"quit"})");
                else p->closeStdin();
                return owing;
            },
            "[wordloom] ");
    }
}

// Standard output on a disk that takes nothing: said once, with its cause, and a non-zero end.
TEST(WordloomDaemon, AnOutputThatCannotBeWrittenIsSaidAndEndsTheDaemon) {
    ProcessOptions options = withArgs({"daemon", "--model", tinyModel()});
    options.stdoutPath = "/dev/full";
    ProcessDriver p(binPath("wordloom"), options);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 1);
    EXPECT_NE(p.stderrText().find(
                  "[wordloom] cannot write standard output: No space left on device; 1 reply could not be written\n"),
              std::string::npos)
        << p.stderrText();
}

// A stream whose decoding throws gets an error event of its own and is dropped; a finish that throws
// answers with an error; the daemon goes on serving the other streams and commands.
TEST(WordloomDaemon, AFailingStreamDecodeBecomesThatStreamsError) {
    // Without an "<|en|>" piece the English prompt is two tokens shorter than the French one, which
    // no longer fits the decoder's position table: French decodes throw, English ones work.
    EditedWordloomModel m;
    m.edit("vocab.json", [](json& v) {
        for (auto& piece : v)
            if (piece == "<|en|>") piece = "<|xx|>";
    });
    m.edit("config.json", [](json& c) { c["transf_decoder"]["config_dict"]["max_sequence_length"] = 8; });
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", m.path}));
    ASSERT_EQ(nextLine(p)["type"], "ready") << p.stderrText();

    p.writeFrame(1, R"({"type":"stream-start","id":"s","streamId":5,"language":"fr"})");
    ASSERT_EQ(nextLine(p)["type"], "ok");
    p.writeFrame(2, pcmFrame(5, 1.5, 0.3));
    const json failed = nextLine(p);
    EXPECT_EQ(failed["type"], "error") << failed;
    EXPECT_EQ(failed["streamId"], 5) << failed;
    EXPECT_NE(failed["message"].get<std::string>().find("decoder position"), std::string::npos) << failed;
    p.writeFrame(1, R"({"type":"ping","id":1})");
    EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 1}}));
    p.writeFrame(1, R"({"type":"stream-finish","id":"f5","streamId":5})");
    EXPECT_EQ(nextLine(p), json({{"type", "error"}, {"id", "f5"}, {"message", "no stream 5"}}));

    // A finish that throws: too little audio for a tick to decode, enough for the final transcription.
    p.writeFrame(1, R"({"type":"stream-start","id":"t","streamId":6,"language":"fr"})");
    ASSERT_EQ(nextLine(p)["type"], "ok");
    p.writeFrame(2, pcmFrame(6, 0.2, 0.3));
    p.writeFrame(1, R"({"type":"stream-finish","id":"f6","streamId":6})");
    const json finishFailed = nextLine(p);
    EXPECT_EQ(finishFailed["type"], "error") << finishFailed;
    EXPECT_EQ(finishFailed["id"], "f6");
    EXPECT_EQ(finishFailed["streamId"], 6);

    // English streams still decode and finish.
    p.writeFrame(1, R"({"type":"stream-start","id":"u","streamId":7,"language":"en"})");
    ASSERT_EQ(nextLine(p)["type"], "ok");
    p.writeFrame(2, pcmFrame(7, 1.5, 0.3));
    EXPECT_EQ(nextLine(p)["type"], "partial");
    p.writeFrame(1, R"({"type":"stream-finish","id":"f7","streamId":7})");
    const json final = nextLine(p);
    EXPECT_EQ(final["type"], "stream-final") << final;
    EXPECT_EQ(final["streamId"], 7);
    p.writeFrame(1, R"({"type":"quit"})");
    EXPECT_EQ(p.wait(), 0);
}

// A vocabulary that holds none of the prompt prefix cannot decode anything: the daemon reports a
// failed load with status 2, the command line its own error with status 1.
TEST(WordloomDaemon, AVocabularyWithoutPromptPiecesFailsToLoad) {
    EditedWordloomModel m;
    m.edit("vocab.json", [](json& v) {
        for (auto& piece : v)
            if (piece == "<|startofcontext|>" || piece == "<|startoftranscript|>" || piece == "<|emo:undefined|>")
                piece = "\u2581unused" + std::to_string(&piece - &v[0]);
    });
    ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", m.path}));
    const json line = nextLine(p);
    EXPECT_EQ(line["type"], "error");
    EXPECT_EQ(line["fatal"], true);
    EXPECT_EQ(line["message"].get<std::string>().rfind("load failed: vocab.json holds none of the prompt pieces", 0),
              0u)
        << line;
    EXPECT_EQ(p.wait(), 2);

    TempDir dir;
    const Outcome r = run({"transcribe", "--model", m.path, "--audio", toneWav(dir, "a.wav", 1.0)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("wordloom: vocab.json holds none of the prompt pieces", 0), 0u) << r.err;
}

// Sizes in config.json that disagree with the checkpoint are refused before the network's parameters
// are allocated: the refusal costs no more memory than the small checkpoint itself.
TEST(WordloomCommandLine, OversizedConfigurationIsRefusedBeforeAllocating) {
    TempDir dir;
    const std::string wav = toneWav(dir, "a.wav", 1.0);
    const std::vector<std::pair<const char*, std::function<void(json&)>>> oversized = {
        {"wide encoder", [](json& c) { c["encoder"]["d_model"] = 2048; }},
        {"wide decoder", [](json& c) { c["transf_decoder"]["config_dict"]["inner_size"] = 1 << 20; }},
        {"large vocabulary", [](json& c) { c["vocab_size"] = 1 << 21; }},
    };
    for (const auto& [name, change] : oversized) {
        EditedWordloomModel m;
        m.edit("config.json", change);
        const MeasuredRun r = runMeasured({"transcribe", "--model", m.path, "--audio", wav});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err.rfind("wordloom: checkpoint does not match the model: ", 0), 0u) << name << ": " << r.err;
        EXPECT_GT(r.peakKiB, 0) << name;
        EXPECT_LT(r.peakKiB, 200 * 1024) << name;
    }
}

// Fields that size no tensor but the encoder's work: the relative position table and the longest
// clip the encoder attends over at once. A model folder asking for more is refused at load.
TEST(WordloomCommandLine, ConfigurationThatSizesTheEncoderBeyondItsBoundIsRefusedAtLoad) {
    TempDir dir;
    const std::string wav = toneWav(dir, "long.wav", 200.0);
    const std::vector<std::tuple<const char*, std::string, std::function<void(json&)>>> oversized = {
        {"position table", "encoder.pos_emb_max_len", [](json& c) { c["encoder"]["pos_emb_max_len"] = 1 << 20; }},
        {"endless clip", "max_audio_clip_s", [](json& c) { c["max_audio_clip_s"] = 1e300; }},
        {"clip at a high rate", "max_audio_clip_s", [](json& c) { c["sample_rate"] = 768000; }},
    };
    for (const auto& [name, field, change] : oversized) {
        EditedWordloomModel m;
        m.edit("config.json", change);
        const MeasuredRun r = runMeasured({"transcribe", "--model", m.path, "--audio", wav});
        EXPECT_EQ(r.status, 1) << name;
        // Refused by the field's own range as the file is read, or by what it asks of the encoder.
        EXPECT_TRUE(r.err.rfind("wordloom: invalid config.json: " + field, 0) == 0 ||
                    r.err.rfind("wordloom: config.json: \"" + field + "\"", 0) == 0)
            << name << ": " << r.err;
        EXPECT_LT(r.peakKiB, 200 * 1024) << name;
    }
}

// A two-hour recording costs the command line and the daemon what a minute does: the file is read
// as the chunks move forward (its 16 kHz samples would be 460 MB), with the same transcript.
TEST(WordloomCommandLine, ATwoHourFileIsReadInChunksNotHeldWhole) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    TempDir dir;
    const std::string minute = dir.file("minute.wav"), hours = dir.file("hours.flac");
    auto audio = tavro::testsupport::toneFrames(3 * 16000, 16000, {300.0}, 0.3);
    audio.resize(60 * 16000, 0.0f);
    tavro::testsupport::writeWav(minute, audio, 1, 16000);
    ASSERT_TRUE(tavro::testsupport::makeLongFlac(minute, 7200, hours));
    // The jobs are CPU work whose length follows the machine's load (two seconds here take forty on
    // one loaded core), and their speed is no part of this test: each is waited for until it ends,
    // all of them within one budget below the test's own timeout.
    const auto budgetEnd = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    const auto jobWait = [&] {
        return std::max(std::chrono::milliseconds(1), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          budgetEnd - std::chrono::steady_clock::now()));
    };
    const Outcome small = run({"transcribe", "--json", "--model", tinyModel(), "--audio", minute}, jobWait());
    ASSERT_EQ(small.status, 0) << small.err;
    const Outcome big = run({"transcribe", "--json", "--model", tinyModel(), "--audio", hours}, jobWait());
    ASSERT_EQ(big.status, 0) << big.err;
    const json s = json::parse(small.out), b = json::parse(big.out);
    EXPECT_EQ(b["audioSeconds"], 7200.0);
    EXPECT_EQ(b["text"], "hello world");
    EXPECT_EQ(b["segments"], s["segments"]);
    EXPECT_LT(big.peakKb, small.peakKb + 64 * 1024) << "one minute: " << small.peakKb << " KB";

    // The daemon's file job in spans, taken in the order given: the second lies before the first.
    const auto daemonPeak = [&](const std::string& file, json& reply) {
        ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
        EXPECT_EQ(nextLine(p)["type"], "ready");
        p.writeFrame(
            1, json({{"type", "transcribe-file"}, {"id", 1}, {"filePath", file}, {"segments", {{50, 59}, {1, 2.5}}}})
                   .dump());
        reply = nextLine(p, jobWait());
        p.writeFrame(1, R"({"type":"ping","id":2})");
        EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 2}}));
        p.closeStdin();
        EXPECT_EQ(p.wait(std::chrono::seconds(30)), 0);
        return p.peakResidentKilobytes().value_or(0);
    };
    json smallSpans, bigSpans;
    const long smallPeak = daemonPeak(minute, smallSpans);
    const long bigPeak = daemonPeak(hours, bigSpans);
    ASSERT_EQ(bigSpans["type"], "result") << bigSpans;
    EXPECT_EQ(bigSpans["timings"]["audioSeconds"], 7200.0);
    EXPECT_EQ(bigSpans["segments"], smallSpans["segments"]);
    ASSERT_EQ(bigSpans["segments"].size(), 1u) << bigSpans;
    EXPECT_EQ(bigSpans["segments"][0]["start"], 1.0);
    EXPECT_EQ(bigSpans["segments"][0]["end"], 2.5);
    EXPECT_LT(bigPeak, smallPeak + 64 * 1024) << "one minute: " << smallPeak << " KB";
}

namespace {

enum class StandIn { pipe, folder, device };
constexpr StandIn kStandIns[] = {StandIn::pipe, StandIn::folder, StandIn::device};

std::string standInName(StandIn s) {
    return s == StandIn::pipe ? "a pipe" : s == StandIn::folder ? "a folder" : "/dev/zero";
}

void putStandIn(const std::string& path, StandIn s) {
    std::filesystem::remove_all(path);
    if (s == StandIn::pipe) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (s == StandIn::folder) {
        std::filesystem::create_directory(path);
    } else {
        std::filesystem::create_symlink("/dev/zero", path);
    }
}

}  // namespace

// A pipe, a folder or a device where a file belongs: the host's audio is refused by its job,
// naming the file, and the next command is served; a model file ends the start, naming it.
TEST(WordloomDaemon, APipeAFolderOrADeviceInPlaceOfAFileIsRefusedNamingIt) {
    TempDir dir;
    const std::string audio = dir.file("audio.wav");
    {
        ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", tinyModel()}));
        ASSERT_EQ(nextLine(p)["type"], "ready");
        for (const StandIn s : kStandIns) {
            SCOPED_TRACE(standInName(s));
            putStandIn(audio, s);
            p.writeFrame(1, json({{"type", "transcribe-file"}, {"id", "f"}, {"filePath", audio}}).dump());
            const json reply = nextLine(p);
            EXPECT_EQ(reply["type"], "error") << reply;
            EXPECT_NE(reply.value("message", "").find("audio.wav: is a"), std::string::npos) << reply;
            p.writeFrame(1, R"({"type":"ping","id":1})");
            EXPECT_EQ(nextLine(p), json({{"type", "pong"}, {"id", 1}}));
        }
        p.writeFrame(1, R"({"type":"quit"})");
        EXPECT_EQ(p.wait(), 0);
    }
    for (const char* file : {"config.json", "vocab.json", "model.safetensors"}) {
        for (const StandIn s : kStandIns) {
            SCOPED_TRACE(std::string(file) + " is " + standInName(s));
            EditedWordloomModel model;
            const std::string path = model.path + "/" + file;
            putStandIn(path, s);
            ProcessDriver p(binPath("wordloom"), withArgs({"daemon", "--model", model.path}, true));
            const json line = nextLine(p);
            EXPECT_EQ(line["type"], "error") << line;
            EXPECT_EQ(line["fatal"], true);
            const std::string message = line.value("message", "");
            EXPECT_EQ(message.rfind("load failed: ", 0), 0u) << message;
            EXPECT_NE(message.find(path), std::string::npos) << message;
            EXPECT_EQ(p.wait(), 2);
        }
    }
}

// A vocabulary that is one long flat array of strings, just under the vocabulary's ceiling and far
// past it, read by a wordloom held to 4 GB of address space: the daemon's fatal reply names the file
// and it ends with its own status instead of a signal, at a small multiple of the file's size; the
// command line refuses the larger one naming it too.
TEST(WordloomLargeMemory, AFlatVocabularyJustUnderAndFarPastTheCeilingIsTheFilesErrorAtASmallCost) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    constexpr std::size_t kCeiling = tavro::input_kind::vocabulary.maxBytes;
    struct Case {
        const char* name;
        std::size_t bytes;
        std::string why;  // in the error, besides the file's name
    };
    const Case cases[] = {
        // Read, and refused for holding more pieces than the model has rows.
        {"just under the ceiling", kCeiling - 1024, "vocab.json holds "},
        // Refused for its size before a byte is read.
        {"250 MB", 250'000'000, "250000000 bytes is more than a vocabulary may hold (" + std::to_string(kCeiling)},
    };
    const auto limited = [](std::vector<std::string> args, bool devNullInput) {
        args.insert(args.begin(), {"--as=" + std::to_string(std::uint64_t{4} << 30), binPath("wordloom")});
        return withArgs(std::move(args), devNullInput);
    };
    TempDir dir;
    const std::string wav = toneWav(dir, "a.wav", 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditedWordloomModel m;
        // Empty strings: the most values, and the most pieces, a byte of text can hold.
        tavro::testsupport::writeFlatJsonArray(m.path + "/vocab.json", c.bytes, "\"\"");
        {
            ProcessDriver p("/usr/bin/prlimit", limited({"daemon", "--model", m.path}, false));
            const json line = nextLine(p, std::chrono::seconds(120));
            EXPECT_EQ(line.value("type", ""), "error") << line << p.stderrText();
            EXPECT_EQ(line.value("fatal", false), true) << line;
            const std::string message = line.value("message", "");
            EXPECT_EQ(message.rfind("load failed: ", 0), 0u) << message;
            EXPECT_NE(message.find("vocab.json"), std::string::npos) << message;
            EXPECT_NE(message.find(c.why), std::string::npos) << message;
            EXPECT_EQ(p.wait(std::chrono::seconds(60)), 2) << p.stderrText();
            // The tiny model, the runtime and the file's value, which the JSON reader holds to its
            // factor (an empty string costs its value and its text's storage, some 20 times its three
            // bytes); the pieces add nothing once there are more than the model has rows.
            const std::size_t read = std::min(c.bytes, kCeiling);
            EXPECT_LT(double(p.peakResidentKilobytes().value_or(0)) * 1024.0,
                      150e6 + double(tavro::kJsonMemoryFactor * read + tavro::kJsonMemorySlack))
                << p.peakResidentKilobytes().value_or(0) << " kB";
        }
        if (c.bytes <= kCeiling) continue;
        ProcessDriver p("/usr/bin/prlimit", limited({"transcribe", "--model", m.path, "--audio", wav}, true));
        EXPECT_EQ(p.readAll(std::chrono::seconds(120)), "");
        EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
        const std::string err = p.stderrText();
        EXPECT_EQ(err.rfind("wordloom: ", 0), 0u) << err;
        EXPECT_NE(err.find(m.path + "/vocab.json: " + c.why), std::string::npos) << err;
    }
}
