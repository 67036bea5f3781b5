// The C interface of the library.
#include "text_processing.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "capi_support.hpp"
#include "custom_rules.hpp"
#include "fst/mod.hpp"
#include "itn_driver.hpp"
#include "text.hpp"
#include "tn_driver.hpp"

namespace text_processing::capi {

std::optional<std::string_view> text_arg(const char* arg) {
  if (arg == nullptr) return std::nullopt;
  std::string_view s(arg);
  if (!text::is_valid_utf8(s)) return std::nullopt;
  return s;
}

char* to_c_string(std::string_view s) {
  if (s.find('\0') != std::string_view::npos || !text::is_valid_utf8(s)) return nullptr;
  auto* out = static_cast<char*>(std::malloc(s.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

}  // namespace text_processing::capi

namespace {

namespace tp = text_processing;

constexpr std::uint32_t kDefaultSpanTokens = 16;
// A caller's limit beyond this would only multiply the work per token.
constexpr std::uint32_t kMaxSpanTokens = 64;

template <typename Fn>
char* text_result(const char* input, Fn&& fn) {
  return tp::capi::guarded<char*>(nullptr, [&]() -> char* {
    auto text = tp::capi::text_arg(input);
    if (!text) return nullptr;
    return tp::capi::to_c_string(fn(*text));
  });
}

}  // namespace

extern "C" {

char* tp_normalize(const char* input) {
  return text_result(input, [](std::string_view s) { return tp::normalize_inner(s); });
}

char* tp_normalize_sentence(const char* input) {
  return text_result(input, [](std::string_view s) {
    return tp::normalize_sentence_inner(s, kDefaultSpanTokens, false, false);
  });
}

char* tp_normalize_sentence_with_options(const char* input, int aviation_numbers, uint32_t max_span_tokens,
                                         int keep_second) {
  std::uint32_t limit = max_span_tokens == 0 ? kDefaultSpanTokens : std::min(max_span_tokens, kMaxSpanTokens);
  return text_result(input, [&](std::string_view s) {
    return tp::normalize_sentence_inner(s, limit, aviation_numbers != 0, keep_second != 0);
  });
}

char* tp_tn_normalize(const char* input) {
  return text_result(input, [](std::string_view s) { return tp::tn_normalize(s); });
}

char* tp_tn_normalize_sentence(const char* input) {
  return text_result(input, [](std::string_view s) {
    return tp::tn_normalize_sentence_with_max_span(s, kDefaultSpanTokens);
  });
}

char* tp_tn_fst(const char* input, const char* language) {
  return tp::capi::guarded<char*>(nullptr, [&]() -> char* {
    auto text = tp::capi::text_arg(input);
    auto code = tp::capi::text_arg(language);
    if (!text || !code) return nullptr;
    const auto entry = tp::fst::entry_for(*code);
    if (entry == nullptr) return nullptr;
    return tp::capi::to_c_string(entry(*text));
  });
}

void tp_add_rule(const char* spoken, const char* written) {
  tp::capi::guarded<int>(0, [&] {
    auto s = tp::capi::text_arg(spoken);
    auto w = tp::capi::text_arg(written);
    if (s && w) tp::custom_rules::add_rule(*s, *w);
    return 0;
  });
}

int tp_remove_rule(const char* spoken) {
  return tp::capi::guarded<int>(0, [&] {
    auto s = tp::capi::text_arg(spoken);
    return s && tp::custom_rules::remove_rule(*s) ? 1 : 0;
  });
}

void tp_clear_rules(void) {
  tp::capi::guarded<int>(0, [] {
    tp::custom_rules::clear_rules();
    return 0;
  });
}

uint32_t tp_rule_count(void) {
  return tp::capi::guarded<std::uint32_t>(0, [] {
    std::size_t n = tp::custom_rules::rule_count();
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
  });
}

void tp_free_string(char* s) { std::free(s); }

const char* tp_version(void) { return "0.3.0"; }

}  // extern "C"
