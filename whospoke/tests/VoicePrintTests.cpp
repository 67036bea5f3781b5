// "embed-speakers" end to end: windows, gate and seconds, and the private normalized model copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "WholeFileVoicePrints.hpp"
#include "WhospokeRig.hpp"
#include "command_line.hpp"
#include "diarization.hpp"
#include "embedding.hpp"
#include "model_metadata.hpp"
#include "testsupport/BuildKind.hpp"
#include "testsupport/EnvGuard.hpp"

namespace whospoke::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct VoicePrintRig : Rig {
    VoicePrintRig() {
        fs::copy_file(model("embedding.onnx"), embedding);
        audio = wav("meeting.wav", meeting({{'A', 4}, {'B', 4}, {'A', 4}, {'B', 4}, {'.', 1}, {'0', 3}}));
    }
    std::vector<std::string> args() const { return modelArgs(model("segmentation.onnx"), embedding); }
    std::string copyName() const { return cmnCopyName(embedding, readWholeFile(embedding)); }
    json speakersRequest(json speakers) const {
        return {{"id", "req"}, {"type", "embed-speakers"}, {"filePath", audio}, {"speakers", std::move(speakers)}};
    }
    std::string embedding = dir.file("emb.onnx");
    std::string audio;
};

std::vector<std::uint8_t> bytesOf(const std::string& path) { return readWholeFile(path); }

