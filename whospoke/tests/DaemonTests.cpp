// The whospoke daemon as the host drives it: JSON lines in, one sorted-key JSON line out each.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "WhospokeRig.hpp"
#include "testsupport/HostPaces.hpp"

namespace whospoke::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* kReady =
    R"({"capabilities":["diarize","embed-turns","embed-speakers"],"type":"ready","version":2})";

TEST(WhospokeDaemon, AnswersEachLineAndEndsOnShutdown) {
    Rig rig;
    Daemon d(rig, rig.modelArgs());
    EXPECT_EQ(d.ready, kReady);
    // Blank and white-space lines get no answer: the next reply belongs to the ping after them.
    d.driver().write("\n   \n\t\r\n");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
    EXPECT_EQ(d.rawRequest("{\"id\":\"7\",\"type\":\"ping\"}\r"), R"({"id":"7","type":"pong"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"PING"})"), R"({"id":null,"message":"unknown command: PING","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"pi\u0000ng\u202e\u2028x"})"),
              R"({"id":null,"message":"unknown command: pi\\u{0}ng\\u{202e}\\u{2028}x","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"diarize"})"), R"({"id":null,"message":"missing filePath","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"(["x","embed-speakers"])"), R"({"id":"x","message":"missing filePath","type":"error"})");
    const json bad = json::parse(d.rawRequest(R"({"id":7,"type":"ping"})"));
    EXPECT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad["message"].get<std::string>().rfind(
                  "bad command: invalid type: integer `7`, expected a string at line 1 column ", 0),
              0u);
    EXPECT_EQ(d.request(json::parse(R"({"type":"ping","cleanup":null})"))["message"].get<std::string>().rfind(
                  "bad command: invalid type: null, expected a boolean", 0),
              0u);
    EXPECT_EQ(d.rawRequest(R"({"type":"ping"}{"type":"ping"})").find("bad command: trailing characters"), 12u);

    d.driver().writeLine(R"({"type":"shutdown"})");
    EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(d.driver().readAll(), "");
}

TEST(WhospokeDaemon, EndOfInputEndsItAndAMissingAudioFileIsNotLookedAt) {
    Rig rig;
    auto args = rig.modelArgs();
    args.push_back("/nope/never.wav");
    Daemon d(rig, args);
    EXPECT_EQ(d.ready, kReady);
    d.driver().write(R"({"type":"ping"})");  // a last line without its line feed is still a request
    d.driver().closeStdin();
    EXPECT_EQ(d.driver().readLine(), R"({"id":null,"type":"pong"})");
    EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
}

TEST(WhospokeDaemon, DiarizesAndCleansUpRegularFilesOnly) {
    Rig rig;
    Daemon d(rig, rig.modelArgs());
    // The file goes after the reply; requests are served in order, so a pong means it is done.
    const auto settled = [&] { ASSERT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})"); };
    const std::string wav = rig.wav("meeting.wav", fourTurns());
    const json result =
        d.request({{"id", "m1"}, {"type", "diarize"}, {"filePath", wav}, {"threshold", 0.5}, {"cleanup", true}});
    EXPECT_EQ(result["id"], "m1");
    EXPECT_EQ(result["type"], "result");
    EXPECT_EQ(result["numSpeakers"], 2);
    EXPECT_EQ(result["spans"].size(), 4u);
    EXPECT_LE(tavro::testsupport::longestFraction(result["spans"].dump()), 3u)
        << "times to the millisecond: " << result;
    settled();
    EXPECT_FALSE(fs::exists(wav));

    // A failed request removes its file as well.
    const std::string text = rig.dir.file("notes.wav");
    std::ofstream(text) << "not audio";
    const json failed = d.request({{"type", "diarize"}, {"filePath", text}, {"cleanup", true}});
    EXPECT_EQ(failed["message"], "failed to read WAV file: " + text + ": Ill-formed WAVE file: no RIFF tag found");
    settled();
    EXPECT_FALSE(fs::exists(text));

    // What is not a regular file stays, whatever the request asked.
    const std::string folder = rig.dir.file("folder.wav");
    fs::create_directory(folder);
    const std::string target = rig.wav("target.wav", meeting({{'A', 1}}));
    const std::string link = rig.dir.file("link.wav");
    fs::create_symlink(target, link);
    for (const auto& path : {folder, link}) {
        const json r = d.request({{"type", "diarize"}, {"filePath", path}, {"cleanup", true}, {"numSpeakers", 1}});
        settled();
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << r;
    }
    EXPECT_TRUE(fs::exists(target));

    // A missing file with clean-up gives the audio error and nothing more.
    const json missing =
        d.request({{"id", "z"}, {"type", "diarize"}, {"filePath", rig.dir.file("gone.wav")}, {"cleanup", true}});
    EXPECT_EQ(missing["message"],
              "failed to read WAV file: " + rig.dir.file("gone.wav") + ": No such file or directory");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
}

