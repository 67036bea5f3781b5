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
inline constexpr float kNameWeight = 1.5f;
inline constexpr float kClassWeight = 1.0f;

// Tagger side: `tokens { <body> }`, and a text field `name: "<value>"` whose value `v` writes.
Rule token(Rule body);
Rule field(std::string_view name, Rule value);          // name: "value"
Rule class_block(std::string_view cls, Rule fields);    // cls { fields }
Rule order_marker();                                     // preserve_order: true
// Fields after the first are preceded by one space.
Rule fields(std::vector<Rule> parts);

// One white-space character (Unicode White_Space), as UTF-8 bytes.
Rule white_space_char();
// The byte the driver places where a token may start without white space (never in valid UTF-8).
inline constexpr char kBoundary = '\xFF';
// The byte the driver places before a hyphen that joins a number to a word ("COVID-19").
inline constexpr char kJoin = '\xFE';
// How the tagger writes the gap before a token: a tab where the token follows the one before it
// without white space, a space where white space stood. The driver joins the spoken tokens so.
inline constexpr char kGluedGap = '\t';
// A joining hyphen, read as the gap between two words.
Rule join_gap();
// The tagger of a whole text: typed tokens, or else `name` tokens (runs of characters without white
// space or a boundary mark), tokens apart only where the text has white space, a boundary mark or a
// joining hyphen.
// A typed token reads the boundary marks inside it as if they were not there. `keep_spaces`: for
// languages whose tokens join without a separator, white space between tokens is a token of one
// space, so Latin words in Japanese or Chinese text stay apart.
Rule whole_text_tagger(Rule typed, bool keep_spaces = false);
// A `name` token at the name weight.
Rule name_token();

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
