#pragma once
// Freed array memory is kept for reuse up to a limit, so that repeated operations of one size do
// not fault fresh pages in on every call; the kept memory can be handed back at any time.
#include <cstddef>

namespace platform::mlx {

// Sets how many bytes of freed memory may be kept; returns the previous limit. 256 MiB until set.
std::size_t setCacheLimit(std::size_t bytes);
// Hands the kept memory back to the system.
void clearCache();

namespace detail {
void ensureCachePolicy();
}

}  // namespace platform::mlx
