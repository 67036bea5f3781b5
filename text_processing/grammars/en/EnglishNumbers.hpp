// English number readings shared by the English tagger's classes.
#pragma once

#include "Rules.hpp"

namespace text_processing::grammars::en {

Rule digit_word();       // "0".."9" -> zero..nine
Rule one_to_nine();      // "1".."9"
Rule two_digits();       // "10".."99" -> ten..ninety nine
Rule cardinal_digits();  // "0" and 1..999,999,999,999, with or without group commas
Rule ordinal_digits();   // the cardinal's digits -> ordinal words ("21" -> twenty first)
Rule year_digits();      // four digits read as a year ("2024" -> twenty twenty four)

}  // namespace text_processing::grammars::en
