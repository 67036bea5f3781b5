// What a selection's owner hands over: any bytes as a property of 8-, 16- or 32-bit items (the
// first byte picks the format), read as a TARGETS list and as Latin-1 text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "appkit/X11SelectionData.hpp"
#include "tavro/Utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int format = (data[0] % 3 == 0) ? 8 : (data[0] % 3 == 1) ? 16 : 32;
    const std::uint8_t* body = data + 1;
    const std::size_t n = size - 1;
    std::vector<std::uint8_t> bytes;
    if (format == 8) {
        bytes = appkit::x11::propertyBytes(8, body, n);
    } else if (format == 16) {
        std::vector<short> items(n / 2);
        if (!items.empty()) std::memcpy(items.data(), body, items.size() * 2);
        bytes = appkit::x11::propertyBytes(16, reinterpret_cast<const unsigned char*>(items.data()), items.size());
        if (bytes.size() != 2 * items.size()) std::abort();
    } else {
        // Xlib hands each 32-bit item in a long.
        std::vector<long> items(n / 4);
        for (std::size_t i = 0; i < items.size(); ++i) {
            std::int32_t v = 0;
            std::memcpy(&v, body + 4 * i, 4);
            items[i] = v;
        }
        bytes = appkit::x11::propertyBytes(32, reinterpret_cast<const unsigned char*>(items.data()), items.size());
        if (bytes.size() != 4 * items.size()) std::abort();
    }
    const auto atoms = appkit::x11::listedAtoms(bytes);
    if (atoms.size() > bytes.size() / 4) std::abort();
    const auto text = appkit::x11::latin1AsUtf8(bytes);
    if (text.size() > 2 * bytes.size() || !tavro::utf8::isValid(text)) std::abort();
    return 0;
}