unsigned modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(WhospokeVoicePrints, EmbedsSpeakersThroughAPrivateNormalizedCopy) {
    VoicePrintRig rig;
    Daemon d(rig, rig.args());
    const json r = d.request(rig.speakersRequest(json::parse(R"([
        {"id":"A","spans":[[0,4],[8,12]]},
        {"id":"B","spans":[[4,8.5]]},
        {"id":"C","spans":[[12,12.6],[12.6,13.2],[13.2,13.8]]},
        {"id":"E","spans":[[0,3],[17,20]]},
        {"id":"A","spans":[[5,4],[30,40]]}])")));
    ASSERT_EQ(r["type"], "result") << r;
    EXPECT_EQ(r["id"], "req");
    EXPECT_EQ(r["dim"], 16);
    const auto& s = r["speakers"];
    ASSERT_EQ(s.size(), 5u);
    const std::pair<std::size_t, double> expected[] = {{2, 6.0}, {2, 4.5}, {1, 1.8f}, {1, 3.0}, {0, 0.0}};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(s[i]["embeddings"].size(), expected[i].first) << s[i];
        EXPECT_EQ(s[i]["seconds"].get<double>(), expected[i].second) << s[i];
        for (const auto& e : s[i]["embeddings"]) EXPECT_EQ(e.size(), 16u);
    }
    EXPECT_EQ(s[4]["id"], "A");
    EXPECT_GT(cosine(s[0]["embeddings"][0], s[0]["embeddings"][1]), 0.95);
    EXPECT_LT(cosine(s[0]["embeddings"][0], s[1]["embeddings"][0]), 0.5);

    EXPECT_EQ(d.rawRequest(rig.speakersRequest(json::array()).dump()),
              R"({"dim":16,"id":"req","speakers":[],"type":"result"})");

    // The copy: in the private cache folder, named after the model's contents, the model plus the entry.
    const std::string folder = rig.cache + "/tavro/whospoke";
    EXPECT_EQ(modeOf(folder), 0700u);
    const std::string copy = folder + "/" + rig.copyName();
    const auto model = bytesOf(rig.embedding);
    const auto written = bytesOf(copy);
    ASSERT_EQ(written.size(), model.size() + 39);
    EXPECT_TRUE(std::equal(model.begin(), model.end(), written.begin()));
    EXPECT_TRUE(std::equal(cmnMetadataEntry().begin(), cmnMetadataEntry().end(),
                           written.begin() + static_cast<long>(model.size())));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
    for (const auto& entry : fs::directory_iterator(rig.dir.path()))
        EXPECT_EQ(entry.path().string().find(".cmn.onnx"), std::string::npos) << entry.path();

    // A later process finds it again and does not write it.
    struct stat before {};
    ::stat(copy.c_str(), &before);
    d.driver().closeStdin();
    ASSERT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    Daemon again(rig, rig.args());
    EXPECT_EQ(
        again.request(rig.speakersRequest(json::parse(R"([{"id":"A","spans":[[0,4]]}])")))["speakers"][0]["embeddings"]
            .size(),
        1u);
    struct stat after {};
    ::stat(copy.c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST(WhospokeVoicePrints, APlantedOrHalfWrittenCopyIsNeverUsed) {
    VoicePrintRig rig;
    const std::string folder = rig.cache + "/tavro/whospoke";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0755);
    const std::string copy = folder + "/" + rig.copyName();
    // Right name and size, wrong bytes; and a temporary of a writer that died.
    std::ofstream(copy, std::ios::binary) << std::string(fs::file_size(rig.embedding) + 39, '\0');
    const std::string abandoned = copy + ".tmp.Ab3dEf";
    std::ofstream(abandoned, std::ios::binary) << "half";

    Daemon d(rig, rig.args());
    const json r = d.request(rig.speakersRequest(json::parse(R"([{"id":"A","spans":[[0,4]]}])")));
    EXPECT_EQ(r["speakers"][0]["embeddings"].size(), 1u) << r;
    auto expected = bytesOf(rig.embedding);
    expected.insert(expected.end(), cmnMetadataEntry().begin(), cmnMetadataEntry().end());
    EXPECT_EQ(bytesOf(copy), expected);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST(WhospokeVoicePrints, FallsBackToAPrivateTemporaryFolder) {
    VoicePrintRig rig;
    std::ofstream(rig.dir.file("a-file")) << "x";
    rig.cache = rig.dir.file("a-file") + "/cache";  // cannot be created
    Daemon d(rig, rig.args());
    const json r = d.request(rig.speakersRequest(json::parse(R"([{"id":"B","spans":[[4,8]]}])")));
    EXPECT_EQ(r["speakers"][0]["embeddings"].size(), 1u) << r;
    const std::string folder = rig.tmp + "/tavro-whospoke-" + std::to_string(::geteuid());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(fs::exists(folder + "/" + rig.copyName()));
}

TEST(WhospokeVoicePrints, AFolderOfAnotherUserIsNotUsed) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    VoicePrintRig rig;
    const std::string theirs = rig.cache + "/tavro/whospoke";
    fs::create_directories(theirs);
    ::chmod(theirs.c_str(), 0700);
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
    Daemon d(rig, rig.args());
    const json r = d.request(rig.speakersRequest(json::parse(R"([{"id":"B","spans":[[4,8]]}])")));
    EXPECT_EQ(r["speakers"][0]["embeddings"].size(), 1u) << r;
    EXPECT_FALSE(fs::exists(theirs + "/" + rig.copyName()));
    EXPECT_TRUE(fs::exists(rig.tmp + "/tavro-whospoke-0/" + rig.copyName()));
}

TEST(WhospokeVoicePrints, AFailedExtractorIsReportedAlikeEveryTime) {
    VoicePrintRig rig;
    std::ofstream(rig.dir.file("a-file")) << "x";
    rig.cache = rig.dir.file("a-file") + "/cache";
    rig.tmp = rig.dir.file("a-file") + "/tmp";
    Daemon d(rig, rig.args());
    const json first = d.request(rig.speakersRequest(json::array()));
    const json second = d.request(rig.speakersRequest(json::array()));
    EXPECT_EQ(first["type"], "error");
    EXPECT_EQ(first["message"].get<std::string>().rfind("could not write the CMN model copy: ", 0), 0u) << first;
    EXPECT_EQ(first["message"], second["message"]);
    // The turn extractor does not need the copy.
    EXPECT_EQ(d.request({{"type", "embed-turns"}, {"filePath", rig.audio}})["type"], "result");
}

TEST(WhospokeVoicePrints, ABrokenModelNeverEndsTheDaemon) {
    struct Case {
        std::string replacement;  // "" removes the model
        std::string message;
    };
    VoicePrintRig paths;
    const Case cases[] = {
        {model("bad/emb-bad-normalize.onnx"),
         "failed to create the voice-print extractor: embedding model " + paths.embedding +
             ": metadata \"feature_normalize_type\" has the unsupported value \"utterance\""},
        {model("bad/emb-no-language.onnx"), "failed to create the voice-print extractor: embedding model " +
                                                paths.embedding + ": metadata \"language\" is missing"},
        {model("bad/corrupt.onnx"), "failed to create the voice-print extractor: embedding model " + paths.embedding +
                                        ": not an ONNX model (malformed protocol buffer)"},
        {model("bad/emb-bad-graph.onnx"), "failed to create the voice-print extractor"},
        {"", "failed to read " + paths.embedding + ": No such file or directory"},
    };
    for (const auto& c : cases) {
        VoicePrintRig rig;
        rig.embedding = paths.embedding;  // same text in the messages
        fs::remove(rig.embedding);
        fs::copy_file(model("embedding.onnx"), rig.embedding);
        Daemon d(rig, rig.args());
        // The host swaps the model after start-up; the copy is made from what is there now.
        fs::remove(rig.embedding);
        if (!c.replacement.empty()) fs::copy_file(c.replacement, rig.embedding);
        for (int i = 0; i < 2; ++i) {
            const json r = d.request(rig.speakersRequest(json::parse(R"([{"id":"A","spans":[[0,4]]}])")));
            EXPECT_EQ(r["message"], c.message) << r;
        }
        EXPECT_EQ(d.rawRequest(R"({"type":"ping"})"), R"({"id":null,"type":"pong"})");
    }
}

}  // namespace
}  // namespace whospoke::test

