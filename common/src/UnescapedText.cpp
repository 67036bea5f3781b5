#include "UnescapedText.hpp"

#include <array>
#include <numeric>
#include <optional>

#include "tavro/Utf8.hpp"

namespace tavro::detail {

namespace {

struct Escape {
    char32_t c;
    std::size_t length;  // bytes of the original the escape spans
};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The value of between `least` and `most` hex digits at `at` (as many as there are), and their count.
std::optional<Escape> hexAt(std::string_view s, std::size_t at, std::size_t least, std::size_t most) {
    char32_t value = 0;
    std::size_t n = 0;
    while (n < most && at + n < s.size() && hexDigit(s[at + n]) >= 0) value = value * 16 + hexDigit(s[at + n++]);
    if (n < least) return std::nullopt;
    return Escape{value, n};
}

std::optional<Escape> decimalAt(std::string_view s, std::size_t at, std::size_t most) {
    char32_t value = 0;
    std::size_t n = 0;
    while (n < most && at + n < s.size() && s[at + n] >= '0' && s[at + n] <= '9')
        value = value * 10 + (s[at + n++] - '0');
    if (n == 0) return std::nullopt;
    return Escape{value, n};
}

// "%40", or the percent-escaped bytes of one UTF-8 character ("%EF%BC%A0").
std::optional<Escape> percentAt(std::string_view s, std::size_t i) {
    const auto byteAt = [&](std::size_t at) -> int {
        if (at + 3 > s.size() || s[at] != '%' || hexDigit(s[at + 1]) < 0 || hexDigit(s[at + 2]) < 0) return -1;
        return hexDigit(s[at + 1]) * 16 + hexDigit(s[at + 2]);
    };
    const int lead = byteAt(i);
    if (lead < 0) return std::nullopt;
    if (lead < 0x80) return Escape{static_cast<char32_t>(lead), 3};
    const std::size_t n = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0) return std::nullopt;
    std::string bytes(1, static_cast<char>(lead));
    for (std::size_t k = 1; k < n; ++k) {
        const int b = byteAt(i + 3 * k);
        if (b < 0 || (b & 0xC0) != 0x80) return std::nullopt;
        bytes += static_cast<char>(b);
    }
    std::size_t at = 0;
    const char32_t c = utf8::decodeAt(bytes, at);
    if (at != bytes.size() || c == utf8::kReplacement) return std::nullopt;
    return Escape{c, 3 * n};
}

// "\u0040" (with a surrogate pair as one character), "\u{40}", "\U00000040", "\x40", "\/".
std::optional<Escape> backslashAt(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size()) return std::nullopt;
    switch (s[i + 1]) {
        case '/':
            return Escape{'/', 2};
        case 'x': {
            const auto h = hexAt(s, i + 2, 2, 2);
            return h ? std::optional<Escape>(Escape{h->c, 4}) : std::nullopt;
        }
        case 'U': {
            const auto h = hexAt(s, i + 2, 8, 8);
            return h ? std::optional<Escape>(Escape{h->c, 10}) : std::nullopt;
        }
        case 'u': {
            if (i + 2 < s.size() && s[i + 2] == '{') {
                const auto h = hexAt(s, i + 3, 1, 6);
                if (!h || i + 3 + h->length >= s.size() || s[i + 3 + h->length] != '}') return std::nullopt;
                return Escape{h->c, 4 + h->length};
            }
            const auto h = hexAt(s, i + 2, 4, 4);
            if (!h) return std::nullopt;
            if (h->c >= 0xD800 && h->c <= 0xDBFF && s.substr(i + 6, 2) == "\\u") {
                const auto low = hexAt(s, i + 8, 4, 4);
                if (low && low->c >= 0xDC00 && low->c <= 0xDFFF)
                    return Escape{0x10000 + ((h->c - 0xD800) << 10) + (low->c - 0xDC00), 12};
            }
            return Escape{h->c, 6};
        }
        default:
            return std::nullopt;
    }
}

