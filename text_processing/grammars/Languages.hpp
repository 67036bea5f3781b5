// The grammars of each language, each built by the builder of its own language.
#pragma once

#include "Tokens.hpp"

namespace text_processing::grammars {

LanguageGrammars english();
LanguageGrammars german();
LanguageGrammars spanish();
LanguageGrammars french();
LanguageGrammars hindi();
LanguageGrammars japanese();
LanguageGrammars chinese();

}  // namespace text_processing::grammars
