#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "../LogCapture.hpp"
#include "diarization/lseend/LSEENDDiarizer.hpp"
#include "diarization/lseend/LSEENDError.hpp"
#include "diarization/lseend/LSEENDModel.hpp"
#include "models/Repo.hpp"
#include "runtime/AudioWAV.hpp"
#include "testsupport/DamagedModels.hpp"
#include "testsupport/ProcessDriver.hpp"

namespace fs = std::filesystem;
using namespace vocalith;

namespace {

// The speakers stand-in: a 400 Hz tone is slot 0, a 3000 Hz tone slot 1; 8 kHz, 20 ms frames,
// chunks of 4 frames (640 samples), one frame of model delay.
constexpr double kRate = 8000;
constexpr double kLseendTones[] = {400, 3000};

std::shared_ptr<LSEENDModel> speakersModel() {
    static const auto model = std::make_shared<LSEENDModel>(
        fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "lseend" / "ls_eend_speakers.mlmodelc",
        platform::coreml::MLComputeUnits::cpuOnly);
    return model;
}

// Turns of (seconds, slot); slot -1 is silence, 2 both tones at once. Each turn fades in and out
// over 10 ms so that its edges carry no broadband click.
std::vector<float> lseendScript(const std::vector<std::pair<double, int>>& turns) {
    std::vector<float> audio;
    for (const auto& [seconds, slot] : turns) {
        const auto n = static_cast<std::size_t>(std::llround(seconds * kRate));
        const double fade = 0.01 * kRate;
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(audio.size()) / kRate;
            const double edge = std::min({1.0, double(i) / fade, double(n - i) / fade});
            const float gain = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * edge));
            float v = 0;
            if (slot == 0 || slot == 2) v += 0.4f * static_cast<float>(std::sin(2 * M_PI * kLseendTones[0] * t));
            if (slot == 1 || slot == 2) v += 0.4f * static_cast<float>(std::sin(2 * M_PI * kLseendTones[1] * t));
            audio.push_back(gain * v);
        }
    }
    return audio;
}

struct LseendTurn {
    std::int64_t slot, start, end;
    bool operator==(const LseendTurn&) const = default;
};

std::ostream& operator<<(std::ostream& os, const LseendTurn& t) {
    return os << "{" << t.slot << ", " << t.start << ", " << t.end << "}";
}

std::vector<LseendTurn> lseendTurns(DiarizerTimeline& t) {
    std::vector<LseendTurn> out;
    for (const auto& [slot, speaker] : t.speakers())
        for (const auto& s : speaker->finalizedSegments()) out.push_back({slot, s.startFrame, s.endFrame});
    std::sort(out.begin(), out.end(), [](const LseendTurn& a, const LseendTurn& b) { return a.start < b.start; });
    return out;
}

// Frames within two of the script: the analysis window smears each edge by about a frame.
void expectLseendTurns(DiarizerTimeline& t, const std::vector<LseendTurn>& want) {
    const auto got = lseendTurns(t);
    ASSERT_EQ(got.size(), want.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].slot, want[i].slot) << i;
        EXPECT_NEAR(static_cast<double>(got[i].start), static_cast<double>(want[i].start), 2) << i;
        EXPECT_NEAR(static_cast<double>(got[i].end), static_cast<double>(want[i].end), 2) << i;
    }
}

const std::vector<std::pair<double, int>> kConversation = {{0.5, -1}, {0.6, 0}, {0.4, -1}, {0.6, 1}, {0.4, -1}};
const std::vector<LseendTurn> kConversationTurns = {{0, 25, 55}, {1, 75, 105}};

template <typename F>
void expectNotInitialized(F&& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const LSEENDError& e) {
        EXPECT_EQ(e.errorCase(), LSEENDError::Case::notInitialized);
    }
}

}  // namespace

