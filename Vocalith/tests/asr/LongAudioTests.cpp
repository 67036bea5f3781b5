// Long audio end to end over the tiny model sets: windows decoded on the worker pool and joined at
// their seams, seam gaps repaired, files above the streaming threshold transcribed from a mapped
// temporary file.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "../models/HubTestSupport.hpp"
#include "AsrTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "asr/TaskCancellation.hpp"
#include "testsupport/AudioFixtures.hpp"
#include "testsupport/ProcessDriver.hpp"

using namespace vocalith;
using asrtest::Answer;
using asrtest::tok;
using FrameScript = std::vector<std::pair<int, Answer>>;
namespace fs = std::filesystem;

namespace {

const AsrModels& v2Models() {
    static const AsrModels m = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    return m;
}
const AsrModels& v3Models() {
    static const AsrModels m = AsrModels::loadLocal(asrtest::v3Dir(), AsrModelVersion::v3);
    return m;
}

ASRConfig withWorkers(int n) {
    ASRConfig c = ASRConfig::defaultConfig();
    c.parallelChunkConcurrency = n;
    return c;
}

// Word "w<100 + i>" at frame first + i × step.
FrameScript words(int first, int step, int frames, int firstWord = 100) {
    FrameScript script;
    for (int f = first, i = 0; f < frames; f += step, ++i) script.push_back({f, tok(firstWord + i % 800)});
    return script;
}

std::string text(const FrameScript& script) {
    std::string out;
    for (const auto& [frame, answer] : script) out += (out.empty() ? "w" : " w") + std::to_string(answer.token);
    return out;
}

void expectMonotonic(const ASRResult& r) {
    ASSERT_TRUE(r.tokenTimings);
    for (std::size_t i = 1; i < r.tokenTimings->size(); ++i) {
        EXPECT_LE((*r.tokenTimings)[i - 1].startTime, (*r.tokenTimings)[i].startTime) << i;
    }
}

ChunkProcessor processorOver(std::vector<float> samples) {
    ChunkProcessor p;
    p.totalSamples = static_cast<std::int64_t>(samples.size());
    p.sampleSource = std::make_shared<ArrayAudioSampleSource>(std::move(samples));
    return p;
}

// Temporary sample files of the disk-backed path left in `dir` (other components may keep their
// own files there).
std::vector<std::string> sampleFilesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("vocalith-streaming-")) names.push_back(name);
    }
    return names;
}

}  // namespace

TEST(LongAudioTest, SixtySecondsGiveOneTranscriptWhateverThePoolSize) {
    const int frames = 60 * 16000 / 1280;
    for (AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::v3}) {
        // Words clear of the pieces the tiny vocabularies override. The v3 layout trims trailing
        // silence: the window that ends at the end of speech must still decode its last frame.
        const FrameScript script = words(5, 10, frames, version == AsrModelVersion::v2 ? 100 : 1000);
        const auto audio = asrtest::scriptedAudio(60 * 16000, script);
        const AsrModels& models = version == AsrModelVersion::v2 ? v2Models() : v3Models();
        AsrManager one(withWorkers(1), models);
        AsrManager four(withWorkers(4), models);
        TdtDecoderState s1(2), s4(2);
        const ASRResult a = one.transcribe(audio, s1);
        const ASRResult b = four.transcribe(audio, s4);
        EXPECT_EQ(a.text, text(script)) << caseName(version);
        EXPECT_EQ(b.text, a.text) << caseName(version);
        EXPECT_EQ(b.tokenTimings, a.tokenTimings) << caseName(version);
        EXPECT_DOUBLE_EQ(a.duration, 60.0);
        expectMonotonic(a);
        // The caller's decoder state is not touched by the long path.
        EXPECT_FALSE(s4.lastToken.has_value());
    }
}

TEST(LongAudioTest, WindowsFinishingOutOfOrderGiveTheSameTranscript) {
    // The first window is dense (slow to decode), later ones sparse: with four workers the later
    // windows finish first; random pauses between hand-outs shuffle the order further.
    const int frames = 70 * 16000 / 1280;
    FrameScript script = words(3, 2, 180);
    const FrameScript rest = words(185, 25, frames, 300);
    script.insert(script.end(), rest.begin(), rest.end());
    const auto audio = asrtest::scriptedAudio(70 * 16000, script);
    const ChunkProcessor base = processorOver(audio);

    AsrManager one(withWorkers(1), v2Models());
    const ASRResult reference = base.process(one, std::chrono::steady_clock::now(), {}, std::nullopt);
    EXPECT_EQ(reference.text, text(script));
    for (unsigned seed : {1u, 2u, 3u}) {
        std::mt19937 random(seed);
        AsrManager four(withWorkers(4), v2Models());
        std::vector<double> progress;
        const ASRResult r = base.process(four, std::chrono::steady_clock::now(), [&](double p) {
            progress.push_back(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 25));
        }, std::nullopt);
        EXPECT_EQ(r.text, reference.text) << seed;
        EXPECT_EQ(r.tokenTimings, reference.tokenTimings) << seed;
        // One report per window but the last, within [0, 1], never going back.
        EXPECT_EQ(progress.size(), 5u);
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        for (double p : progress) {
            EXPECT_GE(p, 0.0);
            EXPECT_LE(p, 1.0);
        }
    }
}

