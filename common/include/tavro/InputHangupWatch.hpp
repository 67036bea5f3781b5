#pragma once
// A daemon that works on one command at a time reads no input while it works, so a host that
// closes the daemon's input to end it would wait for the command to finish. The watch notices the
// close at once: when the input hangs up (a pipe whose every writer has closed it, a terminal that
// hung up) and a command marked busy is still working 200 ms later, `onHangup` runs and ends the
// process. Between commands the daemon's own read sees the end of its input as always.
//
// Only the hang-up is watched, never readiness to read: input that is waiting (the host's next
// command) is left to the daemon. A descriptor that cannot hang up (a regular file, /dev/null)
// is never acted on.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace tavro {

class InputHangupWatch {
public:
    // `onHangup` runs on the watch's own thread, at most once, while a command is busy; it is
    // expected to end the process (draining its output first).
    InputHangupWatch(int fd, std::function<void()> onHangup);
    ~InputHangupWatch();
    InputHangupWatch(const InputHangupWatch&) = delete;
    InputHangupWatch& operator=(const InputHangupWatch&) = delete;

    // Marks a command as working for the life of the returned value.
    class Busy {
    public:
        explicit Busy(InputHangupWatch& watch);
        ~Busy();
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

    private:
        InputHangupWatch& watch_;
    };

private:
    void run();
    void wake();

    int fd_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::function<void()> onHangup_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int busy_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The usual `onHangup` of a daemon: says so on standard error (after `prefix`), writes out every
// reply already handed to the output writer and ends the process with status 0, without
// unwinding (the command's thread is still inside its work).
[[noreturn]] void endOnInputHangup(std::string_view prefix);

}  // namespace tavro
