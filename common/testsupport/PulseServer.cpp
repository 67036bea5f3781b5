#include "testsupport/PulseServer.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavro::testsupport {

namespace {

std::string makeTempDir(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

bool waitExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

PulseServer::PulseServer() {
    root_ = makeTempDir("tavro-pulse-");
    runtimeDir_ = root_ + "/run";
    home_ = root_ + "/home";
    std::filesystem::create_directories(runtimeDir_);
    std::filesystem::create_directories(home_);
    ::chmod(runtimeDir_.c_str(), 0700);
    if (auto log = launch()) {
        stop();
        std::filesystem::remove_all(root_);
        throw std::runtime_error("PulseAudio test server did not come up:\n" + *log);
    }
}

void PulseServer::restart() {
    stop();
    if (auto log = launch()) {
        stop();
        throw std::runtime_error("PulseAudio test server did not come back:\n" + *log);
    }
}

std::optional<std::string> PulseServer::launch() {
    const std::string logPath = root_ + "/server.log";
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::setenv("XDG_RUNTIME_DIR", runtimeDir_.c_str(), 1);
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("PULSE_SERVER");
        const int in = ::open("/dev/null", O_RDONLY);
        const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        ::execlp("pulseaudio", "pulseaudio", "--daemonize=no", "-n", "--exit-idle-time=-1", "--disallow-exit",
                 "--load=module-native-protocol-unix", "--load=module-null-sink sink_name=speakers",
                 "--load=module-sine-source source_name=mic rate=16000 frequency=440",
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        if (pactl({"info"}).status == 0) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return slurp(logPath);
}

PulseServer::~PulseServer() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

std::map<std::string, std::optional<std::string>> PulseServer::clientEnv() const {
    return {{"XDG_RUNTIME_DIR", runtimeDir_}, {"HOME", home_}, {"PULSE_SERVER", serverAddress()},
            {"DISPLAY", std::nullopt}};
}

void PulseServer::useInThisProcess() const {
    for (const auto& [k, v] : clientEnv()) {
        if (v) ::setenv(k.c_str(), v->c_str(), 1);
        else ::unsetenv(k.c_str());
    }
}

PulseServer::Result PulseServer::pactl(const std::vector<std::string>& args) const {
    Result r;
    int out[2], err[2];
    if (::pipe(out) != 0) return r;
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return r;
    }
    std::vector<std::string> store{"pactl", "--server=" + serverAddress()};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    const std::string xdg = runtimeDir_, home = home_;
    const pid_t pid = ::fork();
    if (pid < 0) return r;
    if (pid == 0) {
        ::setenv("XDG_RUNTIME_DIR", xdg.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::unsetenv("DISPLAY");
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execvp("pactl", argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(fds, 2, 100) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) ::close(f.fd);
    }
    int status = 0;
    if (!waitExit(pid, std::chrono::seconds(5), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::optional<std::uint32_t> PulseServer::loadModule(const std::string& name, const std::string& args) const {
    auto r = pactl({"load-module", name, args});
    if (r.status != 0) return std::nullopt;
    try {
        return static_cast<std::uint32_t>(std::stoul(r.out));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool PulseServer::unloadModule(std::uint32_t index) const {
    return pactl({"unload-module", std::to_string(index)}).status == 0;
}

std::optional<std::uint32_t> PulseServer::addSineSource(const std::string& sourceName, const std::string& description,
                                                        unsigned rate, unsigned frequency) const {
    return loadModule("module-sine-source", "source_name=" + sourceName + " rate=" + std::to_string(rate) +
                                                " frequency=" + std::to_string(frequency) +
                                                " source_properties=\"device.description='" + description + "'\"");
}

std::optional<std::uint32_t> PulseServer::addNullSource(const std::string& sourceName, const std::string& description,
                                                        const std::string& format, unsigned rate,
                                                        unsigned channels) const {
    return loadModule("module-null-source", "source_name=" + sourceName + " format=" + format +
                                                " rate=" + std::to_string(rate) + " channels=" +
                                                std::to_string(channels) + " description='" + description + "'");
}

bool PulseServer::setDefaultSource(const std::string& sourceName) const {
    return pactl({"set-default-source", sourceName}).status == 0;
}

bool PulseServer::suspendSource(const std::string& sourceName, bool suspend) const {
    return pactl({"suspend-source", sourceName, suspend ? "1" : "0"}).status == 0;
}

bool PulseServer::running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void PulseServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    if (!waitExit(pid_, std::chrono::seconds(3), &status)) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
}

void PulseServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

// ---------------------------------------------------------------------------------------------------

ToneSource::ToneSource(const PulseServer& server, Options options) : server_(server), options_(std::move(options)) {
    static std::atomic<int> counter{0};
    fifo_ = server_.runtimeDir() + "/tone-" + std::to_string(counter++) + ".fifo";
    // The module makes the FIFO itself.
    module_ = server_.loadModule("module-pipe-source",
                                 "source_name=" + options_.name + " file=" + fifo_ + " format=" + options_.format +
                                     " rate=" + std::to_string(options_.rate) + " channels=" +
                                     std::to_string(options_.channels) + " source_properties=\"device.description='" +
                                     options_.description + "'\"");
    if (!module_) throw std::runtime_error("cannot load a pipe source for " + options_.name);
    // Read-write, so the FIFO never reports a missing reader; non-blocking, so a source that stops
    // reading never blocks the feeder.
    fd_ = ::open(fifo_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        server_.unloadModule(*module_);
        throw std::runtime_error("cannot open " + fifo_);
    }
    thread_ = std::thread([this] { feed(); });
}

ToneSource::~ToneSource() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    remove();
}

void ToneSource::remove() {
    if (module_) {
        server_.unloadModule(*module_);
        module_.reset();
    }
}

void ToneSource::feed() {
    const unsigned piece = options_.rate / 100;  // 10 ms
    const unsigned width = options_.format == "s16le" ? 2 : 4;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(piece) * options_.channels * width);
    std::uint64_t frame = 0;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        std::size_t o = 0;
        for (unsigned i = 0; i < piece; ++i, ++frame) {
            double v = 0.0;
            if (options_.clip.empty()) {
                v = options_.amplitude * std::sin(2.0 * M_PI * options_.frequency * static_cast<double>(frame) / options_.rate);
            } else if (frame < options_.clip.size()) {
                v = options_.clip[frame];
            } else {
                clipPlayed_ = true;
            }
            for (unsigned c = 0; c < options_.channels; ++c) {
                const double x = options_.toneChannel < 0 || static_cast<int>(c) == options_.toneChannel ? v : 0.0;
                if (options_.format == "s16le") {
                    const auto s = static_cast<std::int16_t>(std::lround(x * 32767.0));
                    std::memcpy(&buf[o], &s, 2);
                } else if (options_.format == "s32le") {
                    const auto s = static_cast<std::int32_t>(std::llround(x * 2147483647.0));
                    std::memcpy(&buf[o], &s, 4);
                } else {
                    const auto f = static_cast<float>(x);
                    std::memcpy(&buf[o], &f, 4);
                }
                o += width;
            }
        }
        if (!paused_) (void)!::write(fd_, buf.data(), buf.size());  // a full FIFO drops the piece
        next += std::chrono::milliseconds(10);
        std::this_thread::sleep_until(next);
    }
}

}  // namespace tavro::testsupport
