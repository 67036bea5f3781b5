#pragma once
// A system-audio capture stream: the mix that the default output plays, as float sample buffers with
// the host time of their first sample. What to capture is a "display" of the shareable content: here
// each output whose monitor can be recorded, the default output first.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace coreaudio { class PulseAudioHost; }

namespace screencapture {

inline constexpr const char* kStreamErrorDomain = "SCStreamErrorDomain";
inline constexpr int kUserStoppedCode = -3817;  // someone else ended the capture

class SCError : public std::runtime_error {
public:
    SCError(std::string domain, int code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}
    const std::string& domain() const { return domain_; }
    int code() const { return code_; }

private:
    std::string domain_;
    int code_;
};

struct SCDisplay {
    std::string outputUid;   // the output whose sound is captured
    std::string monitorUid;  // the input that carries it
};

// Throws SCError when the audio server cannot be asked.
std::vector<SCDisplay> shareableDisplays(coreaudio::PulseAudioHost& host);

struct SCStreamConfiguration {
    bool capturesAudio = true;
    // The server mixes every client into the monitor; our own playback cannot be taken out, and the
    // capturing program plays nothing.
    bool excludesCurrentProcessAudio = true;
    int sampleRate = 48000;
    int channelCount = 1;
};

// One delivered buffer: 32-bit float samples, `buffers` interleaved (one) or one per channel.
struct AudioSampleBuffer {
    double sampleRate = 0;
    std::uint32_t bitsPerChannel = 32;
    std::uint32_t channelsPerFrame = 1;
    std::uint32_t formatFlags = 9;      // float | packed
    bool presentationTimeValid = false;
    double presentationTimeSeconds = 0;  // host clock
    std::vector<std::vector<std::uint8_t>> buffers;
};

class SCStream {
public:
    using OutputHandler = std::function<void(const AudioSampleBuffer&)>;  // on the stream's audio queue
    using StopHandler = std::function<void(const SCError&)>;              // once, on a thread of the stream

    SCStream(coreaudio::PulseAudioHost& host, SCDisplay display, SCStreamConfiguration config, OutputHandler onAudio,
             StopHandler onStop);
    ~SCStream();
    SCStream(const SCStream&) = delete;
    SCStream& operator=(const SCStream&) = delete;

    void startCapture();  // throws SCError
    void stopCapture();   // never throws; idempotent

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Host clock now, in seconds (the clock of presentation times).
double hostClockSeconds();

}  // namespace screencapture
