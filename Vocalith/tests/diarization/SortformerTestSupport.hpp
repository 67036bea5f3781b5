#pragma once
// The Sortformer stand-ins (see tools/testmodels): slot s listens to one tone, so scripted turns of
// tones tell the models who speaks when.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DiarizationTestSupport.hpp"
#include "diarization/online/DiarizerTimeline.hpp"

namespace sortformertest {

inline std::filesystem::path package(const std::string& name) {
    return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "diarization" / "sortformer_streaming" / (name + ".mlpackage");
}

// Slot s of the stand-in listens to one tone: 400, 1200, 2700 or 6000 Hz.
inline constexpr double kTones[] = {400, 1200, 2700, 6000};

// Turns of (seconds, slot); slot -1 is silence.
inline std::vector<float> script(const std::vector<std::pair<double, int>>& turns) {
    std::vector<float> audio;
    for (const auto& [seconds, slot] : turns) diartest::append(audio, seconds, 0.0f, slot < 0 ? 0 : kTones[slot], 0.5f);
    return audio;
}

struct Turn {
    std::int64_t slot;
    float start, end;
};

// The finalized segments of every speaker, by start time.
inline std::vector<Turn> turns(const vocalith::DiarizerTimeline& t) {
    std::vector<Turn> out;
    for (const auto& [slot, speaker] : t.speakers())
        for (const auto& s : speaker->finalizedSegments()) out.push_back({slot, s.startTime(), s.endTime()});
    std::sort(out.begin(), out.end(), [](const Turn& a, const Turn& b) { return a.start < b.start; });
    return out;
}

}  // namespace sortformertest
