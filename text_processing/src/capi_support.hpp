// What every C function of the library shares: argument checks, result strings and the barrier
// that keeps C++ exceptions from crossing the C boundary.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text_processing::capi {

// The argument as text, or nothing for NULL or bytes that are not UTF-8.
std::optional<std::string_view> text_arg(const char* arg);

// A copy the caller releases with tp_free_string; NULL for a text that holds a NUL byte or is not
// UTF-8, or when memory runs out.
char* to_c_string(std::string_view s);

// Runs fn and turns any exception into the fallback value.
template <typename T, typename Fn>
T guarded(T fallback, Fn&& fn) noexcept {
  try {
    return fn();
  } catch (...) {
    return fallback;
  }
}

}  // namespace text_processing::capi
