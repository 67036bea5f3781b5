#pragma once
// The JSON lines a stream writes, collected from a pipe as they come, for tests of the stream
// code inside the test process.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "StreamEvents.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith_run::testing {

using nlohmann::json;

class CapturedOutput {
public:
    CapturedOutput() {
        int fds[2];
        if (::pipe(fds) != 0) throw std::runtime_error("pipe");
        read_ = fds[0];
        write_ = fds[1];
        writer_ = std::make_unique<tavro::StdoutWriter>(write_);
        events_ = std::make_shared<vocalith_run::StreamEvents>(*writer_);
        reader_ = std::thread([this] {
            std::string pending;
            char buf[4096];
            for (ssize_t n; (n = ::read(read_, buf, sizeof buf)) > 0;) {
                pending.append(buf, static_cast<std::size_t>(n));
                for (std::size_t at; (at = pending.find('\n')) != std::string::npos; pending.erase(0, at + 1)) {
                    std::lock_guard lock(mutex_);
                    auto line = json::parse(pending.substr(0, at));
                    if (line.contains("marker")) {
                        seenMarker_ = line["marker"].get<int>();
                    } else {
                        lines_.push_back(std::move(line));
                    }
                    changed_.notify_all();
                }
            }
        });
    }
    ~CapturedOutput() {
        writer_.reset();
        ::close(write_);
        reader_.join();
        ::close(read_);
    }
    const std::shared_ptr<vocalith_run::StreamEvents>& events() const { return events_; }
    // Everything written so far: a marker line written behind it shows when all of it is read.
    std::vector<json> lines() {
        const int marker = ++markers_;
        writer_->writeLine(json{{"marker", marker}});
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return seenMarker_ >= marker; });
        return lines_;
    }
    // Waits until some line satisfies the condition.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& l : lines_) {
                if (pred(l)) return true;
            }
            return false;
        });
    }

private:
    int read_ = -1;
    int write_ = -1;
    std::unique_ptr<tavro::StdoutWriter> writer_;
    std::shared_ptr<vocalith_run::StreamEvents> events_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json> lines_;
    int markers_ = 0;
    int seenMarker_ = 0;
    std::thread reader_;
};

}  // namespace vocalith_run::testing
