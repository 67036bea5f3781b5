// The compact line of a reply or event. The JSON library's own writer decodes every byte of every
// string; a live stream's "partial" carries the whole text of the stream at every chunk, so its
// strings are written here in one pass that copies runs of plain bytes as they are, read a block
// at a time. The line is
// the library's, byte for byte: the same escapes, UTF-8 kept as it is, and for a string that is
// not valid UTF-8 (rare, repaired with U+FFFD) the library's own writer.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tavro/StdoutWriter.hpp"
#include "tavro/Utf8.hpp"

namespace tavro {

namespace {

std::string libraryLine(const nlohmann::json& value) {
    // nlohmann writes NaN and infinities as null; invalid UTF-8 would throw without `replace`.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Bytes read at a time where a string is plain.
constexpr std::size_t kBlock = 32;

// Whether every byte of the block can be copied as it is: no control byte, quote, backslash or
// byte of a multi-byte sequence. Byte arithmetic over a block of fixed length, which the compiler
// turns into vector compares at -O2.
bool blockIsPlain(const char* block) {
    unsigned char notPlain = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        const auto c = static_cast<unsigned char>(block[k]);
        notPlain |= static_cast<unsigned char>(static_cast<unsigned char>(c - 0x20) >= 0x60) |
                    static_cast<unsigned char>(c == '"') | static_cast<unsigned char>(c == '\\');
    }
    return notPlain == 0;
}

void appendString(std::string& out, const std::string& s) {
    const std::size_t start = out.size();
    out.reserve(start + s.size() + 2);
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size();) {
        // A block of plain bytes at a time: a stream's text is mostly plain.
        if (i + kBlock <= s.size() && blockIsPlain(s.data() + i)) {
            i += kBlock;
            continue;
        }
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Multi-byte sequences hold no ASCII byte: the run up to the next one is checked whole.
            std::size_t j = i + 1;
            while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x80) ++j;
            if (!utf8::isValid(std::string_view(s).substr(i, j - i))) {
                out.resize(start);
                out += libraryLine(s);
                return;
            }
            i = j;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        out.append(s, run, i - run);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default: {
                char escaped[7];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out += escaped;
            }
        }
        run = ++i;
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

}  // namespace

std::string serializeJsonLine(const nlohmann::json& object) {
    if (!object.is_object()) return libraryLine(object);
    // The members in the library's order; a member that is not a string is the library's own.
    std::string out = "{";
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it != object.begin()) out += ',';
        appendString(out, it.key());
        out += ':';
        if (it->is_string()) {
            appendString(out, it->get_ref<const std::string&>());
        } else {
            out += libraryLine(*it);
        }
    }
    out += '}';
    return out;
}

}  // namespace tavro
