#pragma once
// Internal: the libraries' own text for an error code, for messages that reach callers.
#include <string>

namespace platform::avfoundation::detail {

std::string ffmpegError(int code);

}  // namespace platform::avfoundation::detail
