#include "appkit/X11SelectionData.hpp"

#include <unordered_set>

#include "tavro/Utf8.hpp"

namespace appkit::x11 {

std::vector<std::uint8_t> propertyBytes(int format, const unsigned char* data, unsigned long count) {
    std::vector<std::uint8_t> out;
    if (!data) return out;
    if (format == 8) {
        out.assign(data, data + count);
    } else if (format == 16) {
        const auto* s = reinterpret_cast<const short*>(data);
        out.reserve(2 * count);
        for (unsigned long i = 0; i < count; ++i) {
            out.push_back(static_cast<std::uint8_t>(s[i]));
            out.push_back(static_cast<std::uint8_t>(static_cast<unsigned short>(s[i]) >> 8));
        }
    } else if (format == 32) {
        const auto* l = reinterpret_cast<const long*>(data);
        out.reserve(4 * count);
        for (unsigned long i = 0; i < count; ++i) {
            const auto v = static_cast<std::uint32_t>(l[i]);
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
    }
    return out;
}

std::uint32_t item32(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) v |= std::uint32_t{bytes[at + k]} << (8 * k);
    return v;
}

std::vector<std::uint32_t> listedAtoms(std::span<const std::uint8_t> reply) {
    std::vector<std::uint32_t> atoms;
    std::unordered_set<std::uint32_t> seen;  // a list of a million repeats costs its length, once
    for (std::size_t i = 0; i + 4 <= reply.size(); i += 4) {
        const std::uint32_t v = item32(reply, i);
        if (v != 0 && seen.insert(v).second) atoms.push_back(v);
    }
    return atoms;
}

std::string latin1AsUtf8(std::span<const std::uint8_t> text) {
    std::string out;
    out.reserve(text.size());
    for (const std::uint8_t c : text) tavro::utf8::append(out, c);
    return out;
}

IncrementalTransfer::IncrementalTransfer(std::size_t maxBytes, Clock::duration pieceWait, Clock::duration overall,
                                         Clock::time_point start)
    : maxBytes_(maxBytes), pieceWait_(pieceWait), end_(start + overall), lastPiece_(start) {}

IncrementalTransfer::Step IncrementalTransfer::count(std::size_t pieceBytes, Clock::time_point now) {
    if (failed_) return *failed_;
    lastPiece_ = now;
    if (now > end_ || pieceBytes > room()) {
        failed_ = now > end_ ? Step::tooLate : Step::tooLarge;
        std::vector<std::uint8_t>().swap(value_);
        return *failed_;
    }
    if (pieceBytes == 0) return Step::done;
    received_ += pieceBytes;
    return Step::more;
}

IncrementalTransfer::Step IncrementalTransfer::add(std::span<const std::uint8_t> piece, Clock::time_point now) {
    const Step step = count(piece.size(), now);
    if (step == Step::more) value_.insert(value_.end(), piece.begin(), piece.end());
    return step;
}

}  // namespace appkit::x11
