#pragma once
// The log lines the synthesis managers write after a request, in one form.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vocalith {

// `value` through a printf pattern of one double ("%.2f").
std::string formatted(const char* pattern, double value);

// "Synthesized 1.25s (40 tokens): prefill 12ms, decode 3.5ms/token, flow 20ms, vocoder 8ms": the
// audio's length, `count` `unit`s, the prefill, the decode per sampled token (at least one) and
// each later stage in whole milliseconds.
std::string synthesisTimingLine(double audioSeconds, long long count, std::string_view unit, double prefillSeconds,
                                double decodeSeconds, int sampledTokenCount,
                                std::initializer_list<std::pair<std::string_view, double>> laterStages);

}  // namespace vocalith