TEST(LSEENDDiarizer, WithoutAModelEveryAudioOperationFails) {
    LSEENDDiarizer d;
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.numSpeakers());
    EXPECT_EQ(d.timeline().config().numSpeakers, 1);
    EXPECT_FLOAT_EQ(d.timeline().config().frameDurationSeconds, 0.1f);
    d.addAudio({});
    const std::vector<float> audio(100, 0.1f);
    expectNotInitialized([&] { d.addAudio(audio); });
    expectNotInitialized([&] { d.process(); });
    expectNotInitialized([&] { d.finalizeSession(); });
    expectNotInitialized([&] { d.processComplete(audio); });
    expectNotInitialized([&] { d.enrollSpeaker(audio); });
    d.reset();
    d.cleanup();

    // Binding takes the speaker count and frame duration from the model, the rest from the caller.
    DiarizerTimelineConfig config(7, 0.5f, 0.6f, 0.4f);
    LSEENDDiarizer bound(speakersModel(), config);
    EXPECT_TRUE(bound.isAvailable());
    EXPECT_EQ(bound.numSpeakers(), 2);
    EXPECT_EQ(bound.targetSampleRate(), 8000);
    EXPECT_NEAR(*bound.modelFrameHz(), 50.0, 1e-3);
    EXPECT_EQ(bound.timeline().config().numSpeakers, 2);
    EXPECT_FLOAT_EQ(bound.timeline().config().frameDurationSeconds, 0.02f);
    EXPECT_FLOAT_EQ(bound.timeline().config().onsetThreshold, 0.6f);
    EXPECT_FLOAT_EQ(bound.timeline().config().offsetThreshold, 0.4f);
    d.initialize(speakersModel());
    EXPECT_TRUE(d.isAvailable());
    EXPECT_EQ(d.timeline().config().numSpeakers, 2);
    EXPECT_THROW(d.addAudio(audio, -5.0), std::runtime_error);  // the converter's error
}

TEST(LSEENDDiarizer, InitializesFromTheModelCacheAndSurvivesABrokenBundle) {
    using ModelNames::LSEEND::StepSize;
    using ModelNames::LSEEND::Variant;
    tavro::testsupport::TempDir cache;
    const Repo repo = ModelNames::LSEEND::repo(Variant::ami);
    const fs::path folder = fs::path(cache.path()) / std::string(folderName(repo)) / std::string(*subPath(repo));
    const fs::path good = folder / ModelNames::LSEEND::fileName(Variant::ami, StepSize::step100ms);
    fs::create_directories(good.parent_path());
    fs::copy(fs::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "lseend" / "ls_eend_speakers.mlmodelc", good,
             fs::copy_options::recursive);
    LSEENDDiarizer d;
    d.initialize(Variant::ami, StepSize::step100ms, fs::path(cache.path()));
    EXPECT_TRUE(d.isAvailable());
    d.processComplete(lseendScript(kConversation));
    ASSERT_TRUE(d.timeline().hasSegments());

    // A bundle that cannot be loaded leaves the bound model, stream and timeline as they were.
    fs::create_directories(folder / ModelNames::LSEEND::fileName(Variant::ami, StepSize::step200ms));
    EXPECT_ANY_THROW(d.initialize(Variant::ami, StepSize::step200ms, fs::path(cache.path())));
    EXPECT_TRUE(d.isAvailable());
    EXPECT_TRUE(d.timeline().hasSegments());
    expectLseendTurns(d.processComplete(lseendScript(kConversation)), kConversationTurns);
}

TEST(LSEENDDiarizer, TheModelDelayIsDroppedOnceAtTheStart) {
    LSEENDDiarizer d(speakersModel());
    const auto audio = lseendScript({{1.0, 0}});
    // 128 left-context zeros are queued already; the first chunk takes 640 + 176 samples.
    EXPECT_FALSE(d.process(std::vector<float>(audio.begin(), audio.begin() + 687)));
    auto u = d.process(std::vector<float>(audio.begin() + 687, audio.begin() + 688));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->chunkResult.finalizedFrameCount, 3);
    EXPECT_EQ(d.numFramesProcessed(), 3);
    u = d.process(std::vector<float>(audio.begin() + 688, audio.begin() + 688 + 1280));
    ASSERT_TRUE(u);
    EXPECT_EQ(u->chunkResult.startFrame, 3);
    EXPECT_EQ(u->chunkResult.finalizedFrameCount, 8);
    EXPECT_EQ(d.numFramesProcessed(), 11);
}

