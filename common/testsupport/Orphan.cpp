#include "testsupport/Orphan.hpp"

#include <csignal>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>

namespace tavro::testsupport {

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
