#pragma once
// The one object holding tapedeck's state, owned by the command loop and touched by no other thread
// (the audio callbacks share only the atomics of the active capture).
#include "audio_writer.hpp"
#include "clock.hpp"
#include "command.hpp"
#include "coreaudio/AudioHost.hpp"
#include "diagnostics.hpp"
#include "stdout_writer.hpp"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tapedeck {

struct Services {
    std::shared_ptr<StdoutWriter> out;
    std::function<std::unique_ptr<coreaudio::AudioHost>()> makeHost;
    std::shared_ptr<Clock> clock;
    Log log;
};

enum class StartOutcome { Live, Waiting, Failed };

// Back-off after a failed restart, by the failed attempts before it.
Clock::Duration backoffFor(std::uint32_t failedAttempts);

class CommandProcessor {
public:
    static constexpr std::chrono::milliseconds kIdleTick{500};
    static constexpr std::chrono::milliseconds kFirstAudioWait{700};
    static constexpr std::chrono::milliseconds kDrainWait{2000};
    static constexpr std::int64_t kStallGapMs = 1500;
    static constexpr std::chrono::seconds kNoFirstFrameLimit{3};
    static constexpr std::uint32_t kUnrecoveredAfter = 3;
    static constexpr std::size_t kAudioChannelCapacity = 512;

    explicit CommandProcessor(Services services);
    // Releases any stream without draining it and without waiting for its writer.
    ~CommandProcessor();
    CommandProcessor(const CommandProcessor&) = delete;
    CommandProcessor& operator=(const CommandProcessor&) = delete;

    void handle(const Command& command);
    // The stall watchdog, run when no command came for one idle tick.
    void idleTick();
    // Creates the host and asks it for the default input and its format, so the first start is quick.
    void warmUp();

    // Read-only views for tests.
    bool recordingRequested() const { return recordingRequested_; }
    std::uint32_t failedAttempts() const { return failedAttempts_; }
    bool captureInstalled() const { return static_cast<bool>(stream_); }

    StartOutcome try_start(std::vector<std::string> names);
    void stop_recording();
    void discard_active_capture();

private:
    struct Resolved {
        coreaudio::AudioDevice device;
        coreaudio::StreamConfig config;
    };

    coreaudio::AudioHost& host();
    void discardHost() { host_.reset(); }
    Resolved resolve_device_and_config(const std::vector<std::string>& cleaned);
    Resolved default_device_and_config();
    // The resolved device and its format when it can be captured; logs why not otherwise.
    std::optional<Resolved> checked_device_and_config(const std::vector<std::string>& cleaned);

    void start(const Start& s);
    void listDevices();
    void getDeviceConfig(const GetDeviceConfig& g);
    void startLoopback();
    void stop_loopback();

    StartOutcome wait_for_first_audio(const std::atomic<bool>& firstAudio, Clock::Instant t0);
    void release_stream_and_writer();
    void maybe_notify_stall();
    void emit(const capture::CaptureEvent& e) { emit_json(*services_.out, e); }
    void log(const std::string& line) { services_.log(line); }

    Services services_;
    std::unique_ptr<coreaudio::AudioHost> host_;

    // Active capture.
    std::optional<capture::Sender<AudioChunk>> audioSender_;
    std::optional<capture::Receiver<Completion>> completion_;
    std::optional<std::thread> writer_;
    std::shared_ptr<std::atomic<bool>> stopFlag_;
    std::shared_ptr<std::atomic<std::uint64_t>> lastAudio_;  // monotonic ms of the newest audio; 0 none, 1 failed
    std::unique_ptr<coreaudio::InputStream> stream_;
    std::optional<Clock::Instant> captureStart_;

    // Recording request.
    bool recordingRequested_ = false;
    std::vector<std::string> rankedDevices_;

    // Recovery.
    std::uint32_t failedAttempts_ = 0;
    std::optional<Clock::Instant> retryDeadline_;
    bool unrecoveredNotified_ = false;

    // Loopback.
    std::shared_ptr<std::atomic<bool>> loopbackStop_;
    std::optional<std::thread> loopback_;
};

// Runs on its own thread: reports that system-audio loopback is not available here.
void run_loopback(std::shared_ptr<StdoutWriter> out, std::shared_ptr<std::atomic<bool>> stop, Log log);

}  // namespace tapedeck
