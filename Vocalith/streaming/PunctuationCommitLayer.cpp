#include "streaming/PunctuationCommitLayer.hpp"

#include <cmath>
#include <string_view>

#include "tavro/Utf8.hpp"

namespace vocalith {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether text that follows `committed` needs a space first: a commit at an end of utterance or
// after a quiet period leaves no white space at its end, and a cumulative partial's tail comes
// without the white space in front of it. A tail that goes on with the committed text's last word
// (the partial has no white space there either) takes none.
bool needsSeparator(const std::string& committed, std::string_view next, bool continuesWord) {
    return !continuesWord && !committed.empty() && !isSpace(committed.back()) && !next.empty() && !isSpace(next.front());
}

std::string totalOf(const std::string& committed, const std::string& ghost, bool continuesWord) {
    if (committed.empty()) return ghost;
    if (ghost.empty()) return committed;
    return committed + (needsSeparator(committed, ghost, continuesWord) ? " " : "") + ghost;
}

std::chrono::nanoseconds quietPeriod(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return std::chrono::nanoseconds(0);
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(seconds, 1e9) * 1e9));
}

}  // namespace

PunctuationCommitLayer::PunctuationCommitLayer(double debounceTimeout, std::set<char32_t> punctuationMarks,
                                               bool commitOnTimeout)
    : debounceTimeout_(quietPeriod(debounceTimeout)),
      punctuationMarks_(std::move(punctuationMarks)),
      commitOnTimeout_(commitOnTimeout),
      timer_([this](std::stop_token stop) { timerLoop(stop); }) {}

PunctuationCommitLayer::~PunctuationCommitLayer() {
    timer_.request_stop();
    timerWake_.notify_all();
}

void PunctuationCommitLayer::setUpdateCallback(UpdateCallback callback) {
    std::lock_guard lock(mutex_);
    updateCallback_ = std::move(callback);
}

void PunctuationCommitLayer::stopTimerLocked() {
    debounceDeadline_.reset();
    ++debounceGeneration_;
    timerWake_.notify_all();
}

void PunctuationCommitLayer::startDebounceTimerLocked() {
    stopTimerLocked();
    armedGeneration_ = debounceGeneration_;
    debounceDeadline_ = std::chrono::steady_clock::now() + debounceTimeout_;
    timerWake_.notify_all();
}

void PunctuationCommitLayer::timerLoop(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (!debounceDeadline_) {
            timerWake_.wait(lock, stop, [&] { return debounceDeadline_.has_value(); });
            continue;
        }
        const auto deadline = *debounceDeadline_;
        const auto generation = armedGeneration_;
        if (timerWake_.wait_until(lock, stop, deadline, [&] {
                return !debounceDeadline_ || *debounceDeadline_ != deadline || armedGeneration_ != generation;
            })) {
            continue;  // re-armed, stopped or cancelled meanwhile
        }
        if (stop.stop_requested()) break;
        debounceDeadline_.reset();
        // A timer overtaken by a newer operation commits nothing.
        if (commitOnTimeout_ && debounceGeneration_ == generation) {
            commitGhostTextLocked(CommitReason::debounceTimeout());
        }
    }
}

CommitLayerUpdate PunctuationCommitLayer::makeUpdateLocked(std::optional<CommitReason> reason,
                                                           bool ghostInTotal) const {
    CommitLayerUpdate update;
    update.committedText = committedText_;
    update.ghostText = ghostText_;
    update.totalText = ghostInTotal ? totalOf(committedText_, ghostText_, ghostContinuesWord_) : committedText_;
    update.lastCommitReason = reason;
    update.timestamp = std::chrono::system_clock::now();
    return update;
}

void PunctuationCommitLayer::emitLocked(const CommitLayerUpdate& update) const {
    if (updateCallback_) updateCallback_(update);
}

CommitLayerUpdate PunctuationCommitLayer::processPartialText(const std::string& input) {
    std::lock_guard lock(mutex_);
    stopTimerLocked();

    // A cumulative partial repeats what is committed already: only its tail is new.
    std::string_view text = input;
    std::size_t committedEnd = committedText_.size();
    while (committedEnd > 0 && isSpace(committedText_[committedEnd - 1])) --committedEnd;
    bool continuesWord = false;
    if (committedEnd > 0 && text.substr(0, committedEnd) == std::string_view(committedText_).substr(0, committedEnd)) {
        std::size_t from = committedEnd;
        while (from < text.size() && isSpace(text[from])) ++from;
        continuesWord = from == committedEnd && committedEnd == committedText_.size();
        text.remove_prefix(from);
    }

    std::optional<std::size_t> markAt;
    std::size_t markLength = 0;
    char32_t mark = 0;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t next = i;
        const char32_t cp = tavro::utf8::decodeAt(text, next);  // broken bytes are no mark
        const std::size_t length = next - i;
        if (punctuationMarks_.count(cp) != 0) {
            markAt = i;
            markLength = length;
            mark = cp;
        }
        i += length;
    }

    std::optional<CommitReason> reason;
    if (markAt) {
        const std::size_t a = *markAt + markLength;
        std::size_t g = a;
        while (g < text.size() && isSpace(text[g])) ++g;
        // Words are kept apart as the other commits keep them, so that the committed text stays
        // the prefix of the next cumulative partial.
        if (needsSeparator(committedText_, text, continuesWord)) committedText_ += ' ';
        committedText_ += text.substr(0, a);
        committedText_ += g > a ? text.substr(a, g - a) : std::string_view(" ");
        ghostText_ = text.substr(g);
        ghostContinuesWord_ = false;
        reason = CommitReason::punctuation(mark);
    } else {
        ghostText_ = text;
        ghostContinuesWord_ = continuesWord;
        startDebounceTimerLocked();
    }
    auto update = makeUpdateLocked(reason, true);
    emitLocked(update);
    return update;
}

void PunctuationCommitLayer::joinGhostLocked() {
    if (needsSeparator(committedText_, ghostText_, ghostContinuesWord_)) committedText_ += ' ';
    committedText_ += ghostText_;
    ghostText_.clear();
    ghostContinuesWord_ = false;
}

void PunctuationCommitLayer::commitGhostTextLocked(CommitReason reason) {
    if (ghostText_.empty()) return;
    joinGhostLocked();
    emitLocked(makeUpdateLocked(reason, false));
}

CommitLayerUpdate PunctuationCommitLayer::finalCommit(CommitReason reason) {
    std::lock_guard lock(mutex_);
    stopTimerLocked();
    if (!ghostText_.empty()) joinGhostLocked();
    auto update = makeUpdateLocked(reason, false);
    emitLocked(update);
    return update;
}

CommitLayerUpdate PunctuationCommitLayer::processEOU() { return finalCommit(CommitReason::endOfUtterance()); }
CommitLayerUpdate PunctuationCommitLayer::manualCommit() { return finalCommit(CommitReason::manualCommit()); }

void PunctuationCommitLayer::reset() {
    std::lock_guard lock(mutex_);
    stopTimerLocked();
    committedText_.clear();
    ghostText_.clear();
    ghostContinuesWord_ = false;
    emitLocked(makeUpdateLocked(std::nullopt, true));
}

std::string PunctuationCommitLayer::committedText() const {
    std::lock_guard lock(mutex_);
    return committedText_;
}

std::string PunctuationCommitLayer::ghostText() const {
    std::lock_guard lock(mutex_);
    return ghostText_;
}

std::uint64_t PunctuationCommitLayer::debounceGeneration() const {
    std::lock_guard lock(mutex_);
    return debounceGeneration_;
}

}  // namespace vocalith
