#pragma once
// The few Unicode rules of the stream texts: blanks (space separators and the tab, never a line
// break), full lower-casing, the letters, marks and digits of a text, canonical equivalence.
#include <string>
#include <string_view>

namespace vocalith_run::unicode {

// The text without the blanks at both ends, ill-formed bytes read as U+FFFD.
std::string trimBlanks(std::string_view text);
std::string lowercased(std::string_view text);
// Keeps letters, marks, digits and U+0020; everything else is removed.
std::string lettersMarksDigitsAndSpaces(std::string_view text);
// The canonical composition, so that canonically equivalent texts compare equal.
std::string canonical(std::string_view text);

}  // namespace vocalith_run::unicode
