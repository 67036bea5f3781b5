// Table-driven checks of one rule class: each row is a span and what the class must give for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp_test {

struct Case {
  std::string spoken;
  std::optional<std::string> written;  // nullopt: the class must decline
};

inline std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "(declines)"; }

template <typename Parse>
void expect_table(Parse&& parse, const std::vector<Case>& table) {
  for (const auto& c : table) {
    std::optional<std::string> got = parse(c.spoken);
    EXPECT_EQ(got, c.written) << "span \"" << c.spoken << "\": got " << show(got) << ", expected "
                              << show(c.written);
  }
}

inline constexpr std::nullopt_t declines = std::nullopt;

}  // namespace tp_test
