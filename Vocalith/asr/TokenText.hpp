#pragma once
// The text of a growing list of token ids, built as the ids arrive: exactly what
// Tokenizer::decode gives for the whole list (pieces joined, word marks as spaces, horizontal
// white space trimmed at both ends), while each id's piece is looked up and scanned once. A live
// stream asks for its text at every chunk; asking costs the copy of the text, not its decoding.
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "asr/Vocabulary.hpp"

namespace vocalith {

class TokenText {
public:
    // `collapsed`: every run of two or more spaces (U+0020) reads as one, as the multilingual
    // Nemotron tokenizer gives its text.
    enum class Spaces { asDecoded, collapsed };
    explicit TokenText(Spaces spaces = Spaces::asDecoded) : spaces_(spaces) {}

    // Appends the pieces of `ids`; ids the vocabulary lacks add nothing.
    void append(const Vocabulary& vocabulary, std::span<const int> ids);
    std::string text() const;
    // The same into `out`, in the storage it has: a stream that hands its text out at every chunk
    // allocates nothing for it once `out` has grown.
    void text(std::string& out) const;
    void clear();
    // Ids turned into text since the last clear, each counted once per append (ids appended
    // again after a rewind count again): the work the text has cost.
    std::size_t convertedIds() const { return converted_; }

    // The text as it stands, to come back to: a rewind to a mark drops what was appended after it.
    // A mark is good until the text is cleared or rewound to an earlier mark.
    struct Mark {
        std::size_t marked = 0;
        std::string pending;
        std::size_t scanned = 0;
        std::optional<std::size_t> begin;
        std::size_t end = 0;
    };
    Mark mark() const { return {marked_.size(), pending_, scanned_, begin_, end_}; }
    void rewind(const Mark& mark);

private:
    void settle();
    void put(std::string_view bytes);

    // The pieces joined with their word marks as spaces, but for up to two last bytes that may
    // begin a mark with what comes next: those wait in `pending_`.
    std::string marked_;
    std::string pending_;
    // Scalars before this offset of `marked_` are decoded for good: the bytes a decode looks at
    // (up to four) no longer change.
    std::size_t scanned_ = 0;
    std::optional<std::size_t> begin_;  // the first scalar that is not horizontal space
    std::size_t end_ = 0;               // the end of the last such scalar so far
    std::size_t converted_ = 0;
    Spaces spaces_;
};

}  // namespace vocalith
