// The grammar pipeline: tag the text, speak each token with the verbalizer, tidy the result.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text_processing::fst {
class Grammar;
}

namespace text_processing::fst::driver {

struct Field;

// A field's value: a text, a nested field list, or the order marker (`preserve_order: true`).
struct Val {
  enum class Kind { text, list, order };
  Kind kind = Kind::text;
  std::string text;
  std::vector<Field> list;

  // Defined once Field is complete: building a Val builds (and may destroy) its list.
  static Val of_text(std::string t);
  static Val of_list(std::vector<Field> l);
  static Val order();
};

struct Field {
  std::string name;
  Val value;
};

inline Val Val::of_text(std::string t) { return Val{Kind::text, std::move(t), {}}; }
inline Val Val::of_list(std::vector<Field> l) { return Val{Kind::list, {}, std::move(l)}; }
inline Val Val::order() { return Val{Kind::order, {}, {}}; }

using FieldList = std::vector<Field>;

// Deeper nesting than any grammar writes is cut off, so hostile tagger output cannot exhaust the stack.
inline constexpr std::size_t kMaxTagDepth = 32;
// A token with many fields would otherwise ask for n! serializations.
inline constexpr std::size_t kMaxOrderings = 720;
inline constexpr std::size_t kMaxSerializations = 1024;

// The gap a tagger writes before a token that followed the previous one without white space.
inline constexpr char kGluedGap = '\t';

class TagParser {
 public:
  explicit TagParser(std::string_view tagged) : s_(tagged) {}
  FieldList fields();
  // As fields() but building none: only where each top-level field was written (and glued()).
  const std::vector<std::string_view>& scan();
  // After fields() or scan(): for each top-level field, whether the tagger wrote it glued to the one
  // before.
  const std::vector<bool>& glued() const { return glued_; }
  // As fields() but writing only the first serialization first_taken() would offer (the fields in
  // the order written), without building the fields; false (and `out` unusable) where the text nests
  // too deep for that to be the one.
  bool first_serialization(std::string& out);

 private:
  enum class Mode { scan, build, write };
  template <Mode M>
  FieldList fields_at(std::size_t depth);
  void skip_white_space();
  std::string_view read_text_value();

  std::string_view s_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
  std::vector<bool> glued_;
  std::vector<std::string_view> written_;
  std::string* written_to_ = nullptr;
};

// The orderings of the list, given order first, in lexicographic order of positions; at most
// kMaxOrderings of them.
std::vector<FieldList> perms(const FieldList& list);

// Every serialization of the list the verbalizer may be offered (at most kMaxSerializations).
std::vector<std::string> permute(const FieldList& list);

// Offers `take` the serializations of permute() in its order, each made only when the ones before
// it were refused; true once one is taken.
bool first_taken(const FieldList& list, const std::function<bool(const std::string&)>& take);


// Always a text: the input itself when the tagger rejects it. The spoken tokens are joined as the
// input joins them: glued where it had no white space between them, else one separator apart.
std::string normalize(const Grammar* tagger, const Grammar* verbalizer, const Grammar* post,
                      std::string_view input, std::string_view separator);

}  // namespace text_processing::fst::driver
