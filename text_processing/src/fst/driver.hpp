// The grammar pipeline: tag the text, speak each token with the verbalizer, tidy the result.
#pragma once

#include <cstddef>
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

class TagParser {
 public:
  explicit TagParser(std::string_view tagged) : s_(tagged) {}
  FieldList fields();

 private:
  FieldList fields_at(std::size_t depth);
  void skip_white_space();
  std::string read_text_value();

  std::string_view s_;
  std::size_t pos_ = 0;
  bool stopped_ = false;
};

// The orderings of the list, given order first, in lexicographic order of positions; at most
// kMaxOrderings of them.
std::vector<FieldList> perms(const FieldList& list);

// Every serialization of the list the verbalizer may be offered (at most kMaxSerializations).
std::vector<std::string> permute(const FieldList& list);

// The output with its spacing around ASCII punctuation matched to the input.
std::string post_process_punct(std::string_view input, std::string_view output);

// Always a text: the input itself when the tagger rejects it.
std::string normalize(const Grammar* tagger, const Grammar* verbalizer, const Grammar* post,
                      std::string_view input, std::string_view separator);

}  // namespace text_processing::fst::driver
