// The streaming diarizers with their stand-ins (Sortformer, LS-EEND, each with its timeline) and
// the speaker database fed one voice print a chunk: four speakers take turns, an utterance each.
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <utility>

#include "StreamAgePaths.hpp"
#include "diarization/SortformerConfig.hpp"
#include "diarization/SortformerDiarizer.hpp"
#include "diarization/lseend/LSEENDDiarizer.hpp"
#include "diarization/lseend/LSEENDModel.hpp"
#include "diarization/online/SpeakerManager.hpp"

namespace streamage {

namespace {

namespace fs = std::filesystem;
using namespace vocalith;

const fs::path kDiarization = fs::path(TAVRO_TEST_MODELS_DIR) / "diarization";

// The dictation's loud stretches as the tone of the speaker whose turn it is; the turn passes at
// every pause, so each utterance is one speaker's.
class Turns {
public:
    Turns(std::vector<double> tones) : tones_(std::move(tones)) {}
    std::vector<float> next(std::span<const float> speech) {
        std::vector<float> out(speech.size(), 0.0f);
        for (std::size_t i = 0; i < speech.size(); ++i, ++at_) {
            if (!step(speech[i])) continue;
            out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * tones_[speaker_] * static_cast<double>(at_) / 16000.0));
        }
        return out;
    }
    // Whether the sample is speech; the turn passes after half a second of pause.
    bool step(float sample) {
        const bool loud = std::abs(sample) > 0.01f;
        quiet_ = loud ? 0 : quiet_ + 1;
        if (quiet_ == 8000) speaker_ = (speaker_ + 1) % tones_.size();
        return loud;
    }
    std::size_t speaker() const { return speaker_; }

private:
    std::vector<double> tones_;
    std::size_t speaker_ = 0, quiet_ = 0;
    std::int64_t at_ = 0;
};

std::string segmentsMade(const DiarizerTimeline& timeline) {
    std::size_t segments = 0;
    for (const auto& [slot, speaker] : timeline.speakers()) segments += static_cast<std::size_t>(speaker->segmentCount());
    return std::to_string(timeline.speakers().size()) + " speakers, " + std::to_string(segments) + " segments";
}

// A streaming diarizer fed the turns' tones, reporting the segments its timeline made.
template <class Diarizer>
class TimelineStream : public Stream {
public:
    template <class... Args>
    TimelineStream(std::vector<double> tones, Args&&... args) : diarizer_(std::forward<Args>(args)...), turns_(std::move(tones)) {}
    void feed(std::span<const float> samples) override { (void)diarizer_.process(turns_.next(samples), 16000.0); }
    void finish() override { (void)diarizer_.finalizeSession(); }
    std::string made() const override { return segmentsMade(diarizer_.timeline()); }

protected:
    mutable Diarizer diarizer_;  // its timeline is read for what it made
    Turns turns_;
};

class Sortformer final : public TimelineStream<SortformerDiarizer> {
public:
    Sortformer()
        : TimelineStream({400, 1200, 2700, 6000}, SortformerConfig::defaultConfig(), DiarizerTimelineConfig::sortformerDefault()) {
        diarizer_.initialize(kDiarization / "sortformer_streaming" / "Sortformer_v2.1.mlpackage",
                             platform::coreml::MLComputeUnits::cpuOnly);
    }
};

class Lseend final : public TimelineStream<LSEENDDiarizer> {
public:
    Lseend()
        : TimelineStream({400, 3000}, std::make_shared<LSEENDModel>(kDiarization / "lseend" / "ls_eend_speakers.mlmodelc",
                                                                    platform::coreml::MLComputeUnits::cpuOnly)) {}
};

// A voice print for every 1.5 s of speech: the turn's speaker's own direction with a little noise.
class SpeakerDatabase final : public Stream {
public:
    SpeakerDatabase() : manager_(0.5f, 0.3f, 1.0f, 2.0f), turns_({400, 1200, 2700, 6000}) {
        std::mt19937 rng(3);
        std::normal_distribution<float> n;
        for (auto& v : voices_) {
            v.resize(SpeakerManager::embeddingSize);
            for (float& x : v) x = n(rng);
        }
    }
    void feed(std::span<const float> samples) override {
        bool loud = false;
        for (float v : samples) loud = turns_.step(v) || loud;
        if (!loud || (speech_ += samples.size()) < 24000) return;
        speech_ = 0;
        std::normal_distribution<float> n(0.0f, 0.05f);
        std::vector<float> print = voices_[turns_.speaker()];
        for (float& x : print) x += n(rng_);
        (void)manager_.assignSpeaker(print, 1.5f, 0.9f);
    }
    std::string made() const override { return std::to_string(manager_.getAllSpeakers().size()) + " speakers"; }

private:
    SpeakerManager manager_;
    Turns turns_;
    std::vector<float> voices_[4];
    std::mt19937 rng_{5};
    std::size_t speech_ = 0;
};

}  // namespace

void addDiarizationPaths(Paths& paths) {
    paths["sortformer"] = [] { return std::make_unique<Sortformer>(); };
    paths["lseend"] = [] { return std::make_unique<Lseend>(); };
    paths["speaker-database"] = [] { return std::make_unique<SpeakerDatabase>(); };
}

}  // namespace streamage
