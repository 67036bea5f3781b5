// Every damaged copy of the two models, each in a daemon of its own: a copy that cannot be read
// soundly is refused when the daemon starts (its own error line and status, never a signal); one
// that can serves correct results.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "WhospokeRig.hpp"
#include "testsupport/BuildKind.hpp"
#include "testsupport/DamagedModels.hpp"

namespace whospoke::test {
namespace {

using json = nlohmann::json;

TEST(WhospokeDamaged, EveryDamagedModelIsRefusedAtStartOrGivesTheRightResult) {
    const auto variants = tavro::testsupport::damagedModels("whospoke");
    ASSERT_GE(variants.size(), 20u);
    // The first row of an embedding with an extra row is the embedding itself; one poisoned score
    // in the padding of the last chunk changes no frame that is read. The library reads float32
    // outputs only, so other element types are refused, valid exports or not. It reads each
    // model's first output whatever its name: a renamed one is another model's, refused by name.
    // An embedding that fails only past a segmentation window starts and diarizes, and is refused
    // by the first voice print that reaches it. One that fails only on audio unlike the start-up
    // probe's tone starts, and each diarization is refused by the recording's slices, never
    // answered with the speakers the library made of the failed embeddings.
    const std::set<std::string> served{"emb-extra-row", "seg-extra-row", "seg-nan", "seg-infinity"};
    const std::string pastTheProbe = "emb-geometry-late-zeros-320";
    const std::set<std::string> unlikeTheProbe{"emb-geometry-early-loud-zeros", "emb-geometry-early-pitch-zeros"};
    Rig rig;
    const std::string wav = rig.wav("turns.wav", fourTurns());
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        const bool embedding = damaged.entry.rfind("emb", 0) == 0;
        Daemon d(rig, embedding ? rig.modelArgs(model("segmentation.onnx"), damaged.path.string())
                                : rig.modelArgs(damaged.path.string(), model("embedding.onnx")));
        // An open frame count with the shift that gives it serves as the fixed one does.
        const bool truthfulOpen = damaged.validExport && damaged.variant.rfind("open-", 0) == 0;
        if (!served.count(damaged.name) && !truthfulOpen && damaged.name != pastTheProbe &&
            !unlikeTheProbe.count(damaged.name)) {
            EXPECT_EQ(d.ready, "");
            EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 1);
            const std::string err = d.driver().stderrText();
            EXPECT_EQ(err.rfind("error: failed to create diarizer", 0), 0u) << err;
            EXPECT_NE(err.find(damaged.path.string()), std::string::npos) << err;
            if (damaged.variant == "metadata-output_dim") {
                EXPECT_NE(err.find("metadata \"output_dim\" is 8"), std::string::npos) << err;
            }
            if (damaged.variant == "metadata-num_classes") {
                EXPECT_NE(err.find("metadata \"num_classes\" is 7"), std::string::npos) << err;
            }
            if (damaged.variant.rfind("metadata-", 0) == 0) {
                EXPECT_NE(err.find("metadata \"" + damaged.variant.substr(9) + "\""), std::string::npos) << err;
            }
            // A field of another type or range is named with the value it has.
            if (damaged.variant.rfind("typed-", 0) == 0) {
                const std::string field = damaged.variant.substr(damaged.variant.find('-', 6) + 1);
                EXPECT_NE(err.find("metadata \"" + field + "\" has the unusable value"), std::string::npos) << err;
            }
            if (tavro::testsupport::isRenamedOutput(damaged)) {
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, err)) << err;
            }
            // Vectors without a direction are the model's failure, found by the start-up probe.
            if (damaged.variant == "zeros" || damaged.variant == "negzero" || damaged.variant == "denormal" ||
                damaged.variant.rfind("late-", 0) == 0 || damaged.variant == "early-zeros-100") {
                EXPECT_NE(err.find("its embeddings have no direction"), std::string::npos) << err;
            }
            if (damaged.variant.rfind("scaled-", 0) == 0 || damaged.variant == "early-huge-100") {
                EXPECT_NE(err.find("too large to compare in single precision"), std::string::npos) << err;
            }
            // Only on slices shorter than 1 s, or from 0.8 s to 1.4 s: the probe names the length
            // it found them at, the longest of a tenth of a window's steps that the fault reaches.
            if (damaged.variant == "early-zeros-100" || damaged.variant == "early-huge-100") {
                EXPECT_NE(err.find(", on slices of 0.9 s"), std::string::npos) << err;
            }
            if (damaged.variant == "early-band-zeros") {
                EXPECT_NE(err.find("its embeddings have no direction (norm 0), on slices of 1.2 s"), std::string::npos)
                    << err;
            }
            // A frame count the graph leaves open is measured, and a shift that disagrees refused.
            if (damaged.variant.rfind("open-", 0) == 0) {
                EXPECT_NE(err.find("metadata \"receptive_field_shift\" is "), std::string::npos) << err;
                EXPECT_NE(err.find("but output \"y\" gives 300 frames a window"), std::string::npos) << err;
            }
            continue;
        }
        ASSERT_NE(d.ready, "");
        if (damaged.name == pastTheProbe) {
            const json spans = d.request({{"type", "diarize"}, {"filePath", wav}});
            EXPECT_EQ(spans["numSpeakers"], 2) << spans;
            const json turns = d.request({{"type", "embed-turns"}, {"filePath", wav}});
            EXPECT_EQ(turns["type"], "error") << turns;
            EXPECT_EQ(turns.value("message", ""),
                      "embedding model " + damaged.path.string() + ": its embeddings have no direction (norm 0)")
                << turns;
            continue;
        }
        if (unlikeTheProbe.count(damaged.name)) {
            const std::string message =
                "embedding model " + damaged.path.string() + ": its embeddings have no direction (norm 0)";
            for (int i = 0; i < 2; ++i) {  // every call, and the daemon serves on
                const json spans = d.request({{"type", "diarize"}, {"filePath", wav}});
                EXPECT_EQ(spans["type"], "error") << spans;
                EXPECT_EQ(spans.value("message", ""), message) << spans;
            }
            auto args = rig.modelArgs(model("segmentation.onnx"), damaged.path.string());
            args.push_back(wav);
            const RunResult once = rig.once(args);
            EXPECT_EQ(once.status, 1) << once.out;
            EXPECT_EQ(once.out, "");
            EXPECT_EQ(once.err, "error: " + message + "\n");
            d.driver().writeLine(R"({"type":"shutdown"})");
            EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
            continue;
        }
        const json turns = d.request({{"type", "embed-turns"}, {"filePath", wav}});
        ASSERT_EQ(turns["type"], "result") << turns;
        ASSERT_EQ(turns["turns"].size(), 4u) << turns;
        for (const auto& turn : turns["turns"]) {
            ASSERT_FALSE(turn["embeddings"].empty()) << turns;
            for (const auto& e : turn["embeddings"]) {
                ASSERT_EQ(e.size(), 16u);
                for (const auto& v : e) EXPECT_TRUE(v.is_number() && std::isfinite(v.get<double>())) << turns;
            }
        }
        EXPECT_GT(cosine(turns["turns"][0]["embeddings"][0], turns["turns"][2]["embeddings"][0]), 0.95);
        const json spans = d.request({{"type", "diarize"}, {"filePath", wav}});
        ASSERT_EQ(spans["type"], "result") << spans;
        EXPECT_EQ(spans["numSpeakers"], 2) << spans;
        EXPECT_EQ(spans["spans"].size(), 4u) << spans;
        d.driver().writeLine(R"({"type":"shutdown"})");
        EXPECT_EQ(d.driver().wait(std::chrono::seconds(30)), 0);
    }
}

