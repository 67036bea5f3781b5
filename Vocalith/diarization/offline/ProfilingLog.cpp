#include "diarization/offline/ProfilingLog.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "runtime/AppLogger.hpp"
#include "tavro/StdoutWriter.hpp"

namespace vocalith {

void emitProfileLog(const std::string& message, const AppLogger& fallback) {
    errno = 0;
    if (!tavro::writeStderrLine("[Profiling] ", message))
        fallback.warning(std::string("Failed to write profiling log: ") + std::strerror(errno ? errno : EIO));
}

std::string formatNumber(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace vocalith
