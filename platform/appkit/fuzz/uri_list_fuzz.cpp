// A drop's text/uri-list is written by the dragging application: any bytes give URIs and the local
// paths they name, never a path with a NUL in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "appkit/XdndUriList.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const auto& uri : appkit::uriLines(std::string_view(reinterpret_cast<const char*>(data), size))) {
        if (uri.empty() || uri.front() == '#' || uri.find('\n') != std::string_view::npos) std::abort();
        if (const auto path = appkit::localPath(uri)) {
            const auto& text = path->native();
            if (text.find('\0') != std::string::npos || text.empty() || text.front() != '/') std::abort();
        }
    }
    return 0;
}
