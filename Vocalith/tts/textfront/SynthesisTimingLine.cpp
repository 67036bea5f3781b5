#include "tts/textfront/SynthesisTimingLine.hpp"

#include <algorithm>
#include <cstdio>

namespace vocalith {

std::string formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string synthesisTimingLine(double audioSeconds, long long count, std::string_view unit, double prefillSeconds,
                                double decodeSeconds, int sampledTokenCount,
                                std::initializer_list<std::pair<std::string_view, double>> laterStages) {
    const auto ms = [](double seconds) { return std::to_string(static_cast<long long>(seconds * 1000)); };
    std::string line = "Synthesized " + formatted("%.2f", audioSeconds) + "s (" + std::to_string(count) + " " +
                       std::string(unit) + "): prefill " + ms(prefillSeconds) + "ms, decode " +
                       formatted("%.1f", decodeSeconds * 1000 / std::max(sampledTokenCount, 1)) + "ms/token";
    for (const auto& [stage, seconds] : laterStages) line += ", " + std::string(stage) + " " + ms(seconds) + "ms";
    return line;
}

}  // namespace vocalith
