// The media adapter's stream output: any bytes, in any pieces, update the session or are skipped.
#include "NowPlayingStream.hpp"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hushkeeper::NowPlayingStream stream(hushkeeper::MediaRemoteAdapter{hushkeeper::AdapterPaths::inDirectory("/nonexistent")});
    const auto* bytes = reinterpret_cast<const char*>(data);
    const std::size_t half = size / 2;
    stream.consume(bytes, half);
    stream.consume(bytes + half, size - half);
    (void)stream.isLive();
    (void)stream.current();
    return 0;
}
