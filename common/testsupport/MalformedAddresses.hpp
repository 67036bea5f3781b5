#pragma once
// Proxy and hub settings as people write them, well-formed or not, for the tests of every place that
// shows an address: each holds the user "ALICE" and the password "S3CR3T" in some form (split,
// escaped, with spaces, after another "@"-like character, after a scheme mistyped), or "S3CR3T" as
// the value of a secret query or fragment parameter (its name in any of the product's languages,
// its separators spelled any way), and names the host "proxy.example" where it names one.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::testsupport {

struct AddressSetting {
    const char* text;
    const char* redacted;  // the setting without its credentials
};

inline constexpr std::array<AddressSetting, 79> kAddressSettings{{
    {"http://ALICE:S3CR3T@proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T@[::1:3128", "http://[::1:3128"},                      // a bracket left open
    {"http://ALICE:S3CR3T@proxy.example:3128 ", "http://proxy.example:3128 "},  // a trailing space
    {"http://ALICE:S3CR3T@proxy.example", "http://proxy.example"},              // no port
    {"http://ALICE:S3CR3T@proxy.example:", "http://proxy.example:"},            // an empty port
    {"http://ALICE:S3CR3T@proxy.example:port", "http://proxy.example:port"},    // a port that is no number
    {"http://ALICE:S3CR3T@proxy.example:99999", "http://proxy.example:99999"},  // out of range
    {"http://ALICE:S3CR3T@", "http://"},                                        // no host at all
    {"ALICE:S3CR3T@proxy.example:3128", "proxy.example:3128"},                  // no scheme
    {"ALICE:S3CR3T@[::1", "[::1"},
    {"//ALICE:S3CR3T@proxy.example:3128", "//proxy.example:3128"},
    {"http:/ALICE:S3CR3T@proxy.example:3128", "proxy.example:3128"},  // one slash
    {"HTTP://ALICE:S3CR3T@Proxy.Example:3128/", "HTTP://Proxy.Example:3128/"},
    {"socks5h://ALICE:S3CR3T@proxy.example:1080", "socks5h://proxy.example:1080"},
    {"  http://ALICE:S3CR3T@proxy.example:3128", "  http://proxy.example:3128"},
    {"http://ALICE:S3 CR3T@proxy.example:3128", "http://proxy.example:3128"},    // a space in the password
    {"http://ALICE:S3@CR3T@proxy.example:3128", "http://proxy.example:3128"},    // "@" in it
    {"http://ALICE:S3/C?R#3T@proxy.example:3128", "http://proxy.example:3128"},  // "/", "?" and "#"
    {"http://ALICE:S3%zzCR3T@proxy.example:3128", "http://proxy.example:3128"},  // a broken escape
    {"http://ALICE:S3(CR3T\"@proxy.example:3128", "http://proxy.example:3128"},  // quotes, brackets
    {"http://ALICE:S3://CR3T@proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T@@proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T@proxy .example:3128", "http://proxy .example:3128"},  // a space in the host
    {"http://ALICES3CR3T@proxy.example:3128", "http://proxy.example:3128"},     // a user alone
    {"http://ALICE:S3CR3T@proxy.example:3128/with space", "http://proxy.example:3128/with space"},
    {"http://ALICE:S\xC3\xA9"
     "3CR3T@proxy.example:3128",
     "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T\t@proxy.example:3128", "http://proxy.example:3128"},
    // Other "@"-like characters: fullwidth and small commercial at.
    {"http://ALICE:S3CR3T\xEF\xBC\xA0proxy.example:3128", "http://proxy.example:3128"},
    {"ALICE:S3CR3T\xEF\xB9\xABproxy.example:3128", "proxy.example:3128"},
    {"//ALICE\xEF\xBC\xA0proxy.example:3128", "//proxy.example:3128"},
    // No scheme and spaces in the password.
    {"ALICE:S3 CR3T@proxy.example:3128", "proxy.example:3128"},
    {"ALICE:S3CR3T S3CR3T@proxy.example:3128", "proxy.example:3128"},
    // Secret query and fragment parameters, however their names are written.
    {"http://proxy.example:3128/?access_token=S3CR3T", "http://proxy.example:3128/?access_token=REDACTED"},
    {"https://proxy.example:3128/api?page=2&TOKEN=S3CR3T&x=1",
     "https://proxy.example:3128/api?page=2&TOKEN=REDACTED&x=1"},
    {"http://proxy.example:3128/#access_token=S3CR3T&state=ok",
     "http://proxy.example:3128/#access_token=REDACTED&state=ok"},
    {"http://proxy.example:3128?X-Amz-Signature=S3CR3T;X-Amz-Credential=ALICE",
     "http://proxy.example:3128?X-Amz-Signature=REDACTED"},
    {"proxy.example:3128/?apiKey=S3CR3T&sig=S3CR3T", "proxy.example:3128/?apiKey=REDACTED&sig=REDACTED"},
    {"http://proxy.example:3128/?api%5Fkey=S3CR3T&Passwd=S3%20CR3T",
     "http://proxy.example:3128/?api%5Fkey=REDACTED&Passwd=REDACTED"},
    {"http://proxy.example:3128/?session_id=S3CR3T#auth=S3CR3T",
     "http://proxy.example:3128/?session_id=REDACTED#auth=REDACTED"},
    {"http://proxy.example:3128/x?client_secret=S3CR3T&key=S3CR3T",
     "http://proxy.example:3128/x?client_secret=REDACTED&key=REDACTED"},
    // Both at once, the password holding what begins a query.
    {"http://ALICE:S3?CR3T@proxy.example:3128/?password=S3CR3T", "http://proxy.example:3128/?password=REDACTED"},
    // A scheme mistyped: no colon, a slash too many, a fullwidth colon or slashes, escaped slashes.
    {"http//ALICE:S3CR3T@proxy.example:3128", "http//proxy.example:3128"},
    {"http:///ALICE:S3CR3T@proxy.example:3128", "http:///proxy.example:3128"},
    {"http\xEF\xBC\x9A//ALICE:S3CR3T@proxy.example:3128", "http\xEF\xBC\x9A//proxy.example:3128"},
    {"http:\xEF\xBC\x8F\xEF\xBC\x8F"
     "ALICE:S3CR3T@proxy.example:3128",
     "http:\xEF\xBC\x8F\xEF\xBC\x8F"
     "proxy.example:3128"},
    {"http:\\/\\/ALICE:S3CR3T@proxy.example:3128", "http:\\/\\/proxy.example:3128"},
    {"socks5h//ALICE:S3CR3T@proxy.example:1080", "socks5h//proxy.example:1080"},
    // "@" and ":" percent-encoded, escaped for JSON, C or HTML, or encoded twice.
    {"ALICE%3AS3CR3T%40proxy.example:3128", "proxy.example:3128"},
    {"http://ALICE%3aS3CR3T%40proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T%EF%BC%A0proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T%2540proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T\\u0040proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE\\u003aS3CR3T\\u0040proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T\\u{40}proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T\\x40proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T&#64;proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE:S3CR3T&#x40;proxy.example:3128", "http://proxy.example:3128"},
    {"http://ALICE&colon;S3CR3T&commat;proxy.example:3128", "http://proxy.example:3128"},
    {"ALICE:S3CR3T&amp;#64;proxy.example:3128", "proxy.example:3128"},
    // Separators of secret parameters, however they are spelled.
    {"http://proxy.example:3128/?a=1&amp;token=S3CR3T", "http://proxy.example:3128/?a=1&amp;token=REDACTED"},
    {"http://proxy.example:3128/?a=1%26token=S3CR3T", "http://proxy.example:3128/?a=1%26token=REDACTED"},
    {"http://proxy.example:3128/?a=1&#38;token=S3CR3T", "http://proxy.example:3128/?a=1&#38;token=REDACTED"},
    {"http://proxy.example:3128/?a=1\\u0026token=S3CR3T", "http://proxy.example:3128/?a=1\\u0026token=REDACTED"},
    {"http://proxy.example:3128/?a=1\xEF\xBC\x86token=S3CR3T",
     "http://proxy.example:3128/?a=1\xEF\xBC\x86token=REDACTED"},
    {"http://proxy.example:3128/%3Ftoken%3DS3CR3T", "http://proxy.example:3128/%3Ftoken%3DREDACTED"},
    {"http://proxy.example:3128/#x=1;token=S3CR3T", "http://proxy.example:3128/#x=1;token=REDACTED"},
    // Secret names in the languages the product ships, in any case, and the usual kinds of token.
    {"http://proxy.example:3128/?mot_de_passe=S3CR3T", "http://proxy.example:3128/?mot_de_passe=REDACTED"},
    {"http://proxy.example:3128/?contrase\xC3\xB1"
     "a=S3CR3T",
     "http://proxy.example:3128/?contrase\xC3\xB1"
     "a=REDACTED"},
    {"http://proxy.example:3128/?contrase%C3%B1a=S3CR3T", "http://proxy.example:3128/?contrase%C3%B1a=REDACTED"},
    {"http://proxy.example:3128/?Passwort=S3CR3T", "http://proxy.example:3128/?Passwort=REDACTED"},
    {"http://proxy.example:3128/?kennwort=S3CR3T&senha=S3CR3T",
     "http://proxy.example:3128/?kennwort=REDACTED&senha=REDACTED"},
    {"http://proxy.example:3128/?\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C=S3CR3T",
     "http://proxy.example:3128/?\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C=REDACTED"},  // пароль
    {"http://proxy.example:3128/?\xD0\x9F\xD0\x90\xD0\xA0\xD0\x9E\xD0\x9B\xD0\xAC=S3CR3T",
     "http://proxy.example:3128/?\xD0\x9F\xD0\x90\xD0\xA0\xD0\x9E\xD0\x9B\xD0\xAC=REDACTED"},  // ПАРОЛЬ
    {"http://proxy.example:3128/?\xE5\xAF\x86\xE7\xA0\x81=S3CR3T",
     "http://proxy.example:3128/?\xE5\xAF\x86\xE7\xA0\x81=REDACTED"},  // 密码
    {"http://proxy.example:3128/?\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89=S3CR3T",
     "http://proxy.example:3128/?\xE3\x83\x91\xE3\x82\xB9\xE3\x83\xAF\xE3\x83\xBC\xE3\x83\x89=REDACTED"},  // パスワード
    {"http://proxy.example:3128/"
     "?\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB8\xE0\xA4\xB5\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\xA1=S3CR3T",
     "http://proxy.example:3128/"
     "?\xE0\xA4\xAA\xE0\xA4\xBE\xE0\xA4\xB8\xE0\xA4\xB5\xE0\xA4\xB0\xE0\xA5\x8D\xE0\xA4\xA1=REDACTED"},  // पासवर्ड
    {"http://proxy.example:3128/?wachtwoord=S3CR3T&has\xC5\x82o=S3CR3T",
     "http://proxy.example:3128/?wachtwoord=REDACTED&has\xC5\x82o=REDACTED"},
    {"http://proxy.example:3128/?HMAC=S3CR3T&otp=S3CR3T&code=S3CR3T",
     "http://proxy.example:3128/?HMAC=REDACTED&otp=REDACTED&code=REDACTED"},
    {"http://proxy.example:3128/?totp=S3CR3T#pin=S3CR3T", "http://proxy.example:3128/?totp=REDACTED#pin=REDACTED"},
}};

