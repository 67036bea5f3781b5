#include "diagnostics.hpp"

#include "tavro/StdoutWriter.hpp"

namespace tapedeck {

void logToStderr(const std::string& line) { tavro::writeStderrLine("", line); }

}  // namespace tapedeck
