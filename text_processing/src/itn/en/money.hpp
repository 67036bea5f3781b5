// Spoken English amounts of money: "five dollars and twenty cents" -> "$5.20".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace text_processing::itn::en::money {

std::optional<std::string> parse(std::string_view span);
// Whether the class can read a span, from its lower-case text: every form names a currency.
bool might_read(std::string_view lower_span);
// Whether a lower-case word can open an amount: every form begins with its number or a spoken
// point ("point five dollars").
bool could_open_an_amount(std::string_view lower_word);
// Whether the class can read a span from its last lower-case token, where it holds no "dollar":
// an amount of cents, won, yen or yuan ends with that word.
bool could_end_an_amount(std::string_view lower_token);
std::optional<std::int64_t> parse_money_number(std::string_view lower);
std::optional<std::string> parse_decimal_digits(std::string_view lower);

}  // namespace text_processing::itn::en::money
