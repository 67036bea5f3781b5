#pragma once
// What a test can know of the build it runs in.

#include "testsupport/Sanitizers.hpp"

namespace tavro::testsupport {

// Built with ThreadSanitizer: every run is several times slower and its shadow memory grows with
// what the program touches, so a run's time and memory say nothing of the program's own cost.
inline constexpr bool kThreadSanitizer =
#if defined(__SANITIZE_THREAD__)
    true;
#else
    false;
#endif

// What a test of a program's memory or time says when it skips itself under a sanitizer (kSanitized,
// Sanitizers.hpp): the sanitizer's shadow memory grows with what the program touches, so a run's
// peak memory says nothing of the program's own.
inline constexpr const char* kCostUnderSanitizer = "a cost, which a sanitizer's build does not show";

}  // namespace tavro::testsupport
