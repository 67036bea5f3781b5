#include "testsupport/ProcessDriver.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <stdexcept>

#include "testsupport/TestPaths.hpp"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tavro::testsupport {

std::size_t longestFraction(std::string_view json) {
    std::size_t most = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '.') {
            std::size_t digits = 0;
            while (i + 1 < json.size() && json[i + 1] >= '0' && json[i + 1] <= '9') ++digits, ++i;
            most = std::max(most, digits);
        }
    }
    return most;
}

std::string binPath(const std::string& program) { return std::string(TAVRO_BIN_DIR) + "/" + program; }

double ProcessDriver::cpuSeconds() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Fields 14 and 15 (utime, stime) count from the one after the command's closing parenthesis.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {
void setCloexec(int fd) { ::fcntl(fd, F_SETFD, FD_CLOEXEC); }

int decodeStatus(int raw) {
    if (WIFEXITED(raw)) return WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
    return -1;
}
}  // namespace

ProcessDriver::ProcessDriver(const std::string& executable, ProcessOptions options) {
    int in[2], out[2], err[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe failed");
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) setCloexec(fd);

    std::vector<std::string> argStore;
    argStore.push_back(options.argv0.value_or(executable));
    for (auto& a : options.args) argStore.push_back(a);
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Build the environment before fork: the child must not allocate.
    std::map<std::string, std::string> envMap;
    for (char** e = environ; *e; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) envMap[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (auto& [k, v] : options.env) {
        if (v) envMap[k] = *v;
        else envMap.erase(k);
    }
    std::vector<std::string> envStore;
    for (auto& [k, v] : envMap) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        if (options.stdinFromDevNull) {
            int devnull = ::open("/dev/null", O_RDONLY);
            ::dup2(devnull, 0);
        } else {
            ::dup2(in[0], 0);
        }
        if (options.stdoutPath) {
            const int file = ::open(options.stdoutPath->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (file < 0) ::_exit(126);
            ::dup2(file, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        if (options.workingDirectory && ::chdir(options.workingDirectory->c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    stderrFd_ = err[0];
    if (options.stdinFromDevNull) closeStdin();
    if (options.stdoutPath) closeStdout();
    errThread_ = std::thread([this] { stderrLoop(); });
}

ProcessDriver::~ProcessDriver() {
    closeStdin();
    if (!status_) {
        if (!wait(std::chrono::milliseconds(2000))) {
            kill();
        }
    }
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    // Give the reader a moment to drain what the child wrote last.
    for (int i = 0; i < 20 && errThread_.joinable(); ++i) {
        pollfd p{stderrFd_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLHUP)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stopErr_.store(true);
    if (errThread_.joinable()) errThread_.join();
    if (stderrFd_ >= 0) ::close(stderrFd_);
}

bool ProcessDriver::write(const std::string& bytes) {
    return write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

bool ProcessDriver::write(const std::vector<std::uint8_t>& bytes) {
    if (stdinFd_ < 0) return false;
    std::size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = ::write(stdinFd_, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<std::size_t>(n);
    }
    return true;
}

bool ProcessDriver::writeFrame(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> frame;
    frame.reserve(5 + payload.size());
    frame.push_back(type);
    const auto len = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(len >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    return write(frame);
}

bool ProcessDriver::writeFrame(std::uint8_t type, const std::string& payload) {
    return writeFrame(type, std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

void ProcessDriver::closeStdout() {
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
        stdoutFd_ = -1;
    }
    stdoutEof_ = true;
}

std::string ProcessDriver::readPaced(std::size_t bytesPerSecond, std::chrono::milliseconds paced,
                                     std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    constexpr auto kStep = std::chrono::milliseconds(100);
    const std::size_t perStep = bytesPerSecond / 10;
    std::string text(outBuf_.begin(), outBuf_.end());
    outBuf_.clear();
    while (!stdoutEof_ && Clock::now() - start < paced) {
        std::this_thread::sleep_for(kStep);
        for (std::size_t left = perStep; left > 0 && !stdoutEof_;) {
            pollfd p{stdoutFd_, POLLIN, 0};
            if (::poll(&p, 1, 0) != 1) break;
            char buf[4096];
            const ssize_t n = ::read(stdoutFd_, buf, std::min(left, sizeof buf));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                stdoutEof_ = true;
                break;
            }
            text.append(buf, static_cast<std::size_t>(n));
            left -= static_cast<std::size_t>(n);
        }
    }
    const std::string rest =
        readAll(std::chrono::duration_cast<std::chrono::milliseconds>(timeout - (Clock::now() - start)));
    return text + rest;
}

void ProcessDriver::closeStdin() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
}

bool ProcessDriver::fill(Clock::time_point deadline) {
    if (stdoutEof_) return false;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd p{stdoutFd_, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        std::uint8_t buf[65536];
        ssize_t n = ::read(stdoutFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            stdoutEof_ = true;
            return false;
        }
        outBuf_.insert(outBuf_.end(), buf, buf + n);
        return true;
    }
}

std::optional<std::string> ProcessDriver::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t scanned = 0;
    for (;;) {
        for (std::size_t i = scanned; i < outBuf_.size(); ++i) {
            if (outBuf_[i] == '\n') {
                std::string line(outBuf_.begin(), outBuf_.begin() + static_cast<std::ptrdiff_t>(i));
                outBuf_.erase(outBuf_.begin(), outBuf_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                return line;
            }
        }
        scanned = outBuf_.size();
        if (!fill(deadline)) return std::nullopt;
    }
}

std::optional<std::vector<std::uint8_t>> ProcessDriver::readBytes(std::size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (outBuf_.size() < n) {
        if (!fill(deadline)) return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(outBuf_.begin(), outBuf_.begin() + static_cast<std::ptrdiff_t>(n));
    outBuf_.erase(outBuf_.begin(), outBuf_.begin() + static_cast<std::ptrdiff_t>(n));
    return bytes;
}

std::optional<Frame> ProcessDriver::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (outBuf_.size() < 5) {
        if (!fill(deadline)) return std::nullopt;
    }
    std::uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len |= static_cast<std::uint32_t>(outBuf_[1 + i]) << (8 * i);
    while (outBuf_.size() < 5 + static_cast<std::size_t>(len)) {
        if (!fill(deadline)) return std::nullopt;
    }
    Frame f;
    f.type = outBuf_[0];
    f.payload.assign(outBuf_.begin() + 5, outBuf_.begin() + 5 + len);
    outBuf_.erase(outBuf_.begin(), outBuf_.begin() + 5 + len);
    return f;
}

std::optional<std::string> ProcessDriver::readLineContaining(const std::string& needle,
                                                             std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto line = readLine(left);
        if (!line) return std::nullopt;
        if (line->find(needle) != std::string::npos) return line;
    }
}

std::string ProcessDriver::readAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fill(deadline)) {
    }
    std::string all(outBuf_.begin(), outBuf_.end());
    outBuf_.clear();
    return all;
}

void ProcessDriver::stderrLoop() {
    char buf[4096];
    // Polls so that a grandchild holding stderr open cannot keep the driver from finishing.
    while (!stopErr_.load()) {
        pollfd p{stderrFd_, POLLIN, 0};
        int r = ::poll(&p, 1, 100);
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;
        ssize_t n = ::read(stderrFd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errEof_.store(true);
            return;
        }
        std::lock_guard<std::mutex> lock(errMutex_);
        err_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string ProcessDriver::stderrText() const {
    std::lock_guard<std::mutex> lock(errMutex_);
    return err_;
}

bool ProcessDriver::waitForStderr(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        if (stderrText().find(needle) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return stderrText().find(needle) != std::string::npos;
}

std::optional<int> ProcessDriver::wait(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        int raw = 0;
        struct rusage usage {};
        pid_t r = ::wait4(pid_, &raw, WNOHANG, &usage);
        if (r == pid_) {
            status_ = decodeStatus(raw);
            peakResidentKilobytes_ = usage.ru_maxrss;
            // Let the reader take in the last of stderr, so callers see all of it after wait().
            const auto drainUntil = Clock::now() + std::chrono::milliseconds(1000);
            while (!errEof_.load() && Clock::now() < drainUntil) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            return status_;
        }
        if (r < 0 && errno != EINTR) return std::nullopt;
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool ProcessDriver::running() { return !wait(std::chrono::milliseconds(0)).has_value(); }

void ProcessDriver::signal(int sig) {
    if (!status_ && pid_ > 0) ::kill(pid_, sig);
}

void ProcessDriver::kill() {
    if (status_ || pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int raw = 0;
    if (::waitpid(pid_, &raw, 0) == pid_) status_ = decodeStatus(raw);
}

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavro-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace tavro::testsupport
