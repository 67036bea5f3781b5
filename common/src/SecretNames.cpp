#include "SecretNames.hpp"

#include <string>
#include <utility>
#include <vector>

#include "tavro/Utf8.hpp"

namespace tavro::detail {

namespace {

struct Stem {
    std::string_view text;
    bool anywhere;  // found anywhere in the name's letters; otherwise it must be one of its words
    bool label;     // a label of its own ("password:"), not also an everyday word of a message
};

// Lower case, in the name's own script.
constexpr Stem kStems[] = {
    // English and the usual kinds of token and signature.
    {"token", true, false},
    {"secret", true, false},
    {"passw", true, true},
    {"passphrase", true, true},
    {"passcode", true, true},
    {"signature", true, false},
    {"credential", true, true},
    {"apikey", true, true},
    {"accesskey", true, true},
    {"privatekey", true, true},
    {"secretkey", true, true},
    {"session", true, false},
    {"cookie", true, true},
    {"authoriz", true, true},
    {"bearer", true, true},
    {"jwt", true, false},
    {"hmac", true, false},
    {"authcode", true, true},
    {"csrf", true, false},
    {"xsrf", true, false},
    {"key", false, false},
    {"sig", false, false},
    {"auth", false, false},
    {"pwd", false, true},
    {"pw", false, false},
    {"pass", false, false},
    {"sid", false, false},
    {"code", false, false},
    {"otp", false, false},
    {"totp", false, false},
    {"hotp", false, false},
    {"pin", false, false},
    {"mfa", false, false},
    {"cred", false, false},
    {"creds", false, false},
    {"mac", false, false},
    // German, French, Spanish, Catalan, Portuguese, Italian, Dutch.
    {"passwort", true, true},
    {"kennwort", true, true},
    {"geheim", true, false},
    {"schlüssel", true, false},
    {"schluessel", true, false},
    {"zugangscode", true, true},
    {"motdepasse", true, true},
    {"mdp", false, true},
    {"jeton", true, false},
    {"clé", false, false},
    {"cle", false, false},
    {"clef", false, false},
    {"contraseña", true, true},
    {"contrasena", true, true},
    {"contrasenya", true, true},
    {"clave", false, false},
    {"código", false, false},
    {"codigo", false, false},
    {"senha", true, true},
    {"segredo", true, false},
    {"chave", false, false},
    {"segreto", true, false},
    {"chiave", true, false},
    {"codice", false, false},
    {"wachtwoord", true, true},
    {"sleutel", true, false},
    // Nordic, Finnish, Hungarian, Polish, Czech, Slovak, Slovene, Croatian, Romanian, Turkish, Greek.
    {"lösenord", true, true},
    {"losenord", true, true},
    {"nyckel", true, false},
    {"adgangskode", true, true},
    {"passord", true, true},
    {"nøgle", true, false},
    {"nøkkel", true, false},
    {"salasana", true, true},
    {"avain", true, false},
    {"jelszó", true, true},
    {"jelszo", true, true},
    {"kulcs", true, false},
    {"hasło", true, true},
    {"haslo", true, true},
    {"klucz", true, false},
    {"sekret", true, false},
    {"kod", false, false},
    {"heslo", true, true},
    {"klíč", true, false},
    {"kľúč", true, false},
    {"geslo", true, true},
    {"lozinka", true, true},
    {"parolă", true, true},
    {"parola", false, true},
    {"cheie", false, false},
    {"şifre", true, true},
    {"sifre", true, true},
    {"anahtar", false, false},
    {"κωδικ", true, true},
    {"συνθηματικ", true, true},
    {"κλειδ", true, false},
    {"μυστικ", true, false},
    // Russian, Ukrainian, Bulgarian, Serbian.
    {"пароль", true, true},
    {"парол", true, true},
    {"лозинка", true, true},
    {"ключ", true, false},
    {"секрет", true, false},
    {"токен", true, false},
    {"код", false, false},
    // Chinese, Japanese, Korean, Hindi, Arabic, Hebrew, Vietnamese, Indonesian and Malay.
    {"密码", true, true},
    {"密碼", true, true},
    {"口令", true, true},
    {"密钥", true, true},
    {"密鑰", true, true},
    {"令牌", true, false},
    {"秘密", true, false},
    {"机密", true, false},
    {"验证码", true, true},
    {"驗證碼", true, true},
    {"パスワード", true, true},
    {"暗証", true, true},
    {"トークン", true, false},
    {"鍵", true, false},
    {"キー", true, false},
    {"認証コード", true, true},
    {"비밀번호", true, true},
    {"암호", true, true},
    {"토큰", true, false},
    {"비밀", true, false},
    {"키", false, false},
    {"पासवर्ड", true, true},
    {"कूटशब्द", true, true},
    {"टोकन", true, false},
    {"कुंजी", true, false},
    {"गुप्त", true, false},
    {"كلمةالمرور", true, true},
    {"كلمةالسر", true, true},
    {"סיסמה", true, true},
    {"mậtkhẩu", true, true},
    {"matkhau", true, true},
    {"katasandi", true, true},
    {"katalaluan", true, true},
    {"sandi", false, true},
};

// Words of the speech engines' own that hold a secret's stem and name none: counts and lists of
// the tokens a model reads or writes.
constexpr std::string_view kNotSecrets[] = {"tokens",   "tokenizer", "tokenizers",
                                            "tokenize", "tokenized", "tokenization"};

// No parameter's name is longer; a longer run before "=" is data (base64 with its padding).
constexpr std::size_t kLongestName = 128;

char32_t lowered(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if (((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) && (c & 1)) return c + 1;
    if (c >= 0x391 && c <= 0x3A9) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

// Letters and digits of any script; what separates the words of a name is everything else.
bool isNameLetter(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c <= 0xBF) return c == 0xAA || c == 0xB5 || c == 0xBA;
    if (c == 0xD7 || c == 0xF7) return false;
    return !(c >= 0x2000 && c <= 0x2BFF) && !(c >= 0x3000 && c <= 0x303F) && !(c >= 0xFE30 && c <= 0xFE6F) &&
           !(c >= 0xFF00 && c <= 0xFF65) && c != utf8::kReplacement;
}

// A name's letters, lower case, run together, and where its words (split at punctuation and at
// camel-case humps) lie in them: one buffer, no allocation for a name of ordinary length.
struct Words {
    std::string letters;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [begin, end) of each word in `letters`

    std::string_view word(std::size_t k) const {
        return std::string_view(letters).substr(spans[k].first, spans[k].second - spans[k].first);
    }
};

Words wordsOf(std::string_view name) {
    Words out;
    out.letters.reserve(name.size());
    const auto isUpper = [](char32_t c) { return c >= 'A' && c <= 'Z'; };
    const auto isLower = [](char32_t c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    char32_t before = 0;
    std::size_t wordStart = 0;  // where the current word began in `letters`
    const auto endWord = [&] {
        const std::string_view word = std::string_view(out.letters).substr(wordStart);
        if (!word.empty()) {
            bool counted = true;
            for (const auto notSecret : kNotSecrets) counted = counted && word != notSecret;
            if (counted) out.spans.emplace_back(wordStart, out.letters.size());
            else out.letters.resize(wordStart);
        }
        wordStart = out.letters.size();
    };
    for (std::size_t i = 0; i < name.size();) {
        const char32_t c = utf8::decodeAt(name, i);
        if (!isNameLetter(c)) {
            endWord();
            before = 0;
            continue;
        }
        char32_t after = 0;
        if (std::size_t k = i; k < name.size()) after = utf8::decodeAt(name, k);
        const bool hump = isUpper(c) && (isLower(before) || (isUpper(before) && isLower(after)));
        if (hump) endWord();
        utf8::append(out.letters, lowered(c));
        before = c;
    }
    endWord();
    return out;
}

// Whether the name holds a secret's stem (with `label`, one that is a label of its own).
bool holdsStem(const Words& w, bool label) {
    if (w.spans.empty()) return false;
    for (const auto& stem : kStems) {
        if (label && !stem.label) continue;
        if (stem.anywhere) {
            if (w.letters.find(stem.text) != std::string::npos) return true;
        } else {
            for (std::size_t k = 0; k < w.spans.size(); ++k)
                if (w.word(k) == stem.text) return true;
        }
    }
    return false;
}

}  // namespace

bool isSecretName(std::string_view name) {
    if (name.size() > kLongestName) return false;
    return holdsStem(wordsOf(name), false);
}

bool isSecretLabel(std::string_view name) {
    if (name.size() > kLongestName) return false;
    const Words w = wordsOf(name);
    return holdsStem(w, true) || (w.spans.size() > 1 && holdsStem(w, false));
}

bool isAuthorizationScheme(std::string_view word) {
    static constexpr std::string_view kSchemes[] = {"bearer",    "basic", "digest", "token",
                                                    "negotiate", "ntlm",  "hoba",   "mutual",
                                                    "apikey",    "hmac",  "dpop",   "aws4-hmac-sha256"};
    if (word.size() > 20) return false;
    std::string lower(word);
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const auto scheme : kSchemes)
        if (lower == scheme) return true;
    return false;
}

}  // namespace tavro::detail
