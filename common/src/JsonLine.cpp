// The compact line of a reply or event. The JSON library's own writer decodes every byte of every
// string; a live stream's "partial" carries the whole text of the stream at every chunk, so its
// strings are written here in one pass that copies runs of plain bytes as they are, read a block
// at a time. The line is
// the library's, byte for byte: the same escapes, UTF-8 kept as it is but for the line and paragraph
// separators and the C1 controls (escaped as \u2028, \u0085, ...), and for a string that is not
// valid UTF-8 (rare, repaired with U+FFFD) the library's own writer.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tavro/StdoutWriter.hpp"
#include "tavro/Utf8.hpp"

namespace tavro {

namespace {

// U+2028, U+2029 and the C1 controls (U+0080-U+009F), which JSON lets pass raw: a host that reads
// the line as script, or shows it, takes them for line breaks and controls.
bool holdsRawSeparatorLead(std::string_view utf8) {
    return utf8.find('\xC2') != std::string_view::npos || utf8.find('\xE2') != std::string_view::npos;
}

// Appends well-formed UTF-8 with those characters as \u escapes.
void appendEscapingSeparators(std::string& out, std::string_view utf8) {
    std::size_t run = 0;
    for (std::size_t k = 0; k < utf8.size(); ++k) {
        const auto b = static_cast<unsigned char>(utf8[k]);
        unsigned code = 0;
        std::size_t length = 0;
        if (b == 0xC2 && k + 1 < utf8.size() && static_cast<unsigned char>(utf8[k + 1]) <= 0x9F) {
            code = static_cast<unsigned char>(utf8[k + 1]);
            length = 2;
        } else if (b == 0xE2 && utf8.substr(k + 1, 1) == "\x80" && k + 2 < utf8.size() &&
                   (utf8[k + 2] == '\xA8' || utf8[k + 2] == '\xA9')) {
            code = utf8[k + 2] == '\xA8' ? 0x2028 : 0x2029;
            length = 3;
        }
        if (length == 0) continue;
        out.append(utf8, run, k - run);
        char escaped[7];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
        out += escaped;
        k += length - 1;
        run = k + 1;
    }
    out.append(utf8, run, utf8.size() - run);
}

std::string libraryLine(const nlohmann::json& value) {
    // nlohmann writes NaN and infinities as null; invalid UTF-8 would throw without `replace`.
    return withJsonSeparatorsEscaped(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
            const std::string_view sequence = std::string_view(s).substr(i, j - i);
            if (!utf8::isValid(sequence)) {
                out.resize(start);
                out += libraryLine(s);
                return;
            }
            if (holdsRawSeparatorLead(sequence)) {
                out.append(s, run, i - run);
                appendEscapingSeparators(out, sequence);
                run = j;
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
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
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

std::string withJsonSeparatorsEscaped(std::string line) {
    if (!holdsRawSeparatorLead(line)) return line;
    std::string out;
    out.reserve(line.size() + 16);
    appendEscapingSeparators(out, line);
    return out;
}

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
