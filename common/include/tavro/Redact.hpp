#pragma once
// Secrets never reach a log line or an error text. The text is read as it would read with its
// escapes undone (percent-encoding, JSON and C escapes, HTML character references) and its
// look-alike characters taken for what they look like (fullwidth and small forms of "@", ":", "/",
// "&", "=", ...), and what is found there is cut from the text as it was given:
// - the user information of anything shaped like an address ("scheme://user:password@host",
//   "//user@host", a proxy setting "user:password@host:port"), whether or not the rest is a
//   well-formed address (a scheme mistyped or missing, a bracket left open, a missing or
//   non-numeric port, no host at all, white space, "@", "/" or "#" in the password);
// - the value of every parameter whose name says it is a secret ("token", "access_token", "key",
//   "password", "passwort", "mot_de_passe", "contraseña", "пароль", "密码", "hmac", "otp", "code"
//   and the like, in the languages the product ships, without regard to case), found after any
//   spelling of its separators ("?", "#", "&", ";", "&amp;", "%26", ...), and in a text also as a
//   JSON member ("password": "...") or a header ("Authorization: Bearer ...");
// - every value remembered as a secret (rememberSecret), however it is spelled.
// Each reads "REDACTED" or is removed. One pass over the text for each level of escapes (at most
// three), whatever its shape.
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// One address, as a setting holds it: the whole text is the address, spaces included. Its user
// information runs from where the authority starts (after "scheme://" or its misspellings, after a
// leading "//", else at the start) to the last "@" that can end it; an "@" after a path, query or
// fragment began (a "/", "?" or "#" before any ":") is no credential.
std::string redactCredentials(std::string_view address);

// Every address, secret parameter, secret member or header and remembered secret inside a text (a
// log line, an error description). A password that holds spaces is found through its address's
// "://", or, without one, back to the first "user:pa" word of the line (or since its last label,
// such as "URL:"). A header's value runs to the end of its line.
std::string redactCredentialsInText(std::string_view text);

// The user information that redactCredentials removes from an address, as it reads unescaped,
// without the "@" that ends it ("user:password"); nothing when there is none.
std::optional<std::string> userInfoOf(std::string_view address);

// A value the program holds as a secret (an access token, a proxy password): from now on the
// redaction removes it from every text, as it is, percent-encoded, JSON-escaped or as a log shows
// it. Values shorter than four bytes are not remembered: they would cut ordinary words out of
// every line, and the shapes above still find them where they are named.
void rememberSecret(std::string_view value);

}  // namespace tavro
