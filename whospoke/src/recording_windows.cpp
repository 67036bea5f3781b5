#include "recording_windows.hpp"

#include <algorithm>
#include <cstdint>

#include "error_chain.hpp"

namespace whospoke {

std::size_t RecordingWindows::add(std::span<const SampleRange> pieces) {
    firstPiece_.push_back(pieces_.size());
    std::size_t length = 0;
    for (const SampleRange& p : pieces) {
        pieces_.push_back(p);
        length += p.last - p.first;
    }
    lengths_.push_back(length);
    return lengths_.size() - 1;
}

std::span<const SampleRange> RecordingWindows::pieces(std::size_t window) const {
    const std::size_t first = firstPiece_[window];
    const std::size_t end = window + 1 < firstPiece_.size() ? firstPiece_[window + 1] : pieces_.size();
    return {pieces_.data() + first, end - first};
}

namespace {

// Samples read at a time.
constexpr std::size_t kChunk = std::size_t{1} << 16;

// One reading of the recording from its first sample.
class WindowPass {
public:
    WindowPass(RecordingReader& audio, const RecordingWindows& windows, const WindowVisit& visit, std::size_t heldSamples)
        : audio_(audio), windows_(windows), visit_(visit), budget_(heldSamples) {}

    // Visits the windows of one piece, `single` (in the order they start), and as many of the
    // windows of several pieces, `several`, as fit the budget; returns those of `several` left over.
    std::vector<std::size_t> run(std::span<const std::size_t> single, std::span<const std::size_t> several) {
        audio_.rewind();
        for (const std::size_t window : several) {
            const std::size_t slot = held_.size();
            held_.emplace_back().window = window;
            std::size_t offset = 0;
            for (const SampleRange& piece : windows_.pieces(window)) {
                pieces_.push_back({piece, slot, offset});
                offset += piece.last - piece.first;
            }
        }
        waiting_ = held_.size();
        std::stable_sort(pieces_.begin(), pieces_.end(),
                         [](const Piece& x, const Piece& y) { return x.range.first < y.range.first; });

        for (const std::size_t window : single) {
            const SampleRange range = windows_.pieces(window).front();
            keep_ = range.first;
            while (end_ < range.last) readChunk();
            visit_(window, std::span<const float>(buffer_.data() + (range.first - start_), range.last - range.first));
        }
        keep_ = SIZE_MAX;
        while (waiting_ > 0 || filling_ > 0) readChunk();

        std::vector<std::size_t> later;
        for (const Held& held : held_)
            if (held.state == Held::State::later) later.push_back(held.window);
        return later;
    }

private:
    struct Held {
        std::size_t window = 0;
        enum class State { waiting, filling, later, done } state = State::waiting;
        std::vector<float> samples;
        std::size_t filled = 0;
    };
    struct Piece {
        SampleRange range;
        std::size_t held = 0;    // its window in `held_`
        std::size_t offset = 0;  // where its samples go in the window
    };

    void readChunk() {
        // What no window of one piece needs any more goes, a chunk or more at a time.
        const std::size_t needed = std::min(keep_, end_);
        if (needed - start_ >= kChunk) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(needed - start_));
            start_ = needed;
        }
        const std::size_t n = audio_.read(buffer_, kChunk);
        if (n == 0) throw ChainError("failed to read WAV file: " + audio_.path(), {"it held fewer samples when read again"});
        feed(end_, end_ + n);
        end_ += n;
    }

    // Samples [from, to) of the recording have just been read into `buffer_`.
    void feed(std::size_t from, std::size_t to) {
        // A window of several pieces is taken on when its earliest piece begins, if it fits.
        for (; nextPiece_ < pieces_.size() && pieces_[nextPiece_].range.first < to; ++nextPiece_) {
            Held& held = held_[pieces_[nextPiece_].held];
            if (held.state == Held::State::waiting) {
                --waiting_;
                const std::size_t length = windows_.length(held.window);
                if (heldNow_ == 0 || heldNow_ + length <= budget_) {
                    held.state = Held::State::filling;
                    held.samples.resize(length);
                    heldNow_ += length;
                    ++filling_;
                } else {
                    held.state = Held::State::later;
                }
            }
            if (held.state == Held::State::filling) active_.push_back(nextPiece_);
        }
        for (std::size_t i = 0; i < active_.size();) {
            const Piece& piece = pieces_[active_[i]];
            Held& held = held_[piece.held];
            const std::size_t overlapStart = std::max(from, piece.range.first), overlapEnd = std::min(to, piece.range.last);
            if (overlapStart < overlapEnd) {
                std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(overlapStart - start_),
                          buffer_.begin() + static_cast<std::ptrdiff_t>(overlapEnd - start_),
                          held.samples.begin() + static_cast<std::ptrdiff_t>(piece.offset + (overlapStart - piece.range.first)));
                held.filled += overlapEnd - overlapStart;
            }
            if (piece.range.last > to) {
                ++i;
                continue;
            }
            active_[i] = active_.back();
            active_.pop_back();
            if (held.filled == held.samples.size()) {
                --filling_;
                heldNow_ -= held.samples.size();
                visit_(held.window, held.samples);
                held.samples = {};
                held.state = Held::State::done;
            }
        }
    }

    RecordingReader& audio_;
    const RecordingWindows& windows_;
    const WindowVisit& visit_;
    const std::size_t budget_;

    std::vector<float> buffer_;  // samples [start_, end_) of the recording
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t keep_ = 0;  // the first sample a window of one piece still needs

    std::vector<Held> held_;
    std::vector<Piece> pieces_;  // in the order they begin
    std::size_t nextPiece_ = 0;
    std::vector<std::size_t> active_;  // pieces begun and not ended, of windows being filled
    std::size_t waiting_ = 0, filling_ = 0, heldNow_ = 0;
};

}  // namespace

void gatherWindows(RecordingReader& audio, const RecordingWindows& windows, const WindowVisit& visit,
                   std::size_t heldSamples) {
    std::vector<std::size_t> single, several;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        const std::size_t pieces = windows.pieces(w).size();
        if (pieces == 0) visit(w, {});
        else (pieces == 1 ? single : several).push_back(w);
    }
    std::stable_sort(single.begin(), single.end(), [&](std::size_t x, std::size_t y) {
        return windows.pieces(x).front().first < windows.pieces(y).front().first;
    });
    if (single.empty() && several.empty()) return;
    several = WindowPass(audio, windows, visit, heldSamples).run(single, several);
    while (!several.empty()) several = WindowPass(audio, windows, visit, heldSamples).run({}, several);
}

}  // namespace whospoke
