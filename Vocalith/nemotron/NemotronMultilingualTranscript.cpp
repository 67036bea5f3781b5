#include "nemotron/NemotronMultilingualTranscript.hpp"

#include <algorithm>
#include <limits>

namespace vocalith {

namespace {

// Ids between two marks of the text: a rewind turns at most this many ids before its place into
// text again.
constexpr std::size_t kIdsPerMark = 64;

}  // namespace

bool NemotronMultilingualTranscript::catchUp(const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer) {
    if (!tokenizer) return false;
    const auto& ids = accumulatedTokenIds;
    if (tokenizer != textTokenizer_) {
        // Another vocabulary reads the same ids anew.
        text_.clear();
        textIds_ = 0;
        tagAt_.reset();
        marks_.clear();
        textTokenizer_ = tokenizer;
    }
    if (textIds_ > ids.size()) idsChangedFrom(ids.size());
    if (textIds_ < ids.size()) {
        if (marks_.empty() || textIds_ >= marks_.back().ids + kIdsPerMark) marks_.push_back({textIds_, text_.mark()});
        const auto tag = tokenizer->appendText(text_, std::span<const int>(ids).subspan(textIds_));
        if (!tagAt_ && tag) tagAt_ = textIds_ + *tag;
        textIds_ = ids.size();
    }
    return true;
}

NemotronMultilingualDecoded NemotronMultilingualTranscript::decoded(
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer) {
    if (!catchUp(tokenizer)) return {};
    return {text_.text(), tagAt_ ? tokenizer->tagLanguage(accumulatedTokenIds[*tagAt_]) : std::nullopt};
}

const std::string& NemotronMultilingualTranscript::text(
    const std::shared_ptr<const NemotronMultilingualTokenizer>& tokenizer) {
    if (catchUp(tokenizer)) {
        text_.text(handedOut_);
    } else {
        handedOut_.clear();
    }
    return handedOut_;
}

void NemotronMultilingualTranscript::idsChangedFrom(std::size_t at) {
    if (wordsThrough_.size() > at) wordsThrough_.resize(at);
    if (textIds_ <= at) return;
    // The last mark at or before the change: what the text held up to there still holds.
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), at,
                                        [](std::size_t position, const TextMark& m) { return position < m.ids; });
    if (after == marks_.begin()) {
        text_.clear();
        textIds_ = 0;
        marks_.clear();
    } else {
        const auto& keep = *(after - 1);
        text_.rewind(keep.mark);
        textIds_ = keep.ids;
        marks_.erase(after, marks_.end());
    }
    if (tagAt_ && *tagAt_ >= textIds_) tagAt_.reset();
}

void NemotronMultilingualTranscript::timingsChangedFrom(std::size_t at) {
    if (latestStart_.size() > at) latestStart_.resize(at);
}

const std::vector<double>& NemotronMultilingualTranscript::latestStarts() {
    const auto& timings = accumulatedTokenTimings;
    if (latestStart_.size() > timings.size()) latestStart_.resize(timings.size());
    double latest = latestStart_.empty() ? -std::numeric_limits<double>::infinity() : latestStart_.back();
    timingsRead_ += timings.size() - latestStart_.size();
    for (std::size_t k = latestStart_.size(); k < timings.size(); ++k) {
        latest = std::max(latest, timings[k].startTime);
        latestStart_.push_back(latest);
    }
    return latestStart_;
}

const std::vector<std::size_t>& NemotronMultilingualTranscript::wordsThrough(
    const std::set<std::int64_t>& langTagTokenIds) {
    if (langTagTokenIds != countedTags_) {
        countedTags_ = langTagTokenIds;
        wordsThrough_.clear();
    }
    const auto& ids = accumulatedTokenIds;
    if (wordsThrough_.size() > ids.size()) wordsThrough_.resize(ids.size());
    std::size_t words = wordsThrough_.empty() ? 0 : wordsThrough_.back();
    for (std::size_t k = wordsThrough_.size(); k < ids.size(); ++k) {
        words += langTagTokenIds.count(ids[k]) == 0 ? 1 : 0;
        wordsThrough_.push_back(words);
    }
    return wordsThrough_;
}

