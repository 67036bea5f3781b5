// Runs one grammar over a text: the output of the cheapest path, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::fst {
class Grammar;
}

namespace text_processing::fst::engine {

// Nothing when the grammar is absent, rejects the input, or writes only an empty text.
std::optional<std::string> apply(const Grammar* grammar, std::string_view input);

}  // namespace text_processing::fst::engine
