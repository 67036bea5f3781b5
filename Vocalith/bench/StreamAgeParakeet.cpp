// The sliding-window and unified Parakeet streams with their stand-ins, with and without a
// vocabulary boosting session, and the punctuation commit layer over a live partial.
#include <chrono>
#include <filesystem>
#include <thread>

#include "StreamAgePaths.hpp"
#include "asr/AsrModels.hpp"
#include "streaming/PunctuationCommitLayer.hpp"
#include "streaming/SlidingWindowAsrManager.hpp"
#include "streaming/StreamingModelVariant.hpp"
#include "streaming/StreamingUnifiedAsrManager.hpp"
#include "vocabulary/CtcVocabularyBoostingSession.hpp"

namespace streamage {

namespace {

namespace fs = std::filesystem;
using namespace vocalith;

const fs::path kModels(TAVRO_TEST_MODELS_DIR);

// The words of the batch stand-in's vocabulary that the scripted speech says, over and over.
const std::vector<int> kWords{100, 506, 1, 2, 3, 575, 4, 5, 6, 7, 8, 9, 10, 7883};

// Dictation as the batch stand-in hears it: its encoder frames (1280 samples) carry the joint's
// answer in their first values; every third frame of a loud stretch says the next word, once.
std::vector<float> scripted(std::span<const float> speech, std::size_t& said, std::int64_t at) {
    std::vector<float> out(speech.size(), 0.0f);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        const std::int64_t position = at + static_cast<std::int64_t>(i);
        if (position % 1280 != 0 || (position / 1280) % 3 != 0) continue;
        float peak = 0;
        for (std::size_t k = i; k < std::min(speech.size(), i + 1280); ++k) peak = std::max(peak, std::abs(speech[k]));
        if (peak < 0.05f || i + 12 > out.size()) continue;
        out[i] = static_cast<float>(kWords[said++ % kWords.size()] + 1);  // the token id plus one
        out[i + 1] = 1;     // duration class: on to the next frame
        out[i + 2] = 0.9f;  // probability
        out[i + 11] = 1;    // once: blank after it was fed
    }
    return out;
}

std::shared_ptr<VocabularyBoostingSession> boosting() {
    // The session's tokenizer comes from the models' cache folder.
    static const bool cached = [] {
        const auto folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
        fs::create_directories(folder);
        fs::copy_file(kModels / "ctc" / "parakeet-ctc-110m-coreml" / "tokenizer.json", folder / "tokenizer.json",
                      fs::copy_options::overwrite_existing);
        return true;
    }();
    (void)cached;
    return std::make_shared<CtcVocabularyBoostingSession>(
        CustomVocabularyContext({CustomVocabularyTerm("Zorvex"), CustomVocabularyTerm("Mercator")}, 0.5f, -12.0f,
                                0.52f, 0.54f, 3),
        CtcModels::loadDirect(kModels / "ctc" / "parakeet-ctc-110m-coreml", CtcModelVariant::ctc110m),
        CtcVocabularyBoostingSession::itnDefaultConfig());
}

class SlidingWindow final : public Stream {
public:
    explicit SlidingWindow(bool boosted) {
        manager_.loadModels(AsrModels::loadLocal(kModels / "parakeet" / "parakeet-tdt-0.6b-v3", AsrModelVersion::v3));
        if (boosted) manager_.configureVocabularyBoosting(boosting());
        updates_ = manager_.transcriptionUpdates();
        manager_.startStreaming();
    }
    void feed(std::span<const float> samples) override {
        manager_.streamAudio(pcmBuffer(scripted(samples, said_, received_)));
        received_ += static_cast<std::int64_t>(samples.size());
    }
    void settle() override {
        // Every window the audio so far completes, decoded.
        const auto& c = manager_.config();
        const std::int64_t windows =
            received_ < c.chunkSamples() + c.rightSamples() ? 0 : (received_ - c.chunkSamples() - c.rightSamples()) / c.chunkSamples() + 1;
        while (manager_.processedChunks() + manager_.failedWindowCount() < windows) {
            while (updates_->next(std::chrono::milliseconds(0))) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (updates_->next(std::chrono::milliseconds(0))) {
        }
    }
    void finish() override { text_ = manager_.finish(); }
    std::string made() const override {
        return std::to_string(text_.size()) + " bytes of text, " + std::to_string(manager_.failedWindowCount()) +
               " failed windows";
    }

private:
    SlidingWindowAsrManager manager_;
    std::shared_ptr<SlidingWindowUpdateStream> updates_;
    std::size_t said_ = 0;
    std::int64_t received_ = 0;
    std::string text_;
};

class Unified final : public Stream {
public:
    explicit Unified(bool boosted) : manager_(std::nullopt, *unifiedConfig(StreamingModelVariant::parakeetUnified640ms)) {
        manager_.loadModels(kModels / "parakeet-unified-en-0.6b");
        if (boosted) manager_.configureVocabularyBoosting(boosting());
        manager_.setPartialTranscriptCallback([this](const std::string& text) { bytes_ += text.size(); });
    }
    void feed(std::span<const float> samples) override {
        manager_.appendSamples(std::vector<float>(samples.begin(), samples.end()));
        manager_.processBufferedAudio();
        // A host takes the timings as they come.
        (void)manager_.consumeTokenTimings();
    }
    void finish() override { text_ = manager_.finish(); }
    std::string made() const override {
        return std::to_string(text_.size()) + " bytes of text, " + std::to_string(bytes_ >> 20) + " MB of partials";
    }

private:
    StreamingUnifiedAsrManager manager_;
    std::size_t bytes_ = 0;
    std::string text_;
};

// The layer over a recognizer's live partial: the whole text so far at every 100 ms of speech,
// a word every third buffer of speech and a full stop every twelfth word, an end of utterance
// after half a second of quiet.
class CommitLayer final : public Stream {
public:
    CommitLayer() : layer_(1e9) {
        layer_.setUpdateCallback([this](const CommitLayerUpdate& u) { bytes_ += u.totalText.size(); });
    }
    void feed(std::span<const float> samples) override {
        float peak = 0;
        for (float v : samples) peak = std::max(peak, std::abs(v));
        if (peak < 0.05f) {
            if (++quiet_ == 5) layer_.processEOU();
            return;
        }
        quiet_ = 0;
        if (++loud_ % 3 != 0) return;
        partial_ += " w" + std::to_string(words_ % 1000);
        if (++words_ % 12 == 0) partial_ += ".";
        layer_.processPartialText(partial_);
    }
    std::string made() const override {
        return std::to_string(partial_.size()) + " bytes of text, " + std::to_string(layer_.committedText().size()) + " committed, " + std::to_string(bytes_ >> 20) + " MB of updates";
    }

private:
    PunctuationCommitLayer layer_;
    std::string partial_;
    std::size_t words_ = 0, loud_ = 0, quiet_ = 0, bytes_ = 0;
};

}  // namespace

void addParakeetPaths(Paths& paths) {
    paths["sliding-window"] = [] { return std::make_unique<SlidingWindow>(false); };
    paths["sliding-window-boosted"] = [] { return std::make_unique<SlidingWindow>(true); };
    paths["unified"] = [] { return std::make_unique<Unified>(false); };
    paths["unified-boosted"] = [] { return std::make_unique<Unified>(true); };
    paths["punctuation-commit"] = [] { return std::make_unique<CommitLayer>(); };
}

}  // namespace streamage
