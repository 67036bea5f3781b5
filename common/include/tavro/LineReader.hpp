#pragma once
// The one reader of line input for every program: reads a descriptor until it ends and hands each
// line (without its "\n"; an unterminated last line counts too) to a callback. A line may hold at
// most kMaxLineBytes: a longer one is skipped whole, without being kept in memory, the caller is told
// once for it, and reading goes on with the next line. Blocking; returns at end of input, on a read
// error, or when the callback asks to stop; true only for the end of input.
#include <cstddef>
#include <functional>
#include <string_view>

namespace tavro {

inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// `onLine` returns false to stop reading. `onDropped` is called once per line that was too long.
bool readLines(int fd, const std::function<bool(std::string_view line)>& onLine,
               const std::function<void()>& onDropped, std::size_t maxLineBytes = kMaxLineBytes);

// The diagnostic the programs write for a dropped line (without prefix or line end).
inline constexpr const char* kDroppedLineMessage = "dropped an input line longer than 1048576 bytes";

}  // namespace tavro