TEST(LongAudioTest, OneFailingWindowFailsTheWholeTranscription) {
    FrameScript script = words(5, 10, 60 * 16000 / 1280);
    Answer broken = tok(500);
    broken.durationClass = 9;  // outside the duration bins: the decode of that window fails
    script.push_back({600, broken});
    std::sort(script.begin(), script.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto audio = asrtest::scriptedAudio(60 * 16000, script);
    AsrManager manager(withWorkers(4), v2Models());
    TdtDecoderState state(2);
    try {
        manager.transcribe(audio, state);
        FAIL() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::processingFailed);
        EXPECT_NE(std::string(e.what()).find("Duration bin index out of range"), std::string::npos);
    }
    // The recognizer is whole afterwards.
    const FrameScript fine = words(5, 10, 30 * 16000 / 1280);
    EXPECT_EQ(manager.transcribe(asrtest::scriptedAudio(30 * 16000, fine), state).text, text(fine));
}

TEST(LongAudioTest, EdgesOfTheWindowLoop) {
    AsrManager manager(withWorkers(2), v2Models());
    // No samples: no window, an empty result.
    const ASRResult empty = processorOver({}).process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    EXPECT_EQ(empty.text, "");
    EXPECT_EQ(empty.duration, 0);
    ASSERT_TRUE(empty.tokenTimings);
    EXPECT_TRUE(empty.tokenTimings->empty());
    // One window (238080 samples with mel context): no progress reports.
    int reports = 0;
    const FrameScript script = words(5, 10, 186);
    const ASRResult single = processorOver(asrtest::scriptedAudio(238080, script))
                                 .process(manager, std::chrono::steady_clock::now(), [&](double) { ++reports; },
                                          std::nullopt);
    EXPECT_EQ(single.text, text(script));
    EXPECT_EQ(reports, 0);
    // One sample more is two windows.
    const ASRResult two = processorOver(asrtest::scriptedAudio(238081, script))
                              .process(manager, std::chrono::steady_clock::now(), [&](double) { ++reports; },
                                       std::nullopt);
    EXPECT_EQ(two.text, text(script));
    EXPECT_EQ(reports, 1);
    // A recognizer without models cannot build a pool; the chunk path itself reports it.
    AsrManager bare;
    EXPECT_FALSE(ChunkProcessor::makeWorkerPool(bare, 3));
    EXPECT_FALSE(ChunkProcessor::makeWorkerPool(manager, 0));
    EXPECT_EQ(ChunkProcessor::makeWorkerPool(manager, 3)->size(), 3u);
}

TEST(LongAudioTest, WorkersDecodeOnStepSessionsNoOtherWorkerCalls) {
    // Loaded here so that the counts start with this test.
    const AsrModels models = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    AsrManager manager(withWorkers(4), models);
    {
        auto pool = ChunkProcessor::makeWorkerPool(manager, 4);
        ASSERT_TRUE(pool);
        std::set<const platform::coreml::MLModel*> joints, decoders;
        for (const auto& worker : *pool) {
            const auto set = worker->asrModels();
            ASSERT_TRUE(set);
            joints.insert(set->joint.get());
            decoders.insert(set->decoder.get());
            // Called once a window on one thread: shared.
            EXPECT_EQ(set->encoder, models.encoder);
            EXPECT_EQ(set->preprocessor, models.preprocessor);
        }
        EXPECT_EQ(joints.size(), 4u);
        EXPECT_EQ(decoders.size(), 4u);
        EXPECT_FALSE(joints.contains(models.joint.get()));
        EXPECT_FALSE(decoders.contains(models.decoder.get()));
    }
    // Two long transcriptions one after the other: the primary's step sessions are never called,
    // and the second reuses the sets the first made.
    const FrameScript script = words(5, 10, 60 * 16000 / 1280);
    TdtDecoderState state(2);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(manager.transcribe(asrtest::scriptedAudio(60 * 16000, script), state).text, text(script));
    }
    EXPECT_EQ(models.joint->predictionCount(), 0u);
    EXPECT_EQ(models.decoder->predictionCount(), 0u);
    EXPECT_GT(models.encoder->predictionCount(), 0u);
    EXPECT_EQ(models.workerSetCount(), 4u);
}

