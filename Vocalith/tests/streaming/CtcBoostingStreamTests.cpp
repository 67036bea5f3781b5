#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "../vocabulary/VocabTestSupport.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "streaming/SlidingWindowAsrManager.hpp"
#include "vocabulary/CtcVocabularyBoostingSession.hpp"

using namespace vocalith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The tiny CTC models (tools/testmodels/gen_ctc_spotter.py): the sample at 1600 * t is the token of
// frame t; ids 1 "▁zor", 2 "v", 3 "ex".
const fs::path kCtcModels = fs::path(TAVRO_TEST_MODELS_DIR) / "ctc" / "parakeet-ctc-110m-coreml";

// Decodes the first window to "we use sorvex", the last word at 0.96 s of the window.
class MisheardDecoder final : public SlidingWindowDecoder {
public:
    std::size_t next = 0;
    SlidingWindowChunkResult transcribeChunk(const std::vector<float>&, TdtDecoderState&, const std::vector<int>&,
                                             const std::vector<std::int64_t>&, int, bool,
                                             std::optional<Language>) override {
        SlidingWindowChunkResult r;
        if (next++ == 0) {
            r.tokens = {0, 1, 2};
            r.frames = {0, 5, 12};
            r.confidences = {0.5f, 0.5f, 0.5f};
        }
        return r;
    }
    ASRResult processTranscriptionResult(const std::vector<int>& ids, const std::vector<int>& frames,
                                         const std::vector<float>&, int, std::int64_t, double) const override {
        ASRResult result;
        result.text = convertTokensToText(ids);
        result.confidence = 0.5f;
        std::vector<TokenTiming> timings;
        for (std::size_t i = 0; i < ids.size(); ++i)
            timings.emplace_back(" " + word(ids[i]), ids[i], frames[i] * 0.08, frames[i] * 0.08 + 0.08, 0.5f);
        result.tokenTimings = timings;
        return result;
    }
    std::string convertTokensToText(const std::vector<int>& ids) const override {
        std::string text;
        for (int id : ids) text += (text.empty() ? "" : " ") + word(id);
        return text;
    }
    int decoderLayers() const override { return 2; }
    void cleanup() override {}

private:
    static std::string word(int id) { return id == 0 ? "we" : id == 1 ? "use" : "sorvex"; }
};

std::shared_ptr<const platform::avfoundation::AVAudioPCMBuffer> samples(const std::vector<float>& values) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, 16000, 1, false);
    auto buffer = AVAudioPCMBuffer::make(*format, static_cast<AVAudioFrameCount>(values.size()));
    buffer->setFrameLength(static_cast<AVAudioFrameCount>(values.size()));
    std::copy(values.begin(), values.end(), buffer->floatChannelData()[0]);
    return buffer;
}

}  // namespace

TEST(SlidingWindowAsrManager, StreamCorrectedByTheCtcBoostingSession) {
    tavro::testsupport::TempDir cache;
    vocabtest::ScopedEnv data("XDG_DATA_HOME", cache.path());
    const auto tokenizerFolder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    fs::create_directories(tokenizerFolder);
    fs::copy_file(kCtcModels / "tokenizer.json", tokenizerFolder / "tokenizer.json");
    auto session = std::make_shared<CtcVocabularyBoostingSession>(
        CustomVocabularyContext({CustomVocabularyTerm("Zorvex")}, 0.5f, -12.0f, 0.52f, 0.54f, 3),
        CtcModels::loadDirect(kCtcModels, CtcModelVariant::ctc110m), CtcVocabularyBoostingSession::itnDefaultConfig());

    SlidingWindowAsrManager manager;
    manager.loadDecoder(std::make_shared<MisheardDecoder>());
    manager.configureVocabularyBoosting(session);
    auto updates = manager.transcriptionUpdates();
    manager.startStreaming();
    // 13 s of audio that says "zorvex" at 1.0 to 1.3 s.
    std::vector<float> audio(13 * 16000, 0.0f);
    audio[1600 * 10] = 1;
    audio[1600 * 11] = 2;
    audio[1600 * 12] = 3;
    for (std::size_t at = 0; at < audio.size(); at += 8000)
        manager.streamAudio(samples(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(at),
                                                       audio.begin() + static_cast<std::ptrdiff_t>(at + 8000))));
    auto first = updates->next(10000ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "we use Zorvex");
    EXPECT_EQ(first->ctcDetectedTerms, (std::vector<std::string>{"Zorvex"}));
    EXPECT_EQ(first->ctcAppliedTerms, (std::vector<std::string>{"Zorvex"}));
    manager.finish();
}
