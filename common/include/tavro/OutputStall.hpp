#pragma once
// A host that has closed our input may have stopped reading our output as well: a line on its way
// would then wait in a write for ever and the program would never end. Every writer of standard
// output writes through stdoutProgress(), which notes each piece the descriptor takes. Once the
// program's input has ended (or its host asked it to quit), endWhenOutputStalls() ends the program
// when a write has waited kOutputStallLimit without the descriptor taking a byte. A host that still
// reads, however slowly, loses nothing.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace tavro {

inline constexpr std::chrono::seconds kOutputStallLimit{5};

class OutputProgress {
public:
    using Clock = std::chrono::steady_clock;

    // Writes all of `bytes` to `fd`, retrying short and interrupted writes, in pieces a pipe takes
    // whole, so that a slow reader shows as progress; false when the descriptor refuses.
    bool writeAll(int fd, std::string_view bytes);
    // How long a write has been waiting without the descriptor taking a byte; zero while none waits.
    Clock::duration stalledFor() const;

private:
    mutable std::mutex mutex_;
    int writing_ = 0;
    Clock::time_point lastTaken_{};
};

// The progress of descriptor 1, shared by every writer of standard output in the process.
OutputProgress& stdoutProgress();

// Arms the watch over standard output; only the first call in a process counts. When the output
// stalls, `beforeEnd` puts back what the program changed outside itself, the reason goes to standard
// error after `prefix` (when standard error takes it within a second) and the program ends with
// status 0, from the watch's own thread.
void endWhenOutputStalls(std::string prefix, std::function<void()> beforeEnd = {});

}  // namespace tavro
