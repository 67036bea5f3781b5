#include "tts/pockettts/SentencePieceProto.hpp"

#include <cstring>

#include "tavro/Utf8.hpp"

namespace vocalith::SentencePieceProto {

namespace {

[[noreturn]] void fail(ParseError e) { throw ParseFailure(e); }

// Skips one field's value of the given wire type, staying within `end`.
void skipField(std::span<const std::uint8_t> bytes, std::size_t end, std::size_t& offset, std::uint64_t wireType) {
    auto skip = [&](std::uint64_t n) {
        if (n > end - offset) fail(ParseError::unexpectedEnd);
        offset += static_cast<std::size_t>(n);
    };
    switch (wireType) {
        case 0: readVarint(bytes, end, offset); break;
        case 1: skip(8); break;
        case 2: skip(readVarint(bytes, end, offset)); break;
        case 5: skip(4); break;
        default: fail(ParseError::invalidData);  // groups and undefined wire types
    }
}

}  // namespace

const char* ParseFailure::what() const noexcept {
    switch (error) {
        case ParseError::invalidData: return "SentencePiece model: invalid data";
        case ParseError::unexpectedEnd: return "SentencePiece model: unexpected end of data";
        case ParseError::invalidUtf8: return "SentencePiece model: piece text is not valid UTF-8";
    }
    return "SentencePiece model: parse error";
}

std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset >= count) fail(ParseError::unexpectedEnd);
        const std::uint8_t b = bytes[offset++];
        if (i == 9) {
            if (b & 0x80) fail(ParseError::invalidData);
            value |= static_cast<std::uint64_t>(b & 0x01) << 63;
            return value;
        }
        value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) return value;
    }
    return value;
}

// Each field of the message in [start, end): `visit(field, wire, offset)` reads the ones it knows
// and says so; the others are skipped.
template <typename Visit>
void forEachField(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end, Visit&& visit) {
    std::size_t offset = start;
    while (offset < end) {
        const std::uint64_t key = readVarint(bytes, end, offset);
        const std::uint64_t field = key >> 3, wire = key & 7;
        if (!visit(field, wire, offset)) skipField(bytes, end, offset, wire);
    }
}

// The length of a length-delimited field, checked to fit before `end`.
std::size_t delimitedLength(std::span<const std::uint8_t> bytes, std::size_t end, std::size_t& offset) {
    const std::uint64_t length = readVarint(bytes, end, offset);
    if (length > end - offset) fail(ParseError::unexpectedEnd);
    return static_cast<std::size_t>(length);
}

Piece parsePiece(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end) {
    Piece piece;
    forEachField(bytes, start, end, [&](std::uint64_t field, std::uint64_t wire, std::size_t& offset) {
        if (field == 1 && wire == 2) {
            const std::size_t length = delimitedLength(bytes, end, offset);
            const auto* text = reinterpret_cast<const char*>(bytes.data() + offset);
            if (!tavro::utf8::isValid({text, length})) fail(ParseError::invalidUtf8);
            piece.piece.assign(text, length);
            offset += length;
            return true;
        }
        if (field == 2 && wire == 5) {
            if (end - offset < 4) fail(ParseError::unexpectedEnd);
            const std::uint32_t bits = static_cast<std::uint32_t>(bytes[offset]) |
                                       static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
                                       static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
                                       static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
            std::memcpy(&piece.score, &bits, 4);
            offset += 4;
            return true;
        }
        return false;
    });
    return piece;
}

std::vector<Piece> parse(std::span<const std::uint8_t> bytes) {
    std::vector<Piece> pieces;
    const std::size_t end = bytes.size();
    forEachField(bytes, 0, end, [&](std::uint64_t field, std::uint64_t wire, std::size_t& offset) {
        if (field != 1 || wire != 2) return false;
        const std::size_t length = delimitedLength(bytes, end, offset);
        pieces.push_back(parsePiece(bytes, offset, offset + length));
        offset += length;
        return true;
    });
    return pieces;
}

}  // namespace vocalith::SentencePieceProto
