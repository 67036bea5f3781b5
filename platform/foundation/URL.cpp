#include "foundation/URL.hpp"

#include <algorithm>
#include <cctype>
#include <optional>

#include "tavro/Redact.hpp"

namespace platform::foundation {
namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters allowed anywhere in a URL text (RFC 3986 unreserved, reserved and "%").
bool allowedChar(unsigned char c) {
    if (std::isalnum(c)) return true;
    switch (c) {
        case '-': case '.': case '_': case '~': case ':': case '/': case '?': case '#': case '[':
        case ']': case '@': case '!': case '$': case '&': case '\'': case '(': case ')': case '*':
        case '+': case ',': case ';': case '=': case '%':
            return true;
        default:
            return false;
    }
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::optional<URL> URL::parse(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!allowedChar(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    }
    URL url;
    url.text_ = std::string(text);
    std::string_view rest = text;

    // Scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    if (!rest.empty() && std::isalpha(static_cast<unsigned char>(rest[0]))) {
        std::size_t i = 1;
        while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' ||
                                   rest[i] == '-' || rest[i] == '.'))
            ++i;
        if (i < rest.size() && rest[i] == ':') {
            url.scheme_ = lower(std::string(rest.substr(0, i)));
            rest.remove_prefix(i + 1);
        }
    }
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment_ = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        url.query_ = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        const auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            std::string_view userinfo = authority.substr(0, at);
            authority.remove_prefix(at + 1);
            if (auto colon = userinfo.find(':'); colon != std::string_view::npos) {
                url.user_ = std::string(userinfo.substr(0, colon));
                url.password_ = std::string(userinfo.substr(colon + 1));
            } else {
                url.user_ = std::string(userinfo);
            }
        }
        std::string_view host = authority;
        std::optional<std::string_view> portText;
        if (!authority.empty() && authority[0] == '[') {
            const auto close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(0, close + 1);
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                portText = after.substr(1);
            }
        } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
        }
        if (host.find_first_of("[]") != std::string_view::npos && host.front() != '[') return std::nullopt;
        if (portText) {
            if (portText->empty()) {
                // "host:" carries no port.
            } else {
                if (portText->size() > 5 || !std::all_of(portText->begin(), portText->end(),
                                                         [](char c) { return c >= '0' && c <= '9'; }))
                    return std::nullopt;
                const int port = std::stoi(std::string(*portText));
                if (port > 65535) return std::nullopt;
                url.port_ = port;
            }
        }
        if (!host.empty()) url.host_ = lower(std::string(host));
    }
    url.path_ = std::string(rest);
    return url;
}

URL URL::fileURL(const std::string& path) {
    auto parsed = parse("file://" + percentEncodePath(path));
    return parsed ? *parsed : URL{};
}

std::optional<int> URL::effectivePort() const {
    if (port_) return port_;
    if (scheme_ == "http") return 80;
    if (scheme_ == "https") return 443;
    return std::nullopt;
}

std::string URL::origin() const {
    if (scheme_.empty() || !host_) return {};
    auto port = effectivePort();
    return scheme_ + "://" + *host_ + ":" + (port ? std::to_string(*port) : std::string());
}

std::string URL::redactedString() const { return redactCredentials(text_); }

std::string redactCredentials(std::string_view text) { return tavro::redactCredentials(text); }

std::string redactCredentialsInText(std::string_view line) { return tavro::redactCredentialsInText(line); }

std::string percentEncodePath(std::string_view path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (unsigned char c : path) {
        const bool keep = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' ||
                          c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' ||
                          c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace platform::foundation
