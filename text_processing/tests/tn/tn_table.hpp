// Table-driven checks of one written-to-spoken class: each row is a written span and what the
// class must say for it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tn_test {

struct Case {
  std::string written;
  std::optional<std::string> spoken;  // nullopt: the class must decline
};

inline std::string show(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "(declines)"; }

template <typename Parse>
void expect_table(Parse&& parse, const std::vector<Case>& table) {
  for (const auto& c : table) {
    std::optional<std::string> got = parse(c.written);
    EXPECT_EQ(got, c.spoken) << "span \"" << c.written << "\": got " << show(got) << ", expected "
                             << show(c.spoken);
  }
}

inline constexpr std::nullopt_t declines = std::nullopt;

}  // namespace tn_test
