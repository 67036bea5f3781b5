#pragma once
// A text as a quoted literal for descriptions and logs: quotes and backslashes escaped, controls
// as logs show them (LogText.hpp: \n, \r, \t, other controls as \u{1b}), everything else as it is.
#include <string>
#include <string_view>

#include "tavro/LogText.hpp"

namespace tavro {

inline std::string quotedLiteral(std::string_view text) {
    std::string out = "\"";
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '"' && text[i] != '\\') continue;
        out += escapedForLog(text.substr(run, i - run));
        out += '\\';
        out += text[i];
        run = i + 1;
    }
    out += escapedForLog(text.substr(run));
    return out + "\"";
}

}  // namespace tavro
