#include "tavro/CommandReader.hpp"

#include <nlohmann/json.hpp>

namespace tavro {

std::string describe(CommandRefusal refusal) {
    switch (refusal) {
        case CommandRefusal::tooLong: return "command longer than " + std::to_string(kMaxCommandBytes) + " bytes";
        case CommandRefusal::tooDeep: return "command nested more than " + std::to_string(kMaxCommandDepth) + " levels deep";
        case CommandRefusal::notJson: break;
    }
    return "command is not JSON";
}

bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
            case '"': inString = true; break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return true;
}

std::optional<CommandRefusal> parseCommand(std::string_view text, nlohmann::json& out) {
    if (text.size() > kMaxCommandBytes) return CommandRefusal::tooLong;
    if (!nestingWithin(text, kMaxCommandDepth)) return CommandRefusal::tooDeep;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return CommandRefusal::notJson;
    out = std::move(value);
    return std::nullopt;
}

}  // namespace tavro
