#pragma once
// The one reader of a daemon's JSON commands, whether they come as lines or as command frames. A
// command has a length bound and a nesting bound, both checked before the text reaches the JSON
// library, so that no command costs more than its bound or recurses once per level of its nesting.
// A refused command gets the daemon's own error reply and the daemon goes on.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace tavro {

// The longest command text, in bytes (a line without its line end, or a command frame's body).
inline constexpr std::size_t kMaxCommandBytes = std::size_t{4} << 20;
// The most arrays and objects inside each other.
inline constexpr std::size_t kMaxCommandDepth = 128;

enum class CommandRefusal { tooLong, tooDeep, notJson };

// A short English description ("command longer than 4194304 bytes", ...).
std::string describe(CommandRefusal refusal);

// Whether the JSON text nests arrays and objects at most `limit` deep. Brackets inside strings do not
// count. One pass, no recursion; the text need not be valid JSON.
bool nestingWithin(std::string_view text, std::size_t limit = kMaxCommandDepth);

// Parses one command: the bounds first, then the JSON text as a whole (one value, white space around
// it allowed). On success `out` holds the value and the result is none.
std::optional<CommandRefusal> parseCommand(std::string_view text, nlohmann::json& out);

// The JSON text of the member `key` of a command object that parseCommand accepted, exactly as it
// was received (a number's digits, a string's escapes), or nullopt when the object has no such member.
// Keys are compared as decoded strings; of repeated keys the last counts, as in the parsed value.
// A daemon echoes a number "id" with it: the JSON library reads 18446744073709551616 or 1e2 as a
// float and would write it back as 1.8446744073709552e+19 or 100.0.
std::optional<std::string_view> memberText(std::string_view command, std::string_view key);

}  // namespace tavro
