// The WAV reader on arbitrary files: it reads them or throws WavError.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "wav_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    char name[] = "/tmp/whospoke-wav-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) return 0;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    ::close(fd);
    if (written) {
        try {
            whospoke::WavReader reader(name);
            reader.readAll();
        } catch (const whospoke::WavError&) {
        }
    }
    ::unlink(name);
    return 0;
}
