// What the media adapter's "get" prints, and what perl prints with tunesense loaded, are another
// program's output: any bytes read as a session, an app state, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "MediaRemoteAdapter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)hushkeeper::MediaRemoteAdapter::readNowPlayingAnswer(text);
    const auto state = hushkeeper::MediaRemoteAdapter::readAppStateOutput(text);
    if (state.state && !state.readable) std::abort();
    return 0;
}
