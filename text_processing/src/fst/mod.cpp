#include "fst/mod.hpp"

#include <array>
#include <utility>

#include "fst/grammar_assets.hpp"
#include "fst/driver.hpp"

TP_GRAMMAR_ASSET(de_classify)
TP_GRAMMAR_ASSET(de_verbalize)
TP_GRAMMAR_ASSET(en_classify)
TP_GRAMMAR_ASSET(en_verbalize)
TP_GRAMMAR_ASSET(es_classify)
TP_GRAMMAR_ASSET(es_verbalize)
TP_GRAMMAR_ASSET(fr_classify)
TP_GRAMMAR_ASSET(fr_verbalize)
TP_GRAMMAR_ASSET(hi_classify)
TP_GRAMMAR_ASSET(hi_verbalize)
TP_GRAMMAR_ASSET(ja_classify)
TP_GRAMMAR_ASSET(ja_verbalize)
TP_GRAMMAR_ASSET(zh_classify)
TP_GRAMMAR_ASSET(zh_verbalize)

namespace text_processing::fst {

const Grammar* LazyGrammar::get() const {
  std::call_once(once_, [this] {
    const auto bytes = asset_();
    grammar_ = load_gz(bytes.data(), bytes.size());
  });
  return grammar_.get();
}

#define TP_SPAN(id) [] { return std::span<const std::uint8_t>(tp_grammar_##id, tp_grammar_##id##_end); }

#define TP_ENTRY(lang, post, sep)                         \
  namespace lang {                                        \
  const LazyGrammar CLASSIFY{TP_SPAN(lang##_classify)};   \
  const LazyGrammar VERBALIZE{TP_SPAN(lang##_verbalize)}; \
  std::string normalize(std::string_view input) {         \
    const Grammar* t = CLASSIFY.get();                    \
    const Grammar* v = VERBALIZE.get();                   \
    const Grammar* p = post;                              \
    return driver::normalize(t, v, p, input, sep);        \
  }                                                       \
  }

TP_ENTRY(de, nullptr, " ")
TP_ENTRY(en, nullptr, " ")
TP_ENTRY(es, nullptr, " ")
TP_ENTRY(fr, nullptr, " ")
TP_ENTRY(hi, nullptr, " ")
TP_ENTRY(ja, nullptr, "")
TP_ENTRY(zh, nullptr, "")
#undef TP_ENTRY
#undef TP_SPAN

Entry entry_for(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, Entry>, 7> kEntries{{
      {"en", &en::normalize},
      {"zh", &zh::normalize},
      {"ja", &ja::normalize},
      {"fr", &fr::normalize},
      {"es", &es::normalize},
      {"de", &de::normalize},
      {"hi", &hi::normalize},
  }};
  for (const auto& [c, e] : kEntries) {
    if (c == code) return e;
  }
  return nullptr;
}

}  // namespace text_processing::fst
