#pragma once
// SentencePiece unigram tokenizer: one fixed normalisation ("▁" for spaces), a Viterbi search
// for the best total score, and byte fallback for characters without a piece. Immutable once
// built; encode may be called from any thread.
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tts/pockettts/SentencePieceProto.hpp"

namespace vocalith {

class SentencePieceTokenizer {
public:
    // Throws SentencePieceProto::ParseFailure.
    explicit SentencePieceTokenizer(std::span<const std::uint8_t> modelData);

    std::vector<int> encode(const std::string& text) const;

    const std::vector<SentencePieceProto::Piece>& pieces() const { return pieces_; }
    // The id of a piece text (canonically equivalent texts are the same key); -1 when absent.
    int pieceId(const std::string& text) const;
    int maxPieceLength() const { return maxPieceLength_; }
    const std::unordered_map<std::uint8_t, int>& byteToId() const { return byteToId_; }
    float unknownScore() const { return unknownScore_; }

private:
    std::vector<int> viterbiDecode(const std::u32string& normalized) const;
    std::vector<int> byteFallbackIds(char32_t scalar) const;
    int lookup(const std::string& utf8) const;

    std::vector<SentencePieceProto::Piece> pieces_;
    std::unordered_map<std::string, int> pieceToId_;  // keys in canonical composed form
    int maxPieceLength_ = 0;
    std::unordered_map<std::uint8_t, int> byteToId_;
    float unknownScore_ = -10.0f;
};

}  // namespace vocalith
