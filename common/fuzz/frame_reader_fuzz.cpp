// libFuzzer target: arbitrary bytes as a command frame stream, read frame by frame until the
// reader refuses or the input ends.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "tavro/Frame.hpp"
#include "tavro/FuzzScratch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = tavro::fuzz::inputDescriptor("frames", data, size);
    if (fd < 0) return 0;
    try {
        for (;;) {
            tavro::Frame frame = tavro::readFrame(fd);
            if (frame.type == tavro::FrameType::audio) {
                (void)tavro::audioStreamId(frame.body);
                (void)tavro::pcm16ToFloat(tavro::audioPcm(frame.body));
            }
        }
    } catch (const tavro::FrameReadError&) {
    }
    ::close(fd);
    return 0;
}
