#include "json_out.hpp"

#include "probe_env.hpp"

#include <nlohmann/json.hpp>

#include "tavro/StdoutWriter.hpp"

namespace focusprobe {

nlohmann::ordered_json orNull(const std::optional<std::string>& s) {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json();
}

nlohmann::ordered_json orNull(const std::optional<std::int64_t>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json();
}

bool emitJson(const ProbeEnv& env, const nlohmann::ordered_json& object, bool lineFeed) {
    std::string text;
    try {
        text = tavro::withJsonSeparatorsEscaped(object.dump());  // throws on text that is not UTF-8
    } catch (const nlohmann::json::exception&) {
        return false;
    }
    std::string escaped;
    escaped.reserve(text.size() + 8);
    // Outside strings JSON has no "/", so every one is inside a string and may be escaped.
    for (char c : text) {
        if (c == '/') escaped += "\\/";
        else escaped += c;
    }
    env.writeOut(escaped);
    if (lineFeed) env.writeOut("\n");
    return true;
}

}  // namespace focusprobe
