#pragma once
// The package's end-of-utterance streaming recognizer behind the program's recognizer interface.
#include "EouRecognizer.hpp"

namespace vocalith_run {

EouRecognizerFactory packageEouFactory();

}  // namespace vocalith_run
