#pragma once

namespace vocalith {

// The package's own name as a type; it holds nothing.
struct Vocalith {};

}  // namespace vocalith
