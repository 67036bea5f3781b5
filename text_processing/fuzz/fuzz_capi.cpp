// Feeds arbitrary bytes to every entry point of the C interface.
#include <cstddef>
#include <cstdint>
#include <string>

#include "text_processing.h"

// Each language loads its grammars on first use, which takes seconds under the sanitizers; that is
// paid here once so that a slow input is the input's own cost.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tp_free_string(tp_normalize("twenty one"));
  tp_free_string(tp_normalize_sentence("It costs five dollars"));
  tp_free_string(tp_normalize_sentence_with_options("It costs five dollars", 1, 0, 1));
  tp_free_string(tp_tn_normalize("21"));
  tp_free_string(tp_tn_normalize_sentence("It costs $5.50 on Jan 5, 2024."));
  for (const char* language : {"en", "de", "es", "fr", "hi", "ja", "zh"}) tp_free_string(tp_tn_fst("21 $5.50", language));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the options; the rest is the text (cut at its first NUL, as C sees it).
  const std::uint8_t options = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* input = text.c_str();

  tp_free_string(tp_normalize(input));
  tp_free_string(tp_normalize_sentence(input));
  tp_free_string(tp_normalize_sentence_with_options(input, options & 1, (options >> 1) & 0x7F,
                                                    (options >> 7) & 1));
  tp_free_string(tp_tn_normalize(input));
  tp_free_string(tp_tn_normalize_sentence(input));
  static const char* const kLanguages[] = {"en", "de", "es", "fr", "hi", "ja", "zh", "EN"};
  tp_free_string(tp_tn_fst(input, kLanguages[(options >> 4) & 7]));
  if ((options & 0x0C) == 0x0C) {
    tp_add_rule(input, "R");
    tp_free_string(tp_normalize(input));
    tp_remove_rule(input);
  }
  if (tp_rule_count() > 64) tp_clear_rules();
  return 0;
}
