#pragma once
// Drives a built program the way the host does: spawn it with pipes, write lines or frames to its
// stdin, read stdout lines or frames with a timeout, collect stderr and the exit status.
#include <chrono>
#include <cstdint>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace tavro::testsupport {

// Path of a program built into build/bin.
std::string binPath(const std::string& program);

// The most digits after the decimal point of any number in a JSON text (the texts of strings do
// not count). Replies give their times to the millisecond: at most 3.
std::size_t longestFraction(std::string_view json);

struct Frame {
    std::uint8_t type = 0;
    std::vector<std::uint8_t> payload;
    std::string text() const { return std::string(payload.begin(), payload.end()); }
};

struct ProcessOptions {
    std::vector<std::string> args;                          // not including argv[0]
    std::map<std::string, std::optional<std::string>> env;  // set, or unset with nullopt
    std::optional<std::string> workingDirectory;
    bool stdinFromDevNull = false;
    std::optional<std::string> argv0 = std::nullopt;       // argv[0] when not the executable's path
    std::optional<std::string> stdoutPath = std::nullopt;  // stdout opened for writing here (a full disk, /dev/full)
};

class ProcessDriver {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

    ProcessDriver(const std::string& executable, ProcessOptions options = {});
    ~ProcessDriver();
    ProcessDriver(const ProcessDriver&) = delete;
    ProcessDriver& operator=(const ProcessDriver&) = delete;

    pid_t pid() const { return pid_; }
    // The user and system CPU seconds the process has used so far (0 once it is gone).
    double cpuSeconds() const;

    // stdin
    bool write(const std::string& bytes);
    bool write(const std::vector<std::uint8_t>& bytes);
    bool writeLine(const std::string& line) { return write(line + "\n"); }
    // 1-byte type, little-endian u32 length, payload.
    bool writeFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload);
    bool writeFrame(std::uint8_t type, const std::string& payload);
    void closeStdin();

    // stdout; nullopt on timeout or end of stream.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = kDefaultTimeout);
    std::optional<Frame> readFrame(std::chrono::milliseconds timeout = kDefaultTimeout);
    std::optional<std::vector<std::uint8_t>> readBytes(std::size_t n,
                                                       std::chrono::milliseconds timeout = kDefaultTimeout);
    // Reads lines until one contains `needle`; returns it.
    std::optional<std::string> readLineContaining(const std::string& needle,
                                                  std::chrono::milliseconds timeout = kDefaultTimeout);
    // Everything until stdout closes (or the timeout).
    std::string readAll(std::chrono::milliseconds timeout = kDefaultTimeout);
    bool stdoutClosed() const { return stdoutEof_; }
    // Reads like a host that takes at most `bytesPerSecond` (0: nothing at all) for `paced`, then
    // everything at once, until stdout closes or the timeout; returns all it read.
    std::string readPaced(std::size_t bytesPerSecond, std::chrono::milliseconds paced,
                          std::chrono::milliseconds timeout = kDefaultTimeout);
    // The host closing its end of our stdout without reading what waits there.
    void closeStdout();

    // stderr, collected in the background.
    std::string stderrText() const;
    bool waitForStderr(const std::string& needle, std::chrono::milliseconds timeout = kDefaultTimeout);

    // Exit status (0-255), or 128+signal when killed by a signal; nullopt on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout = kDefaultTimeout);
    bool running();
    // The child's peak resident memory, known once wait() has seen it end.
    std::optional<long> peakResidentKilobytes() const { return peakResidentKilobytes_; }
    void signal(int sig);
    void kill();

private:
    bool fill(Clock::time_point deadline);  // one read into the stdout buffer
    void stderrLoop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    bool stdoutEof_ = false;
    std::optional<int> status_;
    std::optional<long> peakResidentKilobytes_;
    std::vector<std::uint8_t> outBuf_;
    mutable std::mutex errMutex_;
    std::string err_;
    std::thread errThread_;
    std::atomic<bool> stopErr_{false};
    std::atomic<bool> errEof_{false};
};

// A private temporary directory removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace tavro::testsupport
