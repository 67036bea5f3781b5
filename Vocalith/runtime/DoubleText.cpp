#include "runtime/DoubleText.hpp"

#include <charconv>
#include <cmath>

namespace vocalith {

namespace {

template <typename T>
std::string shortestText(T value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    std::string out(text, result.ptr);
    if (out.find_first_of(".en") == std::string::npos) out += ".0";
    return out;
}

}  // namespace

std::string doubleText(double value) { return shortestText(value); }
std::string floatText(float value) { return shortestText(value); }

}  // namespace vocalith
