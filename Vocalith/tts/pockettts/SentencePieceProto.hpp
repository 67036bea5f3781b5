#pragma once
// Reader of a SentencePiece model file (protobuf wire format): the piece texts and scores only.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vocalith::SentencePieceProto {

struct Piece {
    std::string piece;
    float score = 0.0f;
};

enum class ParseError { invalidData, unexpectedEnd, invalidUtf8 };

// Thrown by parse: the case and a short text for logs.
struct ParseFailure : std::exception {
    explicit ParseFailure(ParseError e) : error(e) {}
    const char* what() const noexcept override;
    ParseError error;
};

// Every piece of the top-level message, in file order. Throws ParseFailure.
std::vector<Piece> parse(std::span<const std::uint8_t> bytes);

// One varint at `offset` (advanced past it), reading no further than `count`.
std::uint64_t readVarint(std::span<const std::uint8_t> bytes, std::size_t count, std::size_t& offset);
// One SentencePiece sub-message between two offsets.
Piece parsePiece(std::span<const std::uint8_t> bytes, std::size_t start, std::size_t end);

}  // namespace vocalith::SentencePieceProto
