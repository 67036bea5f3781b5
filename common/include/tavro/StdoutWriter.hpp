#pragma once
// The one writer of a program's machine-readable output: each JSON object becomes one compact
// line, written whole with no other line inside it. Lines leave in the order they were handed in,
// whether the caller waits for its line (writeLine) or not (post); drain() waits for everything
// handed in so far. What waits for the host is bounded: past kMaxQueuedBytes a caller waits, even
// one that posts, until the host has read enough (so a host that stops reading stops the program
// from taking more work instead of filling its memory). The writer of descriptor 1 writes through
// stdoutOutput() (HostOutput.hpp); once the output has failed, lines are counted as lost.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json_fwd.hpp>

#include "tavro/HostOutput.hpp"

namespace tavro {

// The compact line without its line feed: slashes unescaped, non-finite numbers as null and
// invalid UTF-8 replaced by U+FFFD, so that every reply can be written; U+2028, U+2029 and the C1
// controls as \u escapes, so that no reader takes them for a line break or a control.
std::string serializeJsonLine(const nlohmann::json& object);
// A serialized JSON text with those characters escaped the same way (for writers of their own).
std::string withJsonSeparatorsEscaped(std::string json);

class StdoutWriter {
public:
    // Megabytes of replies: a host that writes all its commands before it reads still gets them all.
    static constexpr std::size_t kMaxQueuedBytes = 16u << 20;

    explicit StdoutWriter(int fd = 1);
    // Writes whatever is still queued.
    ~StdoutWriter();
    StdoutWriter(const StdoutWriter&) = delete;
    StdoutWriter& operator=(const StdoutWriter&) = delete;

    // Returns once the line has been handed to the descriptor.
    void writeLine(const nlohmann::json& object);
    // Returns at once; the line follows everything handed in before it.
    void post(const nlohmann::json& object);
    // writeLine and post for a line already serialized (without its line feed).
    void writeText(std::string line);
    void postText(std::string line);
    void drain();
    // Returns once the lines waiting for the host are under the bound again (at once after a
    // failure): a reader of commands calls it before it takes more work.
    void waitForRoom();
    // The state of the descriptor written to: its failure and the lines lost.
    const HostOutput& output() const { return output_; }

private:
    std::uint64_t enqueue(std::string line);
    void waitFor(std::uint64_t ticket);
    void run();

    int fd_;
    HostOutput ownOutput_;
    HostOutput& output_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::condition_variable room_;
    std::deque<std::string> queue_;
    std::size_t queuedBytes_ = 0;
    bool failed_ = false;
    std::uint64_t enqueuedCount_ = 0;
    std::uint64_t writtenCount_ = 0;
    bool stopping_ = false;
    std::thread worker_;
};

// The process-wide writer of standard output, made on first use.
StdoutWriter& stdoutWriter();

// The one writer of every program's diagnostics: "prefix + message + \n" on standard error with a
// single write, the message made log-safe (LogText.hpp: escaped, without credentials or secret
// parameters). False when standard error refuses the line.
bool writeStderrLine(std::string_view prefix, std::string_view message);
// The line writeStderrLine writes, for writers that send it elsewhere.
std::string stderrLine(std::string_view prefix, std::string_view message);
// What a command-line parser printed for a failure (`printed`), as diagnostic lines: the failure's
// own text `what`, which quotes the arguments, as one log-safe line, and the parser's further lines
// (a hint to run with --help) after it.
void writeParserFailure(std::string_view printed, std::string_view what);

// Writes all of `bytes` to `fd`, retrying short writes; false when the descriptor refuses.
bool writeAll(int fd, std::string_view bytes);

}  // namespace tavro