namespace whospoke::test {
namespace {

// Spans are the host's own input: a request that names the file's audio many times over (here
// 20000 short spans of one speaker, each copied into its pool) is refused before any work, and
// the daemon goes on serving; speakers that overlap each other within reason are still served.
TEST(WhospokeVoicePrints, SpansNamingTheFileManyTimesOverAreRefused) {
    VoicePrintRig rig;
    Daemon d(rig, rig.args());
    json spans = json::array();
    for (int i = 0; i < 20000; ++i) spans.push_back({0.0, 1.4});
    const json refused = d.request(rig.speakersRequest(json::array({{{"id", "A"}, {"spans", spans}}})));
    EXPECT_EQ(refused["type"], "error") << refused.dump().substr(0, 300);
    EXPECT_EQ(refused["message"], "the speakers' spans name 28000.0 s of audio, more than 4 times the file's 20.0 s");
    const json served =
        d.request(rig.speakersRequest(json::parse(R"([{"id":"A","spans":[[0,20]]},{"id":"B","spans":[[0,20]]}])")));
    EXPECT_EQ(served["type"], "result") << served.dump().substr(0, 300);
    d.driver().writeLine(R"({"type":"shutdown"})");
    EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    EXPECT_LT(d.driver().peakResidentKilobytes().value_or(0), 400 * 1024);
}

}  // namespace
}  // namespace whospoke::test

namespace whospoke::test {
namespace {

// The engine of the whole-file form in this process, with the daemons' private folders.
struct WholeFileForm {
    explicit WholeFileForm(const VoicePrintRig& rig) {
        env.set("XDG_CACHE_HOME", rig.cache);
        env.set("TMPDIR", rig.tmp);
        Args args;
        args.segmentation = model("segmentation.onnx");
        args.embedding = rig.embedding;
        args.num_threads = 1;
        state.emplace(createEngine(args));
    }
    json speakers(const std::string& wav, const json& request) {
        return wholeFileSpeakers(*state, wav, speakerSpans(request));
    }

