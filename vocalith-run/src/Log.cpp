#include "Log.hpp"

#include "tavro/StdoutWriter.hpp"

namespace vocalith_run {

void logErr(std::string_view message) { tavro::writeStderrLine(kLogPrefix, message); }

}  // namespace vocalith_run