TEST(LongAudioTest, WorkerSetsOfMultiThreadedAndVanishedModels) {
    // Window models on several threads would share one pool of threads among the workers: each
    // worker gets a single-threaded session instead.
    auto configuration = AsrModels::defaultConfiguration();
    configuration.cpuThreadCount = 2;
    const AsrModels wide = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2, configuration);
    for (const auto& set : wide.takeWorkerSets(2)) {
        for (const auto& [mine, primary] : {std::pair{set->encoder, wide.encoder}, {set->preprocessor, wide.preprocessor},
                                            {set->joint, wide.joint}, {set->decoder, wide.decoder}}) {
            EXPECT_NE(mine, primary) << primary->bundlePath();
            EXPECT_EQ(mine->configuration().cpuThreadCount, 1) << primary->bundlePath();
            EXPECT_EQ(mine->bundlePath(), primary->bundlePath());
        }
    }

    // A joint whose file went away after loading cannot be loaded again: the workers share it,
    // say so, and still decode.
    tavro::testsupport::TempDir copy;
    const fs::path folder = fs::path(copy.path()) / asrtest::v2Dir().filename();
    fs::copy(asrtest::v2Dir(), folder, fs::copy_options::recursive);
    const AsrModels models = AsrModels::loadLocal(folder, AsrModelVersion::v2);
    fs::remove(folder / "JointDecision.mlmodelc" / "model.onnx");
    hubtest::LogCapture log;
    AsrManager manager(withWorkers(2), models);
    const FrameScript script = words(5, 10, 60 * 16000 / 1280);
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(asrtest::scriptedAudio(60 * 16000, script), state).text, text(script));
    EXPECT_EQ(log.count("JointDecision.mlmodelc, which did not load again"), 2) << log.all();
    EXPECT_GT(models.joint->predictionCount(), 0u);
    EXPECT_EQ(models.decoder->predictionCount(), 0u);
}

TEST(LongAudioTest, SeamGapRepairRecoversSpeechNeitherWindowEmitted) {
    const FrameScript script = words(200, 1, 210);  // ten words at frames 200..209
    auto audio = asrtest::scriptedAudio(30 * 16000, script);
    ChunkProcessor p = processorOver(audio);
    AsrManager manager(withWorkers(1), v2Models());
    const Vocabulary vocabulary = manager.vocabulary();
    const auto safe = ChunkProcessor::spliceSafeTokenIds(vocabulary);
    const ChunkProcessor::TokenList merged{{10, 150, 0.9f, 1}, {11, 230, 0.9f, 1}};
    const ChunkProcessor::TokenList repaired =
        p.repairSeamGaps(merged, manager, 2, 240000, 1.5, p.adaptiveSpeechRmsThreshold(), safe, vocabulary, std::nullopt);
    ASSERT_EQ(repaired.size(), 12u);
    EXPECT_EQ(repaired.front().token, 10);
    EXPECT_EQ(repaired.back().token, 11);
    for (std::size_t i = 1; i + 1 < repaired.size(); ++i) {
        EXPECT_EQ(repaired[i].token, 100 + static_cast<int>(i) - 1);
        EXPECT_EQ(repaired[i].timestamp, 200 + static_cast<int>(i) - 1);
    }
    // A silent gap of 1.6 s is left alone.
    const ChunkProcessor::TokenList quiet{{10, 10, 0.9f, 1}, {11, 31, 0.9f, 1}};
    EXPECT_EQ(p.repairSeamGaps(quiet, manager, 2, 240000, 1.5, p.adaptiveSpeechRmsThreshold(), safe, vocabulary,
                               std::nullopt),
              quiet);
}

