#include "tavro/Redact.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "SecretNames.hpp"
#include "UnescapedText.hpp"
#include "tavro/LogText.hpp"
#include "tavro/Utf8.hpp"

namespace tavro {

namespace {

using detail::isAuthorizationScheme;
using detail::isSecretLabel;
using detail::isSecretName;

constexpr auto npos = std::string_view::npos;
constexpr std::string_view kRedactedValue = "REDACTED";
constexpr std::string_view kOpeners = "(\"'<[{=,;";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// What ends an authority's user information as a path, query or fragment would.
bool isDelimiter(char c) { return c == '/' || c == '?' || c == '#'; }
// What a user name cannot begin with: quotes, brackets, "=", "," and ";" of the text around.
bool isOpener(char c) { return kOpeners.find(c) != npos; }
// What ends a parameter's value inside a text besides white space: what no address holds as it is.
bool closesAddress(char c) { return c == '"' || c == '\'' || c == '<' || c == '>' || c == '`'; }

struct Cut {
    std::size_t begin, end;
    std::string_view replacement;
};

// A user information that begins at `start`: it can end at an "@" at `at` when nothing of it is
// a path, query or fragment ("/", "?" or "#" before any ":") says it is).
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

// Where the authority begins in [from, to): after the first run of two or more slashes when what
// comes before it (since the last opener) can be a scheme, however mistyped ("http://",
// "http//", "http:///", "socks5h://", or nothing at all: "//host"). npos when there is none.
std::size_t authorityStart(std::string_view text, std::size_t from, std::size_t to) {
    const std::size_t slashes = text.substr(from, to - from).find("//");
    if (slashes == npos) return npos;
    const std::size_t at = from + slashes;
    std::size_t begin = at;
    while (begin > from && !isOpener(text[begin - 1]) && !isSpace(text[begin - 1])) --begin;
    for (std::size_t k = begin; k < at; ++k) {
        const char c = text[k];
        const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '+' || c == '-' || c == '.';
        if (!schemeChar && !(c == ':' && k + 1 == at)) return npos;
    }
    std::size_t end = at;
    while (end < to && text[end] == '/') ++end;
    return end;
}

// The user information to cut in [from, to): from where its authority begins (after the scheme,
// else after what opens the address) through the last "@" that can end it. One pass.
std::optional<Cut> credentialsIn(std::string_view text, std::size_t from, std::size_t to) {
    const std::string_view region = text.substr(from, to - from);
    const auto authorityAt = authorityStart(text, from, to);
    const auto colonAt = region.find(':');
    std::optional<FixedStart> afterScheme, afterColon;
    if (authorityAt != npos) afterScheme.emplace(text, authorityAt, to);
    if (colonAt != npos) {
        const auto opener = region.substr(0, colonAt).find_last_of(kOpeners);
        afterColon.emplace(text, skipSlashes(text, from + (opener == npos ? 0 : opener + 1)), to);
    }
    std::optional<Cut> found;
    std::size_t openedAt = from;  // a bare start before any colon: after the last opener
    std::size_t lastDelimiter = npos;
    for (std::size_t i = from; i < to; ++i) {
        if (text[i] != '@') {
            if (isOpener(text[i])) openedAt = i + 1;
            if (isDelimiter(text[i])) lastDelimiter = i;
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
        if (start) found = Cut{*start, i + 1, {}};
    }
    return found;
}

// The last "@" in the word [from, to) that ends a user information begun at `start`. With
// `hostAfter`, only one that something follows in the word.
std::optional<Cut> credentialsFrom(std::string_view text, std::size_t start, std::size_t from, std::size_t to,
                                   bool hostAfter) {
    const FixedStart userinfo(text, start, to);
    std::optional<Cut> found;
    for (std::size_t i = from; i < to; ++i)
        if (text[i] == '@' && userinfo.endsAt(i) && (!hostAfter || i + 1 < to)) found = Cut{start, i + 1, {}};
    return found;
}

// The values of secret parameters in [from, to). In an address they follow its query or fragment
// (the first "?" or "#"); in a text any word's name may be one. A secret's value runs to the next
// "&" or "#", inside a text also to what closes an address.
void secretValuesIn(std::string_view text, std::size_t from, std::size_t to, bool inText, std::vector<Cut>& cuts) {
    std::size_t i = from;
    if (!inText) {
        while (i < to && text[i] != '?' && text[i] != '#') ++i;
        ++i;
    }
    const auto separates = [&](char c) {
        return c == '&' || c == ';' || c == '?' || c == '#' || (inText && closesAddress(c));
    };
    while (i < to) {
        const std::size_t name = i;
        while (i < to && !separates(text[i]) && text[i] != '=') ++i;
        if (i < to && text[i] == '=') {
            const bool secret = isSecretName(text.substr(name, i - name));
            const std::size_t value = ++i;
            if (secret) {
                while (i < to && text[i] != '&' && text[i] != '#' && !(inText && closesAddress(text[i]))) ++i;
                if (i > value) cuts.push_back(Cut{value, i, kRedactedValue});
            } else {
                while (i < to && !separates(text[i])) ++i;
            }
        }
        ++i;  // past the separator
    }
}

// The width of a quote at `i` that can enclose a JSON member's name or value: ", ' or, inside
// a quoted text, \" and \'.
std::size_t quoteAt(std::string_view text, std::size_t i) {
    if (text[i] == '"' || text[i] == '\'') return 1;
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == '"' || text[i + 1] == '\'')) return 2;
    return 0;
}

// The values of members whose names say they are secrets: "password": "...", 'token':'...',
// "api_key": 12, and the same escaped inside a quoted text. A name is at most a short run.
void secretMembersIn(std::string_view text, std::vector<Cut>& cuts) {
    constexpr std::size_t kLongestName = 128;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t q = quoteAt(text, i);
        if (q == 0) {
            ++i;
            continue;
        }
        const std::string_view quote = text.substr(i, q);
        const std::size_t name = i + q;
        const std::size_t close = text.substr(name, kLongestName + q).find(quote);
        if (close == npos || close == 0) {
            i += q;
            continue;
        }
        std::size_t k = name + close + q;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        if (k >= text.size() || text[k] != ':' || !isSecretName(text.substr(name, close))) {
            i = name + close;  // the closing quote may open the next string
            continue;
        }
        ++k;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        std::size_t value = k, end = k;
        if (k < text.size() && quoteAt(text, k) != 0) {
            const std::string_view valueQuote = text.substr(k, quoteAt(text, k));
            value = k + valueQuote.size();
            end = value;
            while (end < text.size() && text.substr(end, valueQuote.size()) != valueQuote)
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end, text.size());
        } else {
            while (end < text.size() && !isSpace(text[end]) && text[end] != ',' && text[end] != '}' &&
                   text[end] != ']' && text[end] != '<')
                ++end;
        }
        if (end > value) cuts.push_back(Cut{value, end, kRedactedValue});
        i = std::max(end, i + 1);
    }
}

