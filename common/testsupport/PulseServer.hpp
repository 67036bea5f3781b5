#pragma once
// A private PulseAudio server for tests: its own runtime folder and home, a null sink "speakers"
// and a 440 Hz sine source "mic" at 16000 Hz (the default input). Stopped by its own pid on
// destruction. Clients reach it through clientEnv() (for spawned programs) or useInThisProcess().
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tavro::testsupport {

class PulseServer {
public:
    struct Result {
        int status = -1;  // exit status, -1 when it could not run
        std::string out;
        std::string err;
    };

    PulseServer();  // throws std::runtime_error (with the server's log) when it does not come up
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    std::string serverAddress() const { return "unix:" + runtimeDir_ + "/pulse/native"; }
    // Variables that point a client at this server (merge into ProcessOptions::env).
    std::map<std::string, std::optional<std::string>> clientEnv() const;
    // Points libpulse in the test process itself at this server.
    void useInThisProcess() const;

    // pactl against this server.
    Result pactl(const std::vector<std::string>& args) const;
    // Loads a module; its index, or nullopt when the server refused.
    std::optional<std::uint32_t> loadModule(const std::string& name, const std::string& args) const;
    bool unloadModule(std::uint32_t index) const;
    // A sine source with a description of its own (the name programs show and choose by).
    std::optional<std::uint32_t> addSineSource(const std::string& sourceName, const std::string& description,
                                               unsigned rate, unsigned frequency) const;
    // A silent source of any format, e.g. "s24le", for format handling.
    std::optional<std::uint32_t> addNullSource(const std::string& sourceName, const std::string& description,
                                               const std::string& format, unsigned rate, unsigned channels) const;
    bool setDefaultSource(const std::string& sourceName) const;
    bool suspendSource(const std::string& sourceName, bool suspend) const;

    bool running();
    void stop();  // SIGTERM, then SIGKILL after 3 s; always reaped
    void kill();  // SIGKILL at once, as a crash; reaped
    // A fresh server at the same address, as after the audio service restarted. Throws like the constructor.
    void restart();

    // "mic" renders its sine in blocks of about two seconds, delivered all at once: fine for checking
    // content, not for anything that watches the timing of audio. Use a ToneSource for that.
    static constexpr const char* kMicDescription = "Sine source at 440 Hz";

private:
    std::optional<std::string> launch();  // the server's log when it did not come up

    std::string root_;
    std::string runtimeDir_;
    std::string home_;
    pid_t pid_ = -1;
};

// An input fed in real time by the test (a pipe source): a steady sine (or a recorded clip) in
// 10 ms pieces that can be paused (the device then delivers nothing), resumed, or removed as if
// unplugged.
class ToneSource {
public:
    struct Options {
        std::string name = "tone";              // the server's source name
        std::string description = "Tone Mic";   // the name programs list and choose by
        unsigned rate = 48000;
        unsigned channels = 1;
        std::string format = "float32le";       // float32le, s16le or s32le
        double frequency = 1000.0;
        double amplitude = 0.5;
        int toneChannel = -1;                   // -1: every channel; otherwise that one, the rest silent
        // When given, the source plays these samples (mono, at `rate`) once in place of the tone,
        // then silence: a recording played into a microphone.
        std::vector<float> clip{};
    };
    // True once the whole clip has been handed to the server.
    bool clipPlayed() const { return clipPlayed_; }

    ToneSource(const PulseServer& server, Options options);  // throws std::runtime_error
    ~ToneSource();
    ToneSource(const ToneSource&) = delete;
    ToneSource& operator=(const ToneSource&) = delete;

    void pause() { paused_ = true; }
    void resume() { paused_ = false; }
    void remove();  // unloads the source now
    // The server holding the source died with it: nothing is unloaded later (its module number may
    // name another module on a server started since).
    void abandon() { module_.reset(); }
    const Options& options() const { return options_; }

private:
    void feed();

    const PulseServer& server_;
    Options options_;
    std::string fifo_;
    std::optional<std::uint32_t> module_;
    int fd_ = -1;
    std::atomic<bool> paused_{false};
    std::atomic<bool> clipPlayed_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tavro::testsupport