// A path holding a NUL names no file the system can open: every file command refuses it as sent,
// and the file before the NUL is neither read nor removed.
TEST(WhospokeDaemon, APathHoldingANulIsRefusedAsSentAndNothingIsRemoved) {
    Rig rig;
    Daemon d(rig, rig.modelArgs());
    const std::string wav = rig.wav("meeting.wav", fourTurns());
    for (const char* type : {"diarize", "embed-turns", "embed-speakers"}) {
        for (const auto& [path, shown] :
             {std::pair{wav + std::string("\0.txt", 5), wav + "\\0.txt"},
              std::pair{wav + std::string(1, '\0'), wav + "\\0"}, std::pair{std::string("\0", 1) + wav, "\\0" + wav}}) {
            json request = {{"id", type}, {"type", type}, {"filePath", path}, {"cleanup", true}};
            if (std::string(type) == "embed-speakers")
                request["speakers"] = json::array({{{"id", "A"}, {"spans", {{0.0, 1.0}}}}});
            const json r = d.request(request);
            EXPECT_EQ(r, json({{"id", type},
                               {"message", "filePath holds a NUL character, which no path can: " + shown},
                               {"type", "error"}}));
            EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
            EXPECT_TRUE(fs::exists(wav)) << type;
        }
    }
    EXPECT_EQ(d.request({{"id", "m"}, {"type", "diarize"}, {"filePath", wav}, {"threshold", 0.5}})["numSpeakers"], 2);
}

TEST(WhospokeDaemon, NoRequestInheritsAnotherRequestsClustering) {
    Rig rig;
    const std::string wav = rig.wav("meeting.wav", fourTurns());
    auto oneShotArgs = rig.modelArgs();
    oneShotArgs.push_back(wav);
    const RunResult fresh = rig.once(oneShotArgs);
    ASSERT_EQ(fresh.status, 0) << fresh.err;

    Daemon d(rig, rig.modelArgs());
    const json single = d.request({{"type", "diarize"}, {"filePath", wav}, {"numSpeakers", 1}});
    EXPECT_EQ(single["numSpeakers"], 1);
    // The library would keep one cluster for these; they are refused instead.
    for (const json& bad : {json{{"id", "a"}, {"type", "diarize"}, {"filePath", wav}, {"threshold", -1}},
                            json{{"id", "b"}, {"type", "embed-turns"}, {"filePath", wav}, {"threshold", -0.25}}}) {
        const json r = d.request(bad);
        EXPECT_EQ(r["type"], "error");
        EXPECT_EQ(r["message"].get<std::string>().rfind("invalid threshold -", 0), 0u) << r;
    }
    json estimated = d.request({{"type", "diarize"}, {"filePath", wav}, {"numSpeakers", 0}});
    estimated.erase("id");
    estimated.erase("type");
    EXPECT_EQ(estimated, json::parse(fresh.out));
}

TEST(WhospokeDaemon, InvalidUtf8DeepAndLongLinesAreBadCommandsAndTheDaemonGoesOn) {
    Rig rig;
    Daemon d(rig, rig.modelArgs());
    EXPECT_EQ(d.rawRequest("{\"type\":\"ping\",\"id\":\"\xff\xfe\"}"),
              R"({"message":"bad command: invalid UTF-8 at line 1 column 22","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping","id":)" + std::string(100000, '[') + std::string(100000, ']') + "}"),
              R"({"message":"bad command: recursion limit exceeded at line 1 column 148","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping"})" + std::string(5 << 20, ' ')),
              R"({"message":"bad command: command longer than 4194304 bytes","type":"error"})");
    EXPECT_EQ(d.rawRequest(R"({"type":"ping","id":"after"})"), R"({"id":"after","type":"pong"})");
    d.driver().closeStdin();
    EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
}

TEST(WhospokeDaemon, AReadErrorEndsItWithAStatusAndALine) {
    Rig rig;
    // Standard input is a folder: every read fails.
    ProcessOptions options;
    options.args = {"-c", "exec \"$0\" \"$@\" < \"$WHOSPOKE_STDIN\"", tavro::testsupport::binPath("whospoke")};
    const auto models = rig.modelArgs();
    options.args.insert(options.args.end(), models.begin(), models.end());
    options.args.push_back("--daemon");
    options.env = rig.env();
    options.env["WHOSPOKE_STDIN"] = rig.dir.path();
    ProcessDriver p("/bin/sh", options);
    EXPECT_EQ(p.readLine(std::chrono::seconds(60)), kReady);
    EXPECT_EQ(p.wait(std::chrono::seconds(30)), 1);
    EXPECT_EQ(p.stderrText(), "error: failed to read standard input: Is a directory\n");
}

