// The process-wide list of custom spoken-to-written rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::custom_rules {

void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The written text of the first rule whose spoken key is the span (any case, trimmed), or nothing.
std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::custom_rules
