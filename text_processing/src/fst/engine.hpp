// Runs one grammar over a text: the output of the cheapest path, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::fst {
class Grammar;
}

namespace text_processing::fst::engine {

// Nothing when the grammar is absent, rejects the input, or writes only an empty text. `in_turn`
// for short texts read one after another that often begin alike (a verbalizer's tokens): each walk
// is kept so that the next one of the same grammar starts where the two texts part, finding the
// same result.
std::optional<std::string> apply(const Grammar* grammar, std::string_view input, bool in_turn = false);

}  // namespace text_processing::fst::engine