TEST(WhospokeDaemon, EmbedsTurnsWithWindowsOverLongTurns) {
    Rig rig;
    Daemon d(rig, rig.modelArgs());
    const std::string wav = rig.wav("long.wav", meeting({{'A', 10}, {'B', 10}, {'A', 4}, {'.', 1}}));
    const json r = d.request({{"id", "t"}, {"type", "embed-turns"}, {"filePath", wav}, {"numSpeakers", 1}});
    ASSERT_EQ(r["type"], "result") << r;
    EXPECT_EQ(r["dim"], 16);
    const auto& turns = r["turns"];
    ASSERT_EQ(turns.size(), 3u) << r;  // numSpeakers is not read: two speakers are estimated
    EXPECT_NE(turns[0]["speaker"], turns[1]["speaker"]);
    EXPECT_EQ(turns[0]["speaker"], turns[2]["speaker"]);
    // 10 s turns get three 6 s windows, the 4 s turn one.
    EXPECT_EQ(turns[0]["embeddings"].size(), 3u);
    EXPECT_EQ(turns[1]["embeddings"].size(), 3u);
    EXPECT_EQ(turns[2]["embeddings"].size(), 1u);
    for (const auto& turn : turns) {
        const std::string times = json{turn["start"], turn["end"]}.dump();
        EXPECT_LE(tavro::testsupport::longestFraction(times), 3u) << "times to the millisecond: " << times;
    }
    for (const auto& turn : turns)
        for (const auto& e : turn["embeddings"]) EXPECT_EQ(e.size(), 16u);
    // The voices decide the vectors.
    EXPECT_GT(cosine(turns[0]["embeddings"][0], turns[2]["embeddings"][0]), 0.95);
    EXPECT_LT(cosine(turns[0]["embeddings"][0], turns[1]["embeddings"][0]), 0.5);

    // No speech: no turns, and no error.
    const std::string quiet = rig.wav("quiet.wav", meeting({{'.', 5}}));
    const json none = d.request({{"type", "embed-turns"}, {"filePath", quiet}});
    EXPECT_EQ(none["turns"], json::array()) << none;
}

enum class StandIn { pipe, folder, device };
constexpr StandIn kStandIns[] = {StandIn::pipe, StandIn::folder, StandIn::device};

std::string standInName(StandIn s) {
    return s == StandIn::pipe ? "a pipe" : s == StandIn::folder ? "a folder" : "/dev/zero";
}

