// E-mail addresses, web addresses, bare domains, IPv4 addresses and slash words read aloud.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::tn::en::electronic {

std::string case_word(std::string_view run, bool address, bool last_label);
std::string render_label(std::string_view label, bool address, bool last_label);
std::string render_remainder(std::string_view text, bool address);
std::string render_domain_path(std::string_view text, bool address);
bool is_bare_domain(std::string_view text);
std::optional<std::string> parse_email(std::string_view text);
std::optional<std::string> parse_slash_words(std::string_view span);
std::optional<std::string> parse_ipv4(std::string_view span);
std::string_view digit_word(char c);

std::optional<std::string> parse(std::string_view span);

}  // namespace text_processing::tn::en::electronic
