#include "asr/TokenText.hpp"

#include <algorithm>

#include "asr/PieceText.hpp"
#include "tavro/Utf8.hpp"

namespace vocalith {

namespace {

constexpr std::size_t kLongestScalar = 4;

// Scans the scalars that start at `at` up to before `until`, widening the trimmed bounds
// (`begin`, `end`, offsets of `text`) by those that are not horizontal space; returns where the
// scan stopped (at or past `until`).
std::size_t scan(std::string_view text, std::size_t at, std::size_t until, std::optional<std::size_t>& begin,
                 std::size_t& end) {
    while (at < until) {
        const std::size_t start = at;
        const char32_t c = tavro::utf8::decodeAt(text, at);
        if (PieceText::isHorizontalSpace(c)) continue;
        if (!begin) begin = start;
        end = at;
    }
    return at;
}

}  // namespace

void TokenText::append(const Vocabulary& vocabulary, std::span<const int> ids) {
    std::string joined = std::move(pending_);
    pending_.clear();
    for (int id : ids) {
        ++converted_;
        if (const auto it = vocabulary.find(id); it != vocabulary.end()) joined += it->second;
    }
    // A mark never overlaps another, so marks found in the joined bytes are the marks of the
    // whole text, but for one that the next pieces may still complete.
    std::size_t keep = 0;
    for (std::size_t n = std::min<std::size_t>(joined.size(), PieceText::kWordMark.size() - 1); n > 0; --n) {
        if (std::string_view(joined).substr(joined.size() - n) == PieceText::kWordMark.substr(0, n)) {
            keep = n;
            break;
        }
    }
    const std::string_view ready = std::string_view(joined).substr(0, joined.size() - keep);
    for (std::size_t at = 0; at < ready.size();) {
        const std::size_t hit = ready.find(PieceText::kWordMark, at);
        if (hit == std::string_view::npos) {
            put(ready.substr(at));
            break;
        }
        put(ready.substr(at, hit - at));
        put(" ");
        at = hit + PieceText::kWordMark.size();
    }
    pending_.assign(joined, joined.size() - keep, keep);
    settle();
}

void TokenText::put(std::string_view bytes) {
    if (spaces_ == Spaces::asDecoded) {
        marked_.append(bytes);
        return;
    }
    // Collapsing before the trim gives what collapsing the trimmed text gives: no run of spaces
    // reaches across a scalar that the trim keeps.
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t to = bytes.find(' ', at);
        if (to == std::string_view::npos) {
            marked_.append(bytes.substr(at));
            return;
        }
        marked_.append(bytes.substr(at, to - at));
        if (marked_.empty() || marked_.back() != ' ') marked_ += ' ';
        at = bytes.find_first_not_of(' ', to);
        if (at == std::string_view::npos) return;
    }
}

void TokenText::rewind(const Mark& mark) {
    marked_.resize(mark.marked);
    pending_ = mark.pending;
    scanned_ = mark.scanned;
    begin_ = mark.begin;
    end_ = mark.end;
}

void TokenText::settle() {
    // A scalar that starts this far from the end is whatever the bytes after it turn out to be.
    if (marked_.size() < kLongestScalar) return;
    scanned_ = scan(marked_, scanned_, marked_.size() - kLongestScalar + 1, begin_, end_);
}

std::string TokenText::text() const {
    std::string out;
    text(out);
    return out;
}

void TokenText::text(std::string& out) const {
    out.clear();
    // The few bytes not yet scanned for good are scanned here as the end of the text.
    const std::string tail = marked_.substr(scanned_) + pending_;
    std::optional<std::size_t> begin;
    std::size_t end = 0;
    scan(tail, 0, tail.size(), begin, end);
    std::size_t from, to;
    if (begin_) {
        from = *begin_;
        to = begin ? scanned_ + end : end_;
    } else if (begin) {
        from = scanned_ + *begin;
        to = scanned_ + end;
    } else {
        return;
    }
    out.reserve(to - from);
    if (from < marked_.size()) out.append(marked_, from, std::min(to, marked_.size()) - from);
    if (to > marked_.size()) {
        const std::size_t p = from > marked_.size() ? from - marked_.size() : 0;
        out.append(pending_, p, to - marked_.size() - p);
    }
}

void TokenText::clear() {
    marked_.clear();
    pending_.clear();
    scanned_ = 0;
    begin_.reset();
    end_ = 0;
    converted_ = 0;
}

}  // namespace vocalith