// "&#64;", "&#x40;" and the named references of punctuation ("&commat;", "&amp;", ...).
std::optional<Escape> referenceAt(std::string_view s, std::size_t i) {
    if (i + 1 < s.size() && s[i + 1] == '#') {
        const bool hex = i + 2 < s.size() && (s[i + 2] == 'x' || s[i + 2] == 'X');
        const std::size_t digits = i + (hex ? 3 : 2);
        const auto v = hex ? hexAt(s, digits, 1, 6) : decimalAt(s, digits, 7);
        if (!v || digits + v->length >= s.size() || s[digits + v->length] != ';') return std::nullopt;
        return Escape{v->c, digits + v->length + 1 - i};
    }
    static constexpr std::array<std::pair<std::string_view, char>, 22> kNamed{{
        {"amp", '&'},    {"commat", '@'}, {"colon", ':'},  {"sol", '/'},  {"quest", '?'}, {"num", '#'},
        {"equals", '='}, {"semi", ';'},   {"percnt", '%'}, {"lt", '<'},   {"gt", '>'},    {"quot", '"'},
        {"apos", '\''},  {"period", '.'}, {"comma", ','},  {"plus", '+'}, {"bsol", '\\'}, {"lowbar", '_'},
        {"hyphen", '-'}, {"excl", '!'},   {"dollar", '$'}, {"ast", '*'},
    }};
    std::size_t end = i + 1;
    while (end < s.size() && end - i <= 8 && ((s[end] >= 'a' && s[end] <= 'z') || (s[end] >= 'A' && s[end] <= 'Z')))
        ++end;
    if (end >= s.size() || s[end] != ';' || end == i + 1) return std::nullopt;
    std::string name(s.substr(i + 1, end - i - 1));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const auto& [n, c] : kNamed)
        if (name == n) return Escape{static_cast<char32_t>(c), end + 1 - i};
    return std::nullopt;
}

// A decoded character worth reading in place of its escape: not a control, white space or
// something that is no character, which would end or split what the escape stood inside.
bool readable(char32_t c) {
    return c > 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) && c <= 0x10FFFF &&
           !utf8::isWhiteSpace(c);
}

UnescapedText unescapedOnce(const UnescapedText& from) {
    const std::string_view s = from.text;
    UnescapedText out;
    out.text.reserve(s.size());
    out.origin.reserve(s.size() + 1);
    const auto emit = [&](std::size_t at, char32_t c) {
        const std::size_t before = out.text.size();
        utf8::append(out.text, c);
        out.origin.insert(out.origin.end(), out.text.size() - before, from.origin[at]);
    };
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        std::optional<Escape> e;
        if (c == '%') e = percentAt(s, i);
        else if (c == '\\') e = backslashAt(s, i);
        else if (c == '&') e = referenceAt(s, i);
        if (e && readable(e->c)) {
            emit(i, addressLookAlike(e->c));
            i += e->length;
            continue;
        }
        if (static_cast<unsigned char>(c) >= 0x80) {
            std::size_t next = i;
            const char32_t decoded = utf8::decodeAt(s, next);
            if (const char32_t plain = addressLookAlike(decoded); plain != decoded) {
                emit(i, plain);
                i = next;
                continue;
            }
            for (; i < next; ++i) {
                out.text += s[i];
                out.origin.push_back(from.origin[i]);
            }
            continue;
        }
        // A run of plain bytes at once.
        std::size_t end = i + 1;
        while (end < s.size() && s[end] != '%' && s[end] != '\\' && s[end] != '&' &&
               static_cast<unsigned char>(s[end]) < 0x80)
            ++end;
        out.text.append(s, i, end - i);
        out.origin.insert(out.origin.end(), from.origin.begin() + static_cast<std::ptrdiff_t>(i),
                          from.origin.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
    }
    out.origin.push_back(from.origin[s.size()]);
    return out;
}

}  // namespace

bool mayHoldEscapes(std::string_view s) {
    for (const char c : s)
        if (c == '%' || c == '\\' || c == '&' || static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
}

char32_t addressLookAlike(char32_t c) {
    if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFEE0;  // fullwidth ASCII
    switch (c) {
        case 0xFE50:
            return ',';
        case 0xFE52:
            return '.';
        case 0xFE54:
            return ';';
        case 0xFE13:
        case 0xFE55:
        case 0x2236:
        case 0xA789:
            return ':';
        case 0xFE56:
            return '?';
        case 0xFE5F:
            return '#';
        case 0xFE60:
            return '&';
        case 0xFE62:
            return '+';
        case 0xFE63:
            return '-';
        case 0xFE64:
            return '<';
        case 0xFE65:
            return '>';
        case 0xFE66:
            return '=';
        case 0xFE68:
            return '\\';
        case 0xFE6A:
            return '%';
        case 0xFE6B:
            return '@';
        case 0x2044:
        case 0x2215:
            return '/';
        default:
            return c;
    }
}

UnescapedText unescapedText(std::string_view original) {
    UnescapedText view{std::string(original), std::vector<std::size_t>(original.size() + 1)};
    std::iota(view.origin.begin(), view.origin.end(), std::size_t{0});
    for (int level = 0; level < 3 && mayHoldEscapes(view.text); ++level) {
        UnescapedText next = unescapedOnce(view);
        if (next.text == view.text) break;
        view = std::move(next);
    }
    return view;
}

}  // namespace tavro::detail
