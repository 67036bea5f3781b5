#include "asr/TdtEmissionDelay.hpp"

#include <charconv>
#include <cstdlib>

namespace vocalith::TdtEmissionDelay {

std::int64_t parse(std::optional<std::string_view> text) {
    if (!text || text->empty()) return defaultFrames;
    std::string_view body = *text;
    if (body.front() == '+') {
        body.remove_prefix(1);
        if (body.empty() || body.front() == '-' || body.front() == '+') return defaultFrames;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
    if (ec != std::errc() || end != body.data() + body.size()) return defaultFrames;
    return value;
}

std::int64_t currentFrames() {
    const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
    return parse(value ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace vocalith::TdtEmissionDelay