// What a hub, a proxy or a captive portal answers when it quotes the request back: members,
// headers and pages that carry "S3CR3T", as they came or as a log shows them, and the text without it.
struct AnswerText {
    const char* text;
    const char* redacted;
};

inline constexpr AnswerText kAnswerTexts[] = {
    {"<html><body>Authorization: Bearer S3CR3T<br>Host: hub.example</body>",
     "<html><body>Authorization: Bearer REDACTED<br>Host: hub.example</body>"},
    {"proxy-authorization: Basic S3CR3T==\nVia: 1.1 portal", "proxy-authorization: Basic REDACTED\nVia: 1.1 portal"},
    {"Cookie: session=S3CR3T; theme=dark", "Cookie: REDACTED"},
    {"X-Api-Key:S3CR3T", "X-Api-Key:REDACTED"},
    {"{\"error\":\"bad\",\"headers\":{\"authorization\":\"Bearer S3CR3T\"}}",
     "{\"error\":\"bad\",\"headers\":{\"authorization\":\"REDACTED\"}}"},
    {"{\"access_token\": \"S3 CR3T\", \"expires\": 60}", "{\"access_token\": \"REDACTED\", \"expires\": 60}"},
    {"{'password': 'S3CR3T'}", "{'password': 'REDACTED'}"},
    {"{\"otp\":123456}", "{\"otp\":REDACTED}"},
    {"{\\\"contrase\xC3\xB1"
     "a\\\":\\\"S3CR3T\\\"}",
     "{\\\"contrase\xC3\xB1"
     "a\\\":\\\"REDACTED\\\"}"},  // escaped in a string
    {"Passwort: S3CR3T", "Passwort: REDACTED"},
    {"\xE5\xAF\x86\xE7\xA0\x81: S3CR3T", "\xE5\xAF\x86\xE7\xA0\x81: REDACTED"},
    {"see https://hub.example/login?next=%2F&amp;code=S3CR3T&amp;state=1",
     "see https://hub.example/login?next=%2F&amp;code=REDACTED&amp;state=1"},
    {"HF_TOKEN=S3CR3T was refused", "HF_TOKEN=REDACTED was refused"},
    {"&lt;a href=&quot;http://ALICE:S3CR3T&#64;proxy.example/&quot;&gt;",
     "&lt;a href=&quot;http://proxy.example/&quot;&gt;"},
};

// The setting pointed at a port of the loopback where nothing listens, so that a program that uses
// it fails at once, without a name lookup or a connection that waits.
inline std::string refusingAddress(std::string setting) {
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"proxy.example", "127.0.0.1"},
                                   {"Proxy.Example", "127.0.0.1"},
                                   {":3128", ":9"},
                                   {":1080", ":9"}})
        if (const auto at = setting.find(from); at != std::string::npos) setting.replace(at, from.size(), to);
    return setting;
}

// Whether a text shows any piece of the settings' credentials.
inline bool showsCredentials(std::string_view text) {
    return text.find("ALICE") != std::string_view::npos || text.find("S3") != std::string_view::npos ||
           text.find("CR3T") != std::string_view::npos;
}

}  // namespace tavro::testsupport
