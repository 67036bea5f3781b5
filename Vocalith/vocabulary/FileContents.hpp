#pragma once
// The vocabulary loaders' name for the shared whole-file reader.
#include "runtime/FileContents.hpp"

namespace vocalith::vocabulary_detail {

using vocalith::readFileContents;

}  // namespace vocalith::vocabulary_detail
