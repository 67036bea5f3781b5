// The grammars of each language, composed from the rule sources of this folder.
#pragma once

#include "Tokens.hpp"

namespace text_processing::grammars {

namespace en {
LanguageGrammars english();
}
LanguageGrammars german();
LanguageGrammars spanish();
LanguageGrammars french();
LanguageGrammars hindi();
LanguageGrammars japanese();
LanguageGrammars chinese();

}  // namespace text_processing::grammars
