#pragma once
// Proxy and hub settings as people write them, well-formed or not, for the tests of every place that
// shows an address: each holds the user "ALICE" and the password "S3CR3T" in some form (split,
// escaped, with spaces, after another "@"-like character), or "S3CR3T" as the value of a secret
// query or fragment parameter, and names the host "proxy.example" where it names one.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tavro::testsupport {

struct AddressSetting {
    const char* text;
    const char* redacted;  // the setting without its credentials
};

inline constexpr std::array<AddressSetting, 41> kAddressSettings{{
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
    {"https://proxy.example:3128/api?page=2&TOKEN=S3CR3T&x=1", "https://proxy.example:3128/api?page=2&TOKEN=REDACTED&x=1"},
    {"http://proxy.example:3128/#access_token=S3CR3T&state=ok", "http://proxy.example:3128/#access_token=REDACTED&state=ok"},
    {"http://proxy.example:3128?X-Amz-Signature=S3CR3T;X-Amz-Credential=ALICE",
     "http://proxy.example:3128?X-Amz-Signature=REDACTED"},
    {"proxy.example:3128/?apiKey=S3CR3T&sig=S3CR3T", "proxy.example:3128/?apiKey=REDACTED&sig=REDACTED"},
    {"http://proxy.example:3128/?api%5Fkey=S3CR3T&Passwd=S3%20CR3T",
     "http://proxy.example:3128/?api%5Fkey=REDACTED&Passwd=REDACTED"},
    {"http://proxy.example:3128/?session_id=S3CR3T#auth=S3CR3T", "http://proxy.example:3128/?session_id=REDACTED#auth=REDACTED"},
    {"http://proxy.example:3128/x?client_secret=S3CR3T&key=S3CR3T", "http://proxy.example:3128/x?client_secret=REDACTED&key=REDACTED"},
    // Both at once, the password holding what begins a query.
    {"http://ALICE:S3?CR3T@proxy.example:3128/?password=S3CR3T", "http://proxy.example:3128/?password=REDACTED"},
}};

// The setting pointed at a port of the loopback where nothing listens, so that a program that uses
// it fails at once, without a name lookup or a connection that waits.
inline std::string refusingAddress(std::string setting) {
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"proxy.example", "127.0.0.1"},
                                   {"Proxy.Example", "127.0.0.1"}, {":3128", ":9"}, {":1080", ":9"}})
        if (const auto at = setting.find(from); at != std::string::npos) setting.replace(at, from.size(), to);
    return setting;
}

// Whether a text shows any piece of the settings' credentials.
inline bool showsCredentials(std::string_view text) {
    return text.find("ALICE") != std::string_view::npos || text.find("S3") != std::string_view::npos ||
           text.find("CR3T") != std::string_view::npos;
}

}  // namespace tavro::testsupport