TEST(LSEENDDiarizer, StreamingAndWholeBufferGiveTheScriptedSpeakers) {
    const auto audio = lseendScript(kConversation);
    LSEENDDiarizer streamed(speakersModel());
    for (std::size_t at = 0; at < audio.size(); at += 1000)
        streamed.process(std::vector<float>(audio.begin() + at, audio.begin() + std::min(audio.size(), at + 1000)));
    const auto last = streamed.finalizeSession();
    ASSERT_TRUE(last);
    expectLseendTurns(streamed.timeline(), kConversationTurns);
    // Every real frame reached the timeline after the drain.
    EXPECT_GE(streamed.numFramesProcessed(), static_cast<std::int64_t>(audio.size() / 160));
    const auto frames = streamed.numFramesProcessed();
    EXPECT_FALSE(streamed.finalizeSession());
    EXPECT_EQ(streamed.numFramesProcessed(), frames);
    EXPECT_EQ(lseendTurns(streamed.timeline()).size(), 2u);

    LSEENDDiarizer whole(speakersModel());
    std::vector<std::array<std::int64_t, 3>> progress;
    whole.processComplete(audio, std::nullopt, std::nullopt, true,
                          [&](std::int64_t done, std::int64_t total, std::int64_t chunks) {
                              progress.push_back({done, total, chunks});
                          });
    EXPECT_EQ(lseendTurns(whole.timeline()), lseendTurns(streamed.timeline()));
    EXPECT_EQ(whole.timeline().finalizedPredictions(), streamed.timeline().finalizedPredictions());
    ASSERT_FALSE(progress.empty());
    for (std::size_t i = 0; i < progress.size(); ++i) {
        EXPECT_EQ(progress[i][0], static_cast<std::int64_t>(i + 1) * 640);
        EXPECT_EQ(progress[i][1], progress.back()[0]);  // every chunk was ready at the start
        EXPECT_EQ(progress[i][2], static_cast<std::int64_t>(i + 1));
    }

    // Resampled input lands on the same speakers, at the same frames.
    std::vector<float> doubled;
    for (float v : audio) doubled.insert(doubled.end(), {v, v});
    LSEENDDiarizer resampled(speakersModel());
    resampled.processComplete(doubled, 16000.0);
    expectLseendTurns(resampled.timeline(), kConversationTurns);
}

TEST(LSEENDDiarizer, WholeFileAndUnfinishedWholeBuffer) {
    const auto audio = lseendScript(kConversation);
    tavro::testsupport::TempDir dir;
    const auto wav = AudioWAV::data(audio, kRate, false);
    const fs::path file = dir.file("conversation.wav");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    LSEENDDiarizer d(speakersModel());
    expectLseendTurns(d.processComplete(file), kConversationTurns);
    EXPECT_THROW(d.processComplete(dir.file("missing.wav")), std::exception);

    // Without finalizing, the last incomplete chunk stays queued and the timeline open: 13 whole
    // chunks of 17 600 + 128 samples, less the one warm-up frame.
    LSEENDDiarizer open(speakersModel());
    open.processComplete(audio, std::nullopt, std::nullopt, false);
    EXPECT_EQ(open.numFramesProcessed(), (static_cast<std::int64_t>(audio.size()) + 128 - 176) / 640 * 4 - 1);
    // Finalizing afterwards still works: the stream was left open.
    EXPECT_TRUE(open.finalizeSession());
    expectLseendTurns(open.timeline(), kConversationTurns);
}

