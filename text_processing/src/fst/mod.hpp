// The bundled grammars of each language, created on first use, and the language entries.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "fst/grammar.hpp"

namespace text_processing::fst {

// One bundled grammar, inflated by the first caller; concurrent callers wait for it. A grammar that
// fails to load stays absent, and applying it gives nothing.
class LazyGrammar {
 public:
  using Asset = std::span<const std::uint8_t> (*)();
  explicit LazyGrammar(Asset asset) : asset_(asset) {}
  const Grammar* get() const;

 private:
  Asset asset_;
  mutable std::once_flag once_;
  mutable std::unique_ptr<const Grammar> grammar_;
};

#define TP_LANGUAGE(lang)                        \
  namespace lang {                               \
  extern const LazyGrammar CLASSIFY;             \
  extern const LazyGrammar VERBALIZE;            \
  std::string normalize(std::string_view input); \
  }
TP_LANGUAGE(de)
TP_LANGUAGE(en)
TP_LANGUAGE(es)
TP_LANGUAGE(fr)
TP_LANGUAGE(hi)
TP_LANGUAGE(ja)
TP_LANGUAGE(zh)
#undef TP_LANGUAGE

// The entry for a two-letter lower-case code ("en", "zh", "ja", "fr", "es", "de", "hi"), or null.
using Entry = std::string (*)(std::string_view);
Entry entry_for(std::string_view code);

}  // namespace text_processing::fst
