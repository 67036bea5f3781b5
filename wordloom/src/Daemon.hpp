#pragma once
// The long-running engine: reads the command frame stream, answers with JSON lines, runs file jobs
// and live streams, all model work on one serial queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace wordloom {

class TranscriptionEngine;

class Daemon {
public:
    // `emit` writes one line, a compact JSON object without its line feed; the program's goes
    // through the one writer of standard output.
    using Emitter = std::function<void(const std::string& line)>;
    Daemon(TranscriptionEngine& engine, Emitter emit);
    ~Daemon();
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // Warms the model up and writes the "ready" line; the load took `loadMs`.
    void announceReady(double loadMs);
    // Serves frames from `fd` until "quit" or the end of input; returns the exit status (0). At the
    // end of input the jobs and finishes already asked for run and answer first.
    int serve(int fd);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Loads the model, announces readiness and serves standard input, then ends the process: status 0
// at "quit" (whatever the work queue still holds) or at the end of input (once the work queue has
// answered), 2 after a failed load.
[[noreturn]] void runDaemon(const std::string& modelDirectory);

}  // namespace wordloom