TEST(LSEENDDiarizer, EnrolledSpeakersKeepTheirSlotsAndNames) {
    LSEENDDiarizer d(speakersModel());
    const auto low = lseendScript({{0.2, -1}, {0.5, 0}, {0.2, -1}});
    const auto high = lseendScript({{0.2, -1}, {0.5, 1}, {0.2, -1}});
    auto alice = d.enrollSpeaker(low, std::nullopt, "Alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 0);
    EXPECT_FALSE(d.timeline().hasSegments());
    auto bob = d.enrollSpeaker(high, std::nullopt, "Bob");
    ASSERT_TRUE(bob);
    EXPECT_EQ(bob->index(), 1);
    ASSERT_EQ(d.timeline().speakers().size(), 2u);
    EXPECT_EQ(d.timeline().speakers().at(0)->name(), "Alice");

    // Every slot the sample activates is named already: nothing changes.
    const auto before = d.timeline().takeSnapshot();
    EXPECT_FALSE(d.enrollSpeaker(low, std::nullopt, "Carol"));
    EXPECT_EQ(d.timeline().speakers().at(0)->name(), "Alice");
    EXPECT_EQ(d.timeline().numFinalizedFrames(), before.numFinalizedFrames);
    // Too short to finalize any segment.
    EXPECT_FALSE(d.enrollSpeaker(lseendScript({{0.01, 0}}), std::nullopt, "Dave"));
    EXPECT_EQ(d.timeline().speakers().size(), 2u);

    // The failed attempts left the stream as it was (queues, running mean, model state): a twin
    // that never tried gives the same frames.
    LSEENDDiarizer twin(speakersModel());
    ASSERT_TRUE(twin.enrollSpeaker(low, std::nullopt, "Alice"));
    ASSERT_TRUE(twin.enrollSpeaker(high, std::nullopt, "Bob"));
    const auto audio = lseendScript(kConversation);
    for (auto* x : {&d, &twin}) {
        x->process(audio);
        x->finalizeSession();
    }
    EXPECT_EQ(d.timeline().finalizedPredictions(), twin.timeline().finalizedPredictions());
    expectLseendTurns(d.timeline(), kConversationTurns);
    EXPECT_EQ(d.timeline().speakers().at(0)->name(), "Alice");
    EXPECT_EQ(d.timeline().speakers().at(1)->name(), "Bob");
    // processComplete drops every speaker once the timeline holds segments...
    d.processComplete(audio);
    for (const auto& [slot, speaker] : d.timeline().speakers()) EXPECT_FALSE(speaker->name()) << slot;

    // Overwriting names the slot anew.
    LSEENDDiarizer e(speakersModel());
    ASSERT_TRUE(e.enrollSpeaker(low, std::nullopt, "Alice"));
    auto carol = e.enrollSpeaker(low, std::nullopt, "Carol", true);
    ASSERT_TRUE(carol);
    EXPECT_EQ(carol->index(), 0);
    EXPECT_EQ(e.timeline().speakers().at(0)->name(), "Carol");
    // Without a name every existing slot counts as taken, and the free one wins.
    auto unnamed = e.enrollSpeaker(lseendScript({{0.2, -1}, {0.5, 2}, {0.2, -1}}));
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->index(), 1);
    // ... and keeps the enrolled ones of a timeline without segments.
    expectLseendTurns(e.processComplete(audio), kConversationTurns);
    EXPECT_EQ(e.timeline().speakers().at(0)->name(), "Carol");
    EXPECT_EQ(e.timeline().speakers().at(0)->id(), carol->id());
}

TEST(LSEENDDiarizer, EnrollingMidSessionResetsTheTimelineOnce) {
    LSEENDDiarizer d(speakersModel());
    ASSERT_TRUE(d.enrollSpeaker(lseendScript({{0.2, -1}, {0.5, 1}, {0.2, -1}}), std::nullopt, "Bob"));
    const auto audio = lseendScript(kConversation);
    d.process(audio);
    ASSERT_TRUE(d.timeline().hasSegments());
    vocalith::test::LogCapture log;
    auto alice = d.enrollSpeaker(lseendScript({{0.2, -1}, {0.5, 0}, {0.2, -1}}), std::nullopt, "Alice");
    ASSERT_TRUE(alice);
    EXPECT_EQ(alice->index(), 0);
    EXPECT_EQ(log.count("Enrolling speaker mid session. The timeline will be reset if successful."), 1);
    EXPECT_FALSE(d.timeline().hasSegments());
    EXPECT_EQ(d.numFramesProcessed(), 0);
    EXPECT_EQ(d.timeline().speakers().at(1)->name(), "Bob");
    // The stream continues with both named speakers on their slots.
    d.process(audio);
    d.finalizeSession();
    expectLseendTurns(d.timeline(), kConversationTurns);
    EXPECT_EQ(d.timeline().speakers().at(0)->name(), "Alice");
    EXPECT_EQ(d.timeline().speakers().at(1)->name(), "Bob");
}

