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

namespace {
constexpr std::string_view kAsciiWhiteSpace = " \t\n\r\v\f";
// U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
Rule wide_white_space() {
  return alt({acc("\xC2\x85"), acc("\xC2\xA0"), acc("\xE1\x9A\x80"),
              seq({acc("\xE2\x80"), alt({byte_range(0x80, 0x8A), bytes_of("\xA8\xA9\xAF")})}),
              acc("\xE2\x81\x9F"), acc("\xE3\x80\x80")});
}
}  // namespace

Rule white_space_char() { return optimize(alt({bytes_of(kAsciiWhiteSpace), wide_white_space()})); }

Rule join_gap() { return seq({del(std::string(1, kJoin)), alt({del("-"), del("\xE2\x80\x90"), del("\xE2\x80\x91")})}); }

Rule name_token() {
  Rule bytes = plus(any_byte_except(std::string(kAsciiWhiteSpace) + kBoundary + kJoin));
  // Minus every run that holds a white-space character of more than one byte.
  Rule any = star(byte_range(1, 255));
  Rule name = difference(bytes, seq({any, wide_white_space(), any}));
  return weighted(token(field("name", std::move(name))), kNameWeight);
}

Rule whole_text_tagger(Rule typed, bool keep_spaces) {
  Rule ws = delete_bytes(white_space_char());
  Rule t = optimize(alt({with_boundary_loops(shared_prefixes(std::move(typed)), static_cast<unsigned char>(kBoundary), keep_spaces),
                         name_token()}));
  const std::string glued(1, kGluedGap);
  Rule boundary = seq({del(std::string(1, kBoundary)), ins(glued)});
  Rule gap = keep_spaces ? seq({ins(" "), weighted(token(field("name", seq({plus(ws), ins(" ")}))), kNameWeight), ins(" ")})
                         : seq({plus(ws), ins(" ")});
  // Where words are not spaced the number simply follows the word ("COVID十九").
  Rule join = seq({join_gap(), ins(keep_spaces ? glued : std::string(" "))});
  Rule sep = alt({std::move(boundary), std::move(gap), std::move(join)});
  return optimize(seq({star(ws), separated(std::move(t), sep), star(ws)}));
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
