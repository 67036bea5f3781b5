// Spoken e-mail addresses, web addresses and domains: "john dot smith at example dot com".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace text_processing::itn::en::electronic {

std::optional<std::string> parse(std::string_view span);

// The answer of parse, and whether it is an address and nothing else: a domain walk that ran into
// prose and copied it, or a domain that starts with a separator, is not.
struct Reading {
  std::string text;
  bool complete = false;
  bool bare_domain = false;  // read as a domain alone, without "at" or a scheme before it
};
std::optional<Reading> read(std::string_view span);
// Whether read can give anything: every address is spoken with "dot" or opens with a scheme.
bool might_read(std::string_view span);
// What might_read looks for, lower case: "dot" between two words anywhere, or a spoken scheme
// (with what it is written as) at the start.
inline constexpr std::string_view kDot = " dot ";
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kSchemes{{
    {"h t t p s colon slash slash ", "https://"},
    {"h t t p colon slash slash ", "http://"},
    {"https colon slash slash ", "https://"},
    {"http colon slash slash ", "http://"},
    {"w w w dot ", "www."},
    {"w w w. ", "www."},
    {"w w w . ", "www."},
}};
// The written form of a spoken domain part, in the words' own case; may be empty.
std::string parse_domain_part_with_case(std::string_view text);
// The same for a domain read whole: nothing when the walk ran into prose, or the result holds no
// "." or starts with a separator.
std::optional<std::string> whole_domain(std::string_view text);
// The written form of the spoken name before "@", in the words' own case.
std::string local_part_with_case(std::string_view text);

}  // namespace text_processing::itn::en::electronic