TEST(LSEENDDiarizer, CleanupKeepsTheTimelineResetEmptiesIt) {
    LSEENDDiarizer d(speakersModel());
    d.processComplete(lseendScript(kConversation));
    ASSERT_TRUE(d.timeline().hasSegments());
    d.reset();
    EXPECT_FALSE(d.timeline().hasSegments());
    EXPECT_TRUE(d.timeline().speakers().empty());
    EXPECT_EQ(d.numFramesProcessed(), 0);
    // After a reset the stream starts afresh, warm-up included.
    d.processComplete(lseendScript(kConversation));
    expectLseendTurns(d.timeline(), kConversationTurns);
    d.cleanup();
    EXPECT_FALSE(d.isAvailable());
    EXPECT_FALSE(d.targetSampleRate());
    EXPECT_FALSE(d.modelFrameHz());
    EXPECT_TRUE(d.timeline().hasSegments());
    expectNotInitialized([&] { d.process(std::vector<float>(10, 0.0f)); });
}

TEST(LSEENDDiarizer, EveryDamagedModelGivesTheDiarizerErrorOrTheScriptedTurns) {
    std::vector<tavro::testsupport::DamagedModel> variants;
    for (const auto& d : tavro::testsupport::damagedModels("diarization"))
        if (d.entry == "lseend-probs") variants.push_back(d);
    ASSERT_GE(variants.size(), 10u);
    const auto audio = lseendScript(kConversation);
    for (const auto& damaged : variants) {
        SCOPED_TRACE(damaged.name);
        if (tavro::testsupport::isRenamedOutput(damaged)) {
            // Refused when the model loads, naming the output.
            try {
                LSEENDModel(damaged.path / "ls_eend_speakers.mlmodelc", platform::coreml::MLComputeUnits::cpuOnly);
                ADD_FAILURE() << "a renamed output loaded";
            } catch (const LSEENDError& e) {
                EXPECT_TRUE(tavro::testsupport::namesMissingOutput(damaged, e.what())) << e.what();
            }
            continue;
        }
        try {
            LSEENDDiarizer d(std::make_shared<LSEENDModel>(damaged.path / "ls_eend_speakers.mlmodelc",
                                                           platform::coreml::MLComputeUnits::cpuOnly));
            auto& timeline = d.processComplete(audio);
            if (!damaged.validExport) {
                ADD_FAILURE() << "a damaged model gave " << lseendTurns(timeline).size() << " turns";
                continue;
            }
            expectLseendTurns(timeline, kConversationTurns);
        } catch (const LSEENDError& e) {
            EXPECT_FALSE(damaged.validExport) << e.what();
            // A config nested too deep or giving a key twice is refused naming the metadata value.
            if (!tavro::testsupport::damagedJsonFile(damaged).empty()) {
                EXPECT_TRUE(tavro::testsupport::refusesDamagedJson(damaged, e.what())) << e.what();
            }
            if (damaged.variant == "metadata-config") {
                EXPECT_NE(std::string(e.what()).find("metadata \"config.chunkSize\" is 5"), std::string::npos) << e.what();
            }
            // A field of another type or range is refused naming the metadata value and the field.
            if (damaged.variant.rfind("typed-", 0) == 0) {
                const std::string field = damaged.variant.substr(damaged.variant.find('-', 6) + 1);
                EXPECT_NE(std::string(e.what()).find("metadata \"config\": \"" + field + "\""), std::string::npos)
                    << e.what();
            }
        }
    }
}
