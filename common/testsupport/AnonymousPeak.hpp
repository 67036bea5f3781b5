#pragma once
// The largest anonymous resident memory (RssAnon: the process's own pages, not the files it maps)
// of a running process, read from /proc every 10 ms until stopped. For benchmarks.
#include <atomic>
#include <sys/types.h>
#include <thread>

namespace tavro::testsupport {

class AnonymousPeak {
public:
    explicit AnonymousPeak(pid_t pid);
    ~AnonymousPeak();
    AnonymousPeak(const AnonymousPeak&) = delete;
    AnonymousPeak& operator=(const AnonymousPeak&) = delete;

    // Stops the polling; the peak in MB.
    double stopMB();

private:
    std::atomic<bool> stop_{false};
    std::atomic<long> peakKb_{0};
    std::thread thread_;
};

}  // namespace tavro::testsupport
