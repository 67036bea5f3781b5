#include "testsupport/Orphan.hpp"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tavro::testsupport {

void becomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void reapChildrenNamed(const std::string& programName) {
    std::vector<pid_t> children;
    const std::string self = std::to_string(::getpid());
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream stat("/proc/" + name + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto open = line.find('('), close = line.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string state, ppid;
            rest >> state >> ppid;
            if (ppid == self && line.substr(open + 1, close - open - 1) == programName) children.push_back(std::stoi(name));
        }
        ::closedir(d);
    }
    for (pid_t pid : children) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

Orphanable::Orphanable(const std::string& executable, ProcessOptions options) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The pipe reaches the program through fd 3 (a background job gets /dev/null as its stdin);
    // its pid goes to the shell's stderr.
    std::vector<std::string> args{"-c", "exec 3<&0; \"$0\" \"$@\" <&3 3<&- & echo \"pid=$!\" >&2; wait", executable};
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    shell_ = std::make_unique<ProcessDriver>("/bin/sh", std::move(options));
    if (!shell_->waitForStderr("pid=", std::chrono::seconds(5))) throw std::runtime_error("program did not start");
    const std::string err = shell_->stderrText();
    const auto at = err.find("pid=");
    program_ = static_cast<pid_t>(std::stol(err.substr(at + 4)));
}

Orphanable::~Orphanable() {
    if (program_ > 0 && !reaped_) {
        ::kill(program_, SIGKILL);
        int status = 0;
        ::waitpid(program_, &status, 0);
    }
}

void Orphanable::orphan() {
    shell_->kill();
    shell_->wait(std::chrono::seconds(5));
}

std::optional<int> Orphanable::waitProgram(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(program_, &status, WNOHANG);
        if (r == program_) {
            reaped_ = true;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
            return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace tavro::testsupport