// Where a header's value ends: at a line break, raw or as a log shows it ("\n", "\r"), or at
// what closes the markup or quote around it.
std::size_t lineEnd(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n' || c == '\r' || c == '<' || c == '"') return i;
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == 'r')) return i;
    }
    return text.size();
}

// The name of a label word ("Authorization:", "\"X-Api-Key\":"), after what opens it and
// without a closing quote; empty unless it is a header's name: letters, digits, "-" and "_".
std::string_view labelName(std::string_view word) {
    std::size_t b = word.size();
    while (b > 0 && !isOpener(word[b - 1]) && !closesAddress(word[b - 1]) && word[b - 1] != '\\') --b;
    std::string_view name = word.substr(b);
    if (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
    for (const char c : name) {
        const bool plain = static_cast<unsigned char>(c) >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!plain) return {};
    }
    return name;
}

// The cuts of a text: user information of its addresses, secret parameters, members and
// headers, all in the text's own coordinates (the unescaped view's).
std::vector<Cut> textCuts(std::string_view text) {
    std::vector<Cut> cuts;
    secretMembersIn(text, cuts);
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
        // A header that carries a secret: its value, past an authorization scheme, to the line's end.
        const auto labelColon = word.find(':');
        if (const auto label = labelColon == npos ? std::string_view() : labelName(word.substr(0, labelColon));
            !label.empty() && isSecretLabel(label)) {
            std::size_t value = i + labelColon + 1;
            const auto nextWord = [&](std::size_t k) {
                while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
                return k;
            };
            value = nextWord(value);
            std::size_t schemeEnd = value;
            while (schemeEnd < text.size() && !isSpace(text[schemeEnd])) ++schemeEnd;
            if (isAuthorizationScheme(text.substr(value, schemeEnd - value))) value = nextWord(schemeEnd);
            const std::size_t stop = lineEnd(text, value);
            if (stop > value) {
                cuts.push_back(Cut{value, stop, kRedactedValue});
                pending = bare = npos;
                i = std::max(stop, end);
                continue;
            }
        }
        const auto authority = authorityStart(text, i, end);
        const auto colon = word.find(':');
        const auto delimiter = word.find_first_of("/?#");
        std::size_t queryFrom = i;
        if (word.find('@') != npos) {
            std::optional<Cut> cut;
            if (pending != npos && authority == npos) cut = credentialsFrom(text, pending, i, end, false);
            if (!cut && bare != npos && authority == npos) cut = credentialsFrom(text, bare, i, end, true);
            if (!cut) cut = credentialsIn(text, i, end);
            if (cut) {
                cuts.push_back(*cut);
                queryFrom = cut->end;
            }
            pending = bare = npos;
        } else if (authority != npos) {
            const std::string_view rest = text.substr(authority, end - authority);
            pending = rest.find(':') != npos && rest.find_first_of("/?#") == npos ? authority : npos;
            bare = npos;
        } else if (delimiter != npos && (colon == npos || delimiter < colon)) {
            pending = bare = npos;
        } else if (colon != npos && colon + 1 == word.size()) {
            bare = npos;  // a label
        } else if (colon != npos && bare == npos) {
            const auto opener = word.substr(0, colon).find_last_of(kOpeners);
            bare = skipSlashes(text, i + (opener == npos ? 0 : opener + 1));
        }
        secretValuesIn(text, queryFrom, end, true, cuts);
        i = end;
    }
    return cuts;
}

