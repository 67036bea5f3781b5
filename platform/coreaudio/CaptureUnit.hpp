#pragma once
// A capture unit: mono 32-bit float input from one device, delivered in slices of at most
// `maxFramesPerSlice` frames with the host time of each slice's first frame. With an echo reference
// the unit is a voice-processing one: it records the reference output's monitor alongside the
// microphone and cancels in process whatever that output plays, from any program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace coreaudio {

class PulseAudioHost;
namespace pulse { class PulseConnection; }

class CaptureUnitError : public std::runtime_error {
public:
    enum class Stage {
        ComponentUnavailable,  // no unit of the wanted kind exists
        Instantiate,           // the unit could not be created
        Property,              // a setting was refused; step() names it
        Initialize,            // the unit could not be prepared
        Start,                 // it could not be started
    };
    CaptureUnitError(Stage stage, std::string step, int status, const std::string& detail)
        : std::runtime_error(detail), stage_(stage), step_(std::move(step)), status_(status) {}
    Stage stage() const { return stage_; }
    const std::string& step() const { return step_; }
    int status() const { return status_; }

private:
    Stage stage_;
    std::string step_;
    int status_;
};

struct CaptureUnitConfig {
    std::string inputUid;
    std::optional<std::string> echoReferenceUid;  // present: voice processing against this output
    // With voice processing the rate is the canceller's (EchoCanceller::supportsRate).
    std::uint32_t sampleRate = 48000;
    std::uint32_t maxFramesPerSlice = 4096;
    // The server dropped input we did not read in time; called on the audio event thread.
    std::function<void(int status)> onOverrun;
    // The input ended after it was started (device gone, stream killed, server lost), or with voice
    // processing the recording of the reference output did; called once, on the audio event thread,
    // with the server's error code.
    std::function<void(int status)> onFailure;
};

// The server's words for the error code onFailure and onOverrun pass.
std::string captureStatusText(int status);

// Runs on the audio event thread: never block it. hostTime 0 means the time is not known.
using CaptureInputCallback = std::function<void(std::span<const float> samples, std::uint64_t hostTime)>;

class CaptureUnit {
public:
    // Builds the unit stopped. Throws CaptureUnitError.
    CaptureUnit(PulseAudioHost& host, CaptureUnitConfig config, CaptureInputCallback onInput);
    // Stops delivery and releases everything the unit set up on the server.
    ~CaptureUnit();
    CaptureUnit(const CaptureUnit&) = delete;
    CaptureUnit& operator=(const CaptureUnit&) = delete;

    void start();  // throws CaptureUnitError (Start)
    const CaptureUnitConfig& config() const { return config_; }
    // The input the unit records from.
    const std::string& sourceUid() const { return sourceUid_; }

private:
    struct Impl;
    void release();

    std::shared_ptr<pulse::PulseConnection> connection_;
    CaptureUnitConfig config_;
    std::string sourceUid_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace coreaudio
