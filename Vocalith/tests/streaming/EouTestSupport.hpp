#pragma once
// Shared pieces of the end-of-utterance tests: the stand-in model folders, PCM buffers, and
// captured log lines.
#include "../LogCapture.hpp"
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"
#include "oslog/UnifiedLog.hpp"
#include "streaming/StreamingEouAsrManager.hpp"
#include "testsupport/EnvGuard.hpp"

namespace eoutest {

namespace fs = std::filesystem;
using vocalith::StreamingChunkSize;

inline fs::path modelsRoot() { return fs::path(TAVRO_TEST_MODELS_DIR) / "eou"; }

// The scripted set: "hello worlds" (with an id the vocabulary lacks) over frames 1, 3 and 6,
// end-of-utterance signals at frame 9 and from frame 40 on; a loud window makes the joint fail.
inline fs::path scriptFolder(StreamingChunkSize size) {
    return modelsRoot() / "script" / std::string(vocalith::modelSubdirectory(size));
}
// The energy-driven set: loud windows speak two tokens a frame, quiet ones signal the end.
inline fs::path energyBase() { return modelsRoot() / "energy"; }
inline fs::path energyFolder(StreamingChunkSize size) {
    return energyBase() / "parakeet-eou-streaming" / std::string(vocalith::modelSubdirectory(size));
}

inline std::shared_ptr<platform::avfoundation::AVAudioPCMBuffer> pcm(const std::vector<float>& samples,
                                                                     double rate = 16000, std::uint32_t channels = 1) {
    using namespace platform::avfoundation;
    auto format = AVAudioFormat::make(AVAudioCommonFormat::pcmFormatFloat32, rate, channels, false);
    const auto frames = static_cast<AVAudioFrameCount>(samples.size() / channels);
    auto buffer = AVAudioPCMBuffer::make(*format, std::max<AVAudioFrameCount>(frames, 1));
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* plane = buffer->floatChannelData()[c];
        for (AVAudioFrameCount i = 0; i < frames; ++i) plane[i] = samples[i * channels + c];
    }
    buffer->setFrameLength(frames);
    return buffer;
}

inline std::vector<float> silence(std::size_t n) { return std::vector<float>(n, 0.0f); }

inline std::vector<float> tone(std::size_t n, float amplitude = 0.5f, double hz = 440.0) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = amplitude * static_cast<float>(std::sin(2 * M_PI * hz * i / 16000.0));
    return out;
}

// A manager with callbacks that record what they were given.
struct Recorder {
    std::vector<std::string> partials;
    std::vector<std::string> eous;
    void attach(vocalith::StreamingEouAsrManager& m) {
        m.setPartialCallback([this](const std::string& t) { partials.push_back(t); });
        m.setEouCallback([this](const std::string& t) { eous.push_back(t); });
    }
};

using LogCapture = vocalith::test::LogCapture;

// Sets an environment variable for one scope.
using ScopedEnv = tavro::testsupport::ScopedEnv;

}  // namespace eoutest
