#pragma once
// The two test voices that whospoke's tiny models tell apart (the segmentation model keys on the
// sign of a DC offset, the embedding model on the pitch of a pulsed tone), and long meetings of
// them written to disk a turn at a time, with the speakers the host would name for them. Shared by
// the tests and the benchmarks.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/AudioFixtures.hpp"

namespace whospoke::test {

// One sample at `t` seconds: 'A' or 'B' speaking, any other letter nothing, with `noise` added.
inline float voiceSample(char who, double t, float noise) {
    float v = noise;
    if (who == 'A' || who == 'B') {
        const bool a = who == 'A';
        v += a ? 0.2f : -0.2f;
        if (std::fmod(t, 0.25) < 0.125) v += 0.3f * static_cast<float>(std::sin(2 * M_PI * (a ? 440.0 : 1800.0) * t));
    }
    return v;
}

struct Turn {
    char who;
    double start;
    double end;
};

// A 16 kHz 16-bit WAV of `seconds` in which A and B take turns of 2 to 8 s with no pause: speech
// throughout, as in a meeting. The turns, in order.
inline std::vector<Turn> writeAlternatingMeeting(const std::string& path, double seconds, unsigned seed = 11) {
    constexpr int kRate = 16000;
    tavro::testsupport::StreamingWav wav(path, 1, kRate);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> length(2.0, 8.0);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    const auto total = static_cast<std::size_t>(seconds * kRate);
    std::vector<Turn> turns;
    std::vector<float> samples;
    for (std::size_t at = 0; at < total;) {
        const char who = turns.size() % 2 == 0 ? 'A' : 'B';
        const std::size_t n = std::min(total - at, static_cast<std::size_t>(length(rng) * kRate));
        samples.resize(n);
        for (std::size_t i = 0; i < n; ++i) samples[i] = voiceSample(who, static_cast<double>(at + i) / kRate, noise(rng));
        wav.write(samples);
        turns.push_back({who, static_cast<double>(at) / kRate, static_cast<double>(at + n) / kRate});
        at += n;
    }
    wav.close();
    return turns;
}

// The host's speakers of a generated meeting: A and B, each with its turns in order.
inline nlohmann::json speakersOfTurns(const std::vector<Turn>& turns) {
    nlohmann::json a = nlohmann::json::array(), b = nlohmann::json::array();
    for (const auto& t : turns) (t.who == 'A' ? a : b).push_back({static_cast<float>(t.start), static_cast<float>(t.end)});
    return nlohmann::json::array({{{"id", "A"}, {"spans", a}}, {{"id", "B"}, {"spans", b}}});
}

}  // namespace whospoke::test
