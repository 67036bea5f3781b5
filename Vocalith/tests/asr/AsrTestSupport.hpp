#pragma once
// Shared pieces of the recognizer tests: the generated model sets, scripted audio and scripted
// encoder outputs for the tiny joint (see tools/testmodels/gen_parakeet_tdt.py), and an
// environment-variable guard.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "testsupport/EnvGuard.hpp"

namespace asrtest {

inline std::filesystem::path modelRoot() { return std::filesystem::path(TAVRO_TEST_MODELS_DIR) / "parakeet"; }
inline std::filesystem::path v2Dir() { return modelRoot() / "parakeet-tdt-0.6b-v2"; }
inline std::filesystem::path v3Dir() { return modelRoot() / "parakeet-tdt-0.6b-v3"; }
inline std::filesystem::path fusedDir() { return modelRoot() / "parakeet-tdt-ctc-110m"; }
inline std::filesystem::path jaDir() { return modelRoot() / "parakeet-ja"; }

// What the joint answers at one encoder frame. token -1 is the blank.
struct Answer {
    int token = -1;
    int durationClass = 0;
    float probability = 0.9f;
    std::vector<int> topKIds{};
    std::vector<float> topKLogits{};
    bool once = false;  // blank instead when the token was the last one fed to the prediction network
};

// The joint answers the token once: after it has been fed to the prediction network, blank.
inline Answer tok(int token, int durationClass = 1, float probability = 0.9f) {
    Answer a{token, durationClass, probability};
    a.once = true;
    return a;
}

// The mark that starts a word in the vocabularies.
inline const std::string M = "\u2581";

// Writes one answer into 16 consecutive values starting at `values` with stride `stride`.
inline void writeAnswer(float* values, std::ptrdiff_t stride, const Answer& a) {
    values[0] = a.token < 0 ? 0.0f : static_cast<float>(a.token + 1);
    values[stride] = static_cast<float>(a.durationClass);
    values[2 * stride] = a.probability;
    for (std::size_t i = 0; i < a.topKIds.size() && i < 4; ++i) values[(3 + i) * stride] = static_cast<float>(a.topKIds[i]);
    for (std::size_t i = 0; i < a.topKLogits.size() && i < 4; ++i) values[(7 + i) * stride] = a.topKLogits[i];
    values[11 * stride] = a.once ? 1.0f : 0.0f;
}

// An encoder output [1, hidden, frames] (or time-major [1, frames, hidden]) whose frames hold the
// answers; frames without an answer are blank.
inline platform::coreml::MLMultiArrayPtr scriptedEncoderOutput(int frames, const std::vector<std::pair<int, Answer>>& answers,
                                                               int hidden = 1024, bool timeMajor = false) {
    using platform::coreml::MLMultiArray;
    auto array = timeMajor ? MLMultiArray::make({1, frames, hidden}, platform::coreml::MLMultiArrayDataType::float32)
                           : MLMultiArray::make({1, hidden, frames}, platform::coreml::MLMultiArrayDataType::float32);
    float* data = array->mutableData<float>();
    for (const auto& [frame, answer] : answers) {
        if (timeMajor) {
            writeAnswer(data + static_cast<std::ptrdiff_t>(frame) * hidden, 1, answer);
        } else {
            writeAnswer(data + frame, frames, answer);
        }
    }
    return array;
}

// Audio of `samples` zeros whose frames (1280 samples each) carry the answers.
inline std::vector<float> scriptedAudio(std::size_t samples, const std::vector<std::pair<int, Answer>>& answers) {
    std::vector<float> audio(samples, 0.0f);
    for (const auto& [frame, answer] : answers) writeAnswer(audio.data() + static_cast<std::ptrdiff_t>(frame) * 1280, 1, answer);
    return audio;
}

using ScopedEnv = tavro::testsupport::ScopedEnv;

}  // namespace asrtest
