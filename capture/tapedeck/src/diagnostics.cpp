#include "diagnostics.hpp"

#include "capture/AudioFrame.hpp"

#include <unistd.h>

namespace tapedeck {

void logToStderr(const std::string& line) {
    const std::string whole = line + "\n";
    (void)capture::writeAllToFd(2, std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()));
}

}  // namespace tapedeck
