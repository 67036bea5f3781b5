#pragma once
// A program run under valgrind's callgrind, and the instructions it ran between marks: a measure
// of work that a machine shared with other work does not blur, as it blurs CPU times.
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <utility>

#include "testsupport/ProcessDriver.hpp"

namespace tavro::testsupport {

class CallgrindCounts {
public:
    // Callgrind writes its counts into `folder`.
    explicit CallgrindCounts(std::string folder) : folder_(std::move(folder)) {}

    // What runs `program` with `options` under callgrind: the executable and its options.
    std::pair<std::string, ProcessOptions> wrap(const std::string& program, ProcessOptions options) const;
    // The instructions of the process `pid` (the program under callgrind) since the last mark or
    // its start; throws when callgrind gives no count.
    double mark(pid_t pid);

private:
    std::string folder_;
    int dumps_ = 0;
};

}  // namespace tavro::testsupport
