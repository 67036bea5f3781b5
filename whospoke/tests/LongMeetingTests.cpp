// Meetings longer than the window the library gets at once, with speech throughout, through every
// command that diarizes a whole file: a recording of exactly one window is the library's own
// result, one just past it numbers the same speakers the same way, a longer one keeps its speakers
// across the windows, and its memory is that of one window.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "WhospokeRig.hpp"
#include "command_line.hpp"
#include "diarization.hpp"
#include "load_audio.hpp"
#include "recording_diarization.hpp"
#include "testsupport/Sanitizers.hpp"

namespace whospoke::test {
namespace {

using nlohmann::json;

// The speaker that speaks most of each turn, and the share of the meeting's time that the spans
// give to the voice that speaks then, with A and B each taken as the speaker of most of its turns.
struct Agreement {
    std::vector<int> speakerOfTurn;
    double share = 0;
};

Agreement agreement(const std::vector<Turn>& turns, const json& spans) {
    Agreement out;
    std::map<char, std::map<int, double>> heard;
    std::vector<std::map<int, double>> byTurn(turns.size());
    std::size_t first = 0;
    for (const auto& s : spans) {
        const double start = s["start"].get<double>(), end = s["end"].get<double>();
        while (first < turns.size() && turns[first].end <= start) ++first;
        for (std::size_t i = first; i < turns.size() && turns[i].start < end; ++i) {
            const double both = std::min(end, turns[i].end) - std::max(start, turns[i].start);
            if (both <= 0) continue;
            byTurn[i][s["speaker"].get<int>()] += both;
            heard[turns[i].who][s["speaker"].get<int>()] += both;
        }
    }
    const auto most = [](const std::map<int, double>& m) {
        return m.empty()
                   ? -1
                   : std::max_element(m.begin(), m.end(), [](auto& x, auto& y) { return x.second < y.second; })->first;
    };
    double agreed = 0;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        out.speakerOfTurn.push_back(most(byTurn[i]));
        const auto it = byTurn[i].find(most(heard[turns[i].who]));
        if (it != byTurn[i].end()) agreed += it->second;
    }
    out.share = agreed / turns.back().end;
    return out;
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

TEST(WhospokeLongMeeting, OneWindowIsTheLibrarysResultAndLongerOnesKeepSpeakersInTheSameMemory) {
    Rig rig;
    const double window = kWindowSeconds;
    const std::string one = rig.dir.file("one.wav"), three = rig.dir.file("three.wav"), past = rig.dir.file("past.wav");
    writeAlternatingMeeting(one, window);
    writeAlternatingMeeting(past, window + 0.001);  // the same first window, and one more of 16 samples
    const auto turns = writeAlternatingMeeting(three, 2 * window + 30);
    // The three processes at once, started before this process grows (a child's peak counts what
    // it shared with its parent).
    const auto oneShot = [&](const std::string& file) {
        auto args = rig.modelArgs();
        args.push_back(file);
        return rig.start(args);
    };
    const auto oneRun = oneShot(one);
    const auto pastRun = oneShot(past);
    const auto threeRun = oneShot(three);
    Daemon d(rig, rig.modelArgs());
    d.driver().writeLine(json{{"type", "diarize"}, {"filePath", three}}.dump());
    d.driver().writeLine(json{{"type", "embed-turns"}, {"filePath", three}}.dump());
    const json expected = wholeFileResult(one);

    const RunResult oneResult = Rig::finish(*oneRun);
    ASSERT_EQ(oneResult.status, 0) << oneResult.err;
    EXPECT_EQ(json::parse(oneResult.out), expected);
    // Just past one window the same speakers have the same numbers.
    const RunResult pastResult = Rig::finish(*pastRun);
    ASSERT_EQ(pastResult.status, 0) << pastResult.err;
    const json pastSpans = json::parse(pastResult.out);
    EXPECT_EQ(pastSpans["numSpeakers"], expected["numSpeakers"]);
    ASSERT_GE(pastSpans["spans"].size(), expected["spans"].size());
    for (std::size_t i = 0; i + 1 < expected["spans"].size(); ++i)
        EXPECT_EQ(pastSpans["spans"][i], expected["spans"][i]) << i;

    const RunResult threeResult = Rig::finish(*threeRun);
    ASSERT_EQ(threeResult.status, 0) << threeResult.err;
    const json spans = json::parse(threeResult.out);
    EXPECT_EQ(spans["numSpeakers"], 2);
    // Both voices keep their numbers through the windows: every turn of A under one number, every
    // turn of B under the other, and nearly all of the meeting's time under the right one (a
    // window whose speakers swapped would put a third of it under the wrong one).
    const Agreement agreed = agreement(turns, spans["spans"]);
    for (std::size_t i = 0; i < turns.size(); ++i)
        EXPECT_EQ(agreed.speakerOfTurn[i], agreed.speakerOfTurn[i % 2])
            << "turn " << i << " at " << turns[i].start << " s";
    EXPECT_NE(agreed.speakerOfTurn[0], agreed.speakerOfTurn[1]);
    EXPECT_GT(agreed.share, 0.995) << spans;
    // A sanitizer's shadow and quarantine grow with what a run touches: its peaks are not the program's.
    const bool peaksAreTheProgramsOwn = !tavro::testsupport::kSanitized;
    if (peaksAreTheProgramsOwn)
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
    if (peaksAreTheProgramsOwn)
        EXPECT_LT(*d.driver().peakResidentKilobytes(), oneResult.peakKb + 32 * 1024)
            << "one window: " << oneResult.peakKb << " KB";
}

}  // namespace
}  // namespace whospoke::test
