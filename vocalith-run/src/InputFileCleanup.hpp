#pragma once
// The "cleanup" of a file command: after its last reply the input file is deleted, whatever the
// outcome. Only a regular file is removed, and a symbolic link is never followed, so a request can
// delete neither a folder nor whatever a link points at. Failures are ignored.
#include <optional>
#include <string>

namespace vocalith_run {

// True when a regular file was removed.
bool removeRegularFile(const std::string& path);

class InputFileCleanup {
public:
    InputFileCleanup(std::optional<std::string> path, bool cleanup)
        : path_(cleanup ? std::move(path) : std::nullopt) {}
    ~InputFileCleanup() {
        if (path_) removeRegularFile(*path_);
    }
    InputFileCleanup(const InputFileCleanup&) = delete;
    InputFileCleanup& operator=(const InputFileCleanup&) = delete;

private:
    std::optional<std::string> path_;
};

}  // namespace vocalith_run
