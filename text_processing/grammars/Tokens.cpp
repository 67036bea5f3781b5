#include "Tokens.hpp"

namespace text_processing::grammars {

Rule token(Rule body) { return seq({ins("tokens { "), std::move(body), ins(" }")}); }

Rule field(std::string_view name, Rule value) {
  return seq({ins(std::string(name) + ": \""), std::move(value), ins("\"")});
}

Rule class_block(std::string_view cls, Rule f) {
  return seq({ins(std::string(cls) + " { "), std::move(f), ins(" }")});
}

Rule order_marker() { return ins("preserve_order: true"); }

Rule fields(std::vector<Rule> parts) {
  std::vector<Rule> out;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(ins(" "));
    out.push_back(std::move(parts[k]));
  }
  return seq(std::move(out));
}

Rule white_space_byte() { return bytes_of(" \t\n\r\v\f"); }

Rule whole_text_tagger(Rule one_token) {
  Rule ws = delete_bytes(white_space_byte());
  Rule sep = alt({seq({plus(ws), ins(" ")}), ins(" ")});
  Rule t = optimize(std::move(one_token));
  return optimize(seq({star(ws), t, star(seq({sep, t})), star(ws)}));
}

Rule whole_text_tagger_keeping_spaces(Rule one_token) {
  Rule ws = delete_bytes(white_space_byte());
  // Between tokens a run of white space is a token of one space; only at the ends is it dropped.
  Rule space = weighted(token(field("name", seq({plus(ws), ins(" ")}))), kNameWeight);
  Rule first = optimize(std::move(one_token));
  Rule t = optimize(alt({first, std::move(space)}));
  // The first token is never a space: a text of white space alone has no reading.
  return optimize(seq({star(ws), first, star(seq({ins(" "), t})), star(ws)}));
}

namespace {
// Split off words on every side; the rest of ASCII punctuation may sit inside a word.
constexpr std::string_view kSplitMarks = "!\"$%(),.:;?[]{}`*+<=>^|~";
constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";
}  // namespace

Rule word_or_mark_token() {
  Rule word = plus(any_byte_except(std::string(kWhiteSpace) + std::string(kSplitMarks)));
  return weighted(token(field("name", alt({word, bytes_of(kSplitMarks)}))), kNameWeight);
}

Rule character_token() {
  std::string not_ascii_start(kWhiteSpace);
  for (int b = 0x80; b < 0x100; ++b) not_ascii_start.push_back(static_cast<char>(b));
  Rule cont = byte_range(0x80, 0xBF);
  Rule ch = alt({any_byte_except(not_ascii_start), seq({byte_range(0xC2, 0xDF), cont}),
                 seq({byte_range(0xE0, 0xEF), cont, cont}), seq({byte_range(0xF0, 0xF4), cont, cont, cont})});
  return weighted(token(field("name", ch)), kNameWeight);
}

Rule v_token_name(Rule value) { return seq({del(" tokens { name: \""), std::move(value), del("\"  } ")}); }

Rule v_token_class(std::string_view cls, Rule f) {
  return seq({del(" tokens {  " + std::string(cls) + " { "), std::move(f), del(" }  } ")});
}

Rule v_field(std::string_view name, Rule value) {
  return seq({del(std::string(name) + ": \""), std::move(value), del("\" ")});
}

Rule v_nested(std::string_view name, Rule f) {
  return seq({del(" " + std::string(name) + " { "), std::move(f), del(" } ")});
}

Rule v_order() { return del("preserve_order: true "); }

Rule any_text() { return star(byte_range(1, 255)); }

Rule field_value() {
  using Arc = ::fst::StdArc;
  Rule r;
  const auto plain = r.AddState();  // last byte was not a quote
  const auto quote = r.AddState();  // last byte was a quote
  r.SetStart(plain);
  r.SetFinal(plain, Arc::Weight::One());
  r.SetFinal(quote, Arc::Weight::One());
  for (int b = 1; b < 256; ++b) {
    const auto next = b == '"' ? quote : plain;
    r.AddArc(plain, Arc(b, b, Arc::Weight::One(), next));
    if (b != ' ') r.AddArc(quote, Arc(b, b, Arc::Weight::One(), next));
  }
  return r;
}

}  // namespace text_processing::grammars
