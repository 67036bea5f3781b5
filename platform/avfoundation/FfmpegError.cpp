#include "avfoundation/FfmpegError.hpp"

extern "C" {
#include <libavutil/error.h>
}

namespace platform::avfoundation::detail {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace platform::avfoundation::detail