std::vector<Cut> addressCuts(std::string_view address) {
    std::vector<Cut> cuts;
    std::size_t queryFrom = 0;
    if (const auto cut = credentialsIn(address, 0, address.size())) {
        cuts.push_back(*cut);
        queryFrom = cut->end;
    }
    secretValuesIn(address, queryFrom, address.size(), false, cuts);
    return cuts;
}

void rememberedSecretCuts(std::string_view text, std::vector<Cut>& cuts);

// The cuts found in the text as it reads unescaped (remembered secrets included, however they were
// escaped), placed in the text as it was given.
std::vector<Cut> unescapedCuts(std::string_view text, const std::function<std::vector<Cut>(std::string_view)>& find) {
    if (!detail::mayHoldEscapes(text)) {
        std::vector<Cut> cuts = find(text);
        rememberedSecretCuts(text, cuts);
        return cuts;
    }
    const detail::UnescapedText view = detail::unescapedText(text);
    std::vector<Cut> cuts = find(view.text);
    rememberedSecretCuts(view.text, cuts);
    for (auto& cut : cuts) {
        cut.begin = view.origin[cut.begin];
        cut.end = view.origin[cut.end];
    }
    return cuts;
}

// ---- Secrets the program holds ----

std::mutex gSecretsMutex;
std::vector<std::string>& rememberedForms() {
    static std::vector<std::string> forms;
    return forms;
}

std::string percentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string jsonEscaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '"' || c == '\\' || c == '/') out += '\\';
        out += c;
    }
    return out;
}

