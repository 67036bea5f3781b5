#pragma once
// A private PulseAudio server for tests: its own runtime folder and home, a null sink "speakers"
// and a 440 Hz sine source "mic" at 16000 Hz (the default input). Stopped by its own pid on
// destruction. Clients reach it through clientEnv() (for spawned programs) or useInThisProcess().
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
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

    static constexpr const char* kMicDescription = "Sine source at 440 Hz";

private:
    std::string root_;
    std::string runtimeDir_;
    std::string home_;
    pid_t pid_ = -1;
};

}  // namespace tavro::testsupport
