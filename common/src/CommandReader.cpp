#include "tavro/CommandReader.hpp"

#include <nlohmann/json.hpp>

namespace tavro {

std::string describe(CommandRefusal refusal) {
    switch (refusal) {
        case CommandRefusal::tooLong:
            return "command longer than " + std::to_string(kMaxCommandBytes) + " bytes";
        case CommandRefusal::tooDeep:
            return "command nested more than " + std::to_string(kMaxCommandDepth) + " levels deep";
        case CommandRefusal::notJson:
            break;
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
            case '"':
                inString = true;
                break;
            case '[':
            case '{':
                if (++depth > limit) return false;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return true;
}

std::optional<CommandRefusal> parseCommand(std::string_view text, nlohmann::json& out) {
    if (text.size() > kMaxCommandBytes) return CommandRefusal::tooLong;
    if (!nestingWithin(text, kMaxCommandDepth)) return CommandRefusal::tooDeep;
    // The library ends its input at a NUL byte, which would let anything after one pass unread.
    if (text.find('\0') != std::string_view::npos) return CommandRefusal::notJson;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return CommandRefusal::notJson;
    out = std::move(value);
    return std::nullopt;
}

namespace {

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The end of the string that starts at `i` (at its opening quote): one past the closing quote.
std::size_t stringEnd(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\') ++i;
        else if (text[i] == '"') return i + 1;
    }
    return text.size();
}

// The end of the value that starts at `i`: a string, an array or object (brackets inside strings
// skipped), or a number or literal running to the next delimiter.
std::size_t valueEnd(std::string_view text, std::size_t i) {
    if (i >= text.size()) return i;
    if (text[i] == '"') return stringEnd(text, i);
    if (text[i] == '[' || text[i] == '{') {
        std::size_t depth = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (c == '"') {
                i = stringEnd(text, i);
                continue;
            }
            if (c == '[' || c == '{') ++depth;
            else if ((c == ']' || c == '}') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < text.size() && !isJsonSpace(text[i]) && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

bool keyIs(std::string_view token, std::string_view key) {
    const std::string_view inner = token.substr(1, token.size() >= 2 ? token.size() - 2 : 0);
    if (inner.find('\\') == std::string_view::npos) return inner == key;
    const auto decoded = nlohmann::json::parse(token.begin(), token.end(), nullptr, false);
    return decoded.is_string() && decoded.get_ref<const std::string&>() == key;
}

}  // namespace

std::optional<std::string_view> memberText(std::string_view command, std::string_view key) {
    std::size_t i = 0;
    const auto skipSpace = [&] {
        while (i < command.size() && isJsonSpace(command[i])) ++i;
    };
    skipSpace();
    if (i >= command.size() || command[i] != '{') return std::nullopt;
    ++i;
    std::optional<std::string_view> found;
    while (true) {
        skipSpace();
        if (i >= command.size() || command[i] != '"') return found;  // "}" or not an accepted command
        const std::size_t keyStart = i;
        i = stringEnd(command, i);
        const std::string_view token = command.substr(keyStart, i - keyStart);
        skipSpace();
        if (i >= command.size() || command[i] != ':') return found;
        ++i;
        skipSpace();
        const std::size_t valueStart = i;
        i = valueEnd(command, i);
        if (keyIs(token, key)) found = command.substr(valueStart, i - valueStart);
        skipSpace();
        if (i >= command.size() || command[i] != ',') return found;
        ++i;
    }
}

}  // namespace tavro
