#pragma once
// The meeting microphone capture: one unit (voice-processing or plain 48 kHz), callbacks that only
// collect samples, and a 100 ms drain that decimates, encodes and writes timed audio frames.
#include "decimator.hpp"

#include "capture/FrameWriter.hpp"
#include "coreaudio/AudioDevice.hpp"
#include "coreaudio/CaptureUnit.hpp"
#include "tavro/SerialQueue.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace voicetap {

inline constexpr double DEVICE_SAMPLE_RATE = 48000.0;
inline constexpr std::uint32_t MAX_FRAMES_PER_SLICE = 4096;
// A capture whose source delivers nothing for this long is said to be silent on standard error.
inline constexpr double kSourceSilentMs = 2000.0;

// A running unit as the capture sees it.
class Unit {
public:
    virtual ~Unit() = default;
    virtual void start() = 0;  // throws coreaudio::CaptureUnitError
};

// What the capture needs from the system; the program wires the real audio host, tests a script.
struct MicSystem {
    std::function<std::optional<coreaudio::AudioDevice>()> defaultOutput;
    // Throws coreaudio::CaptureUnitError.
    std::function<std::unique_ptr<Unit>(const coreaudio::CaptureUnitConfig&, coreaudio::CaptureInputCallback)> makeUnit;
    std::function<std::uint64_t()> hostNow;  // host clock ticks
    std::uint32_t timeBaseNumerator = 1;
    std::uint32_t timeBaseDenominator = 1;
    std::function<double()> wallNowMs;  // milliseconds since 1970
    std::function<void(const std::string&)> log;
    capture::FrameWriter* writer = nullptr;
    std::chrono::milliseconds drainInterval{100};  // 0: no timer (the caller drains)
    // The running unit's stream failed or vanished (server lost, device gone): the start it belongs
    // to and the server's error code, on the audio event thread. Never for a stopped unit.
    std::function<void(std::uint64_t start, int status)> onStreamLost;
};

class MicCapture {
public:
    class CaptureError : public std::runtime_error {
    public:
        explicit CaptureError(const std::string& message) : std::runtime_error(message) {}
        std::string text() const { return what(); }
    };

    MicCapture(MicSystem system, int outputSampleRate);
    ~MicCapture();

    // Throws CaptureError; a failure may leave a half-built unit that stop() releases.
    void start(const coreaudio::AudioDevice& input, bool enableVoiceProcessing);
    // Safe at any time; the samples collected so far go out as a last frame.
    void stop();
    // One drain step.
    void flush();

    // Counts the starts and stops: tells a loss of the current unit from one of a unit since replaced.
    std::uint64_t generation() const { return generation_; }
    bool voiceProcessingActive() const { return voiceProcessingActive_; }
    const std::optional<coreaudio::AudioDevice>& outputDevice() const { return outputDevice_; }
    const std::optional<coreaudio::AudioDevice>& inputDevice() const { return inputDevice_; }
    std::optional<double> wallClockMs(std::uint64_t hostTime) const;

    // Unit callbacks (audio thread).
    void onInput(std::span<const float> samples, std::uint64_t hostTime);
    void onRenderFailure(int status);

private:
    MicSystem sys_;
    int outputRate_;
    std::unique_ptr<Unit> unit_;
    std::mutex stateLock_;
    std::vector<float> pending_;
    std::uint64_t pendingStartHost_ = 0;
    std::optional<Decimator> decimator_;
    int renderFailures_ = 0;
    int lastRenderStatus_ = 0;
    std::int64_t deliveredSamples_ = 0;
    std::optional<double> captureStartedAt_;  // wall ms
    bool rateReported_ = false;
    // When audio last came, and whether the silence since was said.
    double lastAudioAt_ = 0;
    bool silenceSaid_ = false;
    std::atomic<std::uint64_t> generation_{0};
    bool voiceProcessingActive_ = false;
    std::optional<coreaudio::AudioDevice> inputDevice_;
    std::optional<coreaudio::AudioDevice> outputDevice_;
    std::unique_ptr<tavro::SerialQueue> drainQueue_;
    std::unique_ptr<tavro::RepeatingTimer> drainTimer_;
};

// The device name voicetap shows: the device's own name, "unknown" when it has none.
std::string deviceName(const std::optional<coreaudio::AudioDevice>& device);

}  // namespace voicetap
