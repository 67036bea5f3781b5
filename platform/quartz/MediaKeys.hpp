#pragma once
// The play/pause media key, pressed and released, as the keyboard's own key would send it.

namespace quartz {

// False when it could not be posted (no display, no XTest, no key for it).
bool postPlayPauseMediaKey();

}  // namespace quartz
