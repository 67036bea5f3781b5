#pragma once
// What another application hands over as a selection's value, in the forms Xlib gives it: a
// property of 8-, 16- or 32-bit items, a TARGETS list of atoms, Latin-1 text. Outside input: the
// owner decides every byte and count.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace appkit::x11 {

// The value's bytes: 8-bit items as they are, 16- and 32-bit items little-endian (Xlib hands each
// 32-bit item in a long); nothing for another format.
std::vector<std::uint8_t> propertyBytes(int format, const unsigned char* data, unsigned long count);

// The 32-bit item at byte `at` of a value's bytes, little-endian; the bytes hold at least `at + 4`.
std::uint32_t item32(std::span<const std::uint8_t> bytes, std::size_t at);

// The atoms of a TARGETS reply (32-bit items, little-endian), each once in the order first listed,
// None left out; a cut last item is not read.
std::vector<std::uint32_t> listedAtoms(std::span<const std::uint8_t> reply);

// Latin-1 text (XA_STRING) as UTF-8: each byte is its code point.
std::string latin1AsUtf8(std::span<const std::uint8_t> text);

// The pieces of an incremental (INCR) transfer, gathered under a ceiling on the whole value and an
// overall deadline besides the wait for each piece: a peer that sends pieces without end is given up
// on, what it sent freed, rather than followed for as long as it keeps sending.
class IncrementalTransfer {
public:
    using Clock = std::chrono::steady_clock;
    enum class Step { more, done, tooLarge, tooLate };

    IncrementalTransfer(std::size_t maxBytes, Clock::duration pieceWait, Clock::duration overall,
                        Clock::time_point start = Clock::now());

    // The next piece, arrived at `now`; an empty one ends the value. A piece past the ceiling, or one
    // that comes after the overall deadline, fails the transfer: what was gathered is freed, and every
    // later piece is refused the same way.
    Step add(std::span<const std::uint8_t> piece, Clock::time_point now = Clock::now());
    // The same for a piece of `pieceBytes` that the caller keeps itself (a large value written to a
    // file as it arrives): only counted against the ceiling and the deadline.
    Step count(std::size_t pieceBytes, Clock::time_point now = Clock::now());
    // Until when the next piece is waited for: a piece's wait from the last one, never past the
    // overall deadline.
    Clock::time_point deadline() const { return std::min(lastPiece_ + pieceWait_, end_); }
    // What the next piece may hold at most, for reading it within the ceiling.
    std::size_t room() const { return maxBytes_ - received_; }
    // The whole value, once `add` answered `done`.
    std::vector<std::uint8_t> take() { return std::move(value_); }

private:
    std::size_t maxBytes_;
    Clock::duration pieceWait_;
    Clock::time_point end_, lastPiece_;
    std::vector<std::uint8_t> value_;
    std::size_t received_ = 0;
    std::optional<Step> failed_;
};

}  // namespace appkit::x11
