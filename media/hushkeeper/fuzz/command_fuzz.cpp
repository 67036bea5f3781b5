// Request lines on arbitrary bytes: the shared reader parses or refuses them, and the values a
// "suppress" request carries read as a behaviour or none and as a duck level inside its range.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "AudioSuppressor.hpp"
#include "Constants.hpp"
#include "Daemon.hpp"
#include "tavro/CommandReader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    nlohmann::json j;
    if (tavro::parseCommand(text, j) || !j.is_object()) return 0;
    if (const auto it = j.find("behavior"); it != j.end() && it->is_string())
        (void)hushkeeper::behaviorFromRawValue(it->get<std::string>());
    const auto level = j.find("duckLevel");
    const float fraction = hushkeeper::duckFraction(level == j.end() ? nullptr : &*level);
    if (!(fraction >= hushkeeper::duckLevelRangeLower && fraction <= hushkeeper::duckLevelRangeUpper)) std::abort();
    return 0;
}
