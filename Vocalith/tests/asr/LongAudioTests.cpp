// Long audio end to end over the tiny model sets: windows decoded on the worker pool, joined at
// their seams, repaired, and the disk-backed path through a mapped temporary file.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "AsrTestSupport.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"

using namespace vocalith;
using asrtest::Answer;
using FrameScript = std::vector<std::pair<int, Answer>>;

namespace {

const AsrModels& v2Models() {
    static const AsrModels m = AsrModels::loadLocal(asrtest::v2Dir(), AsrModelVersion::v2);
    return m;
}

Answer tok(int token, int durationClass = 1, float probability = 0.9f) {
    Answer a{token, durationClass, probability};
    a.once = true;
    return a;
}

ASRConfig withWorkers(int n) {
    ASRConfig c = ASRConfig::defaultConfig();
    c.parallelChunkConcurrency = n;
    return c;
}

// A word every 10 frames (0.8 s): "w100 w101 ..." in order.
FrameScript wordEvery10Frames(int frames) {
    FrameScript script;
    for (int f = 5, i = 0; f < frames; f += 10, ++i) script.push_back({f, tok(100 + i % 800)});
    return script;
}

std::string expectedWords(int frames) {
    std::string text;
    for (int f = 5, i = 0; f < frames; f += 10, ++i) text += (text.empty() ? "w" : " w") + std::to_string(100 + i % 800);
    return text;
}

}  // namespace

TEST(LongAudioTest, SixtySecondsThroughTheWorkerPool) {
    const int frames = 60 * 16000 / 1280;
    const auto audio = asrtest::scriptedAudio(60 * 16000, wordEvery10Frames(frames));
    AsrManager one(withWorkers(1), v2Models());
    AsrManager four(withWorkers(4), v2Models());
    TdtDecoderState s1(2), s4(2);
    const ASRResult a = one.transcribe(audio, s1);
    const ASRResult b = four.transcribe(audio, s4);
    EXPECT_EQ(a.text, expectedWords(frames));
    EXPECT_EQ(b.text, a.text);
    EXPECT_DOUBLE_EQ(a.duration, 60.0);
}
