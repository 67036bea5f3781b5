#include "diarization/offline/ProfilingLog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/AppLogger.hpp"

namespace vocalith {

void emitProfileLog(const std::string& message, const AppLogger& fallback) {
    const std::string line = "[Profiling] " + message + "\n";
    errno = 0;
    const bool ok = std::fwrite(line.data(), 1, line.size(), stderr) == line.size() && std::fflush(stderr) == 0;
    if (!ok) fallback.warning(std::string("Failed to write profiling log: ") + std::strerror(errno ? errno : EIO));
}

std::string formatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace vocalith
