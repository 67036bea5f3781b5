#include "tavro/StdoutWriter.hpp"

#include "tavro/LogText.hpp"

#include <cerrno>
#include <unistd.h>

#include <nlohmann/json.hpp>

namespace tavro {

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

StdoutWriter::StdoutWriter(int fd)
    : fd_(fd), output_(fd == STDOUT_FILENO ? stdoutOutput() : ownOutput_), worker_([this] { run(); }) {}

StdoutWriter::~StdoutWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_all();
    worker_.join();
}

std::uint64_t StdoutWriter::enqueue(std::string line) {
    line.push_back('\n');
    std::uint64_t ticket;
    {
        std::unique_lock lock(mutex_);
        // One line larger than the bound still goes, alone.
        room_.wait(lock, [&] { return failed_ || queue_.empty() || queuedBytes_ + line.size() <= kMaxQueuedBytes; });
        ticket = ++enqueuedCount_;
        if (failed_) {
            // Nothing reaches the host any more: the line is counted, and nobody waits for it.
            ++writtenCount_;
            output_.countLost(1);
            return ticket;
        }
        queuedBytes_ += line.size();
        queue_.push_back(std::move(line));
    }
    queued_.notify_one();
    return ticket;
}

void StdoutWriter::waitFor(std::uint64_t ticket) {
    std::unique_lock lock(mutex_);
    written_.wait(lock, [&] { return writtenCount_ >= ticket; });
}

void StdoutWriter::writeLine(const nlohmann::json& object) { waitFor(enqueue(serializeJsonLine(object))); }

void StdoutWriter::writeText(std::string line) { waitFor(enqueue(std::move(line))); }

void StdoutWriter::post(const nlohmann::json& object) { enqueue(serializeJsonLine(object)); }

void StdoutWriter::postText(std::string line) { enqueue(std::move(line)); }

void StdoutWriter::drain() {
    std::uint64_t ticket;
    {
        std::lock_guard lock(mutex_);
        ticket = enqueuedCount_;
    }
    waitFor(ticket);
}

void StdoutWriter::waitForRoom() {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return failed_ || queuedBytes_ < kMaxQueuedBytes; });
}

void StdoutWriter::run() {
    // The lines still queued when a write fails are lost with it, counted once: here, or by the
    // output's own count when its failure is met (which may end the program before we return).
    const auto behind = [this] {
        std::lock_guard lock(mutex_);
        failed_ = true;
        return queue_.size();
    };
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping with nothing left
        std::string line = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        const bool written = output_.write(fd_, line, behind);
        lock.lock();
        queuedBytes_ -= line.size();
        ++writtenCount_;
        if (!written) {
            if (!failed_) output_.countLost(queue_.size());
            failed_ = true;
            writtenCount_ += queue_.size();
            queue_.clear();
            queuedBytes_ = 0;
        }
        room_.notify_all();
        written_.notify_all();
    }
}

StdoutWriter& stdoutWriter() {
    static StdoutWriter writer(STDOUT_FILENO);
    return writer;
}

std::string stderrLine(std::string_view prefix, std::string_view message) {
    std::string line = escapedForLog(prefix);
    line += logSafe(message);
    line += '\n';
    return line;
}

bool writeStderrLine(std::string_view prefix, std::string_view message) {
    return writeAll(STDERR_FILENO, stderrLine(prefix, message));
}

void writeParserFailure(std::string_view printed, std::string_view what) {
    std::string_view rest = printed;
    if (!what.empty() && rest.substr(0, what.size()) == what) {
        writeStderrLine("", what);
        rest.remove_prefix(what.size());
    }
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        if (!line.empty()) writeStderrLine("", line);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
}

}  // namespace tavro