std::string damagedEmbedding(const std::string& name) {
    for (const auto& damaged : tavro::testsupport::damagedModels("whospoke"))
        if (damaged.name == name) return damaged.path.string();
    ADD_FAILURE() << "no damaged model " << name;
    return {};
}

// B quieter than A: the loudest slices, embedded before the library runs, are A's, which the model
// embeds well; B's are not, and the library makes a speaker of each of its slices of B. The slices
// of the result's speakers, embedded after, find them: the call's error, never those speakers.
TEST(WhospokeDamaged, AModelThatFailsOnOneVoiceIsFoundInTheSlicesOfItsSpeakers) {
    Rig rig;
    auto samples = fourTurns();
    for (const double start : {4.0, 12.0})
        for (std::size_t i = static_cast<std::size_t>(start * 16000); i < static_cast<std::size_t>((start + 4) * 16000);
             ++i)
            samples[i] = -0.2f + 0.4f * (samples[i] + 0.2f);
    const std::string wav = rig.wav("quiet-b.wav", samples);
    const std::string model = damagedEmbedding("emb-geometry-early-pitch-zeros");
    Daemon d(rig, rig.modelArgs(whospoke::test::model("segmentation.onnx"), model));
    ASSERT_NE(d.ready, "");
    const json spans = d.request({{"type", "diarize"}, {"filePath", wav}});
    EXPECT_EQ(spans["type"], "error") << spans;
    EXPECT_EQ(spans.value("message", ""), "embedding model " + model + ": its embeddings have no direction (norm 0)");
}

// A model whose embeddings fail on all speech is refused before the library clusters a window:
// the library's work for a window grows with the square of its clusters, each failed slice one
// (1.7 GB for five minutes). Two minutes cost what they cost a good model.
TEST(WhospokeDamaged, AModelThatFailsOnSpeechIsRefusedBeforeTheLibraryClusters) {
    if (tavro::testsupport::kSanitized) GTEST_SKIP() << tavro::testsupport::kCostUnderSanitizer;
    Rig rig;
    const std::string wav = rig.dir.file("meeting.wav");
    writeAlternatingMeeting(wav, 120);
    const std::string model = damagedEmbedding("emb-geometry-early-loud-zeros");
    auto good = rig.modelArgs();
    good.push_back(wav);
    auto bad = rig.modelArgs(whospoke::test::model("segmentation.onnx"), model);
    bad.push_back(wav);
    const RunResult fine = rig.once(good);
    const RunResult refused = rig.once(bad);
    ASSERT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: embedding model " + model + ": its embeddings have no direction (norm 0)\n");
    EXPECT_LT(refused.peakKb, fine.peakKb + 16 * 1024) << "a good model: " << fine.peakKb << " KB";
}

}  // namespace
}  // namespace whospoke::test
