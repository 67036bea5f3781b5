// Text read from other applications (a field's value, a selection, a window title) is any bytes:
// its lengths, slices, graphemes, case and trimmed form are taken within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"
#include "text_units.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    std::int16_t from = 0, to = 0;
    std::memcpy(&from, data, 2);
    std::memcpy(&to, data + 2, 2);
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    const std::int64_t units = focusprobe::text::utf16Length(text);
    if (units < 0) std::abort();
    (void)focusprobe::text::utf16Slice(text, from, to);
    const std::int64_t graphemes = focusprobe::text::graphemeCount(text);
    if (graphemes < 0 || graphemes > units + 1) std::abort();
    (void)focusprobe::text::graphemePrefix(text, from);
    (void)focusprobe::text::lastGrapheme(text);
    (void)focusprobe::text::lowercased(text);
    // The trimmed form the field words take.
    (void)tavro::utf8::repaired(tavro::trimmedWhiteSpace(text));
    return 0;
}
