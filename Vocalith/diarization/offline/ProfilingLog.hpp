#pragma once
// The one timing line per run that the batch stages write straight to standard error.
#include <string>

namespace vocalith {

class AppLogger;

// Writes "[Profiling] " + message + "\n" to standard error; a failed write becomes a warning on
// `fallback` ("Failed to write profiling log: ...") and nothing else.
void emitProfileLog(const std::string& message, const AppLogger& fallback);

// printf-style formatting of one number ("%.3f" and the like).
std::string formatNumber(const char* format, double value);

}  // namespace vocalith
