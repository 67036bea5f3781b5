// The tagged-token form shared by every language's tagger and verbalizer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Rules.hpp"

namespace text_processing::grammars {

struct LanguageGrammars {
  Rule classify;
  Rule verbalize;
  std::optional<Rule> post;
};

// Weights of a token: a typed token must beat reading the same bytes as plain words.
inline constexpr float kNameWeight = 1.1f;
inline constexpr float kClassWeight = 1.0f;

// Tagger side: `tokens { <body> }`, and a text field `name: "<value>"` whose value `v` writes.
Rule token(Rule body);
Rule field(std::string_view name, Rule value);          // name: "value"
Rule class_block(std::string_view cls, Rule fields);    // cls { fields }
Rule order_marker();                                     // preserve_order: true
// Fields after the first are preceded by one space.
Rule fields(std::vector<Rule> parts);

// Whitespace deleted by a tagger; the tagger of a whole text.
Rule white_space_byte();
Rule whole_text_tagger(Rule one_token);
// For languages whose tokens join without a separator: white space inside the text is kept as
// one space, so Latin words in Japanese or Chinese text stay apart.
Rule whole_text_tagger_keeping_spaces(Rule one_token);

// A plain word or one split-off punctuation mark as a `name` token, at the name weight.
Rule word_or_mark_token();
// One UTF-8 character (not white space) as a `name` token, at the name weight.
Rule character_token();

// Verbalizer side, reading the driver's serialization of one token.
Rule v_token_name(Rule value);                            //  tokens { name: "v"  }
Rule v_token_class(std::string_view cls, Rule fields);   //  tokens {  cls { ...  }  }
Rule v_field(std::string_view name, Rule value);         // name: "v"  -> v
Rule v_nested(std::string_view name, Rule fields);       //  name { ... }
Rule v_order();                                          // preserve_order: true
Rule any_text();                                         // any bytes, copied
// A field value as the driver's parser reads it: never a quote followed by a space.
Rule field_value();

}  // namespace text_processing::grammars