std::size_t NemotronMultilingualTranscript::firstTimingStartingAfter(double seconds) {
    // The first start above `seconds` is where the running maximum first passes it.
    const auto& latest = latestStarts();
    return static_cast<std::size_t>(std::upper_bound(latest.begin(), latest.end(), seconds) - latest.begin());
}

bool NemotronMultilingualTranscript::anyTimingStartingWithin(double from, double to,
                                                             const std::function<bool(const TokenTiming&)>& test) {
    // Timings before the running maximum reaches `from` all start earlier.
    const auto& latest = latestStarts();
    const auto& timings = accumulatedTokenTimings;
    for (auto k = static_cast<std::size_t>(std::lower_bound(latest.begin(), latest.end(), from) - latest.begin());
         k < timings.size(); ++k) {
        ++timingsRead_;
        const auto& t = timings[k];
        if (t.startTime >= from && t.startTime <= to && test(t)) return true;
    }
    return false;
}

void NemotronMultilingualTranscript::insertBlock(std::span<const int> ids, std::span<const TokenTiming> timings,
                                                 const std::set<std::int64_t>& langTagTokenIds,
                                                 double fallbackStart) {
    auto& liveIds = accumulatedTokenIds;
    auto& liveTimings = accumulatedTokenTimings;
    const double anchor = timings.empty() ? fallbackStart : timings.front().startTime;
    const std::size_t timingAt = firstTimingStartingAfter(anchor);
    // Timing k goes with the id that is no tag after k others; the tags in front of it are passed.
    const auto& words = wordsThrough(langTagTokenIds);
    const auto idAt = static_cast<std::size_t>(std::lower_bound(words.begin(), words.end(), timingAt + 1) - words.begin());
    liveIds.insert(liveIds.begin() + static_cast<std::ptrdiff_t>(idAt), ids.begin(), ids.end());
    liveTimings.insert(liveTimings.begin() + static_cast<std::ptrdiff_t>(timingAt), timings.begin(), timings.end());
    idsChangedFrom(idAt);
    timingsChangedFrom(timingAt);
    if (undo_) undo_->splices.push_back({idAt, ids.size(), timingAt, timings.size(), liveIds.size(), liveTimings.size()});
}

void NemotronMultilingualTranscript::truncate(std::size_t ids, std::size_t timings) {
    if (ids < accumulatedTokenIds.size()) {
        accumulatedTokenIds.resize(ids);
        idsChangedFrom(ids);
    }
    if (timings < accumulatedTokenTimings.size()) {
        accumulatedTokenTimings.resize(timings);
        timingsChangedFrom(timings);
    }
}

void NemotronMultilingualTranscript::clearTokens() {
    accumulatedTokenIds.clear();
    accumulatedTokenTimings.clear();
    text_.clear();
    textIds_ = 0;
    tagAt_.reset();
    marks_.clear();
    latestStart_.clear();
    timingsRead_ = 0;
    undo_.reset();
}

void NemotronMultilingualTranscript::openUndo() {
    undo_ = Undo{accumulatedTokenIds.size(), accumulatedTokenTimings.size(), {}};
}

void NemotronMultilingualTranscript::undo() {
    if (!undo_) return;
    Undo open = std::move(*undo_);
    undo_.reset();
    // The latest splice first: what came after it goes, then its block.
    for (auto s = open.splices.rbegin(); s != open.splices.rend(); ++s) {
        truncate(s->idsAfter, s->timingsAfter);
        // Cuts since the splice took back only what came after it; the bounds hold all the same.
        const auto cut = [](auto& list, std::size_t at, std::size_t count) {
            at = std::min(at, list.size());
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at),
                       list.begin() + static_cast<std::ptrdiff_t>(std::min(at + count, list.size())));
        };
        cut(accumulatedTokenIds, s->idAt, s->idCount);
        cut(accumulatedTokenTimings, s->timingAt, s->timingCount);
        idsChangedFrom(s->idAt);
        timingsChangedFrom(s->timingAt);
    }
    truncate(open.ids, open.timings);
}

}  // namespace vocalith