TEST(LongAudioTest, FrameLevelsReadInSlicesAreTheLevelsOfTheWhole) {
    // Ten whole frames and a partial one; frames 0, 3, 6 and 9 silent.
    std::vector<float> audio(10 * 1280 + 300, 0.0f);
    for (int k = 0; k < 10; ++k) {
        if (k % 3 == 0) continue;
        std::fill(audio.begin() + k * 1280, audio.begin() + (k + 1) * 1280, 0.01f * static_cast<float>(k));
    }
    std::fill(audio.end() - 300, audio.end(), 0.5f);
    const ChunkProcessor p = processorOver(audio);
    const std::vector<float> whole = p.frameRmsLevels(0, 11);
    ASSERT_EQ(whole.size(), 6u);  // the silent frames and the partial one count for nothing
    EXPECT_NEAR(whole.front(), 0.01f, 1e-6);
    EXPECT_NEAR(whole.back(), 0.08f, 1e-6);
    for (int cut = 0; cut <= 11; ++cut) {
        std::vector<float> joined = p.frameRmsLevels(0, cut);
        const std::vector<float> rest = p.frameRmsLevels(cut, 11);
        joined.insert(joined.end(), rest.begin(), rest.end());
        EXPECT_EQ(joined, whole) << cut;
    }
    EXPECT_FLOAT_EQ(ChunkProcessor::speechRmsThreshold(whole), p.adaptiveSpeechRmsThreshold());
    EXPECT_FLOAT_EQ(ChunkProcessor::speechRmsThreshold({}), 0.008f);
    EXPECT_FLOAT_EQ(ChunkProcessor::speechRmsThreshold({0.01f, 0.02f, 0.03f, 0.04f}), 0.008f);
    EXPECT_FLOAT_EQ(ChunkProcessor::speechRmsThreshold({0.001f, 0.002f, 0.003f, 0.004f}), 0.0012f);
}

TEST(LongAudioTest, FilesAboveTheStreamingThresholdGoThroughAMappedTemporaryFile) {
    tavro::testsupport::TempDir work;
    tavro::testsupport::TempDir scratch;
    asrtest::ScopedEnv tmp("TMPDIR", scratch.path().c_str());
    // Five minutes of speech-like noise in 3 s bursts with 1 s pauses, and a word every 0.8 s.
    const std::size_t n = 5 * 60 * 16000;
    std::vector<float> audio(n, 0.0f);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < n; ++i)
        if ((i / 16000) % 4 != 3) audio[i] = std::clamp(noise(random), -0.2f, 0.2f);
    const FrameScript script = words(5, 10, static_cast<int>(n / 1280));
    for (const auto& [frame, answer] : script) asrtest::writeAnswer(audio.data() + frame * 1280, 1, answer);
    const std::string file = (fs::path(work.path()) / "meeting.wav").string();
    tavro::testsupport::writeWav(file, audio, 1, 16000, true);

    AsrManager manager(withWorkers(4), v2Models());
    TdtDecoderState state(2);
    const ASRResult r = manager.transcribe(fs::path(file), state);
    EXPECT_EQ(r.text, text(script));
    EXPECT_DOUBLE_EQ(r.duration, 300.0);
    expectMonotonic(r);
    EXPECT_TRUE(sampleFilesIn(scratch.path()).empty());  // the temporary sample file is gone
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak RSS after the 5-minute disk-backed transcription: %ld MB\n", usage.ru_maxrss / 1024);

    // Too short for the recognizer: refused, and nothing left behind either.
    const std::string tiny = (fs::path(work.path()) / "tiny.wav").string();
    tavro::testsupport::writeWav(tiny, std::vector<float>(4799, 0.1f), 1, 16000, true);
    ASRConfig config = ASRConfig::defaultConfig();
    config.streamingThreshold = 100;
    AsrManager eager(config, v2Models());
    try {
        eager.transcribe(fs::path(tiny), state);
        FAIL() << "no error";
    } catch (const ASRError& e) {
        EXPECT_EQ(e.errorCase(), ASRError::Case::invalidAudioData);
    }
    EXPECT_TRUE(sampleFilesIn(scratch.path()).empty());
}

TEST(LongAudioTest, LongTranscriptionsReportProgressAndFinishTheSession) {
    AsrManager manager(withWorkers(2), v2Models());
    auto stream = manager.transcriptionProgressStream();
    EXPECT_EQ(stream->next(), 0.0);
    const FrameScript script = words(5, 10, 45 * 16000 / 1280);
    TdtDecoderState state(2);
    EXPECT_EQ(manager.transcribe(asrtest::scriptedAudio(45 * 16000, script), state).text, text(script));
    std::vector<double> fractions;
    while (auto f = stream->next()) fractions.push_back(*f);  // ends: the session was finished
    // Four windows: a report after each but the last, then the finished session's 1.0.
    ASSERT_EQ(fractions.size(), 4u);
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_NEAR(fractions[0], 238080.0 / 720000.0, 1e-9);
    EXPECT_LT(fractions[2], 1.0);
    EXPECT_EQ(fractions[3], 1.0);
    EXPECT_FALSE(manager.progressEmitter().isActive());
}

