#include "tavro/Redact.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace tavro {

namespace {

constexpr auto npos = std::string_view::npos;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whether the text between an authority's start and an "@" can be user information: anything, as
// long as a path, query or fragment has not begun ("/", "?" or "#" before any ":" says it has).
bool credentialShaped(std::string_view userinfo) {
    if (userinfo.empty()) return false;
    const auto delimiter = userinfo.find_first_of("/?#");
    return delimiter == npos || userinfo.substr(0, delimiter).find(':') != npos;
}

// Where the authority of an address without "://" begins, at or after `from` and before `at`: past
// what the user name cannot hold (opening quotes or brackets, "=", ",", ";" of the text around the
// address) and past a leading "//".
std::size_t bareStart(std::string_view text, std::size_t from, std::size_t at) {
    const std::string_view run = text.substr(from, at - from);
    const auto colon = run.find(':');
    const auto separator = run.substr(0, colon).find_last_of("(\"'<[{=,;");
    std::size_t s = from + (separator == npos ? 0 : separator + 1);
    if (text.substr(s, 2) == "//") s += 2;
    return s;
}

// The start of the authority that an "@" at `at` closes: after the first "://" in [from, at), else
// where a bare address begins.
std::size_t authorityStart(std::string_view text, std::size_t from, std::size_t at) {
    const auto scheme = text.substr(from, at - from).find("://");
    return scheme == npos ? bareStart(text, from, at) : from + scheme + 3;
}

// The user information to cut in [from, to): from its start through its "@", or nothing.
std::optional<std::pair<std::size_t, std::size_t>> credentialsIn(std::string_view text, std::size_t from,
                                                                 std::size_t to) {
    for (std::size_t at = text.substr(from, to - from).rfind('@'); at != npos;) {
        const std::size_t p = from + at;
        const std::size_t s = authorityStart(text, from, p);
        if (s < p && credentialShaped(text.substr(s, p - s))) return std::make_pair(s, p + 1);
        if (at == 0) break;
        at = text.substr(from, at).rfind('@');
    }
    return std::nullopt;
}

std::string without(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& cuts) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& [begin, end] : cuts) {
        if (end <= at) continue;
        if (begin > at) out.append(text.substr(at, begin - at));
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string redactCredentials(std::string_view address) {
    const auto cut = credentialsIn(address, 0, address.size());
    if (!cut) return std::string(address);
    return without(address, {*cut});
}

std::string redactCredentialsInText(std::string_view text) {
    if (text.find('@') == npos) return std::string(text);
    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    // After a word "scheme://user:pa" that no "@" closed: its password may go on past white space.
    std::size_t pending = npos;
    for (std::size_t i = 0; i < text.size();) {
        if (isSpace(text[i])) {
            if (text[i] == '\n') pending = npos;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        const auto scheme = word.find("://");
        if (word.find('@') != npos) {
            std::optional<std::pair<std::size_t, std::size_t>> cut;
            if (pending != npos && scheme == npos) {
                // The whole run from the address's authority to this word's last fitting "@".
                for (std::size_t at = word.rfind('@'); !cut && at != npos; at = at ? word.rfind('@', at - 1) : npos)
                    if (credentialShaped(text.substr(pending, i + at - pending))) cut = std::make_pair(pending, i + at + 1);
            }
            if (!cut) cut = credentialsIn(text, i, end);
            if (cut) cuts.push_back(*cut);
            pending = npos;
        } else if (scheme != npos) {
            const std::string_view rest = word.substr(scheme + 3);
            pending = rest.find(':') != npos && rest.find_first_of("/?#") == npos ? i + scheme + 3 : npos;
        } else if (word.find_first_of("/?#") != npos) {
            pending = npos;
        }
        i = end;
    }
    return without(text, cuts);
}

}  // namespace tavro
