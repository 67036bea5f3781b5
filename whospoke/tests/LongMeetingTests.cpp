// Meetings longer than the window the library gets at once, with speech throughout, through every
// command that diarizes a whole file: a recording of exactly one window is the library's own
// result, a longer one keeps its speakers across the windows, and its memory is that of one window.
#include <gtest/gtest.h>

#include "WhospokeRig.hpp"
#include "command_line.hpp"
#include "diarization.hpp"
#include "diarization/online/DiarizationDER.hpp"
#include "load_audio.hpp"
#include "recording_diarization.hpp"

namespace whospoke::test {
namespace {

using nlohmann::json;

std::vector<vocalith::DERSpeakerSegment> segments(const json& list) {
    std::vector<vocalith::DERSpeakerSegment> out;
    for (const auto& s : list) out.emplace_back(std::to_string(s["speaker"].get<int>()), s["start"].get<double>(), s["end"].get<double>());
    return out;
}

double errorRate(const std::vector<Turn>& turns, const json& list) {
    std::vector<vocalith::DERSpeakerSegment> truth;
    for (const auto& t : turns) truth.emplace_back(std::string(1, t.who), t.start, t.end);
    return vocalith::DiarizationDER::compute(truth, segments(list), 0.01, 0.0).der;
}

// The library's result for the whole file in one call, as whospoke gave it before it had windows.
json wholeFileResult(const std::string& wav) {
    Args args;
    args.segmentation = model("segmentation.onnx");
    args.embedding = model("embedding.onnx");
    args.num_threads = 1;
    EngineState state = createEngine(args);
    const auto run = runDiarization(state, clusteringFor(0, args.threshold), load_audio(state.diarizer.get(), wav));
    if (!run) throw std::runtime_error("no result");
    return resultJson(*run);
}

json withoutEnvelope(json reply) {
    reply.erase("id");
    reply.erase("type");
    return reply;
}

TEST(WhospokeLongMeeting, OneWindowIsTheLibrarysResultAndLongerOnesKeepSpeakersInTheSameMemory) {
    Rig rig;
    const double window = kWindowSeconds;
    const std::string one = rig.dir.file("one.wav"), three = rig.dir.file("three.wav");
    writeAlternatingMeeting(one, window);
    const auto turns = writeAlternatingMeeting(three, 2 * window + 30);
    // The three processes at once, started before this process grows (a child's peak counts what
    // it shared with its parent).
    const auto oneShot = [&](const std::string& file) {
        auto args = rig.modelArgs();
        args.push_back(file);
        return rig.start(args);
    };
    const auto oneRun = oneShot(one);
    const auto threeRun = oneShot(three);
    Daemon d(rig, rig.modelArgs());
    d.driver().writeLine(json{{"type", "diarize"}, {"filePath", three}}.dump());
    d.driver().writeLine(json{{"type", "embed-turns"}, {"filePath", three}}.dump());
    const json expected = wholeFileResult(one);

    const RunResult oneResult = Rig::finish(*oneRun);
    ASSERT_EQ(oneResult.status, 0) << oneResult.err;
    EXPECT_EQ(json::parse(oneResult.out), expected);

    const RunResult threeResult = Rig::finish(*threeRun);
    ASSERT_EQ(threeResult.status, 0) << threeResult.err;
    const json spans = json::parse(threeResult.out);
    EXPECT_EQ(spans["numSpeakers"], 2);
    // Both voices keep their numbers through the windows: a window whose speakers swapped would
    // put a third of the meeting under the wrong one.
    EXPECT_LT(errorRate(turns, spans["spans"]), 0.005) << spans;
    EXPECT_LT(threeResult.peakKb, oneResult.peakKb + 24 * 1024) << "one window: " << oneResult.peakKb << " KB";

    const auto reply = [&] { return json::parse(d.driver().readLine(std::chrono::minutes(5)).value_or("null")); };
    const json diarized = reply();
    EXPECT_EQ(withoutEnvelope(diarized), spans);
    const json embedded = reply();
    ASSERT_EQ(embedded["turns"].size(), spans["spans"].size()) << embedded.dump().substr(0, 300);
    for (std::size_t i = 0; i < spans["spans"].size(); ++i) {
        const json& turn = embedded["turns"][i];
        const json& span = spans["spans"][i];
        EXPECT_EQ(turn["start"], span["start"]);
        EXPECT_EQ(turn["end"], span["end"]);
        EXPECT_EQ(turn["speaker"], span["speaker"]);
        EXPECT_FALSE(turn["embeddings"].empty()) << i;
    }
    d.driver().closeStdin();
    ASSERT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    EXPECT_LT(*d.driver().peakResidentKilobytes(), oneResult.peakKb + 32 * 1024) << "one window: " << oneResult.peakKb << " KB";
}

}  // namespace
}  // namespace whospoke::test
