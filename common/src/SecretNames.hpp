#pragma once
// Names that say what follows them is a secret, in the languages the product ships and in the
// usual kinds of token, without regard to case.
#include <string_view>

namespace tavro::detail {

// A parameter's or member's name: "access_token", "apiKey", "X-Amz-Signature", "passwort",
// "mot_de_passe", "contraseña", "пароль", "密码", "hmac", "otp", "code".
bool isSecretName(std::string_view name);

// A label that introduces a secret the way a header does ("Authorization:", "Proxy-Authorization:",
// "Cookie:", "X-Api-Key:", "password:"): a secret name that is not also an everyday word of a
// message ("token:", "key:" and "code:" alone are not).
bool isSecretLabel(std::string_view name);

// The scheme word of an authorization value ("Bearer", "Basic", "Digest", ...).
bool isAuthorizationScheme(std::string_view word);

}  // namespace tavro::detail