void rememberedSecretCuts(std::string_view text, std::vector<Cut>& cuts) {
    std::lock_guard lock(gSecretsMutex);
    for (const auto& form : rememberedForms()) {
        const std::boyer_moore_horspool_searcher searcher(form.begin(), form.end());
        for (auto at = text.begin();;) {
            const auto [b, e] = searcher(at, text.end());
            if (b == text.end()) break;
            cuts.push_back(Cut{static_cast<std::size_t>(b - text.begin()), static_cast<std::size_t>(e - text.begin()),
                               kRedactedValue});
            at = e;
        }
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

// Whether a text can hold anything the redaction finds: an "@" or a look-alike, a parameter, a
// label, a member, an escape. Most status lines hold none of these.
bool mayHoldSecrets(std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '@':
            case '=':
            case ':':
            case '%':
            case '&':
            case '\\':
            case '"':
            case '\'':
                return true;
            default:
                if (static_cast<unsigned char>(c) >= 0x80) return true;
        }
    }
    return false;
}

std::vector<Cut> secretCutsInText(std::string_view text) {
    if (!mayHoldSecrets(text)) {
        std::vector<Cut> cuts;
        rememberedSecretCuts(text, cuts);
        return cuts;
    }
    std::vector<Cut> cuts = unescapedCuts(text, textCuts);
    rememberedSecretCuts(text, cuts);
    return cuts;
}

// The text as a log shows it, each byte knowing where it began in the text.
struct EscapedText {
    std::string text;
    std::vector<std::size_t> origin;
};

EscapedText escapedWithOrigin(std::string_view text) {
    EscapedText out;
    out.text.reserve(text.size());
    out.origin.reserve(text.size() + 1);
    std::size_t at = 0;
    forEachEscapedPiece(text, [&](std::string_view piece) {
        const bool run = piece.data() >= text.data() && piece.data() < text.data() + text.size();
        if (run) at = static_cast<std::size_t>(piece.data() - text.data());
        out.origin.insert(out.origin.end(), piece.size(), at);
        if (run) {
            for (std::size_t k = 0; k < piece.size(); ++k) out.origin[out.origin.size() - piece.size() + k] = at + k;
            at += piece.size();
        } else if (piece.substr(0, 3) == "\\x{") {
            at += 1;  // one byte of no character
        } else {
            utf8::decodeAt(text, at);
        }
        out.text.append(piece);
    });
    out.origin.push_back(text.size());
    return out;
}

}  // namespace

std::string logSafe(std::string_view text) {
    // Found in the text as given and in the text as the log shows it (a line break or an escape
    // inside a password joins what it split), all cut from the text as given, which is then escaped.
    std::vector<Cut> cuts = secretCutsInText(text);
    const EscapedText escaped = escapedWithOrigin(text);
    if (escaped.text.size() != text.size()) {  // else nothing was escaped: the same text again
        for (const auto& cut : secretCutsInText(escaped.text))
            cuts.push_back(Cut{escaped.origin[cut.begin], escaped.origin[cut.end], cut.replacement});
    }
    if (cuts.empty()) return escaped.text;
    return escapedForLog(applied(text, std::move(cuts)));
}

std::string redactCredentials(std::string_view address) {
    std::vector<Cut> cuts = unescapedCuts(address, addressCuts);
    rememberedSecretCuts(address, cuts);
    return applied(address, std::move(cuts));
}

std::string redactCredentialsInText(std::string_view text) { return applied(text, secretCutsInText(text)); }

std::optional<std::string> userInfoOf(std::string_view address) {
    const detail::UnescapedText view = detail::unescapedText(address);
    const auto cut = credentialsIn(view.text, 0, view.text.size());
    if (!cut) return std::nullopt;
    return view.text.substr(cut->begin, cut->end - 1 - cut->begin);
}

void rememberSecret(std::string_view value) {
    if (value.size() < 4) return;
    std::lock_guard lock(gSecretsMutex);
    auto& forms = rememberedForms();
    for (std::string form : {std::string(value), percentEncoded(value), jsonEscaped(value), escapedForLog(value)})
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) forms.push_back(std::move(form));
    // A program holds a handful; one that kept reading new values keeps the latest.
    constexpr std::size_t kMostForms = 64;
    if (forms.size() > kMostForms) forms.erase(forms.begin(), forms.begin() + (forms.size() - kMostForms));
}

}  // namespace tavro
