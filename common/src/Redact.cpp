#include "tavro/Redact.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace tavro {

namespace {

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kRedactedValue = "REDACTED";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// What ends an authority's user information as a path, query or fragment would.
bool isDelimiter(char c) { return c == '/' || c == '?' || c == '#'; }
// What a user name cannot begin with: quotes, brackets, "=", "," and ";" of the text around.
bool isOpener(char c) { return std::string_view("(\"'<[{=,;").find(c) != npos; }

// The length of the "@"-like character at `i` (0 when there is none): "@" itself and the two that
// compatibility mapping turns into one, fullwidth U+FF20 and small U+FE6B.
std::size_t atLength(std::string_view text, std::size_t i) {
    if (text[i] == '@') return 1;
    if (text[i] != '\xEF') return 0;
    const std::string_view three = text.substr(i, 3);
    return three == "\xEF\xBC\xA0" || three == "\xEF\xB9\xAB" ? 3 : 0;
}

bool holdsAt(std::string_view text) {
    return text.find('@') != npos || text.find("\xEF\xBC\xA0") != npos || text.find("\xEF\xB9\xAB") != npos;
}

struct Cut {
    std::size_t begin, end;
    std::string_view replacement;
};

// A user information that begins at `start`: it can end at an "@" at `at` when nothing of it is
// a path, query or fragment ("/", "?" or "#" before any ":" says it is).
class FixedStart {
public:
    FixedStart(std::string_view text, std::size_t start, std::size_t limit) : start_(start) {
        delimiter_ = start;
        while (delimiter_ < limit && !isDelimiter(text[delimiter_])) ++delimiter_;
        colonFirst_ = text.substr(start, delimiter_ - start).find(':') != npos;
    }
    std::size_t start() const { return start_; }
    bool endsAt(std::size_t at) const { return at > start_ && (delimiter_ >= at || colonFirst_); }

private:
    std::size_t start_;
    std::size_t delimiter_;
    bool colonFirst_;
};

std::size_t skipSlashes(std::string_view text, std::size_t s) { return text.substr(s, 2) == "//" ? s + 2 : s; }

// The user information to cut in [from, to): from where its authority begins (after the first
// "://", else after what opens the address) through the last "@" that can end it. One pass.
std::optional<Cut> credentialsIn(std::string_view text, std::size_t from, std::size_t to) {
    const std::string_view region = text.substr(from, to - from);
    const auto schemeAt = region.find("://");
    const auto colonAt = region.find(':');
    std::optional<FixedStart> afterScheme, afterColon;
    if (schemeAt != npos) afterScheme.emplace(text, from + schemeAt + 3, to);
    if (colonAt != npos) {
        const auto opener = region.substr(0, colonAt).find_last_of("(\"'<[{=,;");
        afterColon.emplace(text, skipSlashes(text, from + (opener == npos ? 0 : opener + 1)), to);
    }
    std::optional<Cut> found;
    std::size_t openedAt = from;         // a bare start before any colon: after the last opener
    std::size_t lastDelimiter = npos;
    for (std::size_t i = from; i < to;) {
        const std::size_t n = atLength(text, i);
        if (n == 0) {
            if (isOpener(text[i])) openedAt = i + 1;
            if (isDelimiter(text[i])) lastDelimiter = i;
            ++i;
            continue;
        }
        std::optional<std::size_t> start;
        if (afterScheme && afterScheme->start() <= i) {
            if (afterScheme->endsAt(i)) start = afterScheme->start();
        } else if (afterColon && from + colonAt < i) {
            if (afterColon->endsAt(i)) start = afterColon->start();
        } else {
            const std::size_t s = skipSlashes(text, openedAt);
            if (s < i && (lastDelimiter == npos || lastDelimiter < s)) start = s;
        }
        if (start) found = Cut{*start, i + n, {}};
        i += n;
    }
    return found;
}

// The last "@" in the word [from, to) that ends a user information begun at `start`. With
// `hostAfter`, only one that something follows in the word.
std::optional<Cut> credentialsFrom(std::string_view text, std::size_t start, std::size_t from, std::size_t to,
                                   bool hostAfter) {
    const FixedStart userinfo(text, start, to);
    std::optional<Cut> found;
    for (std::size_t i = from; i < to;) {
        const std::size_t n = atLength(text, i);
        if (n == 0) {
            ++i;
            continue;
        }
        if (userinfo.endsAt(i) && (!hostAfter || i + n < to)) found = Cut{start, i + n, {}};
        i += n;
    }
    return found;
}

// Parameter names that say they carry a secret, without regard to case: anywhere in the name's
// letters and digits, or as one of its words (split at punctuation and at camel-case humps).
bool isSecretName(std::string_view raw) {
    static constexpr std::array<std::string_view, 14> kAnywhere{
        "token", "secret", "passw", "passphrase", "signature", "credential", "apikey",
        "accesskey", "privatekey", "session", "cookie", "authoriz", "bearer", "jwt"};
    static constexpr std::array<std::string_view, 6> kWords{"key", "sig", "auth", "pwd", "pass", "sid"};
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && std::isxdigit(static_cast<unsigned char>(raw[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(raw[i + 2]))) {
            decoded += static_cast<char>(std::stoi(std::string(raw.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            decoded += raw[i] == '+' ? ' ' : raw[i];
        }
    }
    std::string letters;
    std::vector<std::string> words(1);
    const auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto isLower = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const char c = decoded[i];
        if (!isUpper(c) && !isLower(c)) {
            if (!words.back().empty()) words.emplace_back();
            continue;
        }
        const bool hump = isUpper(c) && i > 0 &&
                          (isLower(decoded[i - 1]) ||
                           (isUpper(decoded[i - 1]) && i + 1 < decoded.size() && isLower(decoded[i + 1])));
        if (hump && !words.back().empty()) words.emplace_back();
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        words.back() += lower;
        letters += lower;
    }
    for (const auto stem : kAnywhere)
        if (letters.find(stem) != std::string::npos) return true;
    for (const auto& word : words)
        for (const auto secret : kWords)
            if (word == secret) return true;
    return false;
}

// What ends a parameter's value inside a text besides white space: what no address holds as it is.
bool closesAddress(char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; }

// The values of secret parameters in the query or fragment that begins in [from, to) (the first
// "?" or "#"). A value runs to the next "&" or "#"; inside a text also to what closes an address.
void secretValuesIn(std::string_view text, std::size_t from, std::size_t to, bool inText, std::vector<Cut>& cuts) {
    std::size_t i = from;
    while (i < to && text[i] != '?' && text[i] != '#') ++i;
    const auto separates = [](char c) { return c == '&' || c == ';' || c == '?' || c == '#'; };
    const auto ends = [&](std::size_t k) { return inText && closesAddress(text[k]); };
    while (i < to) {
        if (ends(i)) return;
        const std::size_t name = ++i;
        while (i < to && !separates(text[i]) && text[i] != '=' && !ends(i)) ++i;
        if (i >= to || text[i] != '=') continue;
        const bool secret = isSecretName(text.substr(name, i - name));
        const std::size_t value = ++i;
        while (i < to && !ends(i) && (secret ? text[i] != '&' && text[i] != '#' : !separates(text[i]))) ++i;
        if (secret && i > value) cuts.push_back(Cut{value, i, kRedactedValue});
    }
}

// The text with each cut replaced; cuts that overlap (a user information begun words before a
// secret value) remove their union.
std::string applied(std::string_view text, std::vector<Cut> cuts) {
    std::stable_sort(cuts.begin(), cuts.end(), [](const Cut& a, const Cut& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const auto& cut : cuts) {
        if (cut.begin >= at) {
            out.append(text.substr(at, cut.begin - at));
            out.append(cut.replacement);
            at = cut.end;
        } else if (cut.end > at) {
            at = cut.end;
        }
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

std::string redactCredentials(std::string_view address) {
    std::vector<Cut> cuts;
    std::size_t queryFrom = 0;
    if (const auto cut = credentialsIn(address, 0, address.size())) {
        cuts.push_back(*cut);
        queryFrom = cut->end;
    }
    secretValuesIn(address, queryFrom, address.size(), false, cuts);
    return applied(address, cuts);
}

std::string redactCredentialsInText(std::string_view text) {
    if (!holdsAt(text) && text.find_first_of("?#") == npos) return std::string(text);
    std::vector<Cut> cuts;
    // After a word "scheme://user:pa" that no "@" closed: its password may go on past white space.
    std::size_t pending = npos;
    // Where a bare "user:pa" word began since the line or its last label ("URL:"): the password of
    // an address without a scheme may go on past white space too.
    std::size_t bare = npos;
    for (std::size_t i = 0; i < text.size();) {
        if (isSpace(text[i])) {
            if (text[i] == '\n') pending = bare = npos;
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && !isSpace(text[end])) ++end;
        const std::string_view word = text.substr(i, end - i);
        const auto scheme = word.find("://");
        const auto colon = word.find(':');
        const auto delimiter = word.find_first_of("/?#");
        std::size_t queryFrom = i;
        if (holdsAt(word)) {
            std::optional<Cut> cut;
            if (pending != npos && scheme == npos) cut = credentialsFrom(text, pending, i, end, false);
            if (!cut && bare != npos && scheme == npos) cut = credentialsFrom(text, bare, i, end, true);
            if (!cut) cut = credentialsIn(text, i, end);
            if (cut) {
                cuts.push_back(*cut);
                queryFrom = cut->end;
            }
            pending = bare = npos;
        } else if (scheme != npos) {
            const std::string_view rest = word.substr(scheme + 3);
            pending = rest.find(':') != npos && rest.find_first_of("/?#") == npos ? i + scheme + 3 : npos;
            bare = npos;
        } else if (delimiter != npos && (colon == npos || delimiter < colon)) {
            pending = bare = npos;
        } else if (colon != npos && colon + 1 == word.size()) {
            bare = npos;  // a label
        } else if (colon != npos && bare == npos) {
            const auto opener = word.substr(0, colon).find_last_of("(\"'<[{=,;");
            bare = skipSlashes(text, i + (opener == npos ? 0 : opener + 1));
        }
        secretValuesIn(text, queryFrom, end, true, cuts);
        i = end;
    }
    return applied(text, cuts);
}

}  // namespace tavro
