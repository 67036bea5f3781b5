#include "command.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <variant>

#include <nlohmann/json.hpp>

#include "tavro/CommandReader.hpp"
#include "tavro/Trim.hpp"
#include "tavro/Utf8.hpp"

namespace whospoke {

namespace {

// The shared bound of every daemon's commands.
constexpr std::size_t kMaxDepth = tavro::kMaxCommandDepth;

struct Number {
    std::variant<std::uint64_t, std::int64_t, double> value;
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    Command command() {
        Command c;
        const int first = peekWs();
        if (first == '{') {
            readCommandMap(c);
        } else if (first == '[') {
            readCommandSeq(c);
        } else {
            invalidType(describe(), "struct Command");
        }
        if (peekWs() != -1) fail("trailing characters");
        return c;
    }

private:
    [[noreturn]] void failAt(const std::string& what, std::size_t at) {
        std::size_t line = 1, lineStart = 0;
        for (std::size_t i = 0; i < at && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        const std::size_t column = at - lineStart + 1;
        throw CommandParseError(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }
    [[noreturn]] void fail(const std::string& what) { failAt(what, pos_); }
    [[noreturn]] void failBefore(const std::string& what) { failAt(what, pos_ > 0 ? pos_ - 1 : 0); }
    [[noreturn]] void invalidType(const std::string& found, const std::string& expected) {
        failBefore("invalid type: " + found + ", expected " + expected);
    }
    [[noreturn]] void invalidValue(const std::string& found, const std::string& expected) {
        failBefore("invalid value: " + found + ", expected " + expected);
    }
    [[noreturn]] void invalidLength(std::size_t n, const std::string& expected) {
        failBefore("invalid length " + std::to_string(n) + ", expected " + expected);
    }

    int peek() const { return pos_ < s_.size() ? static_cast<unsigned char>(s_[pos_]) : -1; }
    int peekWs() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
        return peek();
    }

    void ident(std::string_view rest) {
        for (char c : rest) {
            if (pos_ >= s_.size()) fail("EOF while parsing a value");
            if (s_[pos_] != c) {
                ++pos_;
                failBefore("expected ident");
            }
            ++pos_;
        }
    }

    void enter() {
        if (++depth_ > kMaxDepth) fail("recursion limit exceeded");
    }
    void leave() { --depth_; }

    // --- strings ---
    unsigned hex4() {
        unsigned n = 0;
        for (int i = 0; i < 4; ++i) {
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const char c = s_[pos_++];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else failBefore("invalid escape");
            n = n * 16 + d;
        }
        return n;
    }

    // At the opening quotation mark.
    std::string string() {
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const unsigned char c = static_cast<unsigned char>(s_[pos_++]);
            if (c == '"') return out;
            if (c < 0x20) failBefore("control character (\\u0000-\\u001F) found while parsing a string");
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                continue;
            }
            if (pos_ >= s_.size()) fail("EOF while parsing a string");
            const char e = s_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned n = hex4();
                    if (n >= 0xDC00 && n <= 0xDFFF) failBefore("lone leading surrogate in hex escape");
                    if (n >= 0xD800 && n <= 0xDBFF) {
                        if (pos_ >= s_.size()) fail("EOF while parsing a string");
                        if (s_[pos_] != '\\') {
                            ++pos_;
                            failBefore("unexpected end of hex escape");
                        }
                        ++pos_;
                        if (pos_ >= s_.size()) fail("EOF while parsing a string");
                        if (s_[pos_] != 'u') {
                            ++pos_;
                            failBefore("unexpected end of hex escape");
                        }
                        ++pos_;
                        const unsigned low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) failBefore("lone leading surrogate in hex escape");
                        n = 0x10000 + ((n - 0xD800) << 10) + (low - 0xDC00);
                    }
                    tavro::utf8::append(out, static_cast<char32_t>(n));
                    break;
                }
                default: failBefore("invalid escape");
            }
        }
    }

    // --- numbers ---
    Number number() {
        const std::size_t start = pos_;
        bool negative = false;
        if (peek() == '-') {
            negative = true;
            ++pos_;
        }
        const auto digit = [&] { return peek() >= '0' && peek() <= '9'; };
        if (peek() == -1) fail("EOF while parsing a value");
        if (!digit()) {
            ++pos_;
            failBefore("invalid number");
        }
        std::uint64_t magnitude = 0;
        bool overflow = false;
        if (peek() == '0') {
            ++pos_;
            if (digit()) {
                ++pos_;
                failBefore("invalid number");
            }
        } else {
            while (digit()) {
                const auto d = static_cast<std::uint64_t>(peek() - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
                if (!overflow) magnitude = magnitude * 10 + d;
                ++pos_;
            }
        }
        bool isFloat = overflow;
        if (peek() == '.') {
            isFloat = true;
            ++pos_;
            if (peek() == -1) fail("EOF while parsing a value");
            if (!digit()) {
                ++pos_;
                failBefore("invalid number");
            }
            while (digit()) ++pos_;
        }
        if (peek() == 'e' || peek() == 'E') {
            isFloat = true;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (peek() == -1) fail("EOF while parsing a value");
            if (!digit()) {
                ++pos_;
                failBefore("invalid number");
            }
            while (digit()) ++pos_;
        }
        if (!isFloat) {
            if (!negative) return {magnitude};
            if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
                return {static_cast<std::int64_t>(0 - magnitude)};
        }
        const std::string literal(s_.substr(start, pos_ - start));
        const double value = std::strtod(literal.c_str(), nullptr);
        if (std::isinf(value)) failBefore("number out of range");
        return {value};
    }

    static std::string numberText(const Number& n) {
        if (const auto* u = std::get_if<std::uint64_t>(&n.value)) return "integer `" + std::to_string(*u) + "`";
        if (const auto* i = std::get_if<std::int64_t>(&n.value)) return "integer `" + std::to_string(*i) + "`";
        return "floating point `" + nlohmann::json(std::get<double>(n.value)).dump() + "`";
    }

    // Reads one value of any kind and says what it was, for "invalid type" texts.
    std::string describe() {
        const int c = peekWs();
        switch (c) {
            case -1: fail("EOF while parsing a value");
            case 'n': ++pos_; ident("ull"); return "null";
            case 't': ++pos_; ident("rue"); return "boolean `true`";
            case 'f': ++pos_; ident("alse"); return "boolean `false`";
            case '"': return "string " + nlohmann::json(string()).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            case '[': ignore(); return "sequence";
            case '{': ignore(); return "map";
            default:
                if (c == '-' || (c >= '0' && c <= '9')) return numberText(number());
                ++pos_;
                failBefore("expected value");
        }
    }

    // Skips one value of any kind.
    void ignore() {
        const int c = peekWs();
        switch (c) {
            case -1: fail("EOF while parsing a value");
            case 'n': ++pos_; ident("ull"); return;
            case 't': ++pos_; ident("rue"); return;
            case 'f': ++pos_; ident("alse"); return;
            case '"': string(); return;
            case '[': {
                enter();
                ++pos_;
                bool first = true;
                while (nextElement(first)) ignore();
                ++pos_;
                leave();
                return;
            }
            case '{': {
                enter();
                ++pos_;
                bool first = true;
                while (nextKey(first)) ignore();
                ++pos_;
                leave();
                return;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    number();
                    return;
                }
                ++pos_;
                failBefore("expected value");
        }
    }

    // --- sequences and maps ---
    // Inside "[": true when another element follows (positioned at it); false at "]" (not eaten).
    bool nextElement(bool& first) {
        int c = peekWs();
        if (c == ']') return false;
        if (c == -1) fail("EOF while parsing a list");
        if (!first) {
            if (c != ',') fail("expected `,` or `]`");
            ++pos_;
            c = peekWs();
        }
        first = false;
        if (c == ']') fail("trailing comma");
        if (c == -1) fail("EOF while parsing a value");
        return true;
    }

    // The element count was reached: only "]" may follow.
    void endSeq() {
        const int c = peekWs();
        if (c == ']') {
            ++pos_;
            return;
        }
        if (c == ',') {
            ++pos_;
            fail(peekWs() == ']' ? "trailing comma" : "trailing characters");
        }
        if (c == -1) fail("EOF while parsing a list");
        fail("expected `,` or `]`");
    }

    // Inside "{": reads the next key and its colon; false at "}" (not eaten).
    bool nextKey(bool& first, std::string* key = nullptr) {
        int c = peekWs();
        if (c == '}') return false;
        if (c == -1) fail("EOF while parsing an object");
        if (!first) {
            if (c != ',') fail("expected `,` or `}`");
            ++pos_;
            c = peekWs();
        }
        first = false;
        if (c == '}') fail("trailing comma");
        if (c == -1) fail("EOF while parsing a value");
        if (c != '"') fail("key must be a string");
        std::string k = string();
        const int colon = peekWs();
        if (colon == -1) fail("EOF while parsing an object");
        if (colon != ':') fail("expected `:`");
        ++pos_;
        if (key) *key = std::move(k);
        return true;
    }

    // --- typed values ---
    bool isNull() {
        if (peekWs() == 'n') {
            ++pos_;
            ident("ull");
            return true;
        }
        return false;
    }

    std::string requiredString() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        if (c == '"') return string();
        invalidType(describe(), "a string");
    }

    std::optional<std::string> optionalString() {
        if (peekWs() == -1) fail("EOF while parsing a value");
        if (isNull()) return std::nullopt;
        return requiredString();
    }

    std::optional<std::int32_t> optionalInt32() {
        const int peeked = peekWs();
        if (peeked == -1) fail("EOF while parsing a value");
        if (isNull()) return std::nullopt;
        if (peeked == '-' || (peeked >= '0' && peeked <= '9')) {
            const Number parsed = number();
            if (const auto* unsignedValue = std::get_if<std::uint64_t>(&parsed.value)) {
                if (*unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
                    invalidValue(numberText(parsed), "i32");
                return static_cast<std::int32_t>(*unsignedValue);
            }
            if (const auto* signedValue = std::get_if<std::int64_t>(&parsed.value)) {
                if (*signedValue < std::numeric_limits<std::int32_t>::min() ||
                    *signedValue > std::numeric_limits<std::int32_t>::max())
                    invalidValue(numberText(parsed), "i32");
                return static_cast<std::int32_t>(*signedValue);
            }
            invalidType(numberText(parsed), "i32");
        }
        invalidType(describe(), "i32");
    }

    float requiredFloat() {
        const int peeked = peekWs();
        if (peeked == -1) fail("EOF while parsing a value");
        if (peeked == '-' || (peeked >= '0' && peeked <= '9')) {
            const Number parsed = number();
            if (const auto* unsignedValue = std::get_if<std::uint64_t>(&parsed.value)) {
                return static_cast<float>(*unsignedValue);
            }
            if (const auto* signedValue = std::get_if<std::int64_t>(&parsed.value)) {
                return static_cast<float>(*signedValue);
            }
            return static_cast<float>(std::get<double>(parsed.value));
        }
        invalidType(describe(), "f32");
    }

    std::optional<float> optionalFloat() {
        if (peekWs() == -1) fail("EOF while parsing a value");
        if (isNull()) return std::nullopt;
        return requiredFloat();
    }

    bool boolean() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        if (c == 't') {
            ++pos_;
            ident("rue");
            return true;
        }
        if (c == 'f') {
            ++pos_;
            ident("alse");
            return false;
        }
        invalidType(describe(), "a boolean");
    }

    std::array<float, 2> pair() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        if (c != '[') invalidType(describe(), "an array of length 2");
        enter();
        ++pos_;
        std::array<float, 2> out{};
        bool first = true;
        for (std::size_t i = 0; i < 2; ++i) {
            if (!nextElement(first)) {
                ++pos_;
                invalidLength(i, "an array of length 2");
            }
            out[i] = requiredFloat();
        }
        endSeq();
        leave();
        return out;
    }

    std::vector<std::array<float, 2>> spanList() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        if (c != '[') invalidType(describe(), "a sequence");
        enter();
        ++pos_;
        std::vector<std::array<float, 2>> out;
        bool first = true;
        while (nextElement(first)) out.push_back(pair());
        ++pos_;
        leave();
        return out;
    }

    SpeakerSpans speaker() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        SpeakerSpans out;
        if (c == '{') {
            enter();
            ++pos_;
            bool first = true, haveId = false, haveSpans = false;
            std::string key;
            while (nextKey(first, &key)) {
                if (key == "id") {
                    if (haveId) fail("duplicate field `id`");
                    haveId = true;
                    out.id = requiredString();
                } else if (key == "spans") {
                    if (haveSpans) fail("duplicate field `spans`");
                    haveSpans = true;
                    out.spans = spanList();
                } else {
                    ignore();
                }
            }
            ++pos_;
            leave();
            if (!haveId) fail("missing field `id`");
            return out;
        }
        if (c == '[') {
            enter();
            ++pos_;
            bool first = true;
            if (!nextElement(first)) {
                ++pos_;
                invalidLength(0, "struct SpeakerSpans with 2 elements");
            }
            out.id = requiredString();
            if (nextElement(first)) {
                out.spans = spanList();
                endSeq();
            } else {
                ++pos_;
            }
            leave();
            return out;
        }
        invalidType(describe(), "struct SpeakerSpans");
    }

    std::vector<SpeakerSpans> speakerList() {
        const int c = peekWs();
        if (c == -1) fail("EOF while parsing a value");
        if (c != '[') invalidType(describe(), "a sequence");
        enter();
        ++pos_;
        std::vector<SpeakerSpans> out;
        bool first = true;
        while (nextElement(first)) out.push_back(speaker());
        ++pos_;
        leave();
        return out;
    }

    void readCommandMap(Command& c) {
        enter();
        ++pos_;
        bool first = true;
        bool seen[7] = {};
        static constexpr const char* kFields[7] = {"id", "type", "filePath", "numSpeakers", "threshold", "cleanup", "speakers"};
        std::string key;
        while (nextKey(first, &key)) {
            int field = -1;
            for (int i = 0; i < 7; ++i)
                if (key == kFields[i]) field = i;
            if (field < 0) {
                ignore();
                continue;
            }
            if (seen[field]) fail("duplicate field `" + key + "`");
            seen[field] = true;
            readField(c, field);
        }
        ++pos_;
        leave();
        if (!seen[1]) fail("missing field `type`");
    }

    void readCommandSeq(Command& c) {
        enter();
        ++pos_;
        bool first = true;
        for (int field = 0; field < 7; ++field) {
            if (!nextElement(first)) {
                ++pos_;
                if (field <= 1) invalidLength(static_cast<std::size_t>(field), "struct Command with 7 elements");
                leave();
                return;
            }
            readField(c, field);
        }
        endSeq();
        leave();
    }

    void readField(Command& c, int field) {
        switch (field) {
            case 0: c.id = optionalString(); break;
            case 1: c.type = requiredString(); break;
            case 2: c.filePath = optionalString(); break;
            case 3: c.numSpeakers = optionalInt32(); break;
            case 4: c.threshold = optionalFloat(); break;
            case 5: c.cleanup = boolean(); break;
            case 6:
                if (peekWs() == 'n') {
                    ++pos_;
                    ident("ull");
                    invalidType("null", "a sequence");
                }
                c.speakers = speakerList();
                break;
        }
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

Command parseCommand(std::string_view text) { return Reader(text).command(); }

std::string_view trimUnicodeSpace(std::string_view line) { return tavro::trimmedWhiteSpace(line); }

}  // namespace whospoke
