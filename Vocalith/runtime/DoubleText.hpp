#pragma once
// Doubles as log lines print them: the shortest text that reads back as the same value, with ".0"
// on whole values ("48000.0", "0.5", "1e+20", "nan", "inf").
#include <string>

namespace vocalith {

std::string doubleText(double value);
// The same for single precision: the shortest text that reads back as the same float.
std::string floatText(float value);

}  // namespace vocalith