TEST(LongAudioTest, DualDecodeArbitrationPicksALayoutAndTranscribes) {
    hubtest::LogCapture log;
    platform::oslog::Logger::setDebugEnabled(true);
    struct DebugOff {
        ~DebugOff() { platform::oslog::Logger::setDebugEnabled(false); }
    } debugOff;
    ASRConfig config = withWorkers(2);
    config.dualDecodeArbitration = true;  // v3 without mel context: the arbitration path
    AsrManager manager(config, v3Models());
    ASSERT_FALSE(manager.melChunkContext());
    const FrameScript script = words(5, 10, 60 * 16000 / 1280, 1000);
    TdtDecoderState state(2);
    std::vector<double> progress;
    const ChunkProcessor p = processorOver(asrtest::scriptedAudio(60 * 16000, script));
    const ASRResult r = p.process(manager, std::chrono::steady_clock::now(), [&](double f) { progress.push_back(f); },
                                  std::nullopt);
    EXPECT_EQ(r.text, text(script));
    EXPECT_TRUE(log.contains("[dual-decode probe] A=(n="));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LE(progress.back(), 1.0);

    // One window: no probes, the fixed probe line, the window's tokens.
    const FrameScript short_ = words(5, 10, 157, 1000);
    const ASRResult single = processorOver(asrtest::scriptedAudio(157 * 1280, short_))
                                 .process(manager, std::chrono::steady_clock::now(), {}, std::nullopt);
    EXPECT_EQ(single.text, text(short_));
    EXPECT_TRUE(log.contains(
        "[dual-decode probe] A=(n=0, conf=-inf) B=(n=0, conf=-inf) C=(n=0, conf=-inf) B/A=1 C/A=1 C-agree=1 -> A"));
}

TEST(LongAudioTest, StreamWindowsContinueEachOther) {
    AsrManager manager(withWorkers(1), v2Models());
    const FrameScript script = words(5, 10, 340);  // frames 5, 15, ..., 335
    const auto audio = asrtest::scriptedAudio(340 * 1280, script);
    TdtDecoderState state(2);
    const std::vector<float> first(audio.begin(), audio.begin() + 187 * 1280);
    const auto a = manager.transcribeChunk(first, state, {}, std::nullopt, 0, false);
    EXPECT_EQ(a.droppedPreviousTokens, 0);
    ASSERT_FALSE(a.tokens.empty());
    // The second window starts at frame 150 and overlaps the first by 37 frames.
    const std::vector<float> second(audio.begin() + 150 * 1280, audio.end());
    const auto b = manager.transcribeChunk(second, state, a.tokens, a.timestamps, 150, true);
    std::vector<int> joined(a.tokens.begin(), a.tokens.end() - b.droppedPreviousTokens);
    joined.insert(joined.end(), b.tokens.begin(), b.tokens.end());
    std::vector<int> expected;
    for (const auto& [frame, answer] : script) expected.push_back(answer.token);
    EXPECT_EQ(joined, expected);
}

TEST(LongAudioTest, ACancelledCallerStopsItsWindows) {
    AsrManager manager(withWorkers(4), v2Models());
    const ChunkProcessor p = processorOver(asrtest::scriptedAudio(120 * 16000, words(5, 3, 1500)));
    std::stop_source caller;
    CancellationScope scope(caller.get_token());
    // Cancelled while the first windows are decoding: the call ends with the cancellation error
    // once every window has stopped, and returns nothing.
    EXPECT_THROW(p.process(manager, std::chrono::steady_clock::now(), [&](double) { caller.request_stop(); },
                           std::nullopt),
                 CancellationError);
}

TEST(LongAudioTest, AFailingDiskBackedFileFailsTheSessionAndLeavesNothing) {
    tavro::testsupport::TempDir work;
    tavro::testsupport::TempDir scratch;
    asrtest::ScopedEnv tmp("TMPDIR", scratch.path().c_str());
    FrameScript script = words(5, 10, 40 * 16000 / 1280);
    script[20].second.durationClass = 9;  // a window that cannot be decoded
    const std::string file = (fs::path(work.path()) / "broken.wav").string();
    tavro::testsupport::writeWav(file, asrtest::scriptedAudio(40 * 16000, script), 1, 16000, true);
    AsrManager manager(withWorkers(2), v2Models());
    auto stream = manager.transcriptionProgressStream();
    TdtDecoderState state(2);
    EXPECT_THROW(manager.transcribe(fs::path(file), state), ASRError);
    EXPECT_THROW(
        {
            while (stream->next()) {
            }
        },
        ASRError);
    EXPECT_TRUE(sampleFilesIn(scratch.path()).empty());
}
