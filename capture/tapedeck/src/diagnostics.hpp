#pragma once
// Diagnostic lines for standard error; each call is one whole line (without its line end).
#include <functional>
#include <string>

namespace tapedeck {

using Log = std::function<void(const std::string& line)>;

// Writes the line and "\n" to standard error in one write, log-safe (tavro::writeStderrLine).
void logToStderr(const std::string& line);

}  // namespace tapedeck
