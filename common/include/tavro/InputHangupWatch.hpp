#pragma once
// Notices the host closing its end of our input while the program is not reading it: a daemon
// that reads its commands on the thread that answers them sees the end of its input only once the
// replies before it are out, which a host that reads slowly may take long to let happen. The watch
// tells the program at once, so that it can put back what it changed outside itself without
// waiting on the host; it ends nothing and skips nothing, and every command read before the end is
// still answered.
//
// Only the hang-up is watched (a pipe whose every writer has closed it, a socket shut for writing,
// a terminal that hung up), never readiness to read: waiting input is left to the program's own
// reader. A descriptor that cannot hang up (a regular file, /dev/null) is never reported.
#include <functional>
#include <thread>

namespace tavro {

class InputHangupWatch {
public:
    // `onHangup` runs at most once, on the watch's own thread.
    InputHangupWatch(int fd, std::function<void()> onHangup);
    ~InputHangupWatch();
    InputHangupWatch(const InputHangupWatch&) = delete;
    InputHangupWatch& operator=(const InputHangupWatch&) = delete;

private:
    void run();

    int fd_;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::function<void()> onHangup_;
    std::thread thread_;
};

}  // namespace tavro
