#pragma once
// Runs a program as a grandchild of the test through an intermediate shell, so the test can make it an
// orphan by killing the shell. The test process becomes a subreaper: the orphan is adopted by the test
// (its parent changes, as it would under init) and reaped by it.
#include "testsupport/ProcessDriver.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tavro::testsupport {

class Orphanable {
public:
    // Pipes as for ProcessDriver; the program's stdin, stdout and stderr are the shell's.
    Orphanable(const std::string& executable, ProcessOptions options);
    ~Orphanable();  // kills and reaps the program if it still runs

    ProcessDriver& shell() { return *shell_; }
    pid_t programPid() const { return program_; }
    // Kills the shell: the program's parent is gone.
    void orphan();
    // Exit status of the orphaned program (as ProcessDriver::wait), nullopt on timeout.
    std::optional<int> waitProgram(std::chrono::milliseconds timeout);

private:
    std::unique_ptr<ProcessDriver> shell_;
    pid_t program_ = -1;
    bool reaped_ = false;
};

// Makes this process the reaper of its orphaned descendants.
void becomeSubreaper();
// Terminates and reaps this process's direct children of that program name: processes a tested
// program left behind on purpose (a clipboard owner outliving its writer), adopted by the test.
void reapChildrenNamed(const std::string& programName);

}  // namespace tavro::testsupport
