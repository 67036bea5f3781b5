#pragma once
// Standard output belongs to the host, and a write to it waits as long as the host takes to read,
// however slowly: no clock decides that a host is gone. The output itself says so: a write refused
// with EPIPE, or poll reporting an error or hang-up on it. Any other refusal (a full disk, an I/O
// error) is a failure of ours. Either way nothing more reaches the host, so the first failure is
// kept and every later unit (a line, a frame) is counted as lost without being tried.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro {

// The status a program ends with once its output is lost.
inline constexpr int kOutputLostStatus = 1;

class HostOutput {
public:
    enum class Failure { none, hostGone, writeFailed };

    // Writes all of `bytes` (one unit) to `fd`, waiting while the descriptor is full (also one
    // opened non-blocking); false when it was not written whole, now or because of an earlier failure.
    // `behind` counts the units the caller holds queued after this one, lost with it when it fails.
    bool write(int fd, std::string_view bytes, const std::function<std::size_t()>& behind = {});
    // Units that never reached write(), such as lines still queued behind a failed one.
    void countLost(std::size_t units);

    Failure failure() const;
    std::size_t lost() const;
    // What went wrong and what it cost, for standard error; empty while nothing failed.
    std::string describe() const;

    // Called once, by the writer that met the first failure, or at once when that has happened
    // already (the ending of standard output).
    void onFailure(std::function<void()> handler);
    // A source of further replies that can no longer be written (commands read and not yet
    // answered), asked when the failure is said, for as long as the returned handle lives.
    class Owed {
    public:
        Owed(HostOutput& output, std::function<std::size_t()> source);
        ~Owed();
        Owed(const Owed&) = delete;
        Owed& operator=(const Owed&) = delete;

    private:
        HostOutput& output_;
        std::uint64_t key_;
    };

private:
    void fail(Failure failure, int error, const std::function<std::size_t()>& behind);

    mutable std::mutex mutex_;
    Failure failure_ = Failure::none;
    int errno_ = 0;
    std::size_t lost_ = 0;
    std::function<void()> onFailure_;
    std::uint64_t nextOwedKey_ = 0;
    std::map<std::uint64_t, std::function<std::size_t()>> owed_;
};

// The state of descriptor 1, shared by every writer of standard output in the process.
HostOutput& stdoutOutput();

// From now on a failure of standard output ends the program, from the thread that met it: `beforeEnd`
// puts back what the program changed outside itself, standard error hears once after `prefix` why
// and how many replies could not be written, and the status is kOutputLostStatus. Only the first
// call in a process counts.
void endWhenOutputLost(std::string prefix, std::function<void()> beforeEnd = {});

}  // namespace tavro
