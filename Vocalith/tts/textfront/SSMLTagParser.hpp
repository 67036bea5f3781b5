#pragma once
// The three SSML elements the synthesis front end understands: phoneme, sub and say-as.
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vocalith {

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when the element names none
        std::string phonemes;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    // Byte offsets of the whole element, opening tag to closing tag, in the UTF-8 text.
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
        bool operator==(const Range&) const = default;
    };

    TagType type;
    Range range;
};

struct SSMLTagParser {
    // Latest element first. Elements lacking their required attribute are left out. Invalid UTF-8
    // is read with replacement characters, and the ranges refer to that reading.
    static std::vector<SSMLParsedTag> parse(const std::string& text);
};

}  // namespace vocalith
