#include "MediaRemoteAdapter.hpp"

#include "Constants.hpp"
#include "Output.hpp"
#include "tavro/Trim.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include "tavro/JsonFields.hpp"

extern char** environ;

namespace hushkeeper {
namespace {

using Clock = std::chrono::steady_clock;

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool validUtf8(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

nlohmann::json NowPlaying::asJSON() const {
    return nlohmann::json{{"bundleIdentifier", bundleIdentifier},
                          {"processIdentifier", processIdentifier ? nlohmann::json(*processIdentifier) : nlohmann::json()},
                          {"playing", playing},
                          {"title", title ? nlohmann::json(*title) : nlohmann::json()},
                          {"unpublished", unpublished}};
}

std::optional<NowPlaying> parseNowPlaying(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    const auto b = object.find("bundleIdentifier");
    if (b == object.end() || !b->is_string()) return std::nullopt;
    NowPlaying np;
    np.bundleIdentifier = b->get<std::string>();
    if (const auto p = object.find("processIdentifier"); p != object.end() && p->is_number_integer())
        np.processIdentifier = p->get<std::int64_t>();
    if (const auto p = object.find("playing"); p != object.end() && p->is_boolean()) np.playing = p->get<bool>();
    if (const auto t = object.find("title"); t != object.end() && t->is_string()) np.title = t->get<std::string>();
    return np;
}

pid_t spawnPerl(const std::vector<std::string>& args, int outFd, int errFd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> argvStore{"/usr/bin/perl"};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/usr/bin/perl", &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -rc;
}

namespace {

// The read ends of a child's standard output and error, each kept within kAdapterOutputLimit.
struct ChildOutput {
    ChildOutput(int out, int err) : fds{out, err} {}

    int fds[2];
    std::string bufs[2];
    bool open[2] = {true, true};

    bool anyOpen() const { return open[0] || open[1]; }

    void keep(int i, const char* chunk, ssize_t got) {
        const std::size_t room = kAdapterOutputLimit - std::min(kAdapterOutputLimit, bufs[i].size());
        bufs[i].append(chunk, std::min(room, static_cast<std::size_t>(got)));
    }

    // Reads what is ready within `waitMs`; sleeps that long when both ends are closed.
    void drain(int waitMs) {
        pollfd p[2];
        int n = 0;
        int which[2];
        for (int i = 0; i < 2; ++i)
            if (open[i]) {
                p[n] = {fds[i], POLLIN, 0};
                which[n++] = i;
            }
        if (n == 0) {
            if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
            return;
        }
        if (::poll(p, static_cast<nfds_t>(n), waitMs) <= 0) return;
        for (int k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[8192];
            const ssize_t got = ::read(p[k].fd, chunk, sizeof chunk);
            const int i = which[k];
            if (got > 0) keep(i, chunk, got);
            else if (got == 0 || errno != EINTR) open[i] = false;
        }
    }

    // Takes what is left without waiting and closes both ends.
    void finish() {
        for (int i = 0; i < 2; ++i) {
            if (open[i]) {
                ::fcntl(fds[i], F_SETFL, O_NONBLOCK);
                char chunk[8192];
                ssize_t got;
                while ((got = ::read(fds[i], chunk, sizeof chunk)) > 0) keep(i, chunk, got);
            }
            ::close(fds[i]);
        }
    }
};

// Waits for `pid` while reading its output; past the deadline its whole group is stopped.
// Returns its wait status.
int awaitChild(pid_t pid, ChildOutput& output, Clock::time_point deadline, bool& timedOut) {
    bool exited = false;
    int status = 0;
    auto reap = [&] {
        if (exited) return true;
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) exited = true;
        return exited;
    };
    while (!reap() && Clock::now() < deadline) output.drain(20);
    if (!exited) {
        timedOut = true;
        ::kill(-pid, SIGTERM);
        const auto killAt = Clock::now() + std::chrono::milliseconds(200);
        while (!reap() && Clock::now() < killAt) output.drain(20);
        ::kill(-pid, SIGKILL);  // also whatever the child left running in its group
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    } else if (output.anyOpen()) {
        // A grandchild holding the pipes must not keep us past the deadline.
        while (output.anyOpen() && Clock::now() < deadline) output.drain(20);
        if (output.anyOpen()) ::kill(-pid, SIGKILL);
    }
    return status;
}

}  // namespace

AdapterResult runPerl(const std::vector<std::string>& args, double timeoutSeconds) {
    AdapterResult result;
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        result.stderrText = std::string("spawn failed: ") + std::strerror(errno);
        return result;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        result.stderrText = std::string("spawn failed: ") + std::strerror(errno);
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const pid_t pid = spawnPerl(args, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        result.stderrText = std::string("spawn failed: ") + std::strerror(-pid);
        return result;
    }

    ChildOutput output(out[0], err[0]);
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
    const int status = awaitChild(pid, output, deadline, result.timedOut);
    output.finish();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.exitCode = WTERMSIG(status);
    result.stdoutText = validUtf8(output.bufs[0]) ? output.bufs[0] : std::string();
    result.stderrText = validUtf8(output.bufs[1]) ? output.bufs[1] : std::string();
    return result;
}

MediaRemoteAdapter::Read MediaRemoteAdapter::readNowPlaying() const {
    const auto r = runPerl({paths.script, paths.framework, "get", "--no-artwork"}, adapterTimeout);
    if (!r.succeeded()) return {};
    return readNowPlayingAnswer(r.stdoutText);
}

MediaRemoteAdapter::Read MediaRemoteAdapter::readNowPlayingAnswer(const std::string& stdoutText) {
    const std::string text(tavro::trimmedAscii(stdoutText, " \t\r\n"));
    if (text.empty() || text == "null") return {std::nullopt, true};
    const auto j = tavro::tryParseJsonText(text);
    if (!j || !j->is_object()) return {};
    return {parseNowPlaying(*j), true};
}

bool MediaRemoteAdapter::send(int command) const {
    const auto r = runPerl({paths.script, paths.framework, "send", std::to_string(command)}, adapterTimeout);
    if (r.succeeded()) return true;
    std::string why = r.stderrText;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    logError("adapter send " + std::to_string(command) + " failed: " + why);
    return false;
}

MediaRemoteAdapter::AppStateRead MediaRemoteAdapter::readAppState() const {
    if (!fileExists(paths.appStateHelper)) return {};
    const auto r = runPerl({"-e", "use DynaLoader; DynaLoader::dl_load_file($ARGV[0], 0) or exit 3;", paths.appStateHelper},
                           adapterTimeout);
    if (!r.succeeded()) return {};
    return readAppStateOutput(r.stdoutText);
}

MediaRemoteAdapter::AppStateRead MediaRemoteAdapter::readAppStateOutput(const std::string& stdoutText) {
    const std::string marker = appStateMarker;
    std::size_t start = 0;
    while (start <= stdoutText.size()) {
        const auto nl = stdoutText.find('\n', start);
        const std::string line = stdoutText.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? stdoutText.size() + 1 : nl + 1;
        if (line.rfind(marker, 0) != 0) continue;
        const std::string rest = line.substr(marker.size());
        const auto parsed = tavro::tryParseJsonText(rest);
        if (!parsed || !parsed->is_object()) return {};
        const nlohmann::json& j = *parsed;
        const auto pid = j.find("pid");
        const auto playing = j.find("playing");
        if (pid != j.end() && pid->is_number_integer() && playing != j.end() && playing->is_boolean()) {
            AppStateRead read;
            read.readable = true;
            if (pid->get<std::int64_t>() > 0) read.state = NowPlayingAppState{pid->get<std::int64_t>(), playing->get<bool>()};
            return read;
        }
        logError("app-state read failed: " + rest);
        return {};
    }
    return {};
}

bool MediaRemoteAdapter::isFunctional() const {
    if (!fileExists(paths.testClient)) return false;
    return runPerl({paths.script, paths.framework, paths.testClient, "test"}, adapterTimeout).succeeded();
}

}  // namespace hushkeeper
