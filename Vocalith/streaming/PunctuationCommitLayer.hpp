#pragma once
// Splits a live partial transcript into committed text (through the last punctuation mark, never
// changed again) and a tentative ghost tail, committed later at an end of utterance, on request,
// or after a quiet period. Every change is returned and passed to the update callback, which runs
// while the layer holds its lock: it must return quickly and not call back into the layer.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace vocalith {

struct CommitReason {
    enum class Kind { punctuation, debounceTimeout, manualCommit, endOfUtterance };
    Kind kind = Kind::punctuation;
    char32_t character = 0;  // the mark, for punctuation only

    static CommitReason punctuation(char32_t mark) { return {Kind::punctuation, mark}; }
    static CommitReason debounceTimeout() { return {Kind::debounceTimeout, 0}; }
    static CommitReason manualCommit() { return {Kind::manualCommit, 0}; }
    static CommitReason endOfUtterance() { return {Kind::endOfUtterance, 0}; }

    bool operator==(const CommitReason& other) const {
        return kind == other.kind && (kind != Kind::punctuation || character == other.character);
    }
};

struct CommitLayerUpdate {
    std::string committedText;
    std::string ghostText;
    std::string totalText;
    std::optional<CommitReason> lastCommitReason;
    std::chrono::system_clock::time_point timestamp;
};

class PunctuationCommitLayer {
public:
    using UpdateCallback = std::function<void(const CommitLayerUpdate&)>;

    // A negative or non-finite quiet period is taken as 0.
    PunctuationCommitLayer(double debounceTimeout = 1.0, std::set<char32_t> punctuationMarks = {U'.', U'?', U'!'},
                           bool commitOnTimeout = true);
    ~PunctuationCommitLayer();
    PunctuationCommitLayer(const PunctuationCommitLayer&) = delete;
    PunctuationCommitLayer& operator=(const PunctuationCommitLayer&) = delete;

    void setUpdateCallback(UpdateCallback callback);
    // Accepts either the text since the last commit or the recognizer's whole cumulative partial:
    // a partial that repeats the committed text only contributes what follows it.
    CommitLayerUpdate processPartialText(const std::string& text);
    CommitLayerUpdate processEOU();
    CommitLayerUpdate manualCommit();
    void reset();

    std::string committedText() const;
    std::string ghostText() const;
    std::uint64_t debounceGeneration() const;

private:
    void stopTimerLocked();
    void startDebounceTimerLocked();
    void commitGhostTextLocked(CommitReason reason);
    // Appends the ghost text to the committed text as the total shows them, and empties it.
    void joinGhostLocked();
    CommitLayerUpdate makeUpdateLocked(std::optional<CommitReason> reason, bool ghostInTotal) const;
    void emitLocked(const CommitLayerUpdate& update) const;
    void timerLoop(std::stop_token stop);
    CommitLayerUpdate finalCommit(CommitReason reason);

    const std::chrono::nanoseconds debounceTimeout_;
    const std::set<char32_t> punctuationMarks_;
    const bool commitOnTimeout_;

    mutable std::mutex mutex_;
    std::condition_variable_any timerWake_;
    std::string committedText_;
    std::string ghostText_;
    // The ghost goes on with the committed text's last word: a cumulative partial revised it.
    bool ghostContinuesWord_ = false;
    std::optional<std::chrono::steady_clock::time_point> debounceDeadline_;
    std::uint64_t debounceGeneration_ = 0;
    std::uint64_t armedGeneration_ = 0;
    UpdateCallback updateCallback_;
    std::jthread timer_;  // last: stopped and joined before the state goes
};

}  // namespace vocalith