void putStandIn(const std::string& path, StandIn s) {
    fs::remove_all(path);
    if (s == StandIn::pipe) {
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else if (s == StandIn::folder) {
        fs::create_directory(path);
    } else {
        fs::create_symlink("/dev/zero", path);
    }
}

// A WAV that holds less than its header states is the command's error naming the file, however
// many chunks stand before its data, and the next line is served; whole, it is diarized.
TEST(WhospokeDaemon, ACutFileIsAnErrorNamingItWhateverStandsBeforeItsData) {
    Rig rig;
    const std::string plain = rig.wav("plain.wav", fourTurns());
    Daemon d(rig, rig.modelArgs());
    for (const int chunks : {0, 65, 300}) {
        SCOPED_TRACE(chunks);
        const std::string whole = rig.dir.file("whole-" + std::to_string(chunks) + ".wav"),
                          cut = rig.dir.file("cut-" + std::to_string(chunks) + ".wav");
        tavro::testsupport::withChunksBeforeData(plain, whole, chunks);
        tavro::testsupport::truncateCopy(whole, cut, tavro::testsupport::fileSize(whole) - 2 * 16000);
        const json read = d.request({{"id", "w"}, {"type", "diarize"}, {"filePath", whole}});
        EXPECT_EQ(read["type"], "result") << read;
        const json refused = d.request({{"id", "c"}, {"type", "diarize"}, {"filePath", cut}});
        EXPECT_EQ(refused["type"], "error") << refused;
        EXPECT_NE(refused.value("message", "").find(cut), std::string::npos) << refused;
        EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
    }
}

// A float sample that is no number (NaN, either infinity, in any channel) is the command's error
// naming the file and the sample, on every command and on the command line; the next line is
// served. A finite sample beyond full scale is sound.
TEST(WhospokeDaemon, ASampleThatIsNoNumberIsTheFilesError) {
    Rig rig;
    const auto withValue = [&](const std::string& name, int channels, std::size_t at, float value) {
        std::vector<float> samples = fourTurns();
        if (channels == 2) {
            std::vector<float> stereo;
            for (float v : samples) stereo.insert(stereo.end(), {v, v});
            samples = std::move(stereo);
        }
        samples[at] = value;
        const std::string path = rig.dir.file(name);
        tavro::testsupport::writeWav(path, samples, channels, 16000, true);
        return path;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        std::string file, description;
    } bad[] = {
        {withValue("nan.wav", 1, 40000, nan), "The sample at frame 40000 of channel 1 is not a finite number."},
        {withValue("inf.wav", 1, 3, inf), "The sample at frame 3 of channel 1 is not a finite number."},
        {withValue("minus-inf.wav", 2, 2 * 1000 + 1, -inf),
         "The sample at frame 1000 of channel 2 is not a finite number."},
    };
    Daemon d(rig, rig.modelArgs());
    for (const auto& b : bad) {
        for (const char* type : {"diarize", "embed-turns", "embed-speakers"}) {
            SCOPED_TRACE(std::string(type) + " of " + b.file);
            const json r = d.request({{"id", "n"}, {"type", type}, {"filePath", b.file}});
            EXPECT_EQ(r["type"], "error") << r;
            EXPECT_EQ(r.value("message", ""),
                      "failed to read WAV file: " + b.file + ": WAV sample read error: " + b.description)
                << r;
            EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
        }
    }
    const json loud =
        d.request({{"id", "l"}, {"type", "diarize"}, {"filePath", withValue("loud.wav", 1, 40000, 1.5f)}});
    EXPECT_EQ(loud["type"], "result") << loud;
    auto args = rig.modelArgs();
    args.push_back(bad[0].file);
    const RunResult once = rig.once(args);
    EXPECT_EQ(once.status, 1);
    EXPECT_EQ(once.out, "");
    EXPECT_EQ(once.err, "error: failed to read WAV file: " + bad[0].file +
                            ": WAV sample read error: " + bad[0].description + "\n");
}

// A pipe, a folder or a device where a file belongs (the host's audio, either model) is refused
// by the command that reads it, naming the file, and the next line is served.
TEST(WhospokeDaemon, APipeAFolderOrADeviceInPlaceOfAFileIsRefusedNamingIt) {
    Rig rig;
    const std::string audio = rig.dir.file("audio.wav");
    {
        Daemon d(rig, rig.modelArgs());
        for (const StandIn s : kStandIns) {
            putStandIn(audio, s);
            for (const char* type : {"diarize", "embed-turns", "embed-speakers"}) {
                SCOPED_TRACE(std::string(type) + " of " + standInName(s));
                const json r = d.request({{"id", "a"}, {"type", type}, {"filePath", audio}, {"cleanup", true}});
                EXPECT_EQ(r["type"], "error") << r;
                EXPECT_NE(r.value("message", "").find(audio), std::string::npos) << r;
                EXPECT_TRUE(fs::exists(fs::symlink_status(audio))) << "only a regular file is cleaned up";
                EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
            }
        }
    }
    // The models are read at start: one that is no regular file ends the start, naming it.
    const std::string seg = rig.dir.file("seg.onnx"), emb = rig.dir.file("emb.onnx");
    const auto freshModels = [&] {
        for (const auto& [copy, name] : {std::pair{seg, "segmentation.onnx"}, std::pair{emb, "embedding.onnx"}}) {
            fs::remove_all(copy);
            fs::copy_file(model(name), copy);
        }
    };
    for (const std::string* broken : {&seg, &emb}) {
        for (const StandIn s : kStandIns) {
            SCOPED_TRACE(*broken + " is " + standInName(s));
            freshModels();
            putStandIn(*broken, s);
            auto args = rig.modelArgs(seg, emb);
            args.push_back("--daemon");
            const RunResult r = rig.once(args);
            EXPECT_EQ(r.status, 1);
            EXPECT_NE(r.err.find(*broken + ": is "), std::string::npos) << r.err;
        }
    }
    // The voice-print extractor reads the embedding model again when first asked for: one
    // replaced since the start is refused by the command, naming it.
    const std::string wav = rig.wav("turns.wav", fourTurns());
    for (const StandIn s : kStandIns) {
        SCOPED_TRACE("the embedding model became " + standInName(s));
        freshModels();
        Daemon d(rig, rig.modelArgs(seg, emb));
        EXPECT_EQ(d.ready, kReady);
        putStandIn(emb, s);
        const json r = d.request({{"id", "m"}, {"type", "embed-speakers"}, {"filePath", wav}});
        EXPECT_EQ(r["type"], "error") << r;
        EXPECT_NE(r.value("message", "").find(emb), std::string::npos) << r;
        EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
    }
}

// Everything the host wrote before closing the input is answered, in order, however long a request
// works: ten minutes of two voices take seconds to diarize, and the ping, the bad line and the
// second request behind it are answered after it. A "shutdown" among them ends it there.
TEST(WhospokeDaemon, EveryRequestBeforeTheEndOfInputIsAnsweredInOrder) {
    Rig rig;
    // Ten minutes for the end of input, two before a "shutdown".
    const auto meetingOf = [&](const std::string& name, int turns) {
        std::vector<Part> parts;
        for (int i = 0; i < turns; ++i) parts.push_back({i % 2 ? 'B' : 'A', 6});
        return rig.wav(name, meeting(parts));
    };
    const std::string gone = rig.dir.file("gone.wav");
    for (const bool shutdownFirst : {false, true}) {
        SCOPED_TRACE(shutdownFirst ? "shutdown, then the end of input" : "the end of input");
        const std::string wav = shutdownFirst ? meetingOf("two.wav", 20) : meetingOf("ten.wav", 100);
        Daemon d(rig, rig.modelArgs());
        EXPECT_EQ(d.ready, kReady);
        std::string lines = json{{"id", "d"}, {"type", "diarize"}, {"filePath", wav}}.dump() + "\n" +
                            R"({"id":"p","type":"ping"})"
                            "\n"
                            "not json\n" +
                            json{{"id", "g"}, {"type", "diarize"}, {"filePath", gone}}.dump() + "\n";
        if (shutdownFirst)
            lines += R"({"type":"shutdown"})"
                     "\n"
                     R"({"id":"late","type":"ping"})"
                     "\n";
        d.driver().write(lines);
        d.driver().closeStdin();
        const json result = json::parse(d.driver().readLine(std::chrono::seconds(120)).value_or("null"));
        EXPECT_EQ(result.value("id", ""), "d") << result << d.driver().stderrText();
        EXPECT_EQ(result.value("type", ""), "result") << result;
        EXPECT_EQ(d.driver().readLine(), R"({"id":"p","type":"pong"})");
        EXPECT_EQ(json::parse(d.driver().readLine().value_or("null")).value("message", "").rfind("bad command: ", 0),
                  0u);
        EXPECT_EQ(d.driver().readLine(),
                  json({{"id", "g"},
                        {"message", "failed to read WAV file: " + gone + ": No such file or directory"},
                        {"type", "error"}})
                      .dump());
        EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(d.driver().readAll(), "");
        EXPECT_EQ(d.driver().stderrText(), "");
    }
}

// Every reply is owed however slowly or late the host reads; a host that closes its end is gone,
// and the daemon ends at once, saying how many replies it could not write.
TEST(WhospokeDaemon, EveryReplyWaitsForTheHostUntilItIsGone) {
    tavro::testsupport::expectEveryPaceServed(
        [] {
            auto rig = std::make_shared<Rig>();
            auto d = std::make_shared<Daemon>(*rig, rig->modelArgs());
            EXPECT_EQ(d->ready, kReady);
            tavro::testsupport::OwingDaemon owing{
                std::make_shared<std::pair<std::shared_ptr<Rig>, std::shared_ptr<Daemon>>>(rig, d), &d->driver(), {}};
            std::string requests;
            for (int i = 0; i < 8000; ++i) {
                requests += json{{"id", std::to_string(i)}, {"type", "ping"}}.dump() + "\n";
                owing.owed.push_back(json{{"id", std::to_string(i)}, {"type", "pong"}}.dump());
            }
            owing.feed = [requests](ProcessDriver& p) {
                if (p.write(requests)) p.closeStdin();
            };
            return owing;
        },
        "error: ");
}

// Standard output on a disk that takes nothing: said once, with its cause, and a non-zero end.
TEST(WhospokeDaemon, AnOutputThatCannotBeWrittenIsSaidAndEndsTheDaemon) {
    Rig rig;
    ProcessOptions options;
    options.args = rig.modelArgs();
    options.args.push_back("--daemon");
    options.env = rig.env();
    options.stdoutPath = "/dev/full";
    ProcessDriver p(tavro::testsupport::binPath("whospoke"), options);
    EXPECT_EQ(p.wait(std::chrono::seconds(60)), 1);
    EXPECT_EQ(p.stderrText(),
              "error: cannot write standard output: No space left on device; 1 reply could not be written\n");
}

}  // namespace
}  // namespace whospoke::test
