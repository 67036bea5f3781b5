#pragma once
// Diagnostics of vocalith-run: one stderr line each, behind the program's prefix. Protocol output
// goes through tavro::stdoutWriter() only.
#include <string_view>

namespace vocalith_run {

inline constexpr std::string_view kLogPrefix = "[vocalith-run] ";

void logErr(std::string_view message);

}  // namespace vocalith_run