    tavro::testsupport::EnvGuard env;
    std::optional<EngineState> state;
};

std::size_t embeddingCount(const json& result) {
    std::size_t n = 0;
    for (const auto& s : result["speakers"]) n += s["embeddings"].size();
    return n;
}

// The recording read as it passes gives the replies of the whole-file form, whatever the spans'
// order and overlap, where they lie against the file and however long they are; for a file at the
// diarizer's rate and for one that is mixed and resampled.
TEST(WhospokeVoicePrints, SpansInAnyOrderGetTheWholeFileReplies) {
    VoicePrintRig rig;
    std::vector<Part> parts;
    for (int i = 0; i < 28; ++i) parts.push_back({i % 2 ? 'B' : 'A', 2.0 + (i * 7 % 5)});
    parts.push_back({'.', 3});
    parts.push_back({'0', 2});
    const std::vector<float> mono = meeting(parts);
    const double seconds = static_cast<double>(mono.size()) / 16000;  // 117 s
    std::vector<float> stereo;
    for (const float v : meeting(parts, 44100)) {
        stereo.push_back(v);
        stereo.push_back(0.5f * v);
    }
    const std::vector<std::string> files = {rig.wav("mono.wav", mono), rig.wav("stereo.wav", stereo, 2, 44100)};

    json a = json::array(), b = json::array();
    double t = 0;
    for (const auto& p : parts) {
        if (p.who == 'A' || p.who == 'B')
            (p.who == 'A' ? a : b).push_back({static_cast<float>(t), static_cast<float>(t + p.seconds)});
        t += p.seconds;
    }
    std::mt19937 rng(5);
    json shuffledA = a;
    std::shuffle(shuffledA.begin(), shuffledA.end(), rng);
    json reversedB = json::array();
    for (auto it = b.rbegin(); it != b.rend(); ++it) reversedB.push_back(*it);
    // Short spans all over the file in no order, some over each other: a pool of about 400 s whose
    // windows are pieces from anywhere, more than are held at once.
    json scattered = json::array();
    std::uniform_real_distribution<float> at(0.0f, static_cast<float>(seconds) - 1.5f), length(0.6f, 1.4f);
    for (int i = 0; i < 400; ++i) {
        const float s = at(rng);
        scattered.push_back({s, s + length(rng)});
    }
    const auto one = [](const char* id, json spans) { return json{{"id", id}, {"spans", std::move(spans)}}; };

    const std::vector<std::pair<const char*, json>> table = {
        {"turns in order", json::array({one("A", a), one("B", b)})},
        {"turns out of order", json::array({one("A", shuffledA), one("B", reversedB)})},
        {"short spans scattered", json::array({one("P", scattered)})},
        {"overlapping", json::array({one("A", json::parse("[[0,30],[10,40],[35,61]]")),
                                     one("B", json::parse("[[5,5.8],[5.2,6.0],[5.4,6.2],[40,41],[40.5,41.5]]")),
                                     one("A", json::parse("[[10,40],[0,30]]"))})},
        {"beyond the end", json::array({one("E", json::parse("[[-5,2],[110,140],[116.3,200],[130,150],[1e30,2e30]]")),
                                        one("F", json::parse("[[-1e30,1e30]]"))})},
        {"empty", json::array({one("X", json::array()), one("Y", json::parse("[[5,5],[9,3],[80,70]]"))})},
        {"no speakers", json::array()},
        {"very long",
         json::array({one("L", json::parse("[[0,1e9]]")), one("M", json::parse("[[-1e9,1e9],[0,61],[0.5,50]]"))})},
    };
    Daemon d(rig, rig.args());
    WholeFileForm whole(rig);
    for (const auto& file : files) {
        std::size_t embedded = 0;
        for (const auto& [name, speakers] : table) {
            SCOPED_TRACE(std::string(name) + " in " + file);
            json request = rig.speakersRequest(speakers);
            request["filePath"] = file;
            const json reply = d.request(request);
            ASSERT_EQ(reply["type"], "result") << reply.dump().substr(0, 300);
            const json expected = whole.speakers(file, speakers);
            EXPECT_EQ(withoutEnvelope(reply), expected);
            embedded += embeddingCount(expected);
            // Long spans over each other make more than 30 windows: thinned to 30.
            if (std::string(name) == "very long") {
                EXPECT_EQ(expected["speakers"][1]["embeddings"].size(), 30u);
            }
        }
        EXPECT_GT(embedded, 150u) << "a table of empty answers";
    }
    // The resampled file's note comes once a request, however often the recording is read.
    d.driver().closeStdin();
    ASSERT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    const std::string note = "info: resampling audio 44100 Hz -> 16000 Hz for diarization\n";
    std::string notes;
    for (std::size_t i = 0; i < table.size(); ++i) notes += note;
    EXPECT_EQ(d.driver().stderrText(), notes);
}

// Memory: over a meeting of 20 minutes with speech throughout the daemon holds what it holds over
// one minute (the whole recording would be 77 MB more), and answers as the whole-file form does.
TEST(WhospokeVoicePrints, ALongRecordingCostsWhatAMinuteDoes) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    VoicePrintRig rig;
    const std::string shortWav = rig.dir.file("minute.wav"), longWav = rig.dir.file("twenty.wav");
    const json shortSpeakers = speakersOfTurns(writeAlternatingMeeting(shortWav, 60));
    const json longSpeakers = speakersOfTurns(writeAlternatingMeeting(longWav, 1200));
    // Both daemons before this process grows: a child's peak counts what it shared with its parent.
    Daemon minute(rig, rig.args()), twenty(rig, rig.args());
    json request = rig.speakersRequest(shortSpeakers);
    request["filePath"] = shortWav;
    minute.driver().writeLine(request.dump());
    request = rig.speakersRequest(longSpeakers);
    request["filePath"] = longWav;
    twenty.driver().writeLine(request.dump());

    const auto finish = [](Daemon& d) {
        const json reply = json::parse(d.driver().readLine(std::chrono::minutes(5)).value_or("null"));
        d.driver().closeStdin();
        EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
        return std::make_pair(reply, d.driver().peakResidentKilobytes().value_or(0));
    };
    const auto [shortReply, shortPeak] = finish(minute);
    const auto [longReply, longPeak] = finish(twenty);
    ASSERT_EQ(shortReply["type"], "result") << shortReply.dump().substr(0, 300);
    ASSERT_EQ(longReply["type"], "result") << longReply.dump().substr(0, 300);
    EXPECT_LT(longPeak, shortPeak + 16 * 1024) << "one minute: " << shortPeak << " KB";

    WholeFileForm whole(rig);
    const json expected = whole.speakers(longWav, longSpeakers);
    EXPECT_EQ(withoutEnvelope(longReply), expected);
    for (const auto& s : expected["speakers"]) EXPECT_EQ(s["embeddings"].size(), 30u);
}

}  // namespace
}  // namespace whospoke::test
