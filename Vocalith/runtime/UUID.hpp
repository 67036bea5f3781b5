#pragma once
// The package's UUID is the platform's: one type wherever records with ids meet. Default-made
// values are all zero; records that need identity take UUID::random().
#include "foundation/UUID.hpp"

namespace vocalith {

using platform::foundation::UUID;

}  // namespace vocalith
