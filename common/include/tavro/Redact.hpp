#pragma once
// Secrets never reach a log line or an error text. Of anything shaped like an address
// ("scheme://user:password@host", "//user@host", a proxy setting "user:password@host:port"):
// - the user information is removed, whether or not the rest is a well-formed address (a bracket
//   left open, a missing or non-numeric port, no host at all, white space, "@", "/" or "#" in the
//   password), and whichever "@"-like character ends it ("@", fullwidth "＠", small "﹫");
// - the value of every query or fragment parameter whose name says it is a secret (token,
//   access_token, key, api_key, secret, password, passwd, signature, sig, auth, credential,
//   session and the like, without regard to case or percent-encoding) reads "REDACTED".
#include <string>
#include <string_view>

namespace tavro {

// One address, as a setting holds it: the whole text is the address, spaces included. Its user
// information runs from where the authority starts (after "scheme://", after a leading "//", else
// at the start) to the last "@" that can end it; an "@" after a path, query or fragment began (a
// "/", "?" or "#" before any ":") is no credential.
std::string redactCredentials(std::string_view address);

// Every address inside a text (a log line, an error description), found by its "://", a leading
// "//", an "@" in a word, or a "?" or "#". A password that holds spaces is found through its
// address's "://", or, without one, back to the first "user:pa" word of the line (or since its
// last label, such as "URL:").
std::string redactCredentialsInText(std::string_view text);

}  // namespace tavro
